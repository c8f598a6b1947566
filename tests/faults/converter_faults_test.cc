// Every I/O call of a representative conversion, made to fail in turn: once,
// once coming back short (reads and writes), and from then on. Each run must
// show exactly what the clean run showed up to that call, then the one
// message that call's failure calls for and the status line where the output
// had been created (or convert normally where the failure cannot change the
// outcome); it must never claim "Created!" after a failure, leave no raw
// file behind, and change no input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/memory_host.h"
#include "tests/faults/traced_host.h"
#include "voc_converter/voc_converter.h"

namespace {

namespace vc = voc_converter;
using faults::Files;
using host::MemoryHost;
using Fault = MemoryHost::Fault;

constexpr char kInput[] = "shot.voc";
constexpr char kOutput[] = "SHOT.RAW";

// A valid file with 50000 samples, a terminator block after them.
std::string representative_voc() {
  std::string file(vc::kSignature, vc::kSignature + vc::kSignatureSize);
  const std::size_t samples = 50000;
  const std::size_t length = samples + 2;
  file += std::string("\x1a\x00\x0a\x01\x29\x11", 6);  // data offset, version 1.10, check
  file += '\x01';                                      // sound data
  file += static_cast<char>(length & 0xFF);
  file += static_cast<char>((length >> 8) & 0xFF);
  file += static_cast<char>((length >> 16) & 0xFF);
  file += static_cast<char>(156);  // 10000 Hz
  file += '\0';                    // unpacked 8-bit
  for (std::size_t i = 0; i < samples; ++i) file += static_cast<char>(128 + (i * 7) % 50);
  file += '\0';
  return file;
}

struct Outcome {
  bool normal = true;
  std::string message;  // its line end included
  bool status_line = false;
};

class ConverterFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs_ = {{kInput, representative_voc()}, {"unrelated.raw", "12345"}, {kOutput, "older"}};
    clean_ = faults::run(vc::convert_voc, inputs_, {kInput});
    ASSERT_TRUE(clean_.output.ends_with(std::string(kOutput) + vc::kCreated)) << clean_.output;
    ASSERT_EQ(clean_.files.at(kOutput), inputs_.at(kInput).substr(32, 50000));
  }

  int calls() const { return clean_.calls(); }

  // What a failure of call k must lead to: from its kind, its file, and for
  // reads of the input which step of the reading it serves.
  Outcome outcome(int k, Fault fault) const {
    const std::string& kind = clean_.kind(k);
    const bool input = clean_.path(k) == kInput;
    if (fault == Fault::short_io && kind == "read" && clean_.size(k) >= 2) return {};
    if (kind == "open_read") return {false, vc::kUsage, false};
    if (kind == "size") return {false, vc::kTooBig, false};
    if (kind == "id") return {false, vc::kOpenFailure, false};  // the output might be the input
    if (kind == "id_of") return {};  // as good as "no such file": the output is new
    if (kind == "create_output") return {false, vc::kOpenFailure, false};
    if (kind == "read" && input) {
      int step = 0;
      for (int i = 1; i <= k; ++i) step += clean_.kind(i) == "read";
      // Header, block type, length, high length byte, body, the byte after.
      const char* by_step[] = {vc::kNotVoc,  vc::kNotSingleBlock, vc::kCorrupt,
                               vc::kCorrupt, vc::kCorrupt,        vc::kCorrupt};
      EXPECT_LE(step, 6) << "the reading takes six reads";
      return {false, by_step[std::min(step, 6) - 1], true};
    }
    if (kind == "write" || (kind == "close" && !input) || kind == "rename") {
      return {false, vc::kWriteFailure, true};
    }
    if (kind == "close" && input) return {};  // nothing was written to it
    ADD_FAILURE() << "no expectation for a failing " << kind << " of " << clean_.path(k);
    return {};
  }

  void check(const faults::Run& run, int k, const Outcome& expected, int deciding) const {
    SCOPED_TRACE(testing::Message() << "call " << k << " (" << clean_.kind(k) << " of '"
                                    << clean_.path(k) << "'), deciding call " << deciding);
    EXPECT_EQ(run.status, expected.normal ? 0 : 1);
    EXPECT_FALSE(run.armed) << "the output is still marked for removal on a signal";
    if (expected.normal) {
      EXPECT_EQ(run.output, clean_.output);
      EXPECT_EQ(run.files, clean_.files);
      return;
    }
    std::string output = clean_.printed_before(deciding) + expected.message;
    if (expected.status_line) output += std::string(kOutput) + vc::kNotCreated;
    EXPECT_EQ(run.output, output);
    EXPECT_EQ(run.files, inputs_)
        << "the old raw file was changed, a file was left, or an input was changed";
  }

  Files inputs_;
  faults::Run clean_;
};

TEST_F(ConverterFaults, EveryCallFailingOnce) {
  for (int k = 1; k <= calls(); ++k) {
    check(faults::run(vc::convert_voc, inputs_, {kInput}, k, Fault::fail), k,
          outcome(k, Fault::fail), k);
  }
}

TEST_F(ConverterFaults, EveryReadAndWriteComingBackShort) {
  for (int k = 1; k <= calls(); ++k) {
    // Half of a one-byte read is none, which reads as the end of the file
    // while the file goes on: no short read, and no state a real file can be in.
    if ((clean_.kind(k) != "read" && clean_.kind(k) != "write") || clean_.size(k) < 2) continue;
    check(faults::run(vc::convert_voc, inputs_, {kInput}, k, Fault::short_io), k,
          outcome(k, Fault::short_io), k);
  }
}

TEST_F(ConverterFaults, EveryCallFailingFromThenOn) {
  for (int k = 1; k <= calls(); ++k) {
    int deciding = k;
    while (deciding <= calls() && outcome(deciding, Fault::fail).normal) ++deciding;
    const Outcome expected = deciding <= calls() ? outcome(deciding, Fault::fail) : Outcome{};
    check(faults::run(vc::convert_voc, inputs_, {kInput}, k, Fault::fail, true), k, expected,
          deciding);
  }
}

}  // namespace
