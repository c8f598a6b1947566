// Every I/O call of a representative build, made to fail in turn: once, once
// coming back short (reads and writes), and from then on. Each run must print
// exactly what the clean run printed up to that call and then the one message
// for the step that failed, known by the file it touched (the command file, a
// source, the temporary file, the library) and what it did with it, give that
// step's exit status, and leave the old library as it was, no temporary or
// private file and no changed input behind; or, where the failure cannot
// change the outcome or another way served it, end as the clean run did.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/format.h"
#include "library_builder/library_builder.h"
#include "tests/faults/traced_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_host.h"

namespace {

namespace lb = library_builder;
using faults::Fault;
using faults::Files;
using host::MemoryHost;

constexpr char kCommandPath[] = "bank.txt";
constexpr char kLibrary[] = "GAMESND.SBK";

// Several entries, comments, a source bigger than the copy buffer, an empty
// source, and a command file long enough to take more than one buffer fill.
Files representative_inputs() {
  std::string command = "<SNDBNK> Test bank\r\ngamesnd\r\n; Weapons\r\n";
  for (int i = 0; i < 20; ++i)
    command += "*" + std::string(240, static_cast<char>('a' + i)) + "\r\n";
  command += "c:\\snd\\shot.raw\r\nboom.raw\r\nempty.raw\r\n; done\r\n";
  return {{kCommandPath, command},
          {"c:\\snd\\shot.raw", fixtures::samples(70000, 1)},
          {"boom.raw", fixtures::samples(300, 2)},
          {"empty.raw", ""},
          {"unrelated.raw", fixtures::samples(10, 3)},
          {kLibrary, "an older library"}};
}

faults::Run run_build(const Files& inputs, faults::Options options,
                      const std::vector<std::string>& args = {kCommandPath}) {
  return faults::run(lb::build_library, inputs, args, options);
}

using faults::Outcome;

// What a failure in a step of the build must lead to, by the file the step
// touched and what it did with it.
Outcome expected_outcome(const faults::Step& step) {
  const std::string& op = step.operation;
  const bool reading = op == "read" || op == "size" || op == "rewind" || op == "seek";
  const bool writing = op == "write" || op == "copy_from" || op == "close";
  // The exit action: at worst a stale temporary file is left, which the
  // next run removes. An output's name found or not: the library is new
  // anyway.
  if (op == "exit" || op == "id_of") return Outcome::harmless();
  const std::string create = common::format(lb::kCreateFailure, kLibrary);
  if (step.path == kCommandPath) {
    if (op == "open_read")
      return Outcome::failure(common::format(lb::kOpenFailure, kCommandPath), 1);
    if (reading) return Outcome::failure(lb::kReadError, 1);
    // Where its identity cannot be had, the library might be it.
    if (op == "id") return Outcome::failure(create, 1);
    if (op == "close") return Outcome::harmless();  // nothing was written to it
  }
  if (step.path == kLibrary) {
    if (op == "place_output" || op == "create_output") return Outcome::failure_or_served(create, 1);
    if (writing) return Outcome::failure(lb::kWriteError, 1);
    if (op == "commit") return Outcome::failure_or_served(lb::kWriteError, 1);
    if (op == "discard") return Outcome::harmless();  // once put in place, nothing is left of it
  }
  if (step.path == sample_library::kTemporaryName) {
    if (op == "create_temporary") {
      return Outcome::failure_or_served(
          common::format(lb::kTemporaryFailure, sample_library::kTemporaryName), 1);
    }
    if (writing) return Outcome::failure(lb::kWriteError, 1);
    if (reading) return Outcome::failure(lb::kReadError, 1);
    // Each source is then taken for it: the samples gathered go to it first.
    if (op == "id") return Outcome::failure_or_served(lb::kWriteError, 1);
  }
  if (step.path.ends_with(".raw")) {  // a source
    // Taken for the temporary file: the samples gathered go to it first.
    if (op == "id") return Outcome::failure_or_served(lb::kWriteError, 1);
    if (op == "open_read")
      return Outcome::failure(common::format(lb::kLocateFailure, step.path.c_str()), 1);
    if (reading) return Outcome::failure(lb::kReadError, 1);
    if (op == "close") return Outcome::harmless();
  }
  ADD_FAILURE() << "no expectation for a failing " << op << " of " << step.path;
  return Outcome::harmless();
}

// The library made under a private name, or (as O_TMPFILE makes it) as a
// file without a name until its commit.
class BuilderFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    inputs_ = representative_inputs();
    if (GetParam()) setup_ = [](MemoryHost& memory) { memory.allow_unnamed(true); };
    clean_ = run_build(inputs_, {.setup = setup_, .trace = true});
    ASSERT_EQ(clean_.status, 0);
    ASSERT_NE(clean_.files.at(kLibrary), inputs_.at(kLibrary)) << clean_.output;
  }

  void every(faults::Way way) const {
    faults::for_each_fault(
        clean_, way, [this](int k) { return expected_outcome(clean_.step(k)); },
        [this](int k, Fault fault, bool from_then_on) {
          return run_build(
              inputs_,
              {.setup = setup_, .failing_call = k, .fault = fault, .from_then_on = from_then_on});
        },
        // The old library as it was, no temporary or private file, no
        // changed input.
        [this](const faults::Run&, int) { return inputs_; });
  }

  Files inputs_;
  faults::Setup setup_;
  faults::Run clean_;
};

