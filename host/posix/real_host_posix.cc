// The real host on POSIX systems: the primitives that the rules for outputs
// (host/rules/outputs.h) stand on, each relative to a directory's descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/real_host.h"
#include "host/rules/outputs.h"
#include "host/rules/platform.h"
#include "host/rules/private_names.h"
#include "host/signal_removals.h"

namespace host {

namespace {

Error system_error(int number) { return {number, std::generic_category()}; }
Error last_system_error() { return system_error(errno); }

// This process's effective user and group: they never change during a run.
uid_t effective_user() {
  static const uid_t user = ::geteuid();
  return user;
}
gid_t effective_group() {
  static const gid_t group = ::getegid();
  return group;
}

// ---- What to remove should a signal end the program ------------------------

using Removals = SignalRemovals<char>;
Removals g_removals;

// ---- Messages printed and not yet written out -------------------------------
//
// A DOS tool's messages (Printing::messages) are gathered here and written
// out in blocks, at the end, and by the signal handler before a signal ends
// the run: a log of standard output then holds every message printed before
// the signal, at no cost of a write per message. The console copies a
// message in, then publishes it by raising g_console_pending; it writes the
// block out in pieces, each with the signals held from its write until
// g_console_written counts it, so that the handler, which writes what lies
// between the two, never writes a byte twice. It waits for standard output
// to take a piece with the signals free, so that a reader that does not read
// never keeps a signal from ending the run.

constexpr std::size_t kConsoleBlock = 16384;
char g_console_block[kConsoleBlock];
volatile sig_atomic_t g_console_pending = 0;  // bytes in the block
volatile sig_atomic_t g_console_written = 0;  // of those, written out
static_assert(kConsoleBlock <= 32767, "the counts fit any sig_atomic_t");

// Writes `size` bytes to `fd`; false on a failure (errno says why). Safe in
// a signal handler.
bool write_to(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The next piece of the block to write: at most PIPE_BUF bytes, which a pipe
// that polls writable takes whole, at once.
std::size_t next_piece() {
  const auto pending = static_cast<std::size_t>(g_console_pending);
  const auto written = static_cast<std::size_t>(g_console_written);
  return pending > written ? std::min<std::size_t>(pending - written, PIPE_BUF) : 0;
}

// Writes out what is pending, never waiting. Safe in a signal handler.
void write_pending_messages() {
  for (std::size_t piece = next_piece(); piece > 0; piece = next_piece()) {
    struct pollfd out = {1, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0) return;
    const ssize_t n = ::write(1, g_console_block + g_console_written, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    g_console_written = static_cast<sig_atomic_t>(g_console_written + n);
  }
}

// Where the run ended without its last flush.
void at_exit() { write_pending_messages(); }

// Every signal that ends a process by default, but for SIGKILL, which nothing
// catches, and the program's own faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP, SIGSYS), after which nothing of it is to be trusted: each
// cleans up first, then ends the run as it would have (a core file
// included). SIGXFSZ is ignored instead: a write past a size limit fails as
// any other. The real-time signals, which the system numbers at run time,
// come after these.
constexpr int kSignals[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls `act` with each of those signals.
template <typename Act>
void each_ending_signal(Act act) {
  for (int s : kSignals) act(s);
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) act(s);
#endif
}

// Adds each of those signals to `set`.
void add_ending_signals(sigset_t& set) {
  each_ending_signal([&](int s) { sigaddset(&set, s); });
}
// Set when a reader of standard output that goes away ends the run: SIGPIPE
// is then one of the signals that clean up.
bool g_pipe_ends_run = false;

// Renames `from` to `to` in `directory`, failing if anything stands at `to`.
// Safe in a signal handler.
bool rename_without_replacing(int directory, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // Where the file system cannot: a second name, which fails if anything
  // stands there, then the first one goes.
  if (::linkat(directory, from, directory, to, 0) != 0) return false;
  ::unlinkat(directory, from, 0);
  return true;
}

// Removes each armed file that is still the one armed, as the rules remove
// a run's own file: moved aside to its fresh private name, looked at there,
// and put back should it not be the one armed. Safe in a signal handler.
void remove_armed_files() {
  g_removals.remove_armed([](const Removals::Entry& entry) {
    if (!rename_without_replacing(entry.directory, entry.name, entry.aside)) return;
    struct stat info;
    if (::fstatat(entry.directory, entry.aside, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        static_cast<std::uint64_t>(info.st_dev) == entry.device &&
        static_cast<std::uint64_t>(info.st_ino) == entry.inode) {
      ::unlinkat(entry.directory, entry.aside, 0);
    } else {
      rename_without_replacing(entry.directory, entry.aside, entry.name);
    }
  });
}

void on_signal(int signal_number) {
  write_pending_messages();
  remove_armed_files();
  struct sigaction plain;
  std::memset(&plain, 0, sizeof plain);
  plain.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &plain, nullptr);
  ::raise(signal_number);  // delivered once this handler returns
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(at_exit);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  add_ending_signals(action.sa_mask);
  if (g_pipe_ends_run) sigaddset(&action.sa_mask, SIGPIPE);
  each_ending_signal([&](int s) {
    struct sigaction old;
    // A signal ignored by whoever started us stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    ::sigaction(s, &action, nullptr);
  });
  if (g_pipe_ends_run) ::sigaction(SIGPIPE, &action, nullptr);
}

// ---- Files -------------------------------------------------------------------

int open_retrying(int directory, const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(directory, path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

NameKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return NameKind::regular;
  if (S_ISDIR(mode)) return NameKind::directory;
  if (S_ISLNK(mode)) return NameKind::link;
  return NameKind::other;
}

NameStatus name_status(const struct stat& info) {
  NameStatus status;
  status.kind = kind_of_mode(info.st_mode);
  status.id =
      FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  status.owner = info.st_uid;
  status.own = info.st_uid == effective_user();
  status.mode = info.st_mode & 07777;
  status.group = info.st_gid;
  status.links = static_cast<std::uint64_t>(info.st_nlink);
  return status;
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class PosixFile final : public PlatformFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(); }

  // One read: a pipe or a FIFO hands over what has come so far, so that a
  // command file written while it is read is acted on line by line, not
  // once a whole buffer has come. Every caller reads on for what it needs.
  std::optional<std::size_t> read(void* data, std::size_t size) override {
    if (fd_ < 0 || failed_) return std::nullopt;
    for (;;) {
      const ssize_t n = ::read(fd_, data, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      error_ = last_system_error();
      failed_ = true;
      return std::nullopt;
    }
  }

  bool write(const void* data, std::size_t size) override {
    if (fd_ < 0) return failed(EBADF);
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errno);
      if (n == 0) return failed(ENOSPC);
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::optional<std::uint64_t> size() override {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size < 0) {
      failed(fd_ < 0 ? EBADF : errno);
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
  }

  bool rewind() override {
    failed_ = false;
    return (fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0) || failed(fd_ < 0 ? EBADF : errno);
  }

  bool close() override {
    close_pipe();
    if (fd_ >= 0) {
      closed_ok_ = ::close(fd_) == 0;
      if (!closed_ok_) error_ = last_system_error();
      fd_ = -1;
    }
    return closed_ok_;
  }

  std::optional<FileId> id() override {
    if (id_) return id_;
    const auto known = status();
    if (!known) return std::nullopt;
    return known->id;
  }

  // The identity of what was opened, from a status taken of it: an open
  // file's identity never changes.
  void known_as(const struct stat& info) { id_ = name_status(info).id; }

  bool seek(std::uint64_t position) override {
    failed_ = false;
    if (fd_ < 0 || position > static_cast<std::uint64_t>(INT64_MAX)) return failed(EINVAL);
    const auto at = static_cast<off_t>(position);
    return ::lseek(fd_, at, SEEK_SET) == at || failed(errno);
  }

  Error error() const override { return error_; }

  Error truncate() override {
    if (::ftruncate(fd_, 0) == 0) return {};
    error_ = last_system_error();
    return error_;
  }

  std::optional<NameStatus> status() override {
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
      error_ = last_system_error();
      return std::nullopt;
    }
    known_as(info);
    return name_status(info);
  }

  // The old file's owner and group where it has no other name and this
  // user may give them, then its permission bits less set-user-ID,
  // set-group-ID and sticky; a new file's are 0666 less the umask. Neither
  // is worth failing for where the file system has no such notion.
  void copy_attributes(const NameStatus* old) override {
    if (old != nullptr && old->links == 1 &&
        (old->owner != effective_user() || old->group != effective_group()) &&
        ::fchown(fd_, static_cast<uid_t>(old->owner), static_cast<gid_t>(old->group)) != 0) {
      [[maybe_unused]] const int ignored =
          ::fchown(fd_, static_cast<uid_t>(-1), static_cast<gid_t>(old->group));
    }
    const mode_t mode =
        old != nullptr ? static_cast<mode_t>(old->mode & 0777) : (0666 & ~current_umask());
    [[maybe_unused]] const int ignored = ::fchmod(fd_, mode);
  }

  int descriptor() const { return fd_; }

  // What fits the buffer goes through it: one read and one write cost less
  // than the two moves through a pipe. Beyond that the kernel moves the
  // bytes from file to file through a pipe while it can: a large pipe keeps
  // it fast also where the two files' positions are not aligned alike, as
  // the library's samples never are with the temporary file's. When the
  // source yields nothing, be it at its end, on an error or for a file that
  // cannot be spliced, the plain read and write take over for good, so an
  // end or a read failure is found exactly as without the pipe.
  Copied copy_from(File& source, std::uint64_t size, unsigned char* buffer,
                   std::size_t buffer_size) override {
    auto* from = dynamic_cast<PosixFile*>(&source);
    if (size > buffer_size && from != nullptr && from->splice_ok_ && !from->failed_ &&
        from->fd_ >= 0 && fd_ >= 0 && open_pipe()) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, pipe_bytes_));
      ssize_t n;
      do {
        n = ::splice(from->fd_, nullptr, pipe_[1], nullptr, want, 0);
      } while (n < 0 && errno == EINTR);
      if (n > 0) {
        if (drain_pipe(static_cast<std::size_t>(n))) {
          return {CopyResult::ok, static_cast<std::size_t>(n)};
        }
        close_pipe();  // what is left in it must never reach the file
        return {CopyResult::write_error, 0};
      }
      from->splice_ok_ = false;
    }
    return File::copy_from(source, size, buffer, buffer_size);
  }

