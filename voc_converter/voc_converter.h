// The VOC converter: which VOC files it understands, how their header and
// sound are read, and the conversion driver that writes the sound's samples
// to a raw file.
//
// An accepted file starts with a 26-byte header (signature, data offset,
// version, check code) and, at offset 26 whatever the data offset says, a
// sound-data block of 8-bit unsigned mono PCM: type 1, a 24-bit length L of
// the body, the time constant, pack type 0, then L - 2 sample bytes. Only the
// low 16 bits of L count. Continuation blocks may follow (type 2, a 24-bit
// length, then that many sample bytes of the same sound, as some programs
// split a long sound); after them comes the file's end or a terminator block
// (type 0), and nothing beyond that byte is read. Any other block there, a
// second sound block included, is refused.
//
// Every console text of the converter carries its own line ends and is
// printed as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/version.h"

namespace voc_converter {

// ---- VOC input -----------------------------------------------------------------

inline constexpr std::size_t kSignatureSize = 20;
// "Creative Voice File" and the byte 0x1A.
inline constexpr unsigned char kSignature[kSignatureSize] = {'C', 'r', 'e', 'a', 't', 'i', 'v',
                                                             'e', ' ', 'V', 'o', 'i', 'c', 'e',
                                                             ' ', 'F', 'i', 'l', 'e', 0x1A};
inline constexpr std::size_t kHeaderSize = 26;
// Where the header's little-endian fields lie.
inline constexpr std::size_t kDataOffsetAt = 20;
inline constexpr std::size_t kVersionAt = 22;
inline constexpr std::size_t kCheckCodeAt = 24;
static_assert(kDataOffsetAt == kSignatureSize && kVersionAt == kDataOffsetAt + 2 &&
              kCheckCodeAt == kVersionAt + 2 && kHeaderSize == kCheckCodeAt + 2);
// Where a sound block's body holds its fields and its samples.
inline constexpr std::size_t kTimeConstantAt = 0;
inline constexpr std::size_t kPackTypeAt = 1;
inline constexpr std::size_t kSamplesAt = 2;
inline constexpr unsigned char kTerminatorBlock = 0;
inline constexpr unsigned char kSoundDataBlock = 1;
inline constexpr unsigned char kContinuationBlock = 2;
inline constexpr unsigned char kUnpacked8Bit = 0;

// The sample buffer; it also bounds the input's size, so that no sound that
// fits in an accepted file can overrun it.
inline constexpr std::size_t kBufferBytes = 64000;
inline constexpr std::uint64_t kMaxInputBytes = 64000;
static_assert(kMaxInputBytes <= kBufferBytes, "a body that fits in the file fits in the buffer");

inline constexpr char kNotVoc[] = "Not a valid VOC file!\n";
inline constexpr char kNotSingleBlock[] =
    "Invalid VOC file format. Must be single block 8-bit Mono PCM!\n";
inline constexpr char kCorrupt[] = "Invalid or corrupt VOC header!\n";
// What an accepted file shows: the version (major, minor) and the rate.
inline constexpr char kVersionLine[] = "VOC version     = %d.%d\n";
inline constexpr char kRateLine[] = "VOC sample rate = %u\n";

// Whether the input may be converted: its true size, all 64 bits of it, is
// known and at most kMaxInputBytes.
bool size_fits(host::File& input);

// 1000000 / (256 - time constant), kept to its low 16 bits.
std::uint16_t sample_rate(unsigned char time_constant);

struct Sound {
  const char* failure = nullptr;  // one of the messages above, or nullptr
  // What is shown: the header's version (high byte major, low byte minor)
  // and the first block's time constant. The data offset and the check code
  // are not consulted; the first block is read at offset 26.
  std::uint16_t version = 0;
  unsigned char time_constant = 0;
  // Inside the buffer: the first block's L - 2 samples, then those of each
  // continuation block.
  const unsigned char* samples = nullptr;
  std::size_t sample_count = 0;
};

// Reads the header, the first block and its continuation blocks from the
// start of `input` into `buffer` (kBufferBytes), testing as it goes, up to
// the file's end or a terminator; the first failing test decides the
// message. Shows nothing. The input stays open.
Sound read_sound(host::File& input, unsigned char* buffer);

// The version and rate lines of a sound that was read.
std::string found_lines(const Sound& sound);

// ---- Conversion driver -----------------------------------------------------------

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
    "                  its extension replaced by RAW, upper-cased; an existing\n"
    "                  file of that name in another letter case (shot.raw for\n"
    "                  SHOT.RAW) is the one replaced, as on DOS\n"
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
inline constexpr char kVersion[] = "pcmstrip (" SNDTOOLS_PACKAGE ") " SNDTOOLS_VERSION "\n";
// A help or version text that standard output could not take, on standard
// error; %s is the system's reason.
inline constexpr char kOutputLost[] = "pcmstrip: standard output: %s\n";
inline constexpr char kMemoryFailure[] = "Memory allocation error!\n";
inline constexpr char kTooBig[] = "File too big. Maximum is 64000 bytes!\n";
inline constexpr char kSameFile[] = "Output and input are the same file!\n";
// An existing output that is itself a VOC file is never written over.
inline constexpr char kOverVocFile[] = "Output file is a VOC file!\n";
inline constexpr char kOpenFailure[] = "Failure to open output file\n";
inline constexpr char kWriteFailure[] = "Failure to write output file\n";
// The status line: the output path, then one of these.
inline constexpr char kCreated[] = " - Created!\n";
inline constexpr char kNotCreated[] = " - Not Created!\n";

// The output path for the arguments (input, and the output if named): the
// named output as typed or else the input's path with everything after its
// last dot replaced by "RAW" (".RAW" appended where it has no dot); then all
// of it upper-cased.
std::string output_path(const std::vector<std::string>& args);

// The whole run of the converter; `args` are the arguments after the
// program's name. Returns the exit status: 0 when the raw file was created,
// 1 on every other path.
int convert_voc(const std::vector<std::string>& args, host::Host& host);

}  // namespace voc_converter
