// The reader's example program, sbkcat, run for real: the sample it copies is
// byte for byte the one bnkbuild packed, and a run that fails says why on
// standard error, exits with 1 (2 for a wrong command line) and leaves no
// output behind, nor touches one that was there.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixtures.h"

namespace {

using fixtures::le32_bytes;

// A library bnkbuild packed from these files, in this order, in `dir`.
void build(const e2e::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::string command = "<SNDBNK> sbkcat\r\nlib\r\n";
  for (const auto& [name, bytes] : files) {
    dir.write(name, bytes);
    command += name + "\r\n";
  }
  dir.write("lib.cmd", command);
  const e2e::RunResult built = e2e::run(e2e::bnkbuild(), {"lib.cmd", "/Q"}, dir.path());
  ASSERT_EQ(built.status, 0) << built.out;
}

TEST(SbkcatE2e, CopiesTheFirstSampleOfANameInAnyCase) {
  const std::string shot = fixtures::samples(300, 1);
  const std::string big = fixtures::samples(70001, 2);  // more than sbkcat's buffer
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"shot.raw", shot}, {"SHOT.RAW", shot}, {"Big.Raw", big}, {"zero.raw", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    build(dir, {{"shot.raw", shot}, {"big.raw", big}, {"zero.raw", ""}, {"shot.raw", shot}});
    dir.write("shot.raw", "a different file of the same name");
    const e2e::RunResult r = e2e::run(e2e::sbkcat(), {"LIB.SBK", c.name, "out.raw"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out.raw"), c.bytes);
    EXPECT_EQ(dir.list(),
              e2e::names({"LIB.SBK", "big.raw", "lib.cmd", "out.raw", "shot.raw", "zero.raw"}));
  }
}

TEST(SbkcatE2e, AFailureSaysWhyAndLeavesNoOutput) {
  // One entry "A" whose sample runs past the end, one "B" within.
  const std::string damaged = std::string("SBK\x1A", 4) + le32_bytes(2) + std::string("A", 1) +
                              std::string(15, '\0') + le32_bytes(56) + le32_bytes(100) +
                              std::string("B", 1) + std::string(15, '\0') + le32_bytes(56) +
                              le32_bytes(2) + "xy";
  const struct {
    const char* what;
    std::string library;
    std::vector<std::string> args;
    int status;
    std::string err;  // ending in ": ", the system's words follow
  } cases[] = {
      {"a name not in the library",
       damaged,
       {"x.sbk", "none.raw", "out.raw"},
       1,
       "sbkcat: none.raw: no entry of that name\n"},
      {"a sample past the end",
       damaged,
       {"x.sbk", "a", "out.raw"},
       1,
       "sbkcat: a: the sample runs past the end of the library\n"},
      {"no library",
       std::string("SBK\x1B", 4) + le32_bytes(0),
       {"x.sbk", "a", "out.raw"},
       1,
       "sbkcat: x.sbk: not a sample library (no SBK magic)\n"},
      {"a directory past the end",
       std::string("SBK\x1A", 4) + le32_bytes(1) + "ab",
       {"x.sbk", "a", "out.raw"},
       1,
       "sbkcat: x.sbk: the directory runs past the end of the library\n"},
      {"a library that is missing",
       damaged,
       {"missing.sbk", "b", "out.raw"},
       1,
       "sbkcat: missing.sbk: "},
      {"an output that cannot be made",
       damaged,
       {"x.sbk", "b", "no/out.raw"},
       1,
       "sbkcat: no/out.raw: "},
      {"the library as the output",
       damaged,
       {"x.sbk", "b", "x.sbk"},
       1,
       "sbkcat: x.sbk: the output would be the library\n"},
      {"a wrong command line", damaged, {"x.sbk", "b"}, 2, "usage: sbkcat LIBRARY NAME OUTPUT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    dir.write("x.sbk", c.library);
    dir.write("old.raw", "an output that was there");
    const e2e::RunResult r = e2e::run(e2e::sbkcat(), c.args, dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    if (c.err.ends_with(": ")) {
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    } else {
      EXPECT_EQ(r.err, e2e::expect(c.err));
    }
    EXPECT_EQ(dir.list(), e2e::names({"old.raw", "x.sbk"}));
    EXPECT_EQ(dir.read("x.sbk"), c.library);
  }
  // An output that was there is left alone when the sample cannot be copied.
  e2e::TempDir dir;
  dir.write("x.sbk", damaged);
  dir.write("out.raw", "kept");
  EXPECT_EQ(e2e::run(e2e::sbkcat(), {"x.sbk", "a", "out.raw"}, dir.path()).status, 1);
  EXPECT_EQ(dir.read("out.raw"), "kept");
  EXPECT_EQ(e2e::run(e2e::sbkcat(), {"x.sbk", "b", "out.raw"}, dir.path()).status, 0);
  EXPECT_EQ(dir.read("out.raw"), "xy");
}

// A library of 3 GiB made directly as a sparse file (never by bnkbuild, which
// would write every byte): small samples at 80, across 2 GiB and at 3 GiB.
// Each is copied byte for byte, the last two through seeks past what a
// 32-bit long holds, measured past it too.
TEST(SbkcatE2e, CopiesSamplesPastTwoGibibytes) {
  const struct {
    const char* name;
    std::uint32_t offset;
    std::string bytes;
  } samples[] = {{"NEAR.RAW", 80, fixtures::samples(5, 1)},
                 {"ACROSS.RAW", 0x7FFFFFF0u, fixtures::samples(40, 2)},
                 {"FAR.RAW", 0xC0000000u, fixtures::samples(7, 3)}};
  e2e::TempDir dir;
  {
    std::ofstream library(dir.file("BIG.SBK"), std::ios::binary);
    library << std::string("SBK\x1A", 4) << le32_bytes(3);
    for (const auto& sample : samples) {
      const std::string name = sample.name;
      library << name << std::string(16 - name.size(), '\0') << le32_bytes(sample.offset)
              << le32_bytes(static_cast<std::uint32_t>(sample.bytes.size()));
    }
    for (const auto& sample : samples) {
      library.seekp(sample.offset);
      library << sample.bytes;
    }
    ASSERT_TRUE(library.good());
  }
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.name);
    const e2e::RunResult r =
        e2e::run(e2e::sbkcat(), {"BIG.SBK", sample.name, "out.raw"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("out.raw"), sample.bytes);
  }
  EXPECT_EQ(dir.list(), e2e::names({"BIG.SBK", "out.raw"}));
}

}  // namespace
