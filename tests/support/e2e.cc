/*
 * Starts an executable as a child process, feeds its standard input, collects its output, error
 * and exit status, and can stop it at chosen points on the way. Both ways of running rest on
 * Process, whose constructor forks and starts the threads that serve the pipes, and whose wait()
 * joins them and reaps the child. A HeldRun adds a supervisor, reached over two pipes and a
 * socket: held() and let_go() take turns, then finish() gives the result. The remaining functions
 * find the tools under test and adapt expected text to the line ends and path separators in force.
 */
#include "tests/support/e2e.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/hold.h"

namespace e2e {

bool can_drop_privileges() { return ::geteuid() == 0; }

namespace {

// Reads until end of file, which comes once no process holds the write end any longer, so a
// grandchild that inherited it keeps this waiting too. A read error other than EINTR ends it with
// the text so far.
std::string drain(int fd) {
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

// What a child is given beyond RunOptions: signals that start at their
// default, and the socket over which it sends a hold's supervisor its
// filter's listener.
struct Extras {
  std::vector<int> default_signals;
  int supervised = -1;
};

// A copy of an executable that another user may run (mode 0755), in a
// directory of its own under the temporary directory. The child opens it and
// enters its working directory before it drops to that user, so that neither
// path need be open to that user.
class ToolCopy {
 public:
  explicit ToolCopy(const std::string& executable) {
    path_ = where_.file(std::filesystem::path(executable).filename().string());
    std::filesystem::copy_file(executable, path_);
    if (::chmod(path_.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
  }
  const std::string& path() const { return path_; }

 private:
  TempDir where_;
  std::string path_;
};

// A started child, its standard output and error read as they come.
class Process {
 public:
  Process(const std::string& executable, const std::vector<std::string>& args,
          const std::string& directory, const RunOptions& options, const Extras& extras)
      : options_(options) {
    // Everything the child needs is made before the fork: after it, in a
    // process that may have threads, the child only calls what is safe.
    std::vector<std::string> environment;
    // The name is compared with its '=' included: an extra "PATH=/x" replaces an inherited
    // "PATH=/bin" but leaves "PATHEXT=y" alone.
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const auto name = text.substr(0, text.find('=') + 1);
      bool replaced = false;
      for (const auto& extra : options.environment) replaced |= extra.starts_with(name);
      if (!replaced) environment.emplace_back(text);
    }
    environment.insert(environment.end(), options.environment.begin(), options.environment.end());
    // These pointers go into the strings of environment, which must not grow or change from here
    // to the exec.
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    int in_pipe[2] = {-1, -1};
    // When the caller gives a descriptor for the output, there is no pipe for it and result_.out
    // stays empty. Close-on-exec matters for the input pipe as well: a child that kept that pipe's
    // write end would never see the end of its own input.
    if ((options.output < 0 && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    if (options.input && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Without any input the child reads /dev/null, so it meets end of file at once instead of
    // reading the test's own standard input.
    const int file_fd =
        options.input
            ? -1
            : ::open(options.input_file.empty() ? "/dev/null" : options.input_file.c_str(),
                     O_RDONLY | O_CLOEXEC);
    if (!options.input_file.empty() && file_fd < 0)
      throw std::runtime_error("cannot open the input");
    const bool drop = options.unprivileged && ::geteuid() == 0;
    // Opened while still root and run through fexecve. As the descriptor closes on exec, the tool
    // must be a binary: the interpreter of a #! script could not open it again.
    const int tool_fd = drop ? ::open(executable.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (drop && tool_fd < 0) throw std::runtime_error("cannot open " + executable);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(options.output >= 0 ? options.output : out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      const int stdin_fd = options.input ? in_pipe[0] : file_fd;
      if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
      // The second descriptor shares one file offset with standard input, and dup2 leaves
      // close-on-exec off, so the program receives both.
      if (options.input_also_at >= 0) ::dup2(0, options.input_also_at);
      // An ignored signal stays ignored across exec. If the tests run under nohup, for example,
      // the child would otherwise ignore SIGHUP.
      for (const int signal_number : extras.default_signals) ::signal(signal_number, SIG_DFL);
      if (options.file_size_limit != 0) {
        const rlimit limit{options.file_size_limit, options.file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      }
      // Failures from here on reach the test as an exit status, not an exception: 127 for the
      // directory or the exec, 126 for dropping privileges, 125 for the filter.
      if (::chdir(directory.c_str()) != 0) ::_exit(127);
      if (drop) {
        // The input's pipe is the user's own, as a shell of theirs makes it,
        // so that it may be opened again as /dev/stdin.
        if (options.input && ::fchown(0, 65534, 65534) != 0) ::_exit(126);
        const gid_t nogroup = 65534;
        // The user goes last: once setuid has given up root, the process may no longer change its
        // groups.
        if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
          ::_exit(126);
        }
      }
      // Set in the child because fork clears a pending alarm while exec keeps it.
      if (options.alarm_seconds != 0) ::alarm(options.alarm_seconds);
      // The last step before the exec, so that the setup calls above do not run under the filter,
      // while the exec and all that the program does are under it.
      if (extras.supervised >= 0 && !hold::put_under_filter(extras.supervised)) ::_exit(125);
      if (drop) {
        ::fexecve(tool_fd, argv.data(), envp.data());
      } else {
        ::execve(executable.c_str(), argv.data(), envp.data());
      }
      ::_exit(127);
    }
    if (file_fd >= 0) ::close(file_fd);
    if (tool_fd >= 0) ::close(tool_fd);
    // The parent has to give up its copies of the write ends, or drain() would never see end of
    // file.
    if (options.output < 0) ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (options.input) {
      ::close(in_pipe[0]);
      // A reader that stops early must not end the test: SIGPIPE is ignored.
      ::signal(SIGPIPE, SIG_IGN);
      // Writing happens on its own thread because a full pipe blocks: with input and output both
      // larger than a pipe holds, child and test would otherwise wait for each other. Closing the
      // descriptor afterwards gives the child its end of file.
      feeder_ = std::thread([this, fd = in_pipe[1]] {
        const std::string& bytes = *options_.input;
        std::size_t done = 0;
        while (done < bytes.size()) {
          const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ::close(fd);
      });
    }
    if (options.output < 0) {
      out_reader_ = std::thread([this, fd = out_pipe[0]] {
        result_.out = drain(fd);
        ::close(fd);
      });
    }
    err_reader_ = std::thread([this, fd = err_pipe[0]] {
      result_.err = drain(fd);
      ::close(fd);
    });
  }

  ~Process() {
    if (!waited_) wait();
  }

  pid_t pid() const { return pid_; }

  // To be called once, since a thread can be joined only once; waited_ keeps the destructor from
  // doing it again. The readers are joined before result_ is read, so it needs no lock. The feeder
  // comes after waitpid: with the child gone, a write still blocked on a pipe nobody reads fails
  // with EPIPE and the thread ends.
  RunResult wait() {
    waited_ = true;
    if (out_reader_.joinable()) out_reader_.join();
    err_reader_.join();
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (feeder_.joinable()) feeder_.join();
    if (WIFEXITED(wstatus)) result_.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result_.signal = WTERMSIG(wstatus);
    return result_;
  }

 private:
  // A copy, as the feeder thread reads the input bytes from it after the constructor has returned.
  // The threads also hold this object's address, so it must stay where it was built.
  RunOptions options_;
  pid_t pid_ = -1;
  std::thread feeder_;
  std::thread out_reader_;
  std::thread err_reader_;
  RunResult result_;
  bool waited_ = false;
};

}  // namespace

RunResult run(const std::string& executable, const std::vector<std::string>& args,
              const std::string& directory, const RunOptions& options) {
  // A test run that is not root has no privileges to drop and starts the executable itself. The
  // copy outlives the wait in the return statement.
  if (options.unprivileged && can_drop_privileges()) {
    const ToolCopy copy(executable);
    return Process(copy.path(), args, directory, options, {}).wait();
  }
  return Process(executable, args, directory, options, {}).wait();
}

struct HeldRun::Child {
  Child(const std::string& executable, const std::vector<std::string>& args,
        const std::string& directory, const RunOptions& options, const Extras& extras)
      : process(executable, args, directory, options, extras) {}
  // End after the process (the members go in reverse order).
  std::unique_ptr<ToolCopy> copy;
  std::unique_ptr<hold::Supervisor> supervisor;
  Process process;
};

HeldRun::HeldRun(const std::string& executable, const std::vector<std::string>& args,
                 const std::string& directory, const HoldPoint& point, const RunOptions& options,
                 const std::string& tool)
    : HeldRun(executable, args, directory, HoldPoints{{point}}, options, tool) {}

HeldRun::HeldRun(const std::string& executable, const std::vector<std::string>& args,
                 const std::string& directory, const HoldPoints& points, const RunOptions& options,
                 const std::string& tool) {
  // The report pipe runs from supervisor to test, the go pipe from test to supervisor, and the
  // channel from child to supervisor.
  int report[2];
  int go[2];
  int channel[2];
  if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    throw std::runtime_error("pipe failed");
  }
  Extras extras;
  extras.default_signals = {SIGINT, SIGTERM, SIGHUP};
  extras.supervised = channel[1];
  std::unique_ptr<ToolCopy> copy;
  if (options.unprivileged && can_drop_privileges()) {
    copy = std::make_unique<ToolCopy>(executable);
  }
  // The reference stays good when copy is moved below, because the ToolCopy itself stays in place
  // on the heap.
  const std::string& started = copy ? copy->path() : executable;
  // The supervisor waits for the child's listener before the child exists,
  // so that no child ever waits at its exec for a supervisor that failed to
  // start. Where the child cannot be started, closing its end of the channel
  // ends the supervisor.
  std::unique_ptr<hold::Supervisor> supervisor;
  try {
    supervisor = std::make_unique<hold::Supervisor>(points.in_turn, tool.empty() ? started : tool,
                                                    directory, channel[0], report[1], go[0]);
  } catch (...) {
    // All six ends still belong to this function here. Once the supervisor exists, channel[0],
    // report[1] and go[0] are its own, and the next handler closes just the other three.
    for (const int fd : {report[0], report[1], go[0], go[1], channel[0], channel[1]}) ::close(fd);
    throw;
  }
  try {
    child_ = std::make_unique<Child>(started, args, directory, options, extras);
  } catch (...) {
    ::close(channel[1]);
    ::close(report[0]);
    ::close(go[1]);
    // Unwinding destroys the supervisor, so the ends it may be waiting on have to be closed before
    // this.
    throw;
  }
  ::close(channel[1]);
  child_->supervisor = std::move(supervisor);
  child_->copy = std::move(copy);
  report_ = report[0];
  go_ = go[1];
}

HeldRun::~HeldRun() {
  if (!finished_) finish();
  if (report_ >= 0) ::close(report_);
}

// Waits for the supervisor's next byte that matters: 'H' is a hold reached, 'L' is remembered to
// choose the message. 'L' and then end of file gives false, with why_ saying that the run ended
// before its hold point.
bool HeldRun::held() {
  bool loaded = false;
  for (;;) {
    char what = 0;
    const ssize_t n = ::read(report_, &what, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (what == 'L') loaded = true;
    if (what == 'H') {
      ++holds_seen_;
      return true;
    }
  }
  why_ = loaded
             ? "the run ended before its hold point"
             : "the run ended before its exec, or could not be put under the hold's seccomp filter";
  return false;
}

// Sends how many holds held() has reported, so calling this twice for one hold repeats the same
// number. After finish() go_ is -1 and nothing is sent.
void HeldRun::let_go() const {
  // One write of 4 bytes to a pipe arrives whole.
  const std::uint32_t seen = holds_seen_;
  while (go_ >= 0 && ::write(go_, &seen, sizeof seen) < 0 && errno == EINTR) {
  }
}

std::string HeldRun::held_name() const { return child_->supervisor->held_name(); }

// Meant for before finish(): until the child is reaped its process number cannot pass to another
// process.
void HeldRun::signal(int signal_number) const { ::kill(child_->process.pid(), signal_number); }

std::vector<std::string> HeldRun::open_files() const {
  std::vector<std::string> files;
  const std::string fds = "/proc/" + std::to_string(child_->process.pid()) + "/fd";
  // If the directory cannot be opened the list is empty, and a descriptor closed between the
  // listing and the reading of its link is left out.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(entry.path(), unreadable);
    if (!unreadable) files.push_back(target.string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Linux shows a file without a name as "/dir/#123 (deleted)", and a file removed while open ends
// the same way, so both count. The directory must be given as the kernel writes it: absolute, with
// symbolic links resolved. The added slash keeps "/tmp/a" from matching "/tmp/ab/x".
bool HeldRun::has_unnamed_file_in(const std::string& directory) const {
  const auto open = open_files();
  return std::any_of(open.begin(), open.end(), [&](const std::string& file) {
    return file.starts_with(directory + "/") && file.ends_with(" (deleted)");
  });
}

// The go pipe is closed before the wait, which lasts until the child has ended; a supervisor
// reading from it then sees end of file.
RunResult HeldRun::finish() {
  finished_ = true;
  if (go_ >= 0) ::close(go_);
  go_ = -1;
  return child_->process.wait();
}

std::optional<std::string> why_proc_cannot_be_hidden() {
  if (!can_drop_privileges() || !std::filesystem::exists(kUnshare)) {
    return "needs root and unshare(1) to hide /proc";
  }
  if (std::getenv("ASAN_OPTIONS") != nullptr) return "a sanitized build cannot run without /proc";
  return std::nullopt;
}

// Builds the arguments for unshare. The tool becomes $0, so two arguments give exec "$0" "$1"
// "$2", with the quotes keeping spaces intact. The mount is made in a namespace of its own, and
// exec keeps the process number, so signals sent to the child reach the tool.
std::vector<std::string> without_proc(const std::string& tool,
                                      const std::vector<std::string>& args) {
  std::string script = "mount -t tmpfs none /proc && exec \"$0\"";
  for (std::size_t i = 1; i <= args.size(); ++i) script += " \"$" + std::to_string(i) + "\"";
  std::vector<std::string> all = {"-m", "sh", "-c", script, tool};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

namespace {

// A variable that is set but empty counts as unset.
std::string from_environment(const char* name, const char* built) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : built;
}

}  // namespace

std::string bnkbuild() { return from_environment("SNDTOOLS_BNKBUILD", SNDTOOLS_BNKBUILD_BUILT); }
std::string pcmstrip() { return from_environment("SNDTOOLS_PCMSTRIP", SNDTOOLS_PCMSTRIP_BUILT); }
std::string bnkunpack() { return from_environment("SNDTOOLS_BNKUNPACK", SNDTOOLS_BNKUNPACK_BUILT); }
std::string sbkcat() { return from_environment("SNDTOOLS_SBKCAT", SNDTOOLS_SBKCAT_BUILT); }

std::vector<int> ending_signals_and_none() {
  struct rlimit core {};
  if (::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur != 0) {
    // Children inherit the limit, so signals such as SIGQUIT that would dump core leave no core
    // files behind. The hard limit stays as it was.
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
  }
  std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGALRM,
                              SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
#ifdef SIGPOLL
  signals.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
  signals.push_back(SIGRTMIN);
  signals.push_back(SIGRTMAX);
#endif
  // Signal 0 stands for none: kill() with it delivers nothing.
  signals.push_back(0);
  return signals;
}

bool windows_tools() {
  const char* crlf = std::getenv("SNDTOOLS_CRLF");
  return crlf != nullptr && std::string_view(crlf) == "1";
}

std::string shown_path(std::string path) {
  if (windows_tools()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Takes text with bare line feeds: "a\nb\n" becomes "a\r\nb\r\n", whereas text already holding
// "\r\n" would get a second '\r'.
std::string expect(std::string_view text) {
  if (!windows_tools()) return std::string(text);
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

}  // namespace e2e
