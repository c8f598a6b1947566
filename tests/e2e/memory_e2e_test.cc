// The real tools under an address-space limit from where they cannot even
// be loaded up to where they run: at every limit a run either never starts
// (the loader fails, status 127), or says the tool's memory message and
// ends with status 1, leaving nothing of its own, or runs as it always does.
// It is never ended by the runtime (an abort) or by a signal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"

namespace {

TEST(MemoryE2e, EveryAddressSpaceLimitEndsCleanly) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: ulimit -v";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limits";
#endif
  e2e::TempDir dir;
  dir.write("shot.voc", voc_fixture::sound(fixtures::samples(3000, 1)));
  dir.write("SHOT.RAW", fixtures::samples(3000, 1));
  dir.write("c", fixtures::dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "SHOT.RAW"}));
  dir.write("G.SBK", fixtures::expected_library({{"SHOT.RAW", fixtures::samples(3000, 1)}}));
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string message;  // on standard output, or with `on_errors` on standard error
    bool on_errors;
    std::string made;  // the output of a run that works
  } tools[] = {
      {e2e::pcmstrip(), {"shot.voc", "OUT.RAW"}, "Memory allocation error!\n", false, "OUT.RAW"},
      {e2e::bnkbuild(), {"c"}, "\nMemory allocation error!\n", false, "LIB.SBK"},
      {e2e::bnkunpack(), {"-q", "-d", "out", "G.SBK"}, "bnkunpack: out of memory\n", true, "out"},
      {e2e::bnkunpack(), {"--page", "G.SBK"}, "bnkunpack: out of memory\n", true, "out"},
  };
  const std::string limited = "ulimit -v \"$1\" && shift && exec \"$@\"";
  for (const auto& tool : tools) {
    int started = 0;
    int worked = 0;
    for (int kib = 2048; kib <= 8192; kib += 32) {
      SCOPED_TRACE(tool.tool + " within " + std::to_string(kib) + " KiB");
      std::vector<std::string> args = {"-c", limited, "sh", std::to_string(kib), tool.tool};
      args.insert(args.end(), tool.args.begin(), tool.args.end());
      const e2e::RunResult r = e2e::run("/bin/sh", args, dir.path());
      EXPECT_EQ(r.signal, 0);
      if (r.status == 127) continue;  // the loader could not load it
      ++started;
      std::filesystem::remove_all(dir.file(tool.made));
      if (r.status == 0) {
        ++worked;
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_TRUE((tool.on_errors ? r.err : r.out).ends_with(tool.message)) << r.out << r.err;
      EXPECT_EQ(dir.list(), e2e::names({"G.SBK", "SHOT.RAW", "c", "shot.voc"}))
          << "a run out of memory leaves nothing of its own";
    }
    EXPECT_GT(started, 0) << tool.tool << " never started";
    EXPECT_GT(worked, 0) << tool.tool << " never worked";
  }
}

}  // namespace
