// The sample library's format, shared by the builder and the unpacker.
//
// A library is an 8-byte header ("SBK\x1A" and the entry count), a directory
// of 24-byte entries (name, offset, length), then the samples' bytes. All
// integers are 32-bit unsigned little-endian; offsets are absolute in the
// file. The builder writes the samples back to back in directory order from
// the directory's end, and gives names as its command file's lines form them
// (command_file.h).
#pragma once

#include <cstddef>
#include <cstdint>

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

// ---- The directory ---------------------------------------------------------------

// Where a directory of `count` entries ends: where the builder puts the
// first sample.
constexpr std::uint64_t first_sample_offset(std::uint64_t count) {
  return kHeaderSize + kEntrySize * count;
}

// The length of the name in an entry's field, or kNameField when no
// terminator is in it.
std::size_t name_length(const LibraryEntry& entry);
// Whether bytes other than zero follow the terminator of the name.
bool has_bytes_after_name(const LibraryEntry& entry);

}  // namespace sample_library
