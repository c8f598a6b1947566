/*
 * Moves the library's header and directory records between structs and their bytes on disk, field
 * by field at fixed offsets, so struct padding and the machine's byte order never reach the file.
 * Callers supply at least kHeaderSize or kEntrySize bytes. Loading checks nothing: has_magic and
 * the two name tests judge what was loaded.
 */
#include "sample_library/sample_library.h"

#include <cstring>

#include "common/little_endian.h"

namespace sample_library {

void store_header(unsigned char* bytes, const LibraryHeader& header) {
  std::memcpy(bytes + kMagicOffset, header.magic, sizeof header.magic);
  common::put_le32(bytes + kCountOffset, header.count);
}

LibraryHeader load_header(const unsigned char* bytes) {
  LibraryHeader header;
  std::memcpy(header.magic, bytes + kMagicOffset, sizeof header.magic);
  header.count = common::get_le32(bytes + kCountOffset);
  return header;
}

bool has_magic(const LibraryHeader& header) {
  return std::memcmp(header.magic, kMagic, sizeof kMagic) == 0;
}

void store_entry(unsigned char* slot, const LibraryEntry& entry) {
  std::memcpy(slot + kNameOffset, entry.name, kNameField);
  common::put_le32(slot + kEntryOffsetOffset, entry.offset);
  common::put_le32(slot + kEntryLengthOffset, entry.length);
}

LibraryEntry load_entry(const unsigned char* slot) {
  LibraryEntry entry;
  std::memcpy(entry.name, slot + kNameOffset, kNameField);
  entry.offset = common::get_le32(slot + kEntryOffsetOffset);
  entry.length = common::get_le32(slot + kEntryLengthOffset);
  return entry;
}

// The search stops at kNameField, since a loaded name may fill all 16 bytes with no terminator.
std::size_t name_length(const LibraryEntry& entry) {
  const void* end = std::memchr(entry.name, '\0', kNameField);
  return end == nullptr ? kNameField
                        : static_cast<std::size_t>(static_cast<const char*>(end) - entry.name);
}

// An unterminated name gives false: the loop starts at 16.
bool has_bytes_after_name(const LibraryEntry& entry) {
  for (std::size_t i = name_length(entry); i < kNameField; ++i) {
    if (entry.name[i] != '\0') return true;
  }
  return false;
}

}  // namespace sample_library
