/*
 * Reads a stream into memory, up to a limit, and hands back a read-only File over those bytes that
 * can be rewound and sought. A failure part way is kept with the bytes: reads give what arrived
 * first, then fail with the stream's own error.
 */
#include <algorithm>
#include <cstring>

#include "host/host.h"

namespace host {

namespace {

class HeldFile final : public File {
 public:
  HeldFile(std::string bytes, bool complete, std::optional<FileId> id, Error stream_error)
      : bytes_(std::move(bytes)), complete_(complete), id_(id), stream_error_(stream_error) {}

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    if (closed_) return std::nullopt;
    const std::size_t n = std::min(size, bytes_.size() - position_);
    // With 5 bytes held before a failure, a read of 8 gives 5 and the next gives nullopt; had the
    // stream ended cleanly, the next would give 0.
    if (n == 0 && !complete_) return std::nullopt;  // where the stream failed
    if (n > 0) std::memcpy(data, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }

  bool write(const void*, std::size_t) override { return false; }

  std::optional<std::uint64_t> size() override {
    if (closed_ || !complete_) return std::nullopt;
    return bytes_.size();
  }

  bool rewind() override {
    position_ = 0;
    return !closed_;
  }

  bool close() override {
    closed_ = true;
    return true;
  }

  std::optional<FileId> id() override {
    if (closed_) return std::nullopt;
    return id_;
  }

  bool seek(std::uint64_t position) override {
    // The end itself is a valid position; refusing anything past it keeps the subtraction in read
    // from wrapping.
    if (closed_ || position > bytes_.size()) return false;
    position_ = static_cast<std::size_t>(position);
    return true;
  }

  // What it holds was read at once; its only failure is the stream's.
  Error error() const override {
    if (complete_) return std::make_error_code(std::errc::bad_file_descriptor);
    return stream_error_;
  }

 private:
  std::string bytes_;
  bool complete_;
  std::optional<FileId> id_;
  Error stream_error_;
  std::size_t position_ = 0;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<File> read_whole(File& stream, std::size_t most, std::optional<FileId> id) {
  // The buffer takes its full size first, however short the stream proves.
  std::string bytes(most, '\0');
  const Filled got = read_until_full(stream, bytes.data(), most);
  bytes.resize(got.bytes);
  return std::make_unique<HeldFile>(std::move(bytes), !got.failed, id,
                                    got.failed ? stream.error() : Error());
}

}  // namespace host
