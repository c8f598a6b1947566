// A run whose standard output goes to a log, as in a build script or a CI
// job, and that a signal ends: the log holds every message printed before
// the signal. Each run is held at a known system call, and the signal is
// sent then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"

namespace {

using e2e::names;

// A run of `tool` in `dir`, its standard output the file "log" there (or
// `out`, where given), held at `point`.
struct LoggedRun {
  LoggedRun(const std::string& tool, const std::vector<std::string>& args, const e2e::TempDir& dir,
            const e2e::HoldPoint& point, int out = -1)
      : log(out >= 0
                ? -1
                : ::open(dir.file("log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)),
        run(tool, args, dir.path(), point, options(out >= 0 ? out : log)) {
    if (log >= 0) ::close(log);
  }
  static e2e::RunOptions options(int out) {
    e2e::RunOptions options;
    options.output = out;
    return options;
  }
  int log;
  e2e::HeldRun run;
};

// GTEST_SKIP returns only from the function it is in: a macro, so that it
// ends the test.
#define SKIP_UNLESS_POSIX()                                                                \
  if (e2e::windows_tools())                                                                \
  GTEST_SKIP() << "POSIX only: a run held at a system call, and a Windows program is not " \
                  "ended by a signal that another process sends"

// bnkbuild has printed a comment and an entry's "Adding" line, read the
// sample and reads its command file again, for the next line: the messages
// all begin with their line ends, so none of them is ended by a line end of
// its own before the signal.
TEST(LogE2e, BnkbuildEndedByASignalLeavesEveryMessageInItsLog) {
  SKIP_UNLESS_POSIX();
  const std::string shot = fixtures::samples(1200, 7);
  for (const int signal_number : e2e::ending_signals_and_none()) {
    if (signal_number == 0) continue;
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    e2e::TempDir dir;
    dir.write("SHOT.RAW", shot);
    dir.write("c", fixtures::dos_lines({"<SNDBNK>", "lib", ";Weapons", "SHOT.RAW"}));
    LoggedRun logged(e2e::bnkbuild(), {"c"}, dir, {"read", "c", 2});
    ASSERT_TRUE(logged.run.held()) << logged.run.why();
    EXPECT_TRUE(std::filesystem::exists(dir.file("TEMPSBK.TM_"))) << "the build is under way";
    logged.run.signal(signal_number);
    EXPECT_EQ(logged.run.finish().signal, signal_number);
    EXPECT_EQ(dir.read("log"),
              texts::bnkbuild::kBanner + texts::bnkbuild::kPreparing +
                  "\nWeapons\nAdding SHOT.RAW     Offset 00000000 Length 1200      ");
    EXPECT_EQ(dir.list(), names({"SHOT.RAW", "c", "log"})) << "no library, no temporary file";
  }
}

// bnkbuild's standard output is a pipe that its reader has stopped reading,
// full: the build waits to write its messages when a signal comes, and ends
// by it all the same, its messages never written twice.
TEST(LogE2e, ASignalEndsABuildWhoseReaderDoesNotRead) {
  SKIP_UNLESS_POSIX();
  e2e::TempDir dir;
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const int capacity = ::fcntl(pipe_ends[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Comments enough to fill the pipe twice over.
  std::string comments;
  std::string shown = texts::bnkbuild::kBanner + texts::bnkbuild::kPreparing;
  for (int i = 0; static_cast<int>(shown.size()) < 2 * capacity; ++i) {
    const std::string text = std::to_string(i) + std::string(200, 'x');
    comments += ";" + text + "\r\n";
    shown += "\n" + text;
  }
  dir.write("c", fixtures::dos_lines({"<SNDBNK>", "lib"}) + comments);
  // Held at its first call on standard output once the pipe is full: the
  // wait for room that never comes.
  e2e::HoldPoint full{"stdout"};
  full.once = [&] {
    int queued = 0;
    return ::ioctl(pipe_ends[0], FIONREAD, &queued) == 0 && queued >= capacity;
  };
  LoggedRun logged(e2e::bnkbuild(), {"c"}, dir, full, pipe_ends[1]);
  ::close(pipe_ends[1]);  // the run's standard output is the only writing end
  ASSERT_TRUE(logged.run.held()) << logged.run.why();
  logged.run.signal(SIGTERM);
  EXPECT_EQ(logged.run.finish().signal, SIGTERM);
  std::string got(static_cast<std::size_t>(4 * capacity), '\0');
  std::size_t at = 0;
  for (ssize_t n; (n = ::read(pipe_ends[0], got.data() + at, got.size() - at)) > 0;) {
    at += static_cast<std::size_t>(n);
  }
  got.resize(at);
  ::close(pipe_ends[0]);
  EXPECT_EQ(got.size(), static_cast<std::size_t>(capacity));
  EXPECT_EQ(got, shown.substr(0, got.size())) << "what was written is what was printed, once";
  EXPECT_EQ(dir.list(), names({"c"})) << "no library, no temporary file";
}

// pcmstrip has shown its banner and read the start of its input.
TEST(LogE2e, PcmstripEndedByASignalLeavesItsBannerInItsLog) {
  SKIP_UNLESS_POSIX();
  for (const int signal_number : e2e::ending_signals_and_none()) {
    if (signal_number == 0) continue;
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    e2e::TempDir dir;
    dir.write("shot.voc", voc_fixture::sound(fixtures::samples(300)));
    LoggedRun logged(e2e::pcmstrip(), {"shot.voc"}, dir, {"read", "shot.voc", 2});
    ASSERT_TRUE(logged.run.held()) << logged.run.why();
    logged.run.signal(signal_number);
    EXPECT_EQ(logged.run.finish().signal, signal_number);
    EXPECT_EQ(dir.read("log"), texts::pcmstrip::kBanner);
    EXPECT_EQ(dir.list(), names({"log", "shot.voc"}));
  }
}

}  // namespace
