#include <cstring>

#include "host/dos_names.h"
#include "host/little_endian.h"
#include "library_builder/library_builder.h"

namespace library_builder {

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
  LibraryHeader fields{};
  std::memcpy(fields.magic, kMagic, sizeof kMagic);
  fields.count = count;
  sample_library::store_header(header, fields);
  if (!library.write(header, sizeof header)) return FinishResult::write_error;

  const auto header_size = static_cast<std::uint32_t>(sample_library::first_sample_offset(count));
  for (std::uint32_t i = 0; i < count; ++i) {
    LibraryEntry entry = load_entry(directory.slot(i));
    entry.offset += header_size;
    store_entry(directory.slot(i), entry);
  }
  if (count > 0 && !library.write(directory.slot(0), kEntrySize * count)) {
    return FinishResult::write_error;
  }

  // The temporary file holds exactly the accepted samples' bytes; a read that
  // ends before all of them arrived must not pass for the end of the data.
  if (!temporary.rewind()) return FinishResult::read_error;
  switch (
      host::copy_exactly(library, temporary, directory.total(), copy_buffer, kCopyBufferBytes)) {
    case host::CopyResult::ok:
      break;
    case host::CopyResult::read_error:
    case host::CopyResult::ended_early:
      return FinishResult::read_error;
    case host::CopyResult::write_error:
      return FinishResult::write_error;
  }
  return FinishResult::ok;
}

}  // namespace library_builder