 private:
  static constexpr int kPipeBytes = 1 << 20;

  bool failed(int number) {
    error_ = system_error(number);
    return false;
  }

  bool open_pipe() {
    if (pipe_[0] >= 0) return true;
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return false;
    }
    // The default size will do where a larger one is refused.
    const int got = ::fcntl(pipe_[1], F_SETPIPE_SZ, kPipeBytes);
    pipe_bytes_ = got > 0 ? static_cast<std::size_t>(got) : 65536;
    return true;
  }

  void close_pipe() {
    if (pipe_[0] < 0) return;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    pipe_[0] = pipe_[1] = -1;
  }

  // Writes the `size` bytes in the pipe to the file; false on a failed write.
  bool drain_pipe(std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::splice(pipe_[0], nullptr, fd_, nullptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(errno);
      if (n == 0) return failed(ENOSPC);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  std::optional<FileId> id_;
  Error error_;
  bool failed_ = false;
  bool closed_ok_ = false;
  bool splice_ok_ = true;
  int pipe_[2] = {-1, -1};
  std::size_t pipe_bytes_ = 0;
};

// ---- Directories -------------------------------------------------------------

#ifdef O_PATH
// A directory opened only to be walked from: no permission to read it needed.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY;
#endif

class PosixDirectory final : public DirectoryHandle {
 public:
  explicit PosixDirectory(int fd) : fd_(fd) {}
  ~PosixDirectory() override { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

int fd_of(DirectoryHandle& directory) { return static_cast<PosixDirectory&>(directory).fd(); }

// Whether the open directory `directory` is this process's own /proc/PID/fd,
// told by what it is (never by a path through /proc/self, a link).
bool is_own_descriptors(int directory) {
#ifdef __linux__
  struct statfs mounted;
  if (::fstatfs(directory, &mounted) != 0 || mounted.f_type != PROC_SUPER_MAGIC) return false;
  char own[64];
  std::snprintf(own, sizeof own, "/proc/%ld/fd", static_cast<long>(::getpid()));
  struct stat here;
  struct stat mine;
  return ::fstat(directory, &here) == 0 && ::stat(own, &mine) == 0 && here.st_dev == mine.st_dev &&
         here.st_ino == mine.st_ino;
#else
  (void)directory;
  return false;
#endif
}
int fd_of(PlatformFile& file) { return static_cast<PosixFile&>(file).descriptor(); }

// The file open as `fd`, `id` set to what it is; none, and `fd` closed,
// where that cannot be had.
Opened<PlatformFile> known_file(int fd, FileId& id) {
  auto file = std::make_unique<PosixFile>(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0) return last_system_error();
  file->known_as(info);
  id = name_status(info).id;
  return std::unique_ptr<PlatformFile>(std::move(file));
}

class PosixPlatform final : public Platform {
 public:
  const char* separators() override { return "/"; }
  bool is_absolute(const std::string& path) override { return !path.empty() && path[0] == '/'; }

  Opened<DirectoryHandle> open_start(const std::string& path, std::string& rest) override {
    const bool absolute = is_absolute(path);
    rest = absolute ? path.substr(1) : path;
    return directory(open_retrying(AT_FDCWD, absolute ? "/" : ".", kDirectoryFlags));
  }

  Opened<DirectoryHandle> open_directory(DirectoryHandle& in, const std::string& name) override {
    return directory(open_retrying(fd_of(in), name.c_str(), kDirectoryFlags | O_NOFOLLOW));
  }

  bool holds_own_descriptors(DirectoryHandle& directory) override {
    return is_own_descriptors(fd_of(directory));
  }

  std::optional<DirectoryStatus> directory_status(DirectoryHandle& directory, Error& why) override {
    struct stat info;
    if (::fstat(fd_of(directory), &info) != 0) {
      why = last_system_error();
      return std::nullopt;
    }
    DirectoryStatus status;
    status.sticky = (info.st_mode & S_ISVTX) != 0;
    status.shared_sticky = status.sticky && (info.st_mode & S_IWOTH) != 0;
    status.owner = info.st_uid;
    status.own = info.st_uid == effective_user();
    status.superuser = effective_user() == 0;
    status.id = name_status(info).id;
    status.bytes = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return status;
  }

  std::optional<NameStatus> status(DirectoryHandle& in, const std::string& name,
                                   Error& why) override {
    struct stat info;
    if (::fstatat(fd_of(in), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      return name_status(info);
    }
    if (errno == ENOENT) return NameStatus{};
    why = last_system_error();
    return std::nullopt;
  }

  Error list(DirectoryHandle& in, const std::function<void(std::string_view)>& each) override {
    // The handle may be one only to walk from: the directory is opened
    // again, to be read.
    const int fd = open_retrying(fd_of(in), ".", O_RDONLY | O_DIRECTORY);
    if (fd < 0) return last_system_error();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const Error why = last_system_error();
      ::close(fd);
      return why;
    }
    Error why;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) why = last_system_error();
        break;
      }
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") each(name);
    }
    ::closedir(dir);
    return why;
  }

  std::optional<std::string> read_link(DirectoryHandle& in, const std::string& name,
                                       Error& why) override {
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlinkat(fd_of(in), name.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
      why = n < 0 ? last_system_error() : system_error(ENAMETOOLONG);
      return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(n));
    return target;
  }

  Error make_directory(DirectoryHandle& in, const std::string& name) override {
    return ::mkdirat(fd_of(in), name.c_str(), 0777) == 0 ? Error() : last_system_error();
  }

  Opened<PlatformFile> create_exclusive(DirectoryHandle& in, const std::string& name,
                                        FileId& id) override {
    const int fd =
        open_retrying(fd_of(in), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) return last_system_error();
    auto file = known_file(fd, id);
    // Made here, exclusively, a moment ago: the name is still this run's.
    if (!file) ::unlinkat(fd_of(in), name.c_str(), 0);
    return file;
  }

  Opened<PlatformFile> create_unnamed(DirectoryHandle& in, FileId& id) override {
#if defined(O_TMPFILE) && defined(__linux__)
    // Named at the commit by its descriptor, which takes a privilege this
    // process may lack, or else through /proc, which must then be there.
    // Whether it is is told by its mount: looking up /proc/self would make
    // the kernel set up this process's entries there, which a privileged
    // run never needs.
    static const bool can_link = [] {
      struct statfs info;
      return ::statfs("/proc", &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
    }();
    if (can_link) {
      const int fd = open_retrying(fd_of(in), ".", O_TMPFILE | O_RDWR, 0600);
      if (fd < 0) return last_system_error();
      return known_file(fd, id);
    }
#endif
    return make_error(HostError::not_supported);
  }

  Error link_unnamed(PlatformFile& file, DirectoryHandle& in, const std::string& name) override {
    const int fd = fd_of(file);
    if (::linkat(fd, "", fd_of(in), name.c_str(), AT_EMPTY_PATH) == 0) return {};
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, fd_of(in), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    return last_system_error();
  }

  Opened<PlatformFile> open_for_reading(DirectoryHandle& in, const std::string& name,
                                        bool wait) override {
    const int fd =
        open_retrying(fd_of(in), name.c_str(), O_RDONLY | O_NOFOLLOW | (wait ? 0 : O_NONBLOCK));
    if (fd < 0) return last_system_error();
    // A regular file reads alike with or without O_NONBLOCK. What it is, the
    // rules ask of it at once.
    return std::unique_ptr<PlatformFile>(std::make_unique<PosixFile>(fd));
  }

  Opened<PlatformFile> open_own_descriptor(DirectoryHandle& in, const std::string& name) override {
#ifdef __linux__
    // The directory is this process's own /proc/PID/fd, and `name` a number.
    const int directory = fd_of(in);
    if (!is_own_descriptors(directory) || name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos) {
      return make_error(HostError::not_supported);
    }
    const int number = std::atoi(name.c_str());
    // It names no path where its link's target is no path from the root
    // (pipe:[N], socket:[N]) or the file has no name left: then it is read
    // as descriptor N itself.
    char target[16];
    const ssize_t n = ::readlinkat(directory, name.c_str(), target, sizeof target);
    struct stat opened;
    if (n <= 0 || ::fstat(number, &opened) != 0) return make_error(HostError::not_supported);
    const bool named = target[0] == '/' && !(S_ISREG(opened.st_mode) && opened.st_nlink == 0);
    if (!named) {
      const int fd = ::fcntl(number, F_DUPFD_CLOEXEC, 3);
      if (fd < 0) return last_system_error();
      return std::unique_ptr<PlatformFile>(std::make_unique<PosixFile>(fd));
    }
    // A regular file that has a name (standard input redirected from it) is
    // opened afresh through this process's own link, which reaches the very
    // file the descriptor holds (the user could read it through a directory
    // they may not enter), checked to be it; its reading never moves the
    // descriptor's offset. Any other is followed by the walk, as a link to
    // that path.
    if (!S_ISREG(opened.st_mode)) return make_error(HostError::not_supported);
    const int fd = ::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return make_error(HostError::not_supported);
    struct stat reopened;
    if (::fstat(fd, &reopened) != 0 || reopened.st_dev != opened.st_dev ||
        reopened.st_ino != opened.st_ino) {
      ::close(fd);
      return make_error(HostError::not_supported);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<PlatformFile>(std::make_unique<PosixFile>(fd));
#else
    (void)in;
    (void)name;
    return make_error(HostError::not_supported);
#endif
  }

  Opened<PlatformFile> open_for_writing(DirectoryHandle& in, const std::string& name) override {
    // Not waiting first: what stands there is checked before anything is
    // written. The user's own FIFO then waits for its reader.
    int fd = open_retrying(fd_of(in), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO)
      fd = open_retrying(fd_of(in), name.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return last_system_error();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixFile>(fd);
  }

  bool may_write(DirectoryHandle& in, const std::string& name) override {
    return ::faccessat(fd_of(in), name.c_str(), W_OK, AT_EACCESS) == 0;
  }

  Error rename(DirectoryHandle& from_in, const std::string& from, DirectoryHandle& to_in,
               const std::string& to, bool replace) override {
    if (replace) {
      return ::renameat(fd_of(from_in), from.c_str(), fd_of(to_in), to.c_str()) == 0
                 ? Error()
                 : last_system_error();
    }
#ifdef RENAME_NOREPLACE
    if (::renameat2(fd_of(from_in), from.c_str(), fd_of(to_in), to.c_str(), RENAME_NOREPLACE) ==
        0) {
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS) return last_system_error();
#endif
    // Where the file system cannot rename without replacing: a second name,
    // which fails if anything stands there, then the first one goes.
    if (::linkat(fd_of(from_in), from.c_str(), fd_of(to_in), to.c_str(), 0) != 0) {
      return last_system_error();
    }
    ::unlinkat(fd_of(from_in), from.c_str(), 0);
    return {};
  }

  Error remove_directory(DirectoryHandle& in, const std::string& name) override {
    return ::unlinkat(fd_of(in), name.c_str(), AT_REMOVEDIR) == 0 ? Error() : last_system_error();
  }

  Error remove(DirectoryHandle& in, const std::string& name) override {
    return ::unlinkat(fd_of(in), name.c_str(), 0) == 0 ? Error() : last_system_error();
  }

  void block_signals(bool block) override {
    if (block && depth_++ == 0) {
      sigset_t blocked;
      sigemptyset(&blocked);
      add_ending_signals(blocked);
      ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    } else if (!block && depth_ > 0 && --depth_ == 0) {
      ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
  }

  int arm(DirectoryHandle& in, const std::string& name, FileId id) override {
    install_handlers();
    return g_removals.arm(fd_of(in), name, private_name(name), id.device, id.inode);
  }
  void disarm(int token) override { g_removals.disarm(token); }

 private:
  static Opened<DirectoryHandle> directory(int fd) {
    if (fd < 0) return last_system_error();
    return std::unique_ptr<DirectoryHandle>(std::make_unique<PosixDirectory>(fd));
  }

  int depth_ = 0;
  sigset_t previous_;
};

// ---- Console and memory ------------------------------------------------------

// Set when standard output was closed and nothing could stand in for it.
bool g_console_shut = false;
// Set when standard output was closed when the run began: what is printed
// goes nowhere (to /dev/null, which stands in for it), so it is not written.
bool g_console_closed = false;

// Set when messages go through g_console_block (Printing::messages), else
// through stdio's buffer.
bool g_gathered = false;
// Set when standard output is a terminal: each message is written at once.
bool g_on_terminal = false;

class StdoutConsole final : public Console {
 public:
  void print(std::string_view text) override {
    if (text.empty()) return;
    if (g_console_shut || g_console_closed) {
      failed_write(EBADF);
      return;
    }
    if (!g_gathered) {
      if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) failed_write(errno);
      return;
    }
    // A message longer than the block goes out in blocks.
    while (!text.empty()) {
      const auto pending = static_cast<std::size_t>(g_console_pending);
      if (pending == kConsoleBlock) {
        write_block();
        continue;
      }
      const std::size_t piece = std::min(text.size(), kConsoleBlock - pending);
      std::memcpy(g_console_block + pending, text.data(), piece);
      // The bytes are in place before the handler may count them.
      std::atomic_signal_fence(std::memory_order_release);
      g_console_pending = static_cast<sig_atomic_t>(pending + piece);
      text.remove_prefix(piece);
    }
    if (g_on_terminal) write_block();
  }
  void set_binary() override {}
  bool flush() override {
    if (g_gathered) write_block();
    if (!g_console_shut && std::fflush(stdout) != 0) failed_write(errno);
    return error_ == 0;
  }
  std::string write_error() override { return std::strerror(error_); }

 private:
  void failed_write(int reason) {
    if (error_ == 0) error_ = reason != 0 ? reason : EIO;
  }

  // Writes out the block and empties it; what cannot be written is lost.
  void write_block() {
    sigset_t held;
    sigemptyset(&held);
    add_ending_signals(held);
    for (std::size_t piece = next_piece(); piece > 0; piece = next_piece()) {
      struct pollfd out = {1, POLLOUT, 0};
      if (::poll(&out, 1, -1) < 0) {
        if (errno == EINTR) continue;
        failed_write(errno);
        break;
      }
      sigset_t previous;
      const bool holding = ::pthread_sigmask(SIG_BLOCK, &held, &previous) == 0;
      const ssize_t n = ::write(1, g_console_block + g_console_written, piece);
      const int reason = errno;
      if (n > 0) g_console_written = static_cast<sig_atomic_t>(g_console_written + n);
      if (holding) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      if (n < 0 && reason == EINTR) continue;
      if (n <= 0) {
        failed_write(n < 0 ? reason : EIO);
        break;
      }
    }
    // Emptied in this order, the handler finds nothing to write meanwhile.
    g_console_pending = 0;
    g_console_written = 0;
  }

  int error_ = 0;  // of the first failed write
};

bool g_errors_shut = false;

class StderrConsole final : public Console {
 public:
  void print(std::string_view text) override {
    if (g_errors_shut) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  // Standard error is never checked: where it fails there is nowhere to say so.
  void set_binary() override {}
  bool flush() override { return true; }
  std::string write_error() override { return {}; }
};

// ---- The process ----------------------------------------------------------

class PosixProcess final : public Process {
 public:
  std::vector<std::string> start(int argc, char** argv, ReaderGone reader_gone,
                                 Printing printing) override {
    // Descriptors 0 to 2 must be open, else the first files opened would take
    // their place and the console's text would be written into them. Opening
    // takes the lowest free descriptor, so this fills each gap in turn; where
    // not even /dev/null can be had, the gap is filled by the tool's own files
    // and the console would write to a descriptor it does not own: it is shut.
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
      if (fd == 1) g_console_closed = true;
      if (open_retrying(AT_FDCWD, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
        if (fd == 1) g_console_shut = true;
        if (fd == 2) g_errors_shut = true;
      }
    }
    // A file grown past the process's size limit is a failed write, reported
    // and cleaned up like a full disk, not a signal that kills the tool. A
    // reader of the console that has gone away costs the messages, not the
    // run, unless the tool says it ends the run: then SIGPIPE ends it, once
    // the handlers have cleaned up.
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction pipe_action;
    const bool pipe_ignored =
        ::sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_IGN;
    if (reader_gone == ReaderGone::ends_run && !pipe_ignored) {
      g_pipe_ends_run = true;
      ::signal(SIGPIPE, SIG_DFL);
    } else {
      ::signal(SIGPIPE, SIG_IGN);
    }
    // On a terminal each message shows at once, as it did on DOS, where the
    // "Adding" line of a long copy is on screen while the copy runs.
    g_on_terminal = !g_console_shut && ::isatty(1);
    if (g_on_terminal) std::setvbuf(stdout, nullptr, _IONBF, 0);
    // Messages gathered for the signal handler to write out need it from the
    // start, before any output or temporary file arms it.
    g_gathered = printing == Printing::messages;
    if (g_gathered) install_handlers();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  Platform& platform() override { return platform_; }
  Console& console() override { return console_; }
  Console& errors() override { return errors_; }
  void finish() override {
    console_.flush();
    if (!g_errors_shut) std::fflush(stderr);
  }
  // What was printed first, then the message, allocating nothing.
  void out_of_memory(const OutOfMemory& what, bool remove_armed) override {
    if (remove_armed) remove_armed_files();
    const auto pending = static_cast<std::size_t>(g_console_pending);
    const auto written = static_cast<std::size_t>(g_console_written);
    if (pending > written) write_to(1, g_console_block + written, pending - written);
    g_console_pending = 0;
    g_console_written = 0;
    if (!g_gathered && !g_console_shut) std::fflush(stdout);
    const int fd = what.on_errors ? 2 : 1;
    if (!(fd == 1 ? g_console_shut : g_errors_shut))
      write_to(fd, what.text, std::strlen(what.text));
  }

 private:
  PosixPlatform platform_;
  StdoutConsole console_;
  StderrConsole errors_;
};

}  // namespace

Process& this_process() {
  static PosixProcess process;
  return process;
}

}  // namespace host
