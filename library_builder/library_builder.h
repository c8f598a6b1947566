// The sample library builder: the library's layout, the in-memory directory,
// the command file's lines, and the build driver that ties them together.
//
// A library is an 8-byte header ("SBK\x1A" and the entry count), a directory
// of 24-byte entries (name, offset, length), then the samples' bytes back to
// back in directory order. All integers are 32-bit unsigned little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/version.h"

namespace library_builder {

// ---- Library format ------------------------------------------------------------

inline constexpr unsigned char kMagic[4] = {'S', 'B', 'K', 0x1A};
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kEntrySize = 24;
inline constexpr std::size_t kNameField = 16;
inline constexpr std::size_t kMaxNameLength = 12;
inline constexpr std::size_t kMaxEntries = 2729;
inline constexpr std::size_t kDirectoryBytes = kEntrySize * kMaxEntries;  // 65496
inline constexpr std::size_t kCopyBufferBytes = 65500;
inline constexpr std::uint64_t kMaxLibraryBytes = 0xFFFFFFFFu;

struct LibraryHeader {
  unsigned char magic[4];
  std::uint32_t count;
};

struct LibraryEntry {
  char name[kNameField];  // upper case, zero-terminated, zero after the terminator
  std::uint32_t offset;   // in the sample-data area while building; absolute in the file
  std::uint32_t length;
};

// Encoding of the 24-byte directory record.
void store_entry(unsigned char* slot, const LibraryEntry& entry);
LibraryEntry load_entry(const unsigned char* slot);

// The in-memory directory: a block of kDirectoryBytes holding up to
// kMaxEntries records, with the entry counter and the running total.
class Directory {
 public:
  explicit Directory(unsigned char* block) : block_(block) {}

  std::uint16_t count() const { return count_; }
  std::uint32_t total() const { return total_; }
  bool full() const { return count_ == kMaxEntries; }
  // Whether one more sample of `size` bytes keeps the finished library within
  // 32-bit offsets and lengths.
  bool fits(std::uint64_t size) const;

  // Fills the next free slot (the directory must not be full; the name is at
  // most kMaxNameLength bytes and the sample must fit). Its offset is the
  // running total. The slot counts only once it is accepted.
  LibraryEntry start_entry(std::string_view base_name, std::uint32_t length);
  void accept_entry();

  LibraryEntry entry(std::size_t index) const { return load_entry(slot(index)); }
  unsigned char* slot(std::size_t index) const { return block_ + index * kEntrySize; }

 private:
  unsigned char* block_;
  std::uint16_t count_ = 0;
  std::uint32_t total_ = 0;
};

enum class FinishResult { ok, read_error, write_error };

// Writes the header and the directory (its offsets made absolute) to
// `library`, then copies the accepted samples' bytes from the start of
// `temporary` (through `copy_buffer`, of kCopyBufferBytes, where the host
// cannot copy from file to file).
FinishResult finish_library(host::File& library, Directory& directory, host::File& temporary,
                            unsigned char* copy_buffer);

// ---- Command file --------------------------------------------------------------

inline constexpr char kIdentifier[] = "<SNDBNK>";
inline constexpr std::size_t kLibraryNameLength = 8;

bool has_identifier(const char* line);
// Removes CR and LF bytes from the end of the line.
void remove_line_end(char* line);
// The library file's path from the (line-end-free) second line.
std::string library_path(const char* line);

enum class LineKind { skipped, comment, entry };
// Classifies a line after the second, removing its line end unless skipped.
LineKind classify_line(char* line);

// The part of an entry path after its last backslash.
std::string_view base_name(std::string_view path);

// ---- Build driver --------------------------------------------------------------

inline constexpr char kTemporaryName[] = "TEMPSBK.TM_";

inline constexpr char kBanner[] = "\n             BNKBUILD v1.0  Raw Sample Library Maker\n";
inline constexpr char kUsage[] = "\nUsage:  BNKBUILD  <command file>  [/QUIET]\n";
// With --help as the only argument, the banner and the usage are followed by
// this; with --version, only the version line is shown. Both exit with 0.
inline constexpr char kHelpOption[] = "--help";
inline constexpr char kVersionOption[] = "--version";
inline constexpr char kHelp[] =
    "\n"
    "Packs the raw sample files that a command file lists into one sample\n"
    "library (.SBK): a header, a directory of names, offsets and lengths, then\n"
    "the samples' bytes back to back.\n"
    "\n"
    "  <command file>  a DOS text file: a first line starting with <SNDBNK>, the\n"
    "                  library's name (8 characters at most; .SBK is added),\n"
    "                  then one raw file per line; a line starting with ';' is\n"
    "                  a comment, shown as it is read\n"
    "  /QUIET, /Q      second argument: no progress lines, only comments,\n"
    "                  failures and the result\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "A command file named --help or --version is given as ./--help.\n"
    "\n"
    "Exit status: 0 when the library was created (the line \"Library '...'\n"
    "Created\"), 1 after any failure; --help and --version exit with 0.\n"
    "\n"
    "Manual: man bnkbuild; the library's layout: man 5 sbk.\n";
inline constexpr char kVersion[] = "bnkbuild (" SNDTOOLS_PACKAGE ") " SNDTOOLS_VERSION "\n";
inline constexpr char kMemoryFailure[] = "\nMemory allocation error!\n";
inline constexpr char kOpenFailure[] = "\nFailure to open response file '%s'\n";
inline constexpr char kNoIdentifier[] = "\nInvalid response file, <SNDBNK> identifier not found!\n";
inline constexpr char kCreateFailure[] = "\nFailure to create library file '%s'\n";
inline constexpr char kTemporaryFailure[] = "\nFailure to create temporary file '%s'\n";
inline constexpr char kPreparing[] = "\n\nPreparing raw library...";
inline constexpr char kComment[] = "\n%s";
inline constexpr char kLocateFailure[] = "\nFailure to locate file '%s'\n";
inline constexpr char kNameTooLong[] = "\nFile name too long ('%s')\n";
inline constexpr char kAdding[] = "\nAdding %-12s Offset %08X Length %-10u";
inline constexpr char kReadError[] = "\nError reading from file\n";
inline constexpr char kWriteError[] = "\nError writing to file\n";
inline constexpr char kTooManyFiles[] = "\nToo many files. Maximum is 2729 entries!\n";
inline constexpr char kTooBig[] = "\nLibrary too big. Maximum is 4294967295 bytes!\n";
inline constexpr char kCreated[] = "\n\nLibrary '%s' Created, %u entries\n";

// Whether a second argument switches quiet mode on: "/Q" followed by
// anything, in either case.
bool is_quiet_option(const std::string& argument);

// The whole run of the builder; `args` are the arguments after the program's
// name. Returns the exit status.
int build_library(const std::vector<std::string>& args, host::Host& host);

}  // namespace library_builder
