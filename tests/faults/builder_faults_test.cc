// Every I/O call of a representative build, made to fail in turn: once, once
// coming back short (reads and writes), and from then on. Each run must print
// exactly what the clean run printed up to that call and then the one message
// that call's failure calls for (or finish normally where the failure cannot
// change the outcome), give the right exit status, and leave the old library
// as it was, no temporary or private file and no changed input behind.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/memory_host.h"
#include "library_builder/library_builder.h"
#include "tests/faults/traced_host.h"
#include "tests/support/fixtures.h"

namespace {

namespace lb = library_builder;
using host::MemoryHost;
using Fault = MemoryHost::Fault;
using faults::Files;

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

faults::Run run_build(const Files& inputs, int k = 0, Fault fault = Fault::fail,
                      bool from_then_on = false,
                      const std::vector<std::string>& args = {kCommandPath},
                      const faults::Setup& setup = {}) {
  return faults::run(lb::build_library, inputs, args, k, fault, from_then_on, setup);
}

using faults::Outcome;

// The calls that make an output or the temporary file: a failure of any is
// the failure to make it. Without a file that has no name yet, one under a
// private name serves.
bool making(const std::string& kind) {
  return kind == "open_start" || kind == "open_directory" || kind == "directory_status" ||
         kind == "status" || kind == "may_write" || kind == "create_exclusive" || kind == "lock";
}

// What a failure of a call of this kind on this file must lead to; with
// `at_commit` the call serves putting the library in place (a file without a
// name is given a private name then), not making it.
Outcome expected_outcome(const std::string& kind, const std::string& path, std::size_t size,
                         Fault fault, bool at_commit) {
  const bool command = path == kCommandPath;
  const bool library = path == kLibrary;
  const bool temporary = path == sample_library::kTemporaryName;
  if (fault == Fault::short_io && kind == "read" && size >= 2) return {};  // the rest comes next
  // The exit action: at worst a stale temporary file is left, which the
  // next run removes.
  if (path.starts_with("exit:")) return {};
  if (kind == "create_unnamed") return {};
  if (kind == "open_read" && command) {
    return {false, host::format(lb::kOpenFailure, kCommandPath), 1};
  }
  if (kind == "open_read") return {false, host::format(lb::kLocateFailure, path.c_str()), 1};
  if (kind == "read") return {false, lb::kReadError, 1};
  // Where the command file's identity cannot be had, the library might be it.
  if (kind == "id" && command) return {false, host::format(lb::kCreateFailure, kLibrary), 1};
  if (kind == "id_of") return {};  // as good as "no such file": the library is new anyway
  if ((at_commit || kind == "link_unnamed") && library) return {false, lb::kWriteError, 1};
  if (making(kind) && library) return {false, host::format(lb::kCreateFailure, kLibrary), 1};
  if ((making(kind) || kind == "rename") && temporary) {
    return {false, host::format(lb::kTemporaryFailure, sample_library::kTemporaryName), 1};
  }
  if (kind == "size") return {false, lb::kReadError, 1};
  if (kind == "rewind" && temporary) return {false, lb::kReadError, 1};
  if (kind == "write" && (library || temporary)) return {false, lb::kWriteError, 1};
  if (kind == "close" && command) return {};  // nothing was written to it
  if (kind == "close" && (library || temporary)) return {false, lb::kWriteError, 1};
  if (kind == "rename" && library) return {false, lb::kWriteError, 1};
  ADD_FAILURE() << "no expectation for a failing " << kind << " of " << path;
  return {};
}

// The library made under a private name, or (as O_TMPFILE makes it) as a
// file without a name until its commit.
class BuilderFaults : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    inputs_ = representative_inputs();
    if (GetParam()) setup_ = [](MemoryHost& memory) { memory.allow_unnamed(true); };
    clean_ = run_build(inputs_, 0, Fault::fail, false, {kCommandPath}, setup_);
    // The library is made before the temporary file; a call on it after
    // that puts it in place.
    for (int k = 1; k <= clean_.calls() && temporary_from_ == 0; ++k) {
      if (clean_.path(k) == sample_library::kTemporaryName) temporary_from_ = k;
    }
    ASSERT_EQ(clean_.status, 0);
    ASSERT_NE(clean_.files.at(kLibrary), inputs_.at(kLibrary)) << clean_.output;
  }

  int calls() const { return clean_.calls(); }
  const std::string& kind(int k) const { return clean_.kind(k); }
  const std::string& path(int k) const { return clean_.path(k); }
  const std::function<Outcome(int, Fault)> outcome = [this](int k, Fault fault) {
    return expected_outcome(kind(k), path(k), clean_.size(k), fault, k > temporary_from_);
  };
  std::function<faults::Run(int, Fault, bool)> faulted() const {
    return [this](int k, Fault fault, bool from_then_on) {
      return run_build(inputs_, k, fault, from_then_on, {kCommandPath}, setup_);
    };
  }
  std::function<void(const faults::Run&, int, const Outcome&, int)> checked() const {
    return [this](const faults::Run& run, int, const Outcome& expected, int deciding) {
      check(run, expected, deciding);
    };
  }

  // The checks every faulted run must pass, given what it should have done.
  void check(const faults::Run& run, const Outcome& expected, int deciding_call) const {
    EXPECT_FALSE(run.armed) << "a file is still marked for removal on a signal";
    if (expected.normal) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output, clean_.output);
      EXPECT_EQ(run.files, clean_.files);
      return;
    }
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.output, clean_.printed_before(deciding_call) + expected.message);
    EXPECT_EQ(run.output.find("Created"), std::string::npos);
    EXPECT_EQ(run.files, inputs_)
        << "the old library was changed, a file was left, or an input was changed";
  }

  Files inputs_;
  faults::Setup setup_;
  faults::Run clean_;
  int temporary_from_ = 0;  // the first call for the temporary file
};

