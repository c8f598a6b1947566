#include "sample_library/sample_library.h"

#include <cstring>

#include "host/little_endian.h"
#include "host/text/ascii_case.h"

namespace sample_library {

void store_header(unsigned char* bytes, const LibraryHeader& header) {
  std::memcpy(bytes + kMagicOffset, header.magic, sizeof header.magic);
  host::put_le32(bytes + kCountOffset, header.count);
}

LibraryHeader load_header(const unsigned char* bytes) {
  LibraryHeader header;
  std::memcpy(header.magic, bytes + kMagicOffset, sizeof header.magic);
  header.count = host::get_le32(bytes + kCountOffset);
  return header;
}

bool has_magic(const LibraryHeader& header) {
  return std::memcmp(header.magic, kMagic, sizeof kMagic) == 0;
}

void store_entry(unsigned char* slot, const LibraryEntry& entry) {
  std::memcpy(slot + kNameOffset, entry.name, kNameField);
  host::put_le32(slot + kEntryOffsetOffset, entry.offset);
  host::put_le32(slot + kEntryLengthOffset, entry.length);
}

LibraryEntry load_entry(const unsigned char* slot) {
  LibraryEntry entry;
  std::memcpy(entry.name, slot + kNameOffset, kNameField);
  entry.offset = host::get_le32(slot + kEntryOffsetOffset);
  entry.length = host::get_le32(slot + kEntryLengthOffset);
  return entry;
}

std::size_t name_length(const LibraryEntry& entry) {
  const void* end = std::memchr(entry.name, '\0', kNameField);
  return end == nullptr ? kNameField
                        : static_cast<std::size_t>(static_cast<const char*>(end) - entry.name);
}

bool has_bytes_after_name(const LibraryEntry& entry) {
  for (std::size_t i = name_length(entry); i < kNameField; ++i) {
    if (entry.name[i] != '\0') return true;
  }
  return false;
}

NameFault name_fault(std::string_view name) {
  // The builder's name is the part of an entry line after its last
  // backslash, upper-cased (ASCII letters), at most kMaxNameLength bytes; a
  // line never holds its line end, and an empty name opens no file.
  if (name.empty()) return NameFault::empty;
  const std::string_view last = name.substr(name.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") return NameFault::names_directory;
  if (name.size() > kMaxNameLength) return NameFault::too_long;
  for (const char c : name) {
    if (host::is_ascii_lower(c)) return NameFault::lower_case;
    if (c == '\\') return NameFault::has_backslash;
    if (c == '\n' || c == '\x1A') return NameFault::has_line_end;
  }
  if (name.back() == '\r') return NameFault::has_line_end;
  return NameFault::none;
}

bool has_identifier(std::string_view line) { return line.starts_with(kIdentifier); }

std::string library_file_name(std::string_view line) {
  return host::ascii_upper(line.substr(0, kLibraryNameLength)) + kLibraryExtension;
}

bool is_comment(std::string_view line) {
  return !line.empty() && (line[0] == ';' || line[0] == '*');
}

std::string_view base_name(std::string_view path) {
  const auto separator = path.rfind('\\');
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string entry_path(std::string_view directory, std::string_view name) {
  if (!directory.empty()) return std::string(directory) + "\\" + std::string(name);
  if (is_comment(name)) return ".\\" + std::string(name);
  return std::string(name);
}

}  // namespace sample_library
