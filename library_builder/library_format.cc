#include <cstring>

#include "host/dos_names.h"
#include "host/little_endian.h"
#include "library_builder/library_builder.h"

namespace library_builder {

void store_entry(unsigned char* slot, const LibraryEntry& entry) {
  std::memcpy(slot, entry.name, kNameField);
  host::put_le32(slot + 16, entry.offset);
  host::put_le32(slot + 20, entry.length);
}

LibraryEntry load_entry(const unsigned char* slot) {
  LibraryEntry entry;
  std::memcpy(entry.name, slot, kNameField);
  entry.offset = host::get_le32(slot + 16);
  entry.length = host::get_le32(slot + 20);
  return entry;
}

bool Directory::fits(std::uint64_t size) const {
  const std::uint64_t header = kHeaderSize + kEntrySize * (std::uint64_t{count_} + 1);
  return size <= kMaxLibraryBytes && header + total_ + size <= kMaxLibraryBytes;
}

LibraryEntry Directory::start_entry(std::string_view base_name, std::uint32_t length) {
  LibraryEntry entry{};
  const std::string name = host::dos_upper(base_name.substr(0, kMaxNameLength));
  std::memcpy(entry.name, name.data(), name.size());
  entry.offset = total_;
  entry.length = length;
  store_entry(slot(count_), entry);
  return entry;
}

void Directory::accept_entry() {
  total_ += entry(count_).length;
  ++count_;
}

FinishResult finish_library(host::File& library, Directory& directory, host::File& temporary,
                            unsigned char* copy_buffer) {
  const std::uint32_t count = directory.count();
  unsigned char header[kHeaderSize];
  std::memcpy(header, kMagic, sizeof kMagic);
  host::put_le32(header + 4, count);
  if (!library.write(header, sizeof header)) return FinishResult::write_error;

  const std::uint32_t header_size = static_cast<std::uint32_t>(kEntrySize * count + kHeaderSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char* slot = directory.slot(i);
    host::put_le32(slot + 16, host::get_le32(slot + 16) + header_size);
  }
  if (count > 0 && !library.write(directory.slot(0), kEntrySize * count)) {
    return FinishResult::write_error;
  }

  // The temporary file holds exactly the accepted samples' bytes; a read that
  // ends before all of them arrived must not pass for the end of the data.
  if (!temporary.rewind()) return FinishResult::read_error;
  std::uint32_t remaining = directory.total();
  while (remaining > 0) {
    const auto copied = library.copy_from(temporary, remaining, copy_buffer, kCopyBufferBytes);
    if (copied.status == host::File::Copied::Status::write_error) return FinishResult::write_error;
    if (copied.status == host::File::Copied::Status::read_error || copied.bytes == 0) {
      return FinishResult::read_error;
    }
    remaining -= static_cast<std::uint32_t>(copied.bytes);
  }
  return FinishResult::ok;
}

}  // namespace library_builder
