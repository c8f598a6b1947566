// Every call of a representative unpacking, made to fail in turn: once,
// once coming back short (reads and writes), and from then on. Each run must
// print exactly what the clean run printed up to that call and then the one
// diagnostic that call's failure calls for (or finish normally where the
// failure cannot change the outcome), give the right exit status, keep the
// samples written before the failure whole and leave nothing else: no
// half-written sample, no private file, the command file only after all
// samples, and the library unchanged.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/memory_host.h"
#include "library_unpacker/library_unpacker.h"
#include "tests/faults/traced_host.h"
#include "tests/support/fixtures.h"

namespace {

namespace lu = library_unpacker;
using host::MemoryHost;
using Fault = MemoryHost::Fault;
using faults::Files;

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
    clean_ = unpack();
    ASSERT_EQ(clean_.status, 0) << clean_.errors;
    ASSERT_EQ(clean_.errors, "");
    Files all = expected_files();
    all[kLibrary] = inputs_.at(kLibrary);
    ASSERT_EQ(clean_.files, all);
    for (int k = 1; k <= clean_.calls() && unpacking_starts_ == 0; ++k) {
      if (clean_.path(k).starts_with("out")) unpacking_starts_ = k;
    }
  }

  faults::Run unpack(int k = 0, Fault fault = Fault::fail, bool from_then_on = false) const {
    return faults::run(lu::unpack_library, inputs_, {"-d", "out", kLibrary}, k, fault,
                       from_then_on);
  }

  static std::string diagnostic(const std::string& path) {
    return host::format(lu::kFileDiagnostic, path.c_str(),
                        MemoryHost::injected_error().message().c_str());
  }

  faults::Outcome outcome(int k, Fault fault) const {
    const std::string& kind = clean_.kind(k);
    const std::string& path = clean_.path(k);
    if (fault == Fault::short_io && kind == "read" && clean_.size(k) >= 2) return {};
    if (path.starts_with("exit:") || kind == "create_unnamed") return {};
    // The look at a directory just made, to know it again, and once the
    // run is over the look at each made and its removal if empty: failing,
    // they leave a directory, which here holds files anyway.
    if (kind == "status" && k > 1 && clean_.kind(k - 1) == "make_directory" &&
        clean_.path(k - 1) == path) {
      return {};
    }
    if (kind == "remove_directory" ||
        (kind == "status" && k < clean_.calls() && clean_.kind(k + 1) == "remove_directory")) {
      return {};
    }
    if (path == kLibrary) {
      // Its identity only matters where an output already exists; closed at
      // the end, after every output.
      if (kind == "id" || kind == "close") return {};
      // Until DIR is looked at, the library cannot be read at all.
      return {false, diagnostic(kLibrary), k < unpacking_starts_ ? lu::kExitUsage : 1};
    }
    if (path.starts_with("out")) return {false, diagnostic(path), 1};
    ADD_FAILURE() << "no expectation for a failing " << kind << " of " << path;
    return {};
  }

  void every(faults::Way way) const {
    faults::for_each_fault(
        clean_, way, [this](int k, Fault fault) { return outcome(k, fault); },
        [this](int k, Fault fault, bool from_then_on) { return unpack(k, fault, from_then_on); },
        [this](const faults::Run& run, int, const faults::Outcome& expected, int deciding) {
          EXPECT_FALSE(run.armed) << "a file is still marked for removal on a signal";
          EXPECT_EQ(run.files.at(kLibrary), inputs_.at(kLibrary));
          if (expected.normal) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.output, clean_.output);
            EXPECT_EQ(run.errors, "");
            EXPECT_EQ(run.files, clean_.files);
            return;
          }
          EXPECT_EQ(run.status, expected.status);
          const std::string printed = clean_.printed_before(deciding);
          EXPECT_EQ(run.output, printed);
          EXPECT_EQ(run.errors, expected.message);
          // The samples shown as written are whole; nothing else is left.
          Files kept = inputs_;
          for (const auto& [name, bytes] : expected_files()) {
            if (printed.find(name + "\n") != std::string::npos) kept[name] = bytes;
          }
          EXPECT_EQ(run.files, kept);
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
