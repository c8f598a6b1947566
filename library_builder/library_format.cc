/*
 * Builds a library in two stages, since the samples' place in it depends on the final entry count.
 * Directory records each sample under an offset counted from the first sample byte, while
 * SampleData gathers the bytes, which must come in the same order, into a temporary file.
 * finish_library then makes the offsets absolute and writes header, directory and samples.
 */
#include <cstring>

#include "common/little_endian.h"
#include "host/text/ascii_case.h"
#include "library_builder/library_builder.h"

namespace library_builder {

namespace sl = sample_library;

// Counts the slot the new sample would need too. The first test keeps the 64-bit sum from
// wrapping. In an empty library, header and one entry take 8 + 24 = 32 bytes, leaving 4294967263
// for the sample.
bool Directory::fits(std::uint64_t size) const {
  const std::uint64_t header = sl::kHeaderSize + sl::kEntrySize * (std::uint64_t{count_} + 1);
  return size <= sl::kMaxLibraryBytes && header + total_ + size <= sl::kMaxLibraryBytes;
}

// Leaves count_ and total_ alone: until accept_entry runs, another start reuses the same slot.
sl::LibraryEntry Directory::start_entry(std::string_view base_name, std::uint32_t length) {
  sl::LibraryEntry record{};
  const std::string name = host::ascii_upper(base_name.substr(0, sl::kMaxNameLength));
  std::memcpy(record.name, name.data(), name.size());
  record.offset = total_;  // a data offset until finish_library
  record.length = length;
  sl::store_entry(slot(count_), record);
  return entry(count_);
}

sl::LibraryEntry Directory::entry(std::size_t index) const { return sl::load_entry(slot(index)); }

void Directory::accept_entry() {
  // Must precede the increment, which moves count_ past the pending entry.
  total_ += entry(count_).length;
  ++count_;
}

host::CopyResult SampleData::append(host::File& source, std::uint32_t length) {
  if (length > kCopyBufferBytes - gathered_) {
    const host::CopyResult flushed = flush();
    if (flushed != host::CopyResult::ok) return flushed;
  }
  if (length > kCopyBufferBytes) {
    // Such a length exceeds any free space, so the flush above has run: earlier samples are
    // written first and the buffer is free for copying.
    return host::copy_exactly(temporary_, source, length, buffer_, kCopyBufferBytes);
  }
  const host::Filled filled = host::read_until_full(source, buffer_ + gathered_, length);
  if (filled.failed) return host::CopyResult::read_error;
  if (filled.bytes != length) return host::CopyResult::ended_early;
  // Reached only after a full read, so a failed sample's partial bytes are never counted.
  gathered_ += length;
  return host::CopyResult::ok;
}

host::CopyResult SampleData::settle(host::File& source) {
  if (gathered_ == 0) return host::CopyResult::ok;
  const auto id = source.id();
  // Only two known, differing ids let the bytes stay in memory; a source that may be the temporary
  // file itself forces a flush.
  if (id && temporary_id_ && *id != *temporary_id_) return host::CopyResult::ok;
  return flush();
}

host::CopyResult SampleData::flush() {
  const std::size_t size = gathered_;
  // Cleared before the write, so a failed write is not retried with the same bytes.
  gathered_ = 0;
  if (size > 0 && !temporary_.write(buffer_, size)) return host::CopyResult::write_error;
  return host::CopyResult::ok;
}

host::CopyResult finish_library(host::File& library, Directory& directory, host::File& temporary,
                                unsigned char* copy_buffer) {
  const std::uint32_t count = directory.count();
  unsigned char header[sl::kHeaderSize];
  sl::LibraryHeader fields{};
  std::memcpy(fields.magic, sl::kMagic, sizeof sl::kMagic);
  fields.count = count;
  sl::store_header(header, fields);
  if (!library.write(header, sizeof header)) return host::CopyResult::write_error;

  const auto data_start = static_cast<std::uint32_t>(sl::first_sample_offset(count));
  for (std::uint32_t i = 0; i < count; ++i) {
    sl::LibraryEntry entry = directory.entry(i);
    // Changes the slot itself, so a second run would shift it twice. With two entries, data offset
    // 100 becomes 56 + 100 = 156.
    entry.offset += data_start;
    sl::store_entry(directory.slot(i), entry);
  }
  if (count > 0 && !library.write(directory.slot(0), sl::kEntrySize * count)) {
    return host::CopyResult::write_error;
  }

  // The temporary file holds exactly the accepted samples' bytes; a read that
  // ends before all of them arrived must not pass for the end of the data.
  if (!temporary.rewind()) return host::CopyResult::read_error;
  return host::copy_exactly(library, temporary, directory.total(), copy_buffer, kCopyBufferBytes);
}

}  // namespace library_builder
