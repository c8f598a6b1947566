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
#include "tests/support/conversion_failures.h"
#include "tests/support/voc_fixture.h"
#include "voc_converter/voc_converter.h"

namespace {

namespace vc = voc_converter;
using faults::Files;
using host::MemoryHost;
using Fault = MemoryHost::Fault;

constexpr char kInput[] = "shot.voc";
constexpr char kOutput[] = "SHOT.RAW";

// A valid file with 50000 samples: 20000 in the sound block, the rest in a
// continuation block, then a terminator.
std::string representative_voc() {
  const std::string samples = fixtures::samples(50000);
  voc_fixture::Voc voc;
  voc.samples = samples.substr(0, 20000);
  voc.after = voc_fixture::continuation(samples.substr(20000)) + std::string(1, '\0');
  return voc_fixture::bytes(voc);
}

using conversion_failures::Outcome;

class ConverterFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs_ = {{kInput, representative_voc()}, {"unrelated.raw", "12345"}, {kOutput, "older"}};
    clean_ = faults::run(vc::convert_voc, inputs_, {kInput});
    ASSERT_TRUE(clean_.output.ends_with(std::string(kOutput) + vc::kCreated)) << clean_.output;
    ASSERT_EQ(clean_.files.at(kOutput), fixtures::samples(50000));
  }

  int calls() const { return clean_.calls(); }

  // What a failure of call k must lead to: from its kind, its file, and for
  // reads of the input where in the input the read starts (what the clean
  // run's earlier reads of it asked for, all of which arrived).
  Outcome outcome(int k, Fault fault) const {
    const std::string& kind = clean_.kind(k);
    const bool input = clean_.path(k) == kInput;
    if (fault == Fault::short_io && kind == "read" && clean_.size(k) >= 2) return {};
    std::uint64_t at = 0;
    for (int i = 1; i < k; ++i) {
      if (clean_.kind(i) == "read" && clean_.path(i) == kInput) at += clean_.size(i);
    }
    const auto outcome = conversion_failures::of_failing(kind, input, at);
    if (!outcome) {
      ADD_FAILURE() << "no expectation for a failing " << kind << " of " << clean_.path(k);
      return {};
    }
    return *outcome;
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
