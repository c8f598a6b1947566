// The sample library's format, shared by the builder and the unpacker.
//
// A library is an 8-byte header ("SBK\x1A" and the entry count), a directory
// of 24-byte entries (name, offset, length), then the samples' bytes. All
// integers are 32-bit unsigned little-endian; offsets are absolute in the
// file. The builder writes the samples back to back in directory order from
// the directory's end, and gives names as its command file's lines form them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sample_library {

// ---- Layout ----------------------------------------------------------------------

inline constexpr unsigned char kMagic[4] = {'S', 'B', 'K', 0x1A};
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kCountOffset = 4;
inline constexpr std::size_t kHeaderSize = 8;

inline constexpr std::size_t kNameOffset = 0;
inline constexpr std::size_t kNameField = 16;
inline constexpr std::size_t kEntryOffsetOffset = 16;
inline constexpr std::size_t kEntryLengthOffset = 20;
inline constexpr std::size_t kEntrySize = 24;

inline constexpr std::size_t kMaxNameLength = 12;
inline constexpr std::size_t kMaxEntries = 2729;
inline constexpr std::size_t kDirectoryBytes = kEntrySize * kMaxEntries;  // 65496
inline constexpr std::uint64_t kMaxLibraryBytes = 0xFFFFFFFFu;

static_assert(kCountOffset == kMagicOffset + sizeof kMagic && kHeaderSize == kCountOffset + 4);
static_assert(kEntryOffsetOffset == kNameOffset + kNameField);
static_assert(kEntryLengthOffset == kEntryOffsetOffset + 4 && kEntrySize == kEntryLengthOffset + 4);
static_assert(kMaxNameLength < kNameField, "a name of the most characters keeps its terminator");
static_assert(kMaxEntries == kDirectoryBytes / kEntrySize);
// The builder's directory block, header and a copy buffer fit 16-bit DOS
// segments, as the format's limits were chosen for.
static_assert(kDirectoryBytes <= 0xFFFF && kMaxEntries <= 0xFFFF);

struct LibraryHeader {
  unsigned char magic[4];
  std::uint32_t count;
};

struct LibraryEntry {
  char name[kNameField];  // zero-terminated; the builder writes zeros after the terminator
  std::uint32_t offset;   // absolute in the file
  std::uint32_t length;
};

// Encoding of the 8-byte header and of the 24-byte directory record.
void store_header(unsigned char* bytes, const LibraryHeader& header);
LibraryHeader load_header(const unsigned char* bytes);
bool has_magic(const LibraryHeader& header);
void store_entry(unsigned char* slot, const LibraryEntry& entry);
LibraryEntry load_entry(const unsigned char* slot);

// ---- What the builder writes ----------------------------------------------------

// Where the builder puts the first sample of a library of `count` entries.
constexpr std::uint64_t first_sample_offset(std::uint64_t count) {
  return kHeaderSize + kEntrySize * count;
}

// The length of the name in an entry's field, or kNameField when no
// terminator is in it.
std::size_t name_length(const LibraryEntry& entry);
// Whether bytes other than zero follow the terminator of the name.
bool has_bytes_after_name(const LibraryEntry& entry);

// Why the builder could not have given a name (as it stands before its
// terminator), if it could not. A name whose last slash-separated part is
// empty, `.` or `..` names a directory, which the builder refuses to pack.
enum class NameFault {
  none,
  empty,
  names_directory,
  too_long,
  lower_case,
  has_backslash,
  has_line_end
};
NameFault name_fault(std::string_view name);

// ---- The command file -----------------------------------------------------------
//
// A DOS text file: the identifier line, the line that names the library, then
// one line per sample, each the path of a raw file, or a comment. The
// sample's name in the library is the part of its path after the last
// backslash, upper-cased.

inline constexpr char kIdentifier[] = "<SNDBNK>";
// Of the second line, only so many characters name the library.
inline constexpr std::size_t kLibraryNameLength = 8;
inline constexpr char kLibraryExtension[] = ".SBK";
// The builder's temporary file, in the directory it runs in.
inline constexpr char kTemporaryName[] = "TEMPSBK.TM_";

// Whether a first line begins with the identifier (letter case matters).
bool has_identifier(std::string_view line);
// The library file's name from the (line-end-free) second line.
std::string library_file_name(std::string_view line);
// Whether a line after the second is a comment: it begins with ';' or '*'.
bool is_comment(std::string_view line);
// The part of an entry path after its last backslash: the sample's name
// before it is upper-cased.
std::string_view base_name(std::string_view path);
// The entry path of a sample named `name` in the subdirectory `directory`
// (no subdirectory when empty): a backslash between them, so that the name
// is still `name`; a path that would be read as a comment is given as `.\name`.
std::string entry_path(std::string_view directory, std::string_view name);

}  // namespace sample_library