TEST_P(BuilderFaults, CleanRunBuildsTheWholeLibrary) {
  EXPECT_EQ(clean_.files.at(kLibrary),
            fixtures::expected_library({{"SHOT.RAW", inputs_.at("c:\\snd\\shot.raw")},
                                        {"BOOM.RAW", inputs_.at("boom.raw")},
                                        {"EMPTY.RAW", ""}}));
  // The run exercises what the faults below are meant to reach.
  int reads_of_shot = 0;
  int command_reads = 0;
  for (int k = 1; k <= calls(); ++k) {
    reads_of_shot += kind(k) == "read" && path(k) == "c:\\snd\\shot.raw";
    command_reads += kind(k) == "read" && path(k) == kCommandPath;
  }
  EXPECT_EQ(reads_of_shot, 2) << "the big source must take more than one copy buffer";
  EXPECT_GE(command_reads, 3) << "the command file must take more than one buffer fill";
}

TEST_P(BuilderFaults, EveryCallFailingOnce) {
  faults::for_each_fault(clean_, faults::Way::once, outcome, faulted(), checked());
}

TEST_P(BuilderFaults, EveryReadAndWriteComingBackShort) {
  faults::for_each_fault(clean_, faults::Way::short_io, outcome, faulted(), checked());
}

TEST_P(BuilderFaults, EveryCallFailingFromThenOn) {
  faults::for_each_fault(clean_, faults::Way::from_then_on, outcome, faulted(), checked());
}

INSTANTIATE_TEST_SUITE_P(PrivateFile, BuilderFaults, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Unnamed" : "Named";
                         });

// The library is named like the command file. Should the command file's
// identity not be had, the build must not take the risk of emptying it.
TEST(BuilderFaultsSameFile, CommandFileIdentityUnknownRefusesTheLibrary) {
  const std::string command = "<SNDBNK>\r\ngamesnd\r\nboom.raw\r\n";
  const Files inputs = {{kLibrary, command}, {"boom.raw", fixtures::samples(300, 2)}};
  const faults::Run clean = run_build(inputs, 0, Fault::fail, false, {kLibrary});
  int id_call = 0;
  for (int k = 1; k <= clean.calls(); ++k) {
    if (clean.kind(k) == "id") id_call = k;
  }
  ASSERT_GT(id_call, 0);
  EXPECT_EQ(clean.output, std::string(lb::kBanner) + host::format(lb::kCreateFailure, kLibrary));

  const faults::Run run = run_build(inputs, id_call, Fault::fail, false, {kLibrary});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, std::string(lb::kBanner) + host::format(lb::kCreateFailure, kLibrary));
  EXPECT_EQ(run.files, inputs);
}

}  // namespace
