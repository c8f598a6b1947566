// Every I/O call of a representative conversion, made to fail in turn: once,
// once coming back short (reads and writes), and from then on. Each run must
// show exactly what the clean run showed up to that call, then the one
// message that call's failure calls for and the status line where the output
// had been created (or convert normally where the failure cannot change the
// outcome); it must never claim "Created!" after a failure, leave no raw
// file behind, and change no input.
#include <gtest/gtest.h>

#include <cstdint>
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

// The output made under a private name, or (as O_TMPFILE makes it) as a file
// without a name until its commit.
class ConverterFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    inputs_ = {{kInput, representative_voc()}, {"unrelated.raw", "12345"}, {kOutput, "older"}};
    if (GetParam()) setup_ = [](MemoryHost& memory) { memory.allow_unnamed(true); };
    clean_ = faults::run(vc::convert_voc, inputs_, {kInput}, 0, Fault::fail, false, setup_);
    ASSERT_TRUE(clean_.output.ends_with(std::string(kOutput) + vc::kCreated)) << clean_.output;
    ASSERT_EQ(clean_.files.at(kOutput), fixtures::samples(50000));
  }

  // What a failure of call k must lead to: from its kind, its file, and for
  // reads of the input where in the input the read starts (what the clean
  // run's earlier reads of it asked for, all of which arrived).
  faults::Outcome outcome(int k, Fault fault) const {
    const std::string& kind = clean_.kind(k);
    const bool input = clean_.path(k) == kInput;
    if (fault == Fault::short_io && kind == "read" && clean_.size(k) >= 2) return {};
    std::uint64_t at = 0;
    for (int i = 1; i < k; ++i) {
      if (clean_.kind(i) == "read" && clean_.path(i) == kInput) at += clean_.size(i);
    }
    // The output is made before the input is read; a call on it after that
    // puts it in place.
    const auto outcome = conversion_failures::of_failing(kind, input, at, at > 0);
    if (!outcome) {
      ADD_FAILURE() << "no expectation for a failing " << kind << " of " << clean_.path(k);
      return {};
    }
    std::string message = outcome->message;
    if (outcome->status_line) message += std::string(kOutput) + vc::kNotCreated;
    return {outcome->normal, message, outcome->normal ? 0 : 1};
  }

  void every(faults::Way way) const {
    faults::for_each_fault(
        clean_, way, [this](int k, Fault fault) { return outcome(k, fault); },
        [this](int k, Fault fault, bool from_then_on) {
          return faults::run(vc::convert_voc, inputs_, {kInput}, k, fault, from_then_on, setup_);
        },
        [this](const faults::Run& run, int, const faults::Outcome& expected, int deciding) {
          EXPECT_EQ(run.status, expected.status);
          EXPECT_FALSE(run.armed) << "the output is still marked for removal on a signal";
          if (expected.normal) {
            EXPECT_EQ(run.output, clean_.output);
            EXPECT_EQ(run.files, clean_.files);
            return;
          }
          EXPECT_EQ(run.output, clean_.printed_before(deciding) + expected.message);
          EXPECT_EQ(run.files, inputs_)
              << "the old raw file was changed, a file was left, or an input was changed";
        });
  }

  Files inputs_;
  faults::Setup setup_;
  faults::Run clean_;
};

TEST_P(ConverterFaults, EveryCallFailingOnce) { every(faults::Way::once); }

TEST_P(ConverterFaults, EveryReadAndWriteComingBackShort) { every(faults::Way::short_io); }

TEST_P(ConverterFaults, EveryCallFailingFromThenOn) { every(faults::Way::from_then_on); }

INSTANTIATE_TEST_SUITE_P(PrivateFile, ConverterFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Unnamed" : "Named";
                         });

}  // namespace
