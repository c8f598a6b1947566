// What the converter says: its banner, usage and help, what it shows of an
// accepted file, and its messages. Every text carries its own line ends and
// is printed as it stands.
#pragma once

#include "common/command_line.h"

namespace voc_converter {

// ---- Reading the VOC file ------------------------------------------------------

inline constexpr char kNotVoc[] = "Not a valid VOC file!\n";
inline constexpr char kNotSingleBlock[] =
    "Invalid VOC file format. Must be single block 8-bit Mono PCM!\n";
inline constexpr char kCorrupt[] = "Invalid or corrupt VOC header!\n";
// What an accepted file shows: the version (major, minor) and the rate.
inline constexpr char kVersionLine[] = "VOC version     = %d.%d\n";
inline constexpr char kRateLine[] = "VOC sample rate = %u\n";

// ---- The run ----------------------------------------------------------------------

// The banner is set off by blank lines; the usage text is followed by one.
inline constexpr char kBanner[] = "\n           PCMSTRIP  v1.0  VOC To RAW File Converter\n\n\n";
inline constexpr char kUsage[] = "Usage:   PCMSTRIP <file.voc>  [ <file.raw> ]\n\n";
// With --help, -h or /? as the only argument, the banner and the usage are
// followed by this and one of the endings below, as the host has its shell,
// its players and its manuals (40 lines of 80 columns at most in all); with
// --version, only the version line is shown. Both exit with 0.
inline constexpr char kHelp[] =
    "Writes the samples of an 8-bit mono VOC file (unsigned PCM sound data in\n"
    "one block, or continued in more; 64000 bytes at most) to a raw file\n"
    "without any header, after showing the file's version and sample rate.\n"
    "\n"
    "  <file.voc>      the VOC file to convert\n"
    "  <file.raw>      the raw file to write; by default the input's path with\n"
    "                  its extension replaced by RAW, upper-cased; of a pipe or\n"
    "                  a device, only its last name, in the current directory\n"
    "  --help, -h, /?  show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Any of these makes such a VOC file at 8000 Hz of a WAV or other sound file:\n"
    "  sox in.wav -r 8000 -b 8 -e unsigned -c 1 out.voc\n"
    "  ffmpeg -i in.wav -ar 8000 -c:a pcm_u8 -ac 1 out.voc\n"
    "  sndfile-convert -pcmu8 mono.wav out.voc  (keeps the channels and the rate)\n"
    "The header holds 1000000 / (256 - n) Hz: 8000 exactly, 11025 as 11111 or\n"
    "10989. 64000 bytes hold just under 8 s at 8000 Hz, 5.76 s at 11111 Hz and\n"
    "2.88 s at 22222 Hz. Stereo, 16-bit and packed files are refused, and so\n"
    "are blocks of other kinds after the sound. bnkbuild takes names of 8.3\n"
    "(12 characters at most): pcmstrip explosion.voc EXPLODE.RAW\n"
    "\n"
    "Exit status: 0 when the raw file was created (the line ending in\n"
    "\" - Created!\"), 1 otherwise; the help and --version exit with 0.\n";
inline constexpr char kHelpEnd[] =
    "\n"
    "Every VOC file of a directory: for f in *.voc; do pcmstrip \"$f\"; done\n"
    "From a pipe: cat shot.voc | pcmstrip /dev/stdin   (writes STDIN.RAW here)\n"
    "Listen to a sample of a library, at the rate it was made for:\n"
    "  bnkunpack -p GAME.SBK SHOT.RAW | aplay -t raw -f U8 -c 1 -r 8000\n"
    "\n"
    "An input named like an option alone is given as ./-h or ./--help.\n"
    "Manual: man pcmstrip; see also bnkbuild(1), which packs raw files into a\n"
    "sample library, and bnkunpack(1), which takes them out again.\n";
inline constexpr char kHelpEndHtml[] =
    "\n"
    "Every VOC file of a folder, in cmd: for %f in (*.voc) do pcmstrip \"%f\"\n"
    "(%%f in a batch file). Listen to a raw file at the rate it was made for\n"
    "with sox's play, where installed, or in an audio editor that opens raw\n"
    "8-bit unsigned mono: play -t raw -e unsigned -b 8 -c 1 -r 8000 SHOT.RAW\n"
    "\n"
    "Manual: manual\\pcmstrip.html, in the folder of pcmstrip.exe; see also\n"
    "bnkbuild.html, which packs raw files into a sample library, and\n"
    "bnkunpack.html, which takes them out again.\n";
inline constexpr common::About kAbout{"pcmstrip", kUsage, kHelp, kHelpEnd, kHelpEndHtml};
inline constexpr char kMemoryFailure[] = "Memory allocation error!\n";
inline constexpr host::OutOfMemory kOutOfMemory{kMemoryFailure};
inline constexpr char kTooBig[] = "File too big. Maximum is 64000 bytes!\n";
inline constexpr char kSameFile[] = "Output and input are the same file!\n";
// An existing output that is itself a VOC file is never written over.
inline constexpr char kOverVocFile[] = "Output file is a VOC file!\n";
inline constexpr char kOpenFailure[] = "Failure to open output file\n";
inline constexpr char kWriteFailure[] = "Failure to write output file\n";
// The status line: the output path, then one of these.
inline constexpr char kCreated[] = " - Created!\n";
inline constexpr char kNotCreated[] = " - Not Created!\n";

}  // namespace voc_converter
