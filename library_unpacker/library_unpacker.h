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

#include <array>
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
// Where the builder puts it may lie past 32 bits (a count it cannot pack):
// shown whole.
inline constexpr char kNotBackToBack[] =
    "not back to back (bnkbuild puts it at %08llX)";                                     // message
inline constexpr char kOutOfOrder[] = "out of order (before the sample of entry %llu)";  // message
inline constexpr char kOverlaps[] = "overlaps the sample of entry %llu";                 // message
inline constexpr char kTrailingBytes[] = "%llu bytes after the last sample";             // message
inline constexpr char kBytesAfterName[] = "non-zero bytes after the name's terminator";  // message
inline constexpr char kNameEmpty[] =
    "an empty name, which bnkbuild gives only to a path ending in a backslash, and under which no "
    "sample can be unpacked";  // message
inline constexpr char kNameDirectory[] =
    "a name whose last part is empty, . or .., which bnkbuild cannot give";  // message
inline constexpr char kNameTooLong[] =
    "a name of more than 12 characters, which bnkbuild cannot give";  // message
inline constexpr char kNameLowerCase[] =
    "a lower-case name, which bnkbuild cannot give";  // message
inline constexpr char kNameBackslash[] =
    "a backslash in the name, which bnkbuild cannot give";  // message
inline constexpr char kNameLineEnd[] =
    "a line end in the name, which bnkbuild cannot give";  // message
inline constexpr char kNameUnsafe[] =
    "a name that unpacking cannot write as it is (%s)";  // message
inline constexpr char kNameSlash[] =
    "the name holds a slash, which bnkbuild does not take as a directory separator";  // message
inline constexpr char kDuplicate[] = "the same name as entry %llu";                   // message
inline constexpr char kTooManyEntries[] =
    "more than 2729 entries, which bnkbuild cannot pack";  // message
inline constexpr char kNotCheckedPast[] =
    "duplicate names and overlaps not checked past entry 2729";  // message
// Notes of unpacking.
inline constexpr char kSubstitute[] =
    "written as %s: the name is not safe to write here";  // message

// What can be found of one entry.
enum class Finding : std::uint8_t {
  // Errors.
  sample_past_end,
  sample_past_32_bits,
  no_terminator,
  // Notes.
  bytes_after_name,
  name_empty,
  name_directory,
  name_too_long,
  name_lower_case,
  name_backslash,
  name_line_end,
  name_unsafe,  // number: the UnsafeName
  name_slash,
  not_back_to_back,  // number: where the builder puts it
  out_of_order,      // number: the entry before, from 1
  overlaps,          // number: the entry overlapped, from 1
  duplicate,         // number: the first entry of the name, from 1
  substitute,        // unpacking only: the path comes with the line
};
bool is_error(Finding finding);
// Whether the builder's own libraries can have this note too (a later use of
// a name, a slash in a name): the notes that do not keep a library from
// coming back.
bool rebuilds(Finding finding);

// An entry's findings, in the order they are shown: no more than one of each,
// and at most eight: a sample out of bounds, two of its name, four of its
// place among the others, a substitute.
struct EntryFindings {
  struct Found {
    Finding what;
    std::uint64_t number;
  };
  static constexpr std::size_t kMost = 8;
  Found found[kMost];
  std::size_t count = 0;
  void add(Finding what, std::uint64_t number = 0) {
    if (count < kMost) found[count++] = {what, number};
  }
  bool empty() const { return count == 0; }
};

// What the header says: the file's size, whether its 8 bytes are there with
// the magic, the count it claims and how many entries the file holds in full.
struct Shape {
  std::uint64_t size = 0;
  bool short_file = false;
  bool has_header = false;  // 8 bytes with the magic
  std::uint32_t count = 0;
  std::uint64_t held = 0;
  bool directory_past_end() const { return has_header && held < count; }
};
// The shape of a file of `file_size` bytes whose first min(file_size, 8)
// bytes are `header`.
Shape shape_of(std::uint64_t file_size, const unsigned char* header);

// Whether an entry's sample lies within a file of `file_size` bytes (and
// within 32-bit offsets).
bool in_bounds(const LibraryEntry& entry, std::uint64_t file_size);

// The examination of a library read as a stream: each entry in directory
// order as it is read, the findings counted, not kept. Memory does not grow
// with the count: the findings that need earlier entries (duplicate names and
// overlaps) are made for the first kCheckedEntries entries only, which are all
// the builder writes; beyond them the library findings say so.
class Examiner {
 public:
  static constexpr std::size_t kCheckedEntries = sample_library::kMaxEntries;

  explicit Examiner(const Shape& shape);
  // The next entry's findings.
  EntryFindings examine(const LibraryEntry& entry);
  // Adds a finding of unpacking (a substitute) to an entry's, counting it.
  void add(EntryFindings& findings, Finding what);
  // Once every held entry was examined: the library's own findings.
  void finish();

