#include <cstring>

#include "host/ascii_case.h"
#include "host/little_endian.h"
#include "library_builder/library_builder.h"

namespace library_builder {

bool Directory::fits(std::uint64_t size) const {
  const std::uint64_t header = kHeaderSize + kEntrySize * (std::uint64_t{count_} + 1);
  return size <= kMaxLibraryBytes && header + total_ + size <= kMaxLibraryBytes;
}

BuildEntry Directory::start_entry(std::string_view base_name, std::uint32_t length) {
  LibraryEntry record{};
  const std::string name = host::ascii_upper(base_name.substr(0, kMaxNameLength));
  std::memcpy(record.name, name.data(), name.size());
  record.offset = total_;  // a data offset until finish_library
  record.length = length;
  store_entry(slot(count_), record);
  return entry(count_);
}

BuildEntry Directory::entry(std::size_t index) const {
  const LibraryEntry record = load_entry(slot(index));
  BuildEntry entry;
  std::memcpy(entry.name, record.name, kNameField);
  entry.data_offset = record.offset;
  entry.length = record.length;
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

  const auto data_start = static_cast<std::uint32_t>(sample_library::first_sample_offset(count));
  for (std::uint32_t i = 0; i < count; ++i) {
    const BuildEntry entry = directory.entry(i);
    LibraryEntry record{};
    std::memcpy(record.name, entry.name, kNameField);
    record.offset = data_start + entry.data_offset;
    record.length = entry.length;
    store_entry(directory.slot(i), record);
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
