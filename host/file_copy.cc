/*
 * Loops that turn partial reads into full ones: one fills a buffer, the other moves bytes between
 * files through the virtual copy_from, whose default here uses the caller's buffer.
 */
#include <algorithm>

#include "host/host.h"

namespace host {

Filled read_until_full(File& file, void* data, std::size_t size) {
  unsigned char* const bytes = static_cast<unsigned char*>(data);
  Filled filled;
  while (filled.bytes < size) {
    const auto n = file.read(bytes + filled.bytes, size - filled.bytes);
    // Earlier bytes stay counted: a failure after 100 of 512 gives 100 and failed.
    if (!n) {
      filled.failed = true;
      break;
    }
    if (*n == 0) break;
    filled.bytes += *n;
  }
  return filled;
}

File::Copied File::copy_from(File& source, std::uint64_t size, unsigned char* buffer,
                             std::size_t buffer_size) {
  // The minimum is taken in 64 bits, so a size too big for size_t is cut to buffer_size before
  // narrowing.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer_size));
  const auto got = source.read(buffer, want);
  if (!got) return {CopyResult::read_error, 0};
  if (*got > 0 && !write(buffer, *got)) return {CopyResult::write_error, 0};
  return {CopyResult::ok, *got};
}

CopyResult copy_exactly(File& target, File& source, std::uint64_t size, unsigned char* buffer,
                        std::size_t buffer_size) {
  std::uint64_t remaining = size;
  while (remaining > 0) {
    const auto copied = target.copy_from(source, remaining, buffer, buffer_size);
    if (copied.status != CopyResult::ok) return copied.status;
    // Bytes are still owed here; without this test a source at its end would keep the loop running
    // forever.
    if (copied.bytes == 0) return CopyResult::ended_early;
    remaining -= copied.bytes;
  }
  return CopyResult::ok;
}

}  // namespace host
