/*
 * Builds lines from binary reads in layers: peek refills the buffer and detects the end, next
 * consumes a byte and folds CR LF, and read_line gathers until LF, the end or the limit. Once met,
 * the end or a read error is reported again by each later peek.
 */
#include "library_builder/dos_text.h"

#include <algorithm>

namespace library_builder {

namespace {
constexpr unsigned char kEndOfText = 0x1A;
constexpr unsigned char kCr = '\r';
constexpr unsigned char kLf = '\n';
}  // namespace

DosTextReader::DosTextReader(host::File& file, std::size_t fill_size)
    : file_(file), fill_size_(std::clamp<std::size_t>(fill_size, 1, sizeof buffer_)) {}

// The next raw byte, without taking it. Ctrl-Z ends the text here for good.
DosTextReader::Next DosTextReader::peek(unsigned char& byte) {
  if (failed_) return Next::error;
  if (count_ == 0) {
    if (at_end_) return Next::end;
    const auto got = file_.read(buffer_, fill_size_);
    if (!got) {
      failed_ = true;
      return Next::error;
    }
    if (*got == 0) {
      at_end_ = true;
      return Next::end;
    }
    start_ = 0;
    count_ = *got;
  }
  byte = buffer_[start_];
  if (byte == kEndOfText) {
    at_end_ = true;
    // With the buffer emptied and at_end_ set, later calls return end without reading the file
    // again.
    count_ = 0;
    return Next::end;
  }
  return Next::byte;
}

// The next translated byte: CR LF comes out as LF.
DosTextReader::Next DosTextReader::next(unsigned char& byte) {
  const Next got = peek(byte);
  if (got != Next::byte) return got;
  ++start_;
  --count_;
  if (byte != kCr) return Next::byte;
  unsigned char following = 0;
  // The CR is already consumed, so this may refill the buffer and still find the LF of a split
  // pair; any other byte stays for the next call.
  const Next after = peek(following);
  if (after == Next::error) return Next::error;
  if (after == Next::byte && following == kLf) {
    ++start_;
    --count_;
    byte = kLf;
  }
  return Next::byte;
}

DosTextReader::Result DosTextReader::read_line(char* line) {
  std::size_t stored = 0;
  // A longer line continues in the next call: 300 bytes and an LF arrive as 254 bytes, then 46 and
  // the LF.
  while (stored < kMaxRead) {
    unsigned char byte = 0;
    const Next got = next(byte);
    // Bytes stored so far get no terminating zero, so line must not be used after an error.
    if (got == Next::error) return Result::error;
    if (got == Next::end) break;
    line[stored++] = static_cast<char>(byte);
    if (byte == kLf) break;
  }
  if (stored > 0) line[stored] = '\0';
  return Result::ok;
}

}  // namespace library_builder
