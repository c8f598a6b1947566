// The temporary file of two runs in one directory, one starting and one
// ending early, in the order that once made the starting run fail: the
// ending run, removing what it takes for a stale temporary file, comes
// between the starting run's creation of its file and its lock. The real
// host is linked in; this program's own flock() stands in for the system's
// so that each run can be held at its lock until the test lets it go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/real_host.h"
#include "tests/support/e2e.h"

namespace {

constexpr char kName[] = "TEMPSBK.TM_";

// Which run this process is, and its channels to the test.
enum class Role { none, starting, ending };
Role g_role = Role::none;
int g_report = -1;  // the run writes here when it reaches its lock
int g_go = -1;      // and waits for a byte here
bool g_held = false;

void say(int fd, char what) {
  if (::write(fd, &what, 1) != 1) std::_Exit(90);
}

char hear(int fd) {
  char what = 0;
  return ::read(fd, &what, 1) == 1 ? what : '\0';
}

int real_flock(int fd, int operation) {
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

}  // namespace

extern "C" int flock(int fd, int operation) __THROW {
  if (g_role == Role::none || g_held) return real_flock(fd, operation);
  g_held = true;
  if (g_role == Role::starting) {
    // Held before its lock: the file it just made is not locked yet.
    say(g_report, 'S');
    hear(g_go);
    return real_flock(fd, operation);
  }
  // The ending run holds the lock on what it opened while the test lets
  // the starting run try its own.
  const int result = real_flock(fd, operation);
  say(g_report, result == 0 ? 'L' : 'N');
  hear(g_go);
  return result;
}

namespace {

// The starting run: 0 when it has its temporary file under the name.
int starting_run(const std::vector<std::string>&, host::Host& host) {
  host.exit.remove_temporary_at_exit(kName);
  auto file = host.files.create_temporary(kName);
  if (!file) return 3;
  struct stat named;
  const auto id = file->id();
  if (!id || ::stat(kName, &named) != 0 || id->inode != static_cast<std::uint64_t>(named.st_ino)) {
    return 4;
  }
  struct stat mode;
  if (::stat(kName, &mode) != 0 || (mode.st_mode & 0777) != 0600) return 5;
  if (!file->write("data", 4) || !file->rewind()) return 6;
  char back[4];
  if (file->read(back, 4) != 4u) return 7;
  return 0;
}

// The ending run: gives up at once, as bnkbuild does on a usage error.
int ending_run(const std::vector<std::string>&, host::Host& host) {
  host.exit.remove_temporary_at_exit(kName);
  return 1;
}

struct Channel {
  int report[2];
  int go[2];
};

pid_t start(Role role, int (*driver)(const std::vector<std::string>&, host::Host&),
            const std::string& directory, Channel& channel) {
  if (::pipe(channel.report) != 0 || ::pipe(channel.go) != 0) return -1;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel.report[0]);
    ::close(channel.go[1]);
    g_role = role;
    g_report = channel.report[1];
    g_go = channel.go[0];
    if (::chdir(directory.c_str()) != 0) std::_Exit(91);
    char name[] = "run";
    char* argv[] = {name, nullptr};
    std::exit(host::run_tool(driver, 1, argv));
  }
  ::close(channel.report[1]);
  ::close(channel.go[0]);
  return child;
}

int status_of(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(TemporaryFile, AnEndingRunNeverTakesTheLockOfAStartingRunsNewFile) {
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "a stale temporary file was there" : "no temporary file was there");
    e2e::TempDir dir;
    if (stale) dir.write(kName, "left by a run that died");

    Channel starting_channel;
    const pid_t starting = start(Role::starting, starting_run, dir.path(), starting_channel);
    ASSERT_GT(starting, 0);
    ASSERT_EQ(hear(starting_channel.report[0]), 'S');

    // The ending run now does all it does, up to holding a lock if it gets
    // one; or it ends without ever locking anything.
    Channel ending_channel;
    const pid_t ending = start(Role::ending, ending_run, dir.path(), ending_channel);
    ASSERT_GT(ending, 0);
    const char ending_got = hear(ending_channel.report[0]);
    if (ending_got != '\0') {
      // What it locked is the stale file, never the starting run's.
      EXPECT_TRUE(stale) << "the ending run found a file to lock under the name";
    }

    // The ending run finishes first, while the starting run's new file is
    // still unlocked and not yet under the name; then the starting run goes
    // on.
    if (ending_got != '\0') say(ending_channel.go[1], 'g');
    EXPECT_EQ(status_of(ending), 1);
    say(starting_channel.go[1], 'g');
    EXPECT_EQ(status_of(starting), 0) << "the starting run must have its temporary file";
    for (int fd : {starting_channel.report[0], starting_channel.go[1], ending_channel.report[0],
                   ending_channel.go[1]}) {
      ::close(fd);
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{}) << "each run removes only its own file";
  }
}

}  // namespace
