// What the unpacker says: its exit statuses, the texts of its lines and
// diagnostics, its usage and help. The program's name is written once, in
// BNKUNPACK_NAME, and every text that names it is put together from it.
#pragma once

#include <cstdint>

#include "common/command_line.h"

#define BNKUNPACK_NAME "bnkunpack"

namespace library_unpacker {

// A count as the texts' %llu takes it.
inline unsigned long long ull(std::uint64_t value) { return value; }

// ---- Exit statuses -------------------------------------------------------------

inline constexpr int kExitOk = 0;
inline constexpr int kExitTrouble = 1;
inline constexpr int kExitUsage = 2;

// ---- Findings of the library as a whole (an entry's are in findings.h) ---------

// An error means the library cannot be read as the format says; a note, that
// it is readable but not as the builder writes it.
inline constexpr char kErrorPrefix[] = "error: ";
inline constexpr char kNotePrefix[] = "note: ";

inline constexpr char kShortFile[] = "shorter than the 8-byte header";      // message
inline constexpr char kBadMagic[] = "not a sample library (no SBK magic)";  // message
inline constexpr char kDirectoryPastEnd[] =
    "a directory of %u entries runs past the end of the file (room for %llu)";  // message
inline constexpr char kTrailingBytes[] = "%llu bytes after the last sample";    // message
inline constexpr char kTooManyEntries[] =
    "more than 2729 entries, which bnkbuild cannot pack";  // message
inline constexpr char kNotCheckedPast[] =
    "duplicate names and overlaps not checked past entry 2729";  // message

// ---- What the listing and the check print ----------------------------------------

inline constexpr char kHeading[] = "%s: %u entries, %llu bytes\n";  // message
inline constexpr char kHeadingNoHeader[] = "%s: %llu bytes\n";      // message
// An entry's index, name, offset and length; its findings follow.
inline constexpr char kEntryLine[] = "%4llu  %-12s  %08X%12u";
inline constexpr char kLibraryFindingIndent[] = "      ";
inline constexpr char kClosing[] = "%12llu bytes in %llu entries\n";             // message
inline constexpr char kDamaged[] = "%s: damaged (errors: %llu, notes: %llu)\n";  // message
inline constexpr char kNotAsBuilt[] =
    "%s: readable, but bnkbuild would not rebuild it byte for byte (notes: %llu)\n";  // message
inline constexpr char kAsBuilt[] = "%s: as bnkbuild writes it (notes: %llu)\n";       // message

// ---- The run's own diagnostics -----------------------------------------------------

inline constexpr char kProgram[] = BNKUNPACK_NAME;
inline constexpr char kDiagnostic[] = BNKUNPACK_NAME ": %s\n";          // message
inline constexpr char kFileDiagnostic[] = BNKUNPACK_NAME ": %s: %s\n";  // message
// The memory message whole, a fixed text: printing it needs no memory.
inline constexpr char kOutOfMemoryLine[] = BNKUNPACK_NAME ": out of memory\n";  // message
inline constexpr host::OutOfMemory kOutOfMemory{kOutOfMemoryLine, true};

inline constexpr char kUnknownOption[] = "unknown option '%s'";                        // message
inline constexpr char kMissingArgument[] = "option '-d' needs a directory";            // message
inline constexpr char kRatesMissingArgument[] = "option '--rates' needs a directory";  // message
inline constexpr char kRatesWithoutHeader[] =
    "--rates gives -H's header or --page's page its rates: use it with one of them";  // message
inline constexpr char kTooManyForHeader[] =
    "more than 2729 entries, which bnkbuild never writes: no header";                    // message
inline constexpr char kOneLibrary[] = "one library, please";                             // message
inline constexpr char kListAndCheck[] = "-l and -t exclude each other";                  // message
inline constexpr char kNamesToList[] = "-l and -t take no NAME: they show every entry";  // message
inline constexpr char kPipeAndMore[] =
    "-p writes to standard output: no -l, -t, -d or -f with it";  // message
inline constexpr char kHeaderAndMore[] =
    "-H writes a header to standard output: no NAME, -l, -t, -p, -d, -f or -q with it";  // message
inline constexpr char kPageAndMore[] =
    "--page writes a page to standard output: no NAME, -l, -t, -p, -H, -d, -f or -q with "
    "it";                                                                         // message
inline constexpr char kRatesAndRate[] = "--rates and --rate exclude each other";  // message
inline constexpr char kRateWithoutPage[] = "--rate is for --page";                // message
inline constexpr char kRateNeedsHz[] = "option '--rate' needs a rate in Hz";      // message
inline constexpr char kBadRate[] =
    "--rate '%s': a rate from 1000 to 1000000 Hz, please";                 // message
inline constexpr char kIsTheLibrary[] = "is the library being unpacked";   // message
inline constexpr char kInTheWay[] = "in the way (use -f to replace it)";   // message
inline constexpr char kDirectoryInTheWay[] = "in the way of a directory";  // message
inline constexpr char kWritten[] = "%s\n";
inline constexpr char kEndedEarly[] = "the file ended early";  // message
inline constexpr char kNotUnpacked[] =
    "%s: nothing unpacked (--salvage unpacks the entries that fit)";  // message
inline constexpr char kNoEntry[] = "no entry named %s";               // message
inline constexpr char kEntryError[] = "entry %llu: %s";               // message
inline constexpr char kStandardOutput[] = "standard output";

// ---- Usage and help ------------------------------------------------------------------

#define BNKUNPACK_USAGE_LINES                           \
  "usage: " BNKUNPACK_NAME                              \
  " [-l | -t] [-q] LIBRARY\n"                           \
  "       " BNKUNPACK_NAME                              \
  " [-d DIR] [-f] [-q] [--salvage] LIBRARY [NAME...]\n" \
  "       " BNKUNPACK_NAME                              \
  " -p [--salvage] LIBRARY [NAME...]\n"                 \
  "       " BNKUNPACK_NAME                              \
  " -H [--rates DIR] [--salvage] LIBRARY\n"             \
  "       " BNKUNPACK_NAME " --page [--rates DIR | --rate HZ] [--salvage] LIBRARY\n"

inline constexpr char kUsage[] = BNKUNPACK_USAGE_LINES "       " BNKUNPACK_NAME
                                                       " -h | --help | /?\n"
                                                       "       " BNKUNPACK_NAME " --version\n";
inline constexpr char kHelp[] = BNKUNPACK_USAGE_LINES
    "\n"
    "Lists, checks or unpacks a sample library (.SBK). Unpacking writes each\n"
    "sample as a file named after its entry, and a command file named after the\n"
    "library from which bnkbuild makes the same library again; with NAMEs, only\n"
    "the entries of those names (any letter case), and no command file.\n"
    "\n"
    "  -l          list the entries: index, name, offset (hex), length\n"
    "  -t          check the library; errors make it unreadable, notes mean\n"
    "              bnkbuild would not write it so\n"
    "  -p          write the samples' bytes to standard output, nothing else\n"
    "  -H          write a C header for sbk.h: a constant per entry, its index\n"
    "  --rates DIR with -H or --page, each entry's sample rate, from its VOC file\n"
    "              DIR/STEM.VOC (STEM: the name up to its last dot)\n"
    "  --page      write a page of the library for a browser to standard output:\n"
    "              each entry's waveform, and a button that plays it\n"
    "  --rate HZ   the page's rate of every entry (default 11025)\n"
    "  -d DIR      unpack into DIR (made if missing; default: .)\n"
    "  -f          replace files in the way (a link itself, never its target)\n"
    "  -q          quiet: no heading and no line of what was written; of the\n"
    "              findings only errors and the notes that keep the library\n"
    "              from coming back, and the verdict only when it will not come\n"
    "              back; nothing when all is well (the listing of -l and the\n"
    "              bytes of -p are always written)\n"
    "  --salvage   unpack the entries that fit of a directory that runs past\n"
    "              the end of the file (refused without it)\n"
    "  -h, --help  show this help (so does /? alone)\n"
    "  --version   show the version\n"
    "\n"
    "A game's header of the library, each sample's rate from its VOC file in\n"
    "sounds/, made again by make whenever either changes:\n"
    "  gamesnd.h: GAMESND.SBK sounds/*.voc\n"
    "\t" BNKUNPACK_NAME
    " -H --rates sounds GAMESND.SBK >$@.tmp && mv $@.tmp $@\n"
    "\n"
    "Exit status: 0 all well (notes allowed), 1 errors in the library, a NAME\n"
    "in no entry, a file that could not be written or was in the way, no\n"
    "header (more than 2729 entries), or no header or page (a VOC file of\n"
    "--rates missing or refused), 2 usage or an unreadable library.\n";
#undef BNKUNPACK_USAGE_LINES
// The help's last lines, as the host reads manuals.
inline constexpr char kHelpEnd[] =
    "\n"
    "Manual: man " BNKUNPACK_NAME "; see also bnkbuild(1), pcmstrip(1), sbk(5).\n";
inline constexpr char kHelpEndHtml[] =
    "\n"
    "Manual: manual\\" BNKUNPACK_NAME ".html, in the folder of " BNKUNPACK_NAME
    ".exe; see also\n"
    "bnkbuild.html, pcmstrip.html and sbk.html there.\n";
// The help begins with the usage lines.
inline constexpr common::About kAbout{kProgram, {}, kHelp, kHelpEnd, kHelpEndHtml};

}  // namespace library_unpacker
