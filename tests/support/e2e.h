// Support for end-to-end tests: a scoped temporary directory, and running a
// real built executable in it with its standard output captured, perhaps
// held at a known call while the test looks at the disk and sends a signal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace e2e {

struct RunResult {
  std::string out;  // standard output, byte for byte
  // Standard error: bnkunpack's diagnostics, a line of any tool whose help
  // or version text standard output could not take, a sanitizer's report.
  std::string err;
  int status = -1;  // exit status, if the process exited
  int signal = 0;   // the signal that ended it, if one did
};

struct RunOptions {
  // RLIMIT_FSIZE for the child, in bytes (0: no limit).
  unsigned long long file_size_limit = 0;
  // "NAME=value" entries added to the child's environment.
  std::vector<std::string> environment;
  // Standard input: these bytes through a pipe, then its end (else closed).
  std::optional<std::string> input;
  // Standard input from this file instead, opened for reading by the test.
  std::string input_file;
  // Standard input also at this descriptor, as a shell's process
  // substitution <(...) hands a program a pipe at /dev/fd/63 (-1: none).
  int input_also_at = -1;
  // Standard output to this descriptor (a log file, a pipe the test holds)
  // in place of RunResult::out.
  int output = -1;
  // Run the child as the unprivileged user and group nobody/nogroup (65534)
  // when the tests run as root (see can_drop_privileges): it runs a copy of
  // the executable that anyone may run, entered with the directory before it
  // drops to that user, so that neither path need be open to that user. What
  // it does in the directory, that user must be allowed to do there
  // (TempDir::open_to_everyone). The executable is the tool itself, never a
  // wrapper.
  bool unprivileged = false;
  // A safety net for a run that must end by itself: an alarm set in the
  // child before its exec (it is kept across it), which ends a run still
  // going after this many seconds by SIGALRM (0: none). A test never waits
  // for it to decide anything: a run it ends has failed.
  unsigned alarm_seconds = 0;
};

// True when the tests run as root, so that a child can drop to an
// unprivileged user.
bool can_drop_privileges();

// Runs `executable` with `args` in `directory`, standard input closed
// unless `options` gives it.
RunResult run(const std::string& executable, const std::vector<std::string>& args,
              const std::string& directory, const RunOptions& options = {});

// A system call at which HeldRun holds a run: the `nth` such call of the
// tool, before it is made or just after it (then the run waits before its
// next call). The calls are the kernel's, wherever in the tool they are made:
//   read    a read of a regular file or a FIFO under the run's directory
//           (`name`: in the file's name)
//   write   a write, pwrite, splice, sendfile or copy_file_range into a
//           regular file under the run's directory
//   stdout  a write to standard output, or a poll that waits for it
//   rename  rename, renameat or renameat2 (`name`: in the new name)
//   link    link or linkat (`name`: in the new name)
//   open    open, openat or openat2 (`name`: in the name opened)
//   readlink  readlink or readlinkat (`name`: in the link's name)
//   create  a call that makes a name: open, openat or openat2 with O_CREAT,
//           creat, link, linkat, rename, renameat, renameat2, mkdir,
//           mkdirat, symlink, symlinkat, mknod or mknodat (`name`: in the
//           name made, the new one of a rename)
//   remove  a call that takes a name away: unlink, unlinkat, rmdir, or a
//           rename (`name`: in the name taken away, the old one of a rename)
struct HoldPoint {
  // "read", "write", "stdout", "rename", "link", "open", "readlink", "create" or
  // "remove"
  std::string call;
  // For read, rename, link, open, readlink, create and remove: a text that the name's
  // last component holds; for write: the bytes that the write starts with.
  std::string name = "";
  int nth = 1;
  bool after = false;
  // For the calls that take a name: the last component is `name`, whole.
  bool whole_name = false;
  // Where given, only calls made once this holds count (a state the test
  // sees, such as a pipe gone full); it is asked at each call that matches.
  std::function<bool()> once = {};
};

// Points at which a run is held in turn: while the run is held at one,
// the next is looked for among its other calls (those a signal handler
// makes, say, once a signal has cut the held call short). Each counts its
// calls from the moment the one before it holds the run.
struct HoldPoints {
  std::vector<HoldPoint> in_turn;
};

