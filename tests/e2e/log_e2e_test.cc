// A run whose standard output goes to a log, as in a build script or a CI
// job, and that a signal ends: the log holds every message printed before
// the signal. Each run is held at a known point (a FIFO that it reads, a
// state seen on disk), and the signal is sent then.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"

namespace {

using e2e::names;

// A tool started in `dir` with its standard output sent to the file "log"
// there (or to `out`, where given), standard input closed, and the signals
// that end runs at their defaults whatever the test's own are.
class LoggedRun {
 public:
  LoggedRun(const std::string& tool, const std::vector<std::string>& args, const e2e::TempDir& dir,
            int given_out = -1) {
    const std::string log = dir.file("log");
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int out =
        given_out >= 0 ? given_out : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || ::dup2(out, 1) != 1 || ::dup2(in, 0) != 0) ::_exit(126);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  ~LoggedRun() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }
  LoggedRun(const LoggedRun&) = delete;
  LoggedRun& operator=(const LoggedRun&) = delete;

  bool started() const { return pid_ > 0; }

  // Whether the run has ended already (then it cannot be held).
  bool ended() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

  // Sends `signal_number` and waits for the end: the signal that ended the
  // run, 0 if it exited, or -1 if it went on regardless (then it is killed:
  // the bound only keeps a run that ignores the signal from hanging the
  // test).
  int stop(int signal_number) {
    ::kill(pid_, signal_number);
    for (int i = 0; i < 60000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }

 private:
  int wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }
  pid_t pid_ = -1;
};

// Waits until `done` holds, while the run lives; false if it ended first or
// never got there.
template <typename Done>
bool hold_until(LoggedRun& run, Done done) {
  // The bound only keeps a broken run from hanging the test; the run is
  // acted on when `done` holds, never after a time.
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    if (run.ended()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The writing end of the FIFO `path`, opened once the run has opened it for
// reading; -1 if the run ended first.
int writer_once_read(LoggedRun& run, const std::string& path) {
  int fd = -1;
  hold_until(run, [&] {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  });
  // From here on the writes wait for room, as a writer's usually do.
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool write_all(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// GTEST_SKIP returns only from the function it is in: a macro, so that it
// ends the test.
#define SKIP_UNLESS_POSIX()                                                                   \
  if (e2e::windows_tools())                                                                   \
  GTEST_SKIP() << "POSIX only: under Wine a FIFO does not keep a run waiting, and a Windows " \
                  "program is not ended by a signal that another process sends"

// bnkbuild has printed a comment and an entry's "Adding" line, copied the
// sample and waits for the next line of its command file, a FIFO: the
// messages all begin with their line ends, so none of them is ended by a
// line end of its own before the signal.
TEST(LogE2e, BnkbuildEndedByASignalLeavesEveryMessageInItsLog) {
  SKIP_UNLESS_POSIX();
  const std::string shot = fixtures::samples(1200, 7);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    e2e::TempDir dir;
    dir.write("SHOT.RAW", shot);
    ASSERT_EQ(::mkfifo(dir.file("c").c_str(), 0600), 0);
    LoggedRun run(e2e::bnkbuild(), {"c"}, dir);
    ASSERT_TRUE(run.started());
    const int fifo = writer_once_read(run, dir.file("c"));
    ASSERT_GE(fifo, 0) << "the build never opened its command file";
    ASSERT_TRUE(write_all(fifo, fixtures::dos_lines({"<SNDBNK>", "lib", ";Weapons", "SHOT.RAW"})));
    // The sample is in the temporary file: its "Adding" line is printed.
    const bool copied = hold_until(run, [&] {
      struct stat info {};
      return ::stat(dir.file("TEMPSBK.TM_").c_str(), &info) == 0 &&
             static_cast<std::size_t>(info.st_size) == shot.size();
    });
    ASSERT_TRUE(copied) << "the build never copied the sample";
    EXPECT_EQ(run.stop(signal_number), signal_number);
    ::close(fifo);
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
  ASSERT_EQ(::mkfifo(dir.file("c").c_str(), 0600), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  const int capacity = ::fcntl(pipe_ends[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  LoggedRun run(e2e::bnkbuild(), {"c"}, dir, pipe_ends[1]);
  ::close(pipe_ends[1]);  // the run's standard output is the only writing end
  ASSERT_TRUE(run.started());
  const int fifo = writer_once_read(run, dir.file("c"));
  ASSERT_GE(fifo, 0) << "the build never opened its command file";
  // Comments enough to fill the pipe twice over.
  std::string comments;
  std::string shown = texts::bnkbuild::kBanner + texts::bnkbuild::kPreparing;
  for (int i = 0; static_cast<int>(shown.size()) < 2 * capacity; ++i) {
    const std::string text = std::to_string(i) + std::string(200, 'x');
    comments += ";" + text + "\r\n";
    shown += "\n" + text;
  }
  ASSERT_TRUE(write_all(fifo, fixtures::dos_lines({"<SNDBNK>", "lib"}) + comments));
  // The pipe is full: the build cannot write more.
  const bool full = hold_until(run, [&] {
    int queued = 0;
    return ::ioctl(pipe_ends[0], FIONREAD, &queued) == 0 && queued >= capacity;
  });
  ASSERT_TRUE(full) << "the build never filled the pipe";
  EXPECT_EQ(run.stop(SIGTERM), SIGTERM);
  ::close(fifo);
  std::string got(static_cast<std::size_t>(4 * capacity), '\0');
  std::size_t at = 0;
  for (ssize_t n; (n = ::read(pipe_ends[0], got.data() + at, got.size() - at)) > 0;) {
    at += static_cast<std::size_t>(n);
  }
  got.resize(at);
  ::close(pipe_ends[0]);
  EXPECT_GE(got.size(), static_cast<std::size_t>(capacity));
  EXPECT_EQ(got, shown.substr(0, got.size())) << "what was written is what was printed, once";
  EXPECT_EQ(dir.list(), names({"c"})) << "no library, no temporary file";
}

// pcmstrip waits for the rest of its input, a FIFO, having shown its banner.
TEST(LogE2e, PcmstripEndedByASignalLeavesItsBannerInItsLog) {
  SKIP_UNLESS_POSIX();
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    e2e::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("shot.voc").c_str(), 0600), 0);
    LoggedRun run(e2e::pcmstrip(), {"shot.voc"}, dir);
    ASSERT_TRUE(run.started());
    const int fifo = writer_once_read(run, dir.file("shot.voc"));
    ASSERT_GE(fifo, 0) << "the run never opened its input";
    ASSERT_TRUE(write_all(fifo, voc_fixture::sound(fixtures::samples(300)).substr(0, 40)));
    EXPECT_EQ(run.stop(signal_number), signal_number);
    ::close(fifo);
    EXPECT_EQ(dir.read("log"), texts::pcmstrip::kBanner);
    EXPECT_EQ(dir.list(), names({"log", "shot.voc"}));
  }
}

}  // namespace
