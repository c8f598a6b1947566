// The whole converter, run in memory on a fuzzed VOC file: exactly the
// console text the model of the file calls for (one message, one status
// line), "Created!" only for a raw file holding exactly the block's samples,
// the old raw file kept otherwise, the input unchanged, exit status 0 only for
// a raw file created.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/format.h"
#include "fuzz/check.h"
#include "fuzz/voc_model.h"
#include "tests/support/memory_host.h"
#include "voc_converter/voc_converter.h"

namespace {

namespace vc = voc_converter;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  host::MemoryHost memory;
  memory.put("in.voc", file);
  memory.put("other.raw", "untouched");
  memory.put("IN.RAW", "older");
  const int status = vc::convert_voc({"in.voc"}, memory.host());
  memory.run_exit_actions();

  FUZZ_CHECK(memory.get("in.voc") == file, "the input is unchanged");
  FUZZ_CHECK(memory.get("other.raw") == "untouched", "nothing else is touched");
  FUZZ_CHECK(memory.armed_for_signal().empty(), "nothing stays marked for removal");

  std::string expected_output = vc::kBanner;
  const bool too_big = size > vc::kMaxInputBytes;
  const voc_model::Expected expected = voc_model::expect(file);
  if (too_big) {
    expected_output += vc::kTooBig;
  } else if (expected.failure != nullptr) {
    expected_output += std::string(expected.failure) + "IN.RAW" + vc::kNotCreated;
  } else {
    expected_output += common::format(vc::kVersionLine, expected.major, expected.minor) +
                       common::format(vc::kRateLine, expected.rate) + "IN.RAW" + vc::kCreated;
  }
  FUZZ_CHECK(memory.output() == expected_output, "exactly the texts the file calls for");
  const bool created = !too_big && expected.failure == nullptr;
  FUZZ_CHECK(memory.names().size() == 3u, "no file of its own is left");
  FUZZ_CHECK(status == (created ? 0 : 1), "0 only for a raw file created, else 1");
  FUZZ_CHECK(memory.get("IN.RAW") == (created ? expected.samples : "older"),
             "the raw file is the samples when created, else the old one");
  return 0;
}
