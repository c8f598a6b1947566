// Every I/O call of a representative unpacking, made to fail in turn: once,
// once coming back short (reads and writes), and from then on. Each run must
// end cleanly: exit status 0 with every file written whole, or a diagnostic
// and status 1 or 2 with each file either whole or absent (no half-written
// sample, no private file left), the command file only after all samples,
// and the library unchanged.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/memory_host.h"
#include "library_unpacker/library_unpacker.h"
#include "tests/support/fixtures.h"

namespace {

using host::MemoryHost;
using Fault = MemoryHost::Fault;

// Samples larger than the copy buffer, a duplicate, an empty sample, a
// name with a slash and one that needs a substitute.
std::vector<std::pair<std::string, std::string>> samples() {
  return {{"SHOT.RAW", fixtures::samples(70000, 1)},
          {"SND/BOOM.RAW", fixtures::samples(300, 2)},
          {"SHOT.RAW", fixtures::samples(140000, 3)},
          {"EMPTY.RAW", ""},
          {"CON", fixtures::samples(10, 4)}};
}

const std::map<std::string, std::string>& expected_files() {
  static const std::map<std::string, std::string> files = {
      {"out/SHOT.RAW", samples()[0].second},
      {"out/SND/BOOM.RAW", samples()[1].second},
      {"out/2/SHOT.RAW", samples()[2].second},
      {"out/EMPTY.RAW", ""},
      {"out/ENTRY005.RAW", samples()[4].second},
      {"out/GAMESND.CMD",
       "<SNDBNK>\r\nGAMESND\r\nSHOT.RAW\r\nSND/BOOM.RAW\r\n2\\SHOT.RAW\r\n"
       "EMPTY.RAW\r\nENTRY005.RAW\r\n"},
  };
  return files;
}

struct Outcome {
  int status;
  std::string output;
  std::string errors;
  std::map<std::string, std::string> files;
  int calls;
};

Outcome run(int k, Fault fault, bool from_then_on) {
  MemoryHost memory;
  const std::string library = fixtures::expected_library(samples());
  memory.put("GAMESND.SBK", library);
  if (k > 0) memory.inject(k, fault, from_then_on);
  Outcome r;
  r.status = library_unpacker::unpack_library({"-d", "out", "GAMESND.SBK"}, memory.host());
  r.output = memory.output();
  r.errors = memory.errors();
  for (const auto& name : memory.names()) r.files[name] = memory.get(name).value();
  r.calls = memory.calls();
  EXPECT_EQ(r.files["GAMESND.SBK"], library);
  r.files.erase("GAMESND.SBK");
  return r;
}

TEST(UnpackerFaults, CleanRunWritesEverything) {
  const Outcome clean = run(0, Fault::fail, false);
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.errors, "");
  EXPECT_EQ(clean.files, expected_files());
}

TEST(UnpackerFaults, EveryCallFailingLeavesWholeFilesOrNone) {
  const int calls = run(0, Fault::fail, false).calls;
  ASSERT_GT(calls, 20);
  for (const Fault fault : {Fault::fail, Fault::short_io}) {
    for (const bool from_then_on : {false, true}) {
      for (int k = 1; k <= calls; ++k) {
        const Outcome r = run(k, fault, from_then_on);
        const std::string where = "call " + std::to_string(k) +
                                  (fault == Fault::fail ? " fails" : " short") +
                                  (from_then_on ? " from then on" : "");
        for (const auto& [name, bytes] : r.files) {
          const auto expected = expected_files().find(name);
          ASSERT_NE(expected, expected_files().end()) << where << ": left " << name;
          EXPECT_EQ(bytes, expected->second) << where << ": " << name << " not whole";
        }
        if (r.status == 0) {
          EXPECT_EQ(r.files, expected_files()) << where;
          EXPECT_EQ(r.errors, "") << where;
        } else {
          EXPECT_TRUE(r.status == 1 || r.status == 2) << where;
          EXPECT_TRUE(r.errors.starts_with("bnkunpack: ")) << where << ": " << r.errors;
          if (r.files.count("out/GAMESND.CMD")) {
            EXPECT_EQ(r.files.size(), expected_files().size()) << where;
          }
        }
      }
    }
  }
}

TEST(UnpackerFaults, FailedAllocationsAreReported) {
  for (int n = 1; n <= 2; ++n) {
    MemoryHost memory;
    memory.put("GAMESND.SBK", fixtures::expected_library(samples()));
    memory.fail_allocation(n);
    EXPECT_NE(library_unpacker::unpack_library({"-d", "out", "GAMESND.SBK"}, memory.host()), 0);
    EXPECT_EQ(memory.errors(), "bnkunpack: out of memory\n");
  }
}

}  // namespace