// A run of a real executable, held at a known call (tests/support/hold.h
// says how: from outside the run, so the tool may be linked statically), and
// going on only once finish() lets it, unless a signal ends it meanwhile.
// SIGINT, SIGTERM and SIGHUP start at their default action, as a user's shell
// leaves them.
class HeldRun {
 public:
  // Where `executable` is a wrapper, `tool` is the tool it runs: only the
  // tool's calls count.
  HeldRun(const std::string& executable, const std::vector<std::string>& args,
          const std::string& directory, const HoldPoint& point, const RunOptions& options = {},
          const std::string& tool = {});
  // Held at each of `points` in turn (held() waits for the next one).
  HeldRun(const std::string& executable, const std::vector<std::string>& args,
          const std::string& directory, const HoldPoints& points, const RunOptions& options = {},
          const std::string& tool = {});
  ~HeldRun();
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // Waits, without a time limit, until the run is held at its (next) point;
  // false if it ended first (why() says whether it could be held at all).
  bool held();
  const std::string& why() const { return why_; }
  // Sends `signal_number` to the run.
  void signal(int signal_number) const;
  // The files the run has open, as its descriptors name them (a file
  // without a name shows as "<directory>/#<inode> (deleted)", and still so
  // once it is linked to a name).
  std::vector<std::string> open_files() const;
  // Whether the run has a file open in `directory` that showed no name there.
  bool has_unnamed_file_in(const std::string& directory) const;
  // Lets the calls held at the points held() has seen go on (but one that a
  // signal sent meanwhile cuts short) and goes on looking for the points
  // after them; a point the run has reached since stays held, for the next
  // held() to see.
  void let_go() const;
  // The name that the call held last acts on (for open, create, remove,
  // rename and link: the last component of the name the point looks at).
  std::string held_name() const;
  // Lets the run go on and waits for its end.
  RunResult finish();

 private:
  struct Child;
  std::unique_ptr<Child> child_;
  int report_ = -1;
  int go_ = -1;
  std::string why_;
  std::uint32_t holds_seen_ = 0;  // the holds held() has returned
  bool finished_ = false;
};

// Running a tool where /proc is hidden (a tmpfs over it in a mount namespace
// of its own, made by unshare(1)), so that the host cannot give an unnamed
// file a name and takes the path of named private files. This says what is
// missing where that cannot be done: root, unshare(1), or a build without a
// sanitizer (which needs /proc).
std::optional<std::string> why_proc_cannot_be_hidden();
// The executable and the arguments that run `tool` with `args` so: pass
// them to run, or to HeldRun with `tool` named. A run that could not hide /proc exits with 126 or
// says "mount" on standard error.
inline const std::string kUnshare = "/usr/bin/unshare";
std::vector<std::string> without_proc(const std::string& tool,
                                      const std::vector<std::string>& args);

// The tools under test: the built ones, or those that SNDTOOLS_BNKBUILD and
// SNDTOOLS_PCMSTRIP (and SNDTOOLS_BNKUNPACK) name in the environment.
std::string bnkbuild();
std::string pcmstrip();
std::string bnkunpack();
// The reader's example program (SNDTOOLS_SBKCAT in the environment).
std::string sbkcat();

// An expected console text: "\n" becomes the line end of the tools under test
// (CR LF where SNDTOOLS_CRLF=1 says they are built for a DOS-like host).
std::string expect(std::string_view text);

// A path as the tools under test show the paths they make: with
// backslashes for separators where they are Windows builds.
std::string shown_path(std::string path);

// Every signal that ends a run by default and that the run cleans up after
// (all but SIGKILL and the program faults; of the real-time signals the
// first and the last), then 0 for none: what the signal suites end held
// runs with. From this call on the runs this
// process starts write no core file (SIGQUIT's and SIGXCPU's).
std::vector<int> ending_signals_and_none();

// True when the tools under test are Windows builds run under Wine
// (SNDTOOLS_CRLF=1). Cases that rest on POSIX-only behaviour skip there.
bool windows_tools();

}  // namespace e2e
