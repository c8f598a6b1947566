// Every call of a representative unpacking, made to fail in turn: once,
// once coming back short (reads and writes), and from then on. Each run must
// print exactly what the clean run printed up to that call and then the one
// diagnostic for the step that failed, naming the file it touched (or finish
// normally where the failure cannot change the outcome, or another way
// served it), give that step's exit status, keep the samples written before
// the failure whole and leave nothing else: no half-written sample, no
// private file, the command file only after all samples, and the library
// unchanged.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/format.h"
#include "library_unpacker/library_unpacker.h"
#include "tests/faults/traced_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_host.h"

namespace {

namespace lu = library_unpacker;
using faults::Fault;
using faults::Files;
using host::MemoryHost;

constexpr char kLibrary[] = "GAMESND.SBK";

// Samples larger than the copy buffer, a duplicate, an empty sample, a
// name with a slash and one that needs a substitute.
std::vector<std::pair<std::string, std::string>> samples() {
  return {{"SHOT.RAW", fixtures::samples(70000, 1)},
          {"SND/BOOM.RAW", fixtures::samples(300, 2)},
          {"SHOT.RAW", fixtures::samples(140000, 3)},
          {"EMPTY.RAW", ""},
          {"CON", fixtures::samples(10, 4)}};
}

const Files& expected_files() {
  static const Files files = {
      {"out/SHOT.RAW", samples()[0].second},
      {"out/SND/BOOM.RAW", samples()[1].second},
      {"out/2/SHOT.RAW", samples()[2].second},
      {"out/EMPTY.RAW", ""},
      {"out/ENTRY005.RAW", samples()[4].second},
      {"out/GAMESND.RSP",
       "<SNDBNK>\r\nGAMESND\r\nSHOT.RAW\r\nSND/BOOM.RAW\r\n2\\SHOT.RAW\r\n"
       "EMPTY.RAW\r\nENTRY005.RAW\r\n"},
  };
  return files;
}

class UnpackerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    inputs_ = {{kLibrary, fixtures::expected_library(samples())}};
    clean_ = unpack({.trace = true});
    ASSERT_EQ(clean_.status, 0) << clean_.errors;
    ASSERT_EQ(clean_.errors, "");
    Files all = expected_files();
    all[kLibrary] = inputs_.at(kLibrary);
    ASSERT_EQ(clean_.files, all);
    for (int k = 1; k <= clean_.calls() && unpacking_starts_ == 0; ++k) {
      if (clean_.step(k).path.starts_with("out")) unpacking_starts_ = k;
    }
  }

  faults::Run unpack(const faults::Options& options) const {
    return faults::run(lu::unpack_library, inputs_, {"-d", "out", kLibrary}, options);
  }

  static std::string diagnostic(const std::string& path) {
    return common::format(lu::kFileDiagnostic, path.c_str(),
                          MemoryHost::injected_error().message().c_str());
  }

  // What a failure of call k must lead to, by the file its step touched and
  // what it did with it: the one diagnostic, naming that file.
  faults::Outcome outcome(int k) const {
    using faults::Outcome;
    const std::string& op = clean_.step(k).operation;
    const std::string& path = clean_.step(k).path;
    if (op == "exit") return Outcome::harmless();
    if (path == kLibrary) {
      // Its identity only matters where an output already exists; closed at
      // the end, after every output.
      if (op == "id" || op == "close") return Outcome::harmless();
      // Until DIR is reached, while its header and directory are read, the
      // library cannot be read at all.
      return Outcome::failure(diagnostic(kLibrary), k < unpacking_starts_ ? lu::kExitUsage : 1,
                              true);
    }
    if (path.starts_with("out")) {
      // DIR, a directory in it or a sample: what its writing left is
      // removed; a directory made for nothing may stay (here they hold
      // files anyway).
      if (op == "write" || op == "copy_from" || op == "close") {
        return Outcome::failure(diagnostic(path), 1, true);
      }
      if (op == "discard" || op == "remove_made_if_empty") return Outcome::harmless();
      return Outcome::failure_or_served(diagnostic(path), 1, true);
    }
    ADD_FAILURE() << "no expectation for a failing " << op << " of " << path;
    return Outcome::harmless();
  }

  void every(faults::Way way) const {
    faults::for_each_fault(
        clean_, way, [this](int k) { return outcome(k); },
        [this](int k, Fault fault, bool from_then_on) {
          return unpack({.failing_call = k, .fault = fault, .from_then_on = from_then_on});
        },
        // The samples shown as written stay, whole; nothing else is left,
        // and the library is as it was.
        [this](const faults::Run&, int deciding) {
          const std::string printed = clean_.printed_before(deciding);
          Files kept = inputs_;
          for (const auto& [name, bytes] : expected_files()) {
            if (printed.find(name + "\n") != std::string::npos) kept[name] = bytes;
          }
          return kept;
        });
  }

  Files inputs_;
  faults::Run clean_;
  int unpacking_starts_ = 0;
};

TEST_F(UnpackerFaults, EveryCallFailingOnce) { every(faults::Way::once); }

TEST_F(UnpackerFaults, EveryReadAndWriteComingBackShort) { every(faults::Way::short_io); }

TEST_F(UnpackerFaults, EveryCallFailingFromThenOn) { every(faults::Way::from_then_on); }

// Allocations failing once, and from then on: the fixed memory message.
TEST(UnpackerAllocationFaults, FailedAllocationsAreReported) {
  for (const bool from_then_on : {false, true}) {
    for (int n = 1; n <= 2; ++n) {
      MemoryHost memory;
      memory.put(kLibrary, fixtures::expected_library(samples()));
      memory.fail_allocation(n, from_then_on);
      EXPECT_NE(lu::unpack_library({"-d", "out", kLibrary}, memory.host()), 0);
      EXPECT_EQ(memory.errors(), "bnkunpack: out of memory\n");
    }
  }
}

}  // namespace
