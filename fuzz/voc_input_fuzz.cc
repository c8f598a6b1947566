// The VOC reading against a plain model, on the fuzzed file's bytes: the same
// message, or the same version and rate lines and exactly the block's
// samples; nothing read or written outside the buffer (which is exactly as
// big as the reading may use), nothing shown by the reading itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/format.h"
#include "fuzz/check.h"
#include "fuzz/voc_model.h"
#include "tests/support/memory_host.h"
#include "voc_converter/voc_converter.h"

namespace {

namespace vc = voc_converter;

void check_reading(const std::string& file, std::size_t read_limit) {
  host::MemoryHost memory;
  memory.put("in.voc", file);
  memory.limit_reads(read_limit);
  auto input = memory.files().open_read("in.voc", {host::Special::stream});
  FUZZ_CHECK(input != nullptr, "the file opens");
  const auto buffer = std::make_unique<unsigned char[]>(vc::kBufferBytes);
  const vc::Sound sound = vc::read_sound(*input, buffer.get());
  const voc_model::Expected expected = voc_model::expect(file);
  FUZZ_CHECK(memory.output().empty(), "the reading shows nothing");

  if (expected.failure != nullptr) {
    FUZZ_CHECK(sound.failure == expected.failure, "the first failing test decides the message");
    return;
  }
  FUZZ_CHECK(sound.failure == nullptr, "a good file is read");
  FUZZ_CHECK(
      vc::found_lines(sound) == common::format(vc::kVersionLine, expected.major, expected.minor) +
                                    common::format(vc::kRateLine, expected.rate),
      "the version and rate lines");
  FUZZ_CHECK(sound.samples >= buffer.get() &&
                 sound.samples + sound.sample_count <= buffer.get() + vc::kBufferBytes,
             "the samples lie in the buffer");
  FUZZ_CHECK(std::string(reinterpret_cast<const char*>(sound.samples), sound.sample_count) ==
                 expected.samples,
             "the samples are the block's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  check_reading(file, 0);
  // Reads that deliver little at a time change nothing.
  check_reading(file, 1 + size % 7);
  return 0;
}