TEST_P(BuilderFaults, CleanRunBuildsTheWholeLibrary) {
  EXPECT_EQ(clean_.files.at(kLibrary),
            fixtures::expected_library({{"SHOT.RAW", inputs_.at("c:\\snd\\shot.raw")},
                                        {"BOOM.RAW", inputs_.at("boom.raw")},
                                        {"EMPTY.RAW", ""}}));
  // The run exercises what the faults below are meant to reach.
  int reads_of_shot = 0;
  int command_reads = 0;
  for (const faults::Step& step : clean_.steps) {
    reads_of_shot += step.operation == "read" && step.path == "c:\\snd\\shot.raw";
    command_reads += step.operation == "read" && step.path == kCommandPath;
  }
  EXPECT_GE(reads_of_shot, 2) << "the big source must take more than one copy buffer";
  EXPECT_GE(command_reads, 3) << "the command file must take more than one buffer fill";
}

TEST_P(BuilderFaults, EveryCallFailingOnce) { every(faults::Way::once); }

TEST_P(BuilderFaults, EveryReadAndWriteComingBackShort) { every(faults::Way::short_io); }

TEST_P(BuilderFaults, EveryCallFailingFromThenOn) { every(faults::Way::from_then_on); }

INSTANTIATE_TEST_SUITE_P(PrivateFile, BuilderFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Unnamed" : "Named";
                         });

// The library is named like the command file. Should the command file's
// identity not be had, the build must not take the risk of emptying it.
TEST(BuilderFaultsSameFile, CommandFileIdentityUnknownRefusesTheLibrary) {
  const std::string command = "<SNDBNK>\r\ngamesnd\r\nboom.raw\r\n";
  const Files inputs = {{kLibrary, command}, {"boom.raw", fixtures::samples(300, 2)}};
  const faults::Run clean = run_build(inputs, {.trace = true}, {kLibrary});
  const std::string refused =
      std::string(lb::kBanner) + common::format(lb::kCreateFailure, kLibrary);
  EXPECT_EQ(clean.output, refused);
  int id_call = 0;
  for (int k = 1; k <= clean.calls(); ++k) {
    if (clean.step(k).operation == "id" && clean.step(k).path == kLibrary) id_call = k;
  }
  ASSERT_GT(id_call, 0);
  const faults::Run run = run_build(inputs, {.failing_call = id_call}, {kLibrary});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, refused);
  EXPECT_EQ(run.files, inputs);
}

}  // namespace