  // The library's own findings, once finished, as their texts (prefixed).
  // None of them is a note that the builder's own libraries have.
  struct LibraryFinding {
    bool error;
    std::string text;  // with its prefix
  };
  const std::vector<LibraryFinding>& library_findings() const { return library_; }
  std::uint64_t errors() const { return errors_; }
  std::uint64_t notes() const { return notes_; }
  // No error and no note that the builder never causes.
  bool as_built() const { return as_built_; }

 private:
  void count(bool error, bool builder_gives);
  void library_finding(bool error, std::string text);

  Shape shape_;
  std::uint64_t index_ = 0;  // of the next entry
  std::uint64_t expected_;   // where the builder puts the next sample
  std::uint64_t furthest_;   // the furthest end of a sample in bounds
  std::uint32_t previous_offset_ = 0;
  // The distinct names among the first kCheckedEntries entries' (up to
  // their terminators), each with the index of its first entry, and a table
  // that finds one by its hash: each slot the name's place + 1 (0: free)
  // and a few more bits of its hash, so that most slots that hold another
  // name are passed without looking at it. Kept at most three quarters
  // full, the table is small enough to stay in the processor's nearest
  // cache. (A node-based map cost a listing of thousands of entries most of
  // its examining.)
  class Names {
   public:
    void reserve(std::size_t count);
    // The index of the first entry named `name`, after recording `index`
    // for the name if it is new (then returned itself).
    std::uint64_t first(std::string_view name, std::uint64_t index);

   private:
    using Key = std::array<unsigned char, sample_library::kNameField>;
    struct Named {
      Key key;
      std::uint64_t index;
    };
    static_assert(Examiner::kCheckedEntries < 0xFFFF, "a place + 1 fits in a slot's low half");
    void grow(std::size_t slots);
    std::vector<Named> names_;
    std::vector<std::uint32_t> slots_;
  };
  Names names_;
  // The samples with bytes among them: begin, end, index.
  struct Span {
    std::uint64_t begin, end, index;
  };
  std::vector<Span> spans_;
  std::uint64_t spans_end_ = 0;  // the furthest end among spans_
  std::vector<LibraryFinding> library_;
  std::uint64_t errors_ = 0;
  std::uint64_t notes_ = 0;
  bool as_built_ = true;
};

// ---- What the listing and the check print ---------------------------------------------------

inline constexpr char kHeading[] = "%s: %u entries, %llu bytes\n";  // message
inline constexpr char kHeadingNoHeader[] = "%s: %llu bytes\n";      // message
inline constexpr char kLibraryFindingIndent[] = "      ";
inline constexpr char kClosing[] = "%12llu bytes in %llu entries\n";             // message
inline constexpr char kDamaged[] = "%s: damaged (errors: %llu, notes: %llu)\n";  // message
inline constexpr char kNotAsBuilt[] =
    "%s: readable, but bnkbuild would not rebuild it byte for byte (notes: %llu)\n";  // message
inline constexpr char kAsBuilt[] = "%s: as bnkbuild writes it (notes: %llu)\n";       // message

// What -q leaves of a finding: errors and the notes that keep a library from
// coming back.
bool shown(Finding finding, bool quiet);
bool shown(const EntryFindings& findings, bool quiet);

// A name as it is shown: its bytes up to the terminator (all 16 without one),
// control bytes and bytes from 0x7F on as \xHH.
std::string shown_name(const LibraryEntry& entry);
// A finding's text, without its prefix; `path` is a substitute's.
std::string finding_text(const EntryFindings::Found& found, std::string_view path = {});
// Appends one entry's line: index (from 1), name, offset, length, and its
// findings that `quiet` leaves (a substitute's with `path`).
void append_entry_line(std::string& to, std::uint64_t index, const LibraryEntry& entry,
                       const EntryFindings& findings, bool quiet, std::string_view path = {});
std::string heading(const std::string& library, const Shape& shape);
// The library's own findings, a line each (-q leaves them all).
std::string library_lines(const Examiner& examiner);
// The verdict; with `quiet`, only for a library that would not come back.
std::string verdict(const std::string& library, const Examiner& examiner, bool quiet);

// ---- Unpacking ------------------------------------------------------------------------------

inline constexpr char kCommandExtension[] = ".RSP";
inline constexpr char kSubstituteName[] = "ENTRY%03llu.RAW";
inline constexpr std::size_t kCopyBufferBytes = 65536;
// Entries read at a time: a block of about 64 KiB.
inline constexpr std::size_t kDirectoryBlockEntries = 2730;

