// Every I/O call of a representative conversion, made to fail in turn: once,
// once coming back short (reads and writes), and from then on. Each run must
// show exactly what the clean run showed up to that call, then the one
// message for the step that failed, known by the file it touched (the input,
// the output) and what it did with it, and the status line where the output
// had been created; it must leave no raw file of its own, the old one as it
// was, and no changed input. Where the failure cannot change the outcome, or
// another way served it, it converts as the clean run did.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/faults/traced_host.h"
#include "tests/support/memory_host.h"
#include "tests/support/voc_fixture.h"
#include "voc_converter/voc_converter.h"

namespace {

namespace vc = voc_converter;
using faults::Fault;
using faults::Files;
using host::MemoryHost;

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

// What a failure in a step of the conversion must lead to, by the file the
// step touched and what it did with it; for a read of the input, by where
// in the input the read starts (`at`). Without the whole header it is no VOC
// file; without the first block's type, no file of one sound block;
// anything later leaves it corrupt. Once the output is made, a failure
// shows its status line.
faults::Outcome expected_outcome(const faults::Step& step, std::uint64_t at) {
  using faults::Outcome;
  const std::string& op = step.operation;
  const std::string not_created = std::string(kOutput) + vc::kNotCreated;
  if (op == "exit" || op == "id_of") return Outcome::harmless();  // the output is new anyway
  if (step.path == kInput) {
    if (op == "open_read") return Outcome::failure(vc::kUsage, 1);
    if (op == "size") return Outcome::failure(vc::kTooBig, 1);  // not known to fit
    // Without its identity, the output might be the input.
    if (op == "id") return Outcome::failure(vc::kOpenFailure, 1);
    if (op == "read") {
      const char* message = at < vc::kHeaderSize    ? vc::kNotVoc
                            : at == vc::kHeaderSize ? vc::kNotSingleBlock
                                                    : vc::kCorrupt;
      return Outcome::failure(message + not_created, 1);
    }
    if (op == "close") return Outcome::harmless();  // nothing was written to it
  }
  if (step.path == kOutput) {
    // Looking it up, and at what stands there, is part of making it.
    if (op == "place_output" || op == "create_output") {
      return Outcome::failure_or_served(vc::kOpenFailure, 1);
    }
    if (op == "write" || op == "copy_from" || op == "close") {
      return Outcome::failure(vc::kWriteFailure + not_created, 1);
    }
    if (op == "commit") return Outcome::failure_or_served(vc::kWriteFailure + not_created, 1);
    if (op == "discard") return Outcome::harmless();  // once put in place, nothing is left of it
  }
  ADD_FAILURE() << "no expectation for a failing " << op << " of " << step.path;
  return Outcome::harmless();
}

// The output made under a private name, or (as O_TMPFILE makes it) as a file
// without a name until its commit.
class ConverterFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    inputs_ = {{kInput, representative_voc()}, {"unrelated.raw", "12345"}, {kOutput, "older"}};
    if (GetParam()) setup_ = [](MemoryHost& memory) { memory.allow_unnamed(true); };
    clean_ = faults::run(vc::convert_voc, inputs_, {kInput}, {.setup = setup_, .trace = true});
    ASSERT_TRUE(clean_.output.ends_with(std::string(kOutput) + vc::kCreated)) << clean_.output;
    ASSERT_EQ(clean_.files.at(kOutput), fixtures::samples(50000));
  }

  // What a failure of call k must lead to; where a read of the input starts
  // is what the clean run's earlier reads of it asked for, all of which
  // arrived.
  faults::Outcome outcome(int k) const {
    std::uint64_t at = 0;
    for (int i = 1; i < k; ++i) {
      const faults::Step& step = clean_.step(i);
      if (step.operation == "read" && step.path == kInput) at += step.size;
    }
    return expected_outcome(clean_.step(k), at);
  }

  void every(faults::Way way) const {
    faults::for_each_fault(
        clean_, way, [this](int k) { return outcome(k); },
        [this](int k, Fault fault, bool from_then_on) {
          return faults::run(
              vc::convert_voc, inputs_, {kInput},
              {.setup = setup_, .failing_call = k, .fault = fault, .from_then_on = from_then_on});
        },
        // The old raw file as it was, no file of the run's own, no changed input.
        [this](const faults::Run&, int) { return inputs_; });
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
