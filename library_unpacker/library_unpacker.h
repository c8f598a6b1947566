// The sample library unpacker: it lists a library, checks it against the
// format and against what the builder writes, and unpacks its samples with a
// command file from which the builder makes the same library again.
//
// Unlike the two DOS tools it follows Unix conventions: options parsed in the
// usual way, results on standard output, diagnostics on standard error
// prefixed with the program's name, exit status 0 (all well, notes allowed),
// 1 (the library has errors, or something could not be written or was in the
// way) or 2 (usage, or the library cannot be opened or read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/version.h"
#include "sample_library/sample_library.h"

namespace library_unpacker {

using sample_library::LibraryEntry;

// ---- Exit statuses -------------------------------------------------------------

inline constexpr int kExitOk = 0;
inline constexpr int kExitTrouble = 1;
inline constexpr int kExitUsage = 2;

// ---- Examination of a library -------------------------------------------------------

// Findings: an error means the library cannot be read as the format says; a
// note, that it is readable but not as the builder writes it.
enum class Severity { error, note };

struct Finding {
  Severity severity;
  std::string text;  // without the "error: " or "note: " prefix
  bool rebuilds;     // a note that the builder's own libraries can have too
};

inline constexpr char kErrorPrefix[] = "error: ";
inline constexpr char kNotePrefix[] = "note: ";

// Errors.
inline constexpr char kShortFile[] = "shorter than the 8-byte header";      // message
inline constexpr char kBadMagic[] = "not a sample library (no SBK magic)";  // message
inline constexpr char kDirectoryPastEnd[] =
    "a directory of %u entries runs past the end of the file (room for %llu)";        // message
inline constexpr char kSamplePastEnd[] = "the sample runs past the end of the file";  // message
inline constexpr char kSamplePast32Bits[] = "the sample runs past 32-bit offsets";    // message
inline constexpr char kNoTerminator[] =
    "the name has no terminating zero in its 16 bytes";  // message
// Notes.
inline constexpr char kNotBackToBack[] = "not back to back (bnkbuild puts it at %08X)";  // message
inline constexpr char kOutOfOrder[] = "out of order (before the sample of entry %llu)";  // message
inline constexpr char kOverlaps[] = "overlaps the sample of entry %llu";                 // message
inline constexpr char kTrailingBytes[] = "%llu bytes after the last sample";             // message
inline constexpr char kBytesAfterName[] = "non-zero bytes after the name's terminator";  // message
inline constexpr char kNameEmpty[] = "an empty name, which bnkbuild cannot give";        // message
inline constexpr char kNameTooLong[] =
    "a name of more than 12 characters, which bnkbuild cannot give";  // message
inline constexpr char kNameLowerCase[] =
    "a lower-case name, which bnkbuild cannot give";  // message
inline constexpr char kNameBackslash[] =
    "a backslash in the name, which bnkbuild cannot give";  // message
inline constexpr char kNameLineEnd[] =
    "a line end in the name, which bnkbuild cannot give";            // message
inline constexpr char kDuplicate[] = "the same name as entry %llu";  // message
inline constexpr char kTooManyEntries[] =
    "more than 2729 entries, which bnkbuild cannot pack";  // message
// Notes of unpacking.
inline constexpr char kSubstitute[] =
    "written as %s: the name is not safe to write here";  // message

struct Examination {
  std::uint64_t size = 0;   // of the file
  bool has_header = false;  // 8 bytes with the magic
  std::uint32_t count = 0;  // as the header claims it
  // The entries the file holds in full, in directory order, and each one's
  // findings; whether its sample lies within the file.
  std::vector<LibraryEntry> entries;
  std::vector<std::vector<Finding>> findings;
  std::vector<bool> in_bounds;
  std::vector<Finding> library_findings;
  std::size_t errors = 0;
  std::size_t notes = 0;
  bool rebuilds = false;  // no error and no note that the builder never causes
};

// How many bytes of the file's start the examination needs: the header, and
// then the directory as far as the file holds it.
std::uint64_t directory_bytes(std::uint64_t file_size, std::uint32_t count);

// Examines a library of `file_size` bytes whose first `start_size` bytes
// (min(file_size, 8) for the header alone, else directory_bytes) are given.
Examination examine(std::uint64_t file_size, const unsigned char* start, std::size_t start_size);

// Adds a finding, counting it.
void add_finding(Examination& examination, std::vector<Finding>& to, Severity severity,
                 std::string text, bool rebuilds = false);

// ---- What the listing and the check print ---------------------------------------------------

inline constexpr char kHeading[] = "%s: %u entries, %llu bytes\n";  // message
inline constexpr char kHeadingNoHeader[] = "%s: %llu bytes\n";      // message
inline constexpr char kEntryLine[] = "%4llu  %-12s  %08X%12u";
inline constexpr char kLibraryFindingIndent[] = "      ";
inline constexpr char kClosing[] = "%12llu bytes in %llu entries\n";             // message
inline constexpr char kDamaged[] = "%s: damaged (errors: %llu, notes: %llu)\n";  // message
inline constexpr char kNotAsBuilt[] =
    "%s: readable, but bnkbuild would not rebuild it byte for byte (notes: %llu)\n";  // message
inline constexpr char kAsBuilt[] = "%s: as bnkbuild writes it (notes: %llu)\n";       // message

// A name as it is shown: its bytes up to the terminator (all 16 without one),
// control bytes and bytes from 0x7F on as \xHH.
std::string shown_name(const LibraryEntry& entry);
// One entry's line: index, name, offset, length, and its findings.
std::string entry_line(const Examination& examination, std::size_t index);
void append_entry_line(std::string& to, const Examination& examination, std::size_t index);
std::string listing(const std::string& library, const Examination& examination);
std::string check_report(const std::string& library, const Examination& examination);
std::string verdict(const std::string& library, const Examination& examination);

// ---- Unpacking ------------------------------------------------------------------------------

inline constexpr char kTemporaryName[] = "TEMPSBK.TM_";
inline constexpr char kCommandIdentifier[] = "<SNDBNK>";
inline constexpr char kCommandExtension[] = ".CMD";
inline constexpr char kLibraryExtension[] = ".SBK";
inline constexpr char kSubstituteName[] = "ENTRY%03llu.RAW";
inline constexpr std::size_t kCopyBufferBytes = 65536;

// Whether a sample may be written under its entry's name, as a path with
// `/` between its components, anywhere on this host: no `.` or `..`
// components, empty ones (a leading or doubled slash), drive prefixes,
// control bytes, backslashes, device names, trailing dots or spaces, or
// bytes the host cannot name files with.
bool safe_to_write(std::string_view name);

// One sample to write.
struct PlannedSample {
  std::size_t index;       // in the directory, from 0
  std::string path;        // under DIR, components separated by '/'
  std::string entry_line;  // in the command file
  bool substituted = false;
};

struct Plan {
  std::string command_file;              // its name, in DIR
  std::string library_line;              // the command file's second line
  std::vector<PlannedSample> samples;    // in directory order
  std::vector<std::string> directories;  // to make under DIR, parents first
  std::string command_text;              // the command file's bytes
};

// Plans the unpacking of `library` (a path; its base name names the command
// file): names, numbered subdirectories for later uses of a name, substitutes
// for unsafe names (each noted in `examination`).
Plan plan_unpacking(const std::string& library, Examination& examination);

// ---- Driver -------------------------------------------------------------------------------

inline constexpr char kProgram[] = "bnkunpack";
inline constexpr char kDiagnostic[] = "bnkunpack: %s\n";          // message
inline constexpr char kFileDiagnostic[] = "bnkunpack: %s: %s\n";  // message
inline constexpr char kUsage[] =
    "usage: bnkunpack [-l | -t] [-d DIR] [-f] [-q] LIBRARY\n"
    "       bnkunpack -h | --help\n"
    "       bnkunpack --version\n";
inline constexpr char kHelp[] =
    "usage: bnkunpack [-l | -t] [-d DIR] [-f] [-q] LIBRARY\n"
    "\n"
    "Lists, checks or unpacks a sample library (.SBK). Unpacking writes each\n"
    "sample as a file named after its entry, and a command file named after the\n"
    "library from which bnkbuild makes the same library again.\n"
    "\n"
    "  -l          list the entries: index, name, offset (hex), length\n"
    "  -t          check the library; errors make it unreadable, notes mean\n"
    "              bnkbuild would not write it so\n"
    "  -d DIR      unpack into DIR (made if missing; default: .)\n"
    "  -f          replace files in the way (a link itself, never its target)\n"
    "  -q          print only problems\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 all well (notes allowed), 1 errors in the library or a file\n"
    "that could not be written or was in the way, 2 usage or an unreadable library.\n";
inline constexpr char kVersion[] = "bnkunpack (" SNDTOOLS_PACKAGE ") " SNDTOOLS_VERSION "\n";
inline constexpr char kUnknownOption[] = "unknown option '%s'";              // message
inline constexpr char kMissingArgument[] = "option '-d' needs a directory";  // message
inline constexpr char kOneLibrary[] = "one library, please";                 // message
inline constexpr char kListAndCheck[] = "-l and -t exclude each other";      // message
inline constexpr char kOutOfMemory[] = "out of memory";                      // message
// The memory message whole, a fixed text: printing it needs no memory.
inline constexpr char kOutOfMemoryLine[] = "bnkunpack: out of memory\n";
inline constexpr char kIsTheLibrary[] = "is the library being unpacked";   // message
inline constexpr char kInTheWay[] = "in the way (use -f to replace it)";   // message
inline constexpr char kDirectoryInTheWay[] = "in the way of a directory";  // message
inline constexpr char kWritten[] = "%s\n";
inline constexpr char kEndedEarly[] = "the file ended early";  // message

struct Options {
  enum class Mode { unpack, list, check } mode = Mode::unpack;
  std::string directory = ".";
  bool directory_given = false;
  bool force = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string library;
};

// Parses the arguments; on a usage error returns false with `error` set.
bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error);

// The whole run; `args` are the arguments after the program's name. Returns
// the exit status.
int unpack_library(const std::vector<std::string>& args, host::Host& host);

}  // namespace library_unpacker