// Why a sample may not be written under its entry's name, as a path with
// `/` between its components, anywhere on this host: `.` or `..`
// components, empty ones (a leading or doubled slash, an empty name), a
// drive prefix, control bytes, backslashes, device names, trailing dots or
// spaces, or bytes the host cannot name files with. Unpacking writes such a
// sample under a substitute, and the check notes it: the one rule for both.
enum class UnsafeName : std::uint8_t {
  none,
  backslash,
  drive_prefix,
  control_byte,
  odd_part,
  device_name,
  trailing_dot_or_space,
  host_cannot_store,
};
UnsafeName unsafe_name(std::string_view name);
inline bool safe_to_write(std::string_view name) { return unsafe_name(name) == UnsafeName::none; }
inline constexpr char kUnsafeBackslash[] = "a backslash";                       // message
inline constexpr char kUnsafeDrive[] = "a drive prefix";                        // message
inline constexpr char kUnsafeControl[] = "a control byte";                      // message
inline constexpr char kUnsafePart[] = "a part that is empty, . or ..";          // message
inline constexpr char kUnsafeDevice[] = "a device name";                        // message
inline constexpr char kUnsafeTrailing[] = "a part ending in a dot or a space";  // message
inline constexpr char kUnsafeHost[] = "a character this host cannot store";     // message
const char* unsafe_reason(UnsafeName why);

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
  std::vector<PlannedSample> samples;    // in directory order, those in bounds
  std::vector<std::string> directories;  // to make under DIR, parents first
  std::string command_text;              // the command file's bytes
};

// Plans the unpacking of `library` (a path; its base name names the command
// file) of `file_size` bytes with these entries: names, numbered
// subdirectories for later uses of a name, substitutes for unsafe names.
// Samples out of bounds are left out.
Plan plan_unpacking(const std::string& library, const std::vector<LibraryEntry>& entries,
                    std::uint64_t file_size);

// The plan of only the samples whose stored names are among `names` (compared
// without regard to ASCII case), with their directories; `found[i]` says
// whether names[i] is the name of any entry.
Plan picked(const Plan& plan, const std::vector<LibraryEntry>& entries,
            const std::vector<std::string>& names, std::vector<bool>& found);

// ---- Driver -------------------------------------------------------------------------------

inline constexpr char kProgram[] = "bnkunpack";
inline constexpr char kDiagnostic[] = "bnkunpack: %s\n";          // message
inline constexpr char kFileDiagnostic[] = "bnkunpack: %s: %s\n";  // message
inline constexpr char kUsage[] =
    "usage: bnkunpack [-l | -t] [-q] LIBRARY\n"
    "       bnkunpack [-d DIR] [-f] [-q] [--salvage] LIBRARY [NAME...]\n"
    "       bnkunpack -p [--salvage] LIBRARY [NAME...]\n"
    "       bnkunpack -h | --help | /?\n"
    "       bnkunpack --version\n";
inline constexpr char kHelp[] =
    "usage: bnkunpack [-l | -t] [-q] LIBRARY\n"
    "       bnkunpack [-d DIR] [-f] [-q] [--salvage] LIBRARY [NAME...]\n"
    "       bnkunpack -p [--salvage] LIBRARY [NAME...]\n"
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
    "Exit status: 0 all well (notes allowed), 1 errors in the library, a NAME\n"
    "in no entry, or a file that could not be written or was in the way,\n"
    "2 usage or an unreadable library.\n";
// The help's last lines, as the host reads manuals.
inline constexpr char kHelpEnd[] =
    "\n"
    "Manual: man bnkunpack; see also bnkbuild(1), pcmstrip(1), sbk(5).\n";
inline constexpr char kHelpEndHtml[] =
    "\n"
    "Manual: manual\\bnkunpack.html, in the folder of bnkunpack.exe; see also\n"
    "bnkbuild.html, pcmstrip.html and sbk.html there.\n";
inline constexpr char kVersion[] = "bnkunpack (" SNDTOOLS_PACKAGE ") " SNDTOOLS_VERSION "\n";
inline constexpr char kUnknownOption[] = "unknown option '%s'";                          // message
inline constexpr char kMissingArgument[] = "option '-d' needs a directory";              // message
inline constexpr char kOneLibrary[] = "one library, please";                             // message
inline constexpr char kListAndCheck[] = "-l and -t exclude each other";                  // message
inline constexpr char kNamesToList[] = "-l and -t take no NAME: they show every entry";  // message
inline constexpr char kPipeAndMore[] =
    "-p writes to standard output: no -l, -t, -d or -f with it";  // message
inline constexpr char kOutOfMemory[] = "out of memory";           // message
// The memory message whole, a fixed text: printing it needs no memory.
inline constexpr char kOutOfMemoryLine[] = "bnkunpack: out of memory\n";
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
// A help or version text that standard output could not take; %s is the
// system's reason.
inline constexpr char kOutputLost[] = "bnkunpack: standard output: %s\n";

struct Options {
  enum class Mode { unpack, list, check, pipe } mode = Mode::unpack;
  std::string directory = ".";
  bool directory_given = false;
  bool force = false;
  bool quiet = false;
  bool salvage = false;
  bool help = false;
  bool version = false;
  std::string library;
  std::vector<std::string> names;  // picked: only the entries of these names
};

// Parses the arguments; on a usage error returns false with `error` set.
bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error);

// The whole run; `args` are the arguments after the program's name. Returns
// the exit status.
int unpack_library(const std::vector<std::string>& args, host::Host& host);

}  // namespace library_unpacker
