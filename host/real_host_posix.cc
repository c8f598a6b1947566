// The real host on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "host/dos_names.h"
#include "host/private_names.h"
#include "host/real_host.h"
#include "host/real_host_parts.h"
#include "host/signal_removals.h"

namespace host {

namespace {

// ---- What to remove when the program ends or a signal ends it ----------------
//
// The signal handler may only touch plain memory, so the paths are kept in
// fixed arrays, written before they are armed.

using Removals = SignalRemovals<char>;
constexpr std::size_t kPathRoom = Removals::kPathRoom;
Removals g_removals;

// The temporary file: its name and, once this run has created it, identity.
char g_temporary[kPathRoom];
volatile sig_atomic_t g_temporary_registered = 0;
volatile sig_atomic_t g_temporary_owned = 0;
dev_t g_temporary_device;
ino_t g_temporary_inode;

bool copy_path(char* to, const std::string& from) { return Removals::copy_path(to, from); }

// The reason of the last failed file call, kept for FileSystem::last_error.
int g_last_errno = 0;

// The reason of a file refused for its kind, which no errno words.
constexpr int kNotRegular = -1;
constexpr char kNotRegularReason[] = "Not a regular file";

// Notes `reason` as the reason of a refusal; nothing was opened.
std::unique_ptr<File> refused(int reason) {
  g_last_errno = reason;
  return nullptr;
}

// Notes errno as the reason of a failure; returns `result` for chaining.
template <typename T>
T failed(T result) {
  g_last_errno = errno;
  return result;
}

// Deletes the temporary file if the name is still this run's file. Safe in a
// signal handler.
void remove_own_temporary() {
  if (!g_temporary_owned) return;
  struct stat info;
  if (::lstat(g_temporary, &info) == 0 && info.st_dev == g_temporary_device &&
      info.st_ino == g_temporary_inode) {
    ::unlink(g_temporary);
  }
  g_temporary_owned = 0;
}

// Deletes a temporary file that a run which no longer exists left behind. A
// live run holds a lock on its temporary file for as long as it has it open.
void remove_stale_temporary() {
  const int fd = ::open(g_temporary, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened;
  struct stat named;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      ::lstat(g_temporary, &named) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    ::unlink(g_temporary);
  }
  ::close(fd);
}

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

void at_exit() {
  write_pending_messages();  // where the run ended without its last flush
  if (!g_temporary_registered) return;
  if (g_temporary_owned) {
    remove_own_temporary();
  } else {
    remove_stale_temporary();
  }
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Set when a reader of standard output that goes away ends the run: SIGPIPE
// is then one of the signals that clean up.
bool g_pipe_ends_run = false;

void on_signal(int signal_number) {
  write_pending_messages();
  g_removals.remove_armed([](const char* path) { ::unlink(path); });
  remove_own_temporary();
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
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  if (g_pipe_ends_run) sigaddset(&action.sa_mask, SIGPIPE);
  for (int s : kSignals) {
    struct sigaction old;
    // A signal ignored by whoever started us stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
  if (g_pipe_ends_run) ::sigaction(SIGPIPE, &action, nullptr);
}

class ProcessExitActions final : public ExitActions {
 public:
  void remove_temporary_at_exit(const std::string& path) override {
    if (!copy_path(g_temporary, path)) return;
    g_temporary_registered = 1;
    install_handlers();
  }
};

// ---- Files -------------------------------------------------------------------

class PosixFile final : public File {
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
      g_last_errno = errno;
      failed_ = true;
      return std::nullopt;
    }
  }

  bool write(const void* data, std::size_t size) override {
    if (fd_ < 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const ssize_t n = ::write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failed(false);
      if (n == 0) {
        g_last_errno = ENOSPC;
        return false;
      }
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::optional<std::uint64_t> size() override {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  }

  bool rewind() override {
    failed_ = false;
    return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
  }

  bool close() override {
    close_pipe();
    if (fd_ >= 0) {
      closed_ok_ = ::close(fd_) == 0;
      if (!closed_ok_) g_last_errno = errno;
      fd_ = -1;
    }
    return closed_ok_;
  }

  int descriptor() const { return fd_; }
  void adopt(int fd) { fd_ = fd; }

  std::optional<FileId> id() override {
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }

  bool seek(std::uint64_t position) override {
    failed_ = false;
    if (fd_ < 0 || position > static_cast<std::uint64_t>(INT64_MAX)) {
      g_last_errno = EINVAL;
      return false;
    }
    const auto at = static_cast<off_t>(position);
    return ::lseek(fd_, at, SEEK_SET) == at || failed(false);
  }

  // The kernel moves the bytes from file to file through a pipe while it
  // can: a large pipe keeps it fast also where the two files' positions are
  // not aligned alike, as the library's samples never are with the temporary
  // file's. When the source yields nothing, be it at its end, on an error or
  // for a file that cannot be spliced, the plain read and write take over for
  // good, so an end or a read failure is found exactly as without the pipe.
  Copied copy_from(File& source, std::uint64_t size, unsigned char* buffer,
                   std::size_t buffer_size) override {
    auto* from = dynamic_cast<PosixFile*>(&source);
    if (from != nullptr && from->splice_ok_ && !from->failed_ && from->fd_ >= 0 && fd_ >= 0 &&
        open_pipe()) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, pipe_bytes_));
      ssize_t n;
      do {
        n = ::splice(from->fd_, nullptr, pipe_[1], nullptr, want, 0);
      } while (n < 0 && errno == EINTR);
      if (n > 0) {
        if (drain_pipe(static_cast<std::size_t>(n))) {
          return {Copied::Status::ok, static_cast<std::size_t>(n)};
        }
        close_pipe();  // what is left in it must never reach the file
        return {Copied::Status::write_error, 0};
      }
      from->splice_ok_ = false;
    }
    return File::copy_from(source, size, buffer, buffer_size);
  }

 private:
  static constexpr int kPipeBytes = 1 << 20;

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
      if (n < 0) return failed(false);
      if (n == 0) {
        g_last_errno = ENOSPC;
        return false;
      }
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_;
  bool failed_ = false;
  bool closed_ok_ = false;
  bool splice_ok_ = true;
  int pipe_[2] = {-1, -1};
  std::size_t pipe_bytes_ = 0;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// ---- Outputs -----------------------------------------------------------------
//
// A new output is written to a private file in the directory of the file its
// name leads to, and renamed over that file once complete. Where the file
// system allows, the private file has no name at all until then (O_TMPFILE);
// else it is ".NAME.<pid>.<random>.tmp", locked while open. Either way a
// signal removes it, and a later run removes one that a killed run left: its
// lock is free and its process gone.

std::string directory_of(const std::string& path) {
  const auto cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

std::string base_of(const std::string& path) {
  const auto cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string in_directory(const std::string& directory, const std::string& name) {
  if (directory == ".") return name;
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Whether a link may be followed by this process where the kernel guards
// links (protected_symlinks): outside a sticky directory that anyone may
// write, or when the link is this user's or the directory owner's. A link
// planted by another user in /tmp must not turn a run into a writer of that
// user's choosing.
bool may_follow(const std::string& directory, const struct stat& link) {
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) return false;
  const bool guarded = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
  return !guarded || link.st_uid == ::geteuid() || link.st_uid == info.st_uid;
}

// The file that `path` finally leads to through symbolic links, existing or
// not: a link to a name not yet taken leads to that name. nullopt where a
// link on the way may not be followed.
std::optional<std::string> follow_links(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (!may_follow(directory_of(path), info)) return std::nullopt;
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : in_directory(directory_of(path), target);
  }
  return path;  // a loop: opening it fails as it would have
}

// A fresh private name for the output `base`, made by this process.
std::string private_name(const std::string& base) {
  static unsigned counter = 0;
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const auto mix = static_cast<unsigned long long>(now.tv_nsec) ^
                   (static_cast<unsigned long long>(now.tv_sec) << 20) ^
                   (++counter * 0x9e3779b9ULL);
  return host::private_name(base, static_cast<std::uint64_t>(::getpid()), mix);
}

// The names in `directory` that may be private files, read once per run and
// directory: a run making many outputs in one directory lists it once.
const std::vector<std::string>& private_looking_names(const std::string& directory) {
  static std::map<std::string, std::vector<std::string>> listed;
  const auto known = listed.find(directory);
  if (known != listed.end()) return known->second;
  std::vector<std::string>& names = listed[directory];
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (looks_private(name)) names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Removes the private files of the output `base` in `directory` that runs
// which no longer exist left behind. A live run's file is never touched: its
// process exists, and it holds the file's lock.
void remove_stale_private_files(const std::string& directory, const std::string& base) {
  std::vector<std::string> stale;
  for (const std::string& name : private_looking_names(directory)) {
    const auto owner = static_cast<pid_t>(private_owner(name, base, false));
    if (owner <= 0 || owner == ::getpid()) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    stale.push_back(name);
  }
  for (const std::string& name : stale) {
    const std::string path = in_directory(directory, name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened;
    struct stat named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Whether a private file beside `target` could be renamed over it: not in a
// sticky directory (as /tmp is) when neither the file nor the directory is
// this user's.
bool may_replace(const std::string& directory, const struct stat& target) {
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) return false;
  const uid_t user = ::geteuid();
  return (info.st_mode & S_ISVTX) == 0 || user == 0 || target.st_uid == user || info.st_uid == user;
}

class PosixOutput final : public Output {
 public:
  enum class Kind {
    unnamed,   // an O_TMPFILE file, named only at the commit
    named,     // a private file under a private name
    in_place,  // the output itself, made or emptied: deleted again on failure
    direct,    // an existing special file, written and never removed
  };
  struct Old {
    bool exists = false;
    struct stat info {};
  };

  PosixOutput(int fd, Kind kind, std::string target, std::string private_path, Old old)
      : file_(fd),
        kind_(kind),
        target_(std::move(target)),
        private_path_(std::move(private_path)),
        old_(old) {}

  ~PosixOutput() override {
    if (done_ && committed_) return;
    file_.close();
    if (kind_ == Kind::named) remove_own(private_path_);
    if (kind_ == Kind::in_place && armed_) ::unlink(target_.c_str());
    disarm();
  }

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    return file_.read(data, size);
  }
  bool write(const void* data, std::size_t size) override { return file_.write(data, size); }
  std::optional<std::uint64_t> size() override { return file_.size(); }
  bool rewind() override { return file_.rewind(); }
  bool close() override { return file_.close(); }
  std::optional<FileId> id() override { return file_.id(); }
  Copied copy_from(File& source, std::uint64_t size, unsigned char* buffer,
                   std::size_t buffer_size) override {
    return file_.copy_from(source, size, buffer, buffer_size);
  }

  bool commit() override {
    if (done_) return committed_;
    done_ = true;
    committed_ = put_in_place();
    if (!committed_) g_last_errno = errno;
    if (committed_) disarm();
    return committed_;
  }

  // Takes over the file written, and notes its identity.
  void adopt(int fd) {
    file_.adopt(fd);
    struct stat info;
    if (::fstat(fd, &info) == 0) {
      device_ = info.st_dev;
      inode_ = info.st_ino;
    }
  }
  const std::string& private_path() const { return private_path_; }

 private:
  bool put_in_place() {
    if (kind_ == Kind::direct || kind_ == Kind::in_place) return file_.close();
    const int fd = file_.descriptor();
    if (fd < 0) return false;
    // The old file's owner and group where this user may give them, then
    // its permission bits; a new file's are 0666 less the umask. Neither is
    // worth failing for where the file system has no such notion.
    if (old_.exists && (old_.info.st_uid != ::geteuid() || old_.info.st_gid != ::getegid()) &&
        ::fchown(fd, old_.info.st_uid, old_.info.st_gid) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old_.info.st_gid);
    }
    const mode_t mode = old_.exists ? (old_.info.st_mode & 07777) : (0666 & ~current_umask());
    [[maybe_unused]] const int ignored = ::fchmod(fd, mode);
    if (kind_ == Kind::unnamed && !link_unnamed(fd)) return false;
    if (!file_.close()) return false;
    return ::rename(private_path_.c_str(), target_.c_str()) == 0;
  }

  // Gives the unnamed file its private name, armed for removal first.
  bool link_unnamed(int fd) {
    private_path_ = in_directory(directory_of(target_), private_name(base_of(target_)));
    arm();
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(fd, "", AT_FDCWD, private_path_.c_str(), AT_EMPTY_PATH) == 0 ||
        ::linkat(AT_FDCWD, proc, AT_FDCWD, private_path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      kind_ = Kind::named;
      return true;
    }
    return false;
  }

 public:
  void arm() {
    install_handlers();
    armed_ = true;
    g_removals.set(armed_path(), armed_path(), true);
  }

 private:
  const std::string& armed_path() const {
    return kind_ == Kind::in_place ? target_ : private_path_;
  }
  void disarm() {
    if (armed_) g_removals.set(armed_path(), armed_path(), false);
    armed_ = false;
  }

  // Deletes the private file if the name is still this output's file.
  void remove_own(const std::string& path) const {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_) {
      ::unlink(path.c_str());
    }
  }

  PosixFile file_;
  Kind kind_;
  std::string target_;
  std::string private_path_;
  Old old_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool armed_ = false;
  bool done_ = false;
  bool committed_ = false;
};

std::unique_ptr<Output> make_output(const std::string& path, OutputMode mode) {
  // The DOS-name rules find where a tool's formed name goes; a name at which
  // nothing is followed is used exactly as written.
  const std::string resolved = mode == OutputMode::through_links ? resolve_for_create(path) : path;
  const auto followed = mode == OutputMode::through_links ? follow_links(resolved) : resolved;
  if (!followed) {
    errno = EACCES;
    return nullptr;
  }
  const std::string& target = *followed;
  PosixOutput::Old old;
  old.exists = ::lstat(target.c_str(), &old.info) == 0;
  if (old.exists && S_ISDIR(old.info.st_mode)) return nullptr;
  if (old.exists && !S_ISREG(old.info.st_mode)) {
    if (mode == OutputMode::through_links) {
      // A device or FIFO is written as it is, and never removed.
      const int fd = open_retrying(target.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) return nullptr;
      auto output = std::make_unique<PosixOutput>(-1, PosixOutput::Kind::direct, target, "", old);
      output->adopt(fd);
      return output;
    }
    old.exists = false;  // replaced by a new file, nothing of it kept
  }
  // An old file this process may not write is not replaced either.
  if (old.exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return nullptr;

  const std::string directory = directory_of(target);
  const std::string base = base_of(target);
  remove_stale_private_files(directory, base);
  if (!old.exists || may_replace(directory, old.info)) {
    const bool can_link = ::access("/proc/self/fd", X_OK) == 0;
    const int unnamed = can_link ? open_retrying(directory.c_str(), O_TMPFILE | O_RDWR, 0600) : -1;
    if (unnamed >= 0) {
      if (::flock(unnamed, LOCK_EX) != 0) {
        ::close(unnamed);
        return nullptr;
      }
      auto output = std::make_unique<PosixOutput>(-1, PosixOutput::Kind::unnamed, target, "", old);
      output->adopt(unnamed);
      return output;
    }
    for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
      auto output = std::make_unique<PosixOutput>(-1, PosixOutput::Kind::named, target,
                                                  in_directory(directory, private_name(base)), old);
      output->arm();  // before the file can exist
      const int fd = open_retrying(output->private_path().c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      // Only a directory this process may not write (or a read-only file
      // system) leaves the old file to be written in place; a full disk or
      // no descriptor left is a failure that must not cost the old file.
      if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) break;
      if (fd < 0) return nullptr;
      output->adopt(fd);
      if (::flock(fd, LOCK_EX) != 0) return nullptr;
      return output;
    }
  }
  if (!old.exists) return nullptr;
  const int fd = open_retrying(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  auto output = std::make_unique<PosixOutput>(-1, PosixOutput::Kind::in_place, target, "", old);
  output->adopt(fd);
  output->arm();
  return output;
}

// Makes the temporary file as create_temporary says, signals held. Its
// private name is one of the output pattern (".NAME.<pid>.<random>.tmp"), so
// one that a killed run left is removed here as a stale private file is.
std::unique_ptr<File> create_locked(const std::string& path) {
  const std::string directory = directory_of(path);
  const std::string base = base_of(path);
  remove_stale_private_files(directory, base);
  for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
    const std::string private_path = in_directory(directory, private_name(base));
    const int fd =
        open_retrying(private_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return nullptr;
    auto file = std::make_unique<PosixFile>(fd);
    struct stat info;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0 ||
        ::rename(private_path.c_str(), path.c_str()) != 0) {
      ::unlink(private_path.c_str());
      return nullptr;
    }
    if (copy_path(g_temporary, path)) {
      g_temporary_device = info.st_dev;
      g_temporary_inode = info.st_ino;
      g_temporary_owned = 1;
    }
    return file;
  }
  return nullptr;
}

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> open_read(const std::string& path, Special special) override {
    const auto found = find_existing(path);
    struct stat info;
    if (!found) {
      // The reason as the name written gives it.
      g_last_errno = ::stat(path.c_str(), &info) != 0 ? errno : ENOENT;
      return nullptr;
    }
    // Refused kinds are told by the name, as it was found, before it is
    // opened; should the name change meanwhile, opening without waiting keeps
    // a FIFO from blocking.
    const bool refuse = special.use == Special::refuse;
    if (refuse && found->directory) return refused(EISDIR);
    if (refuse && !found->regular) return refused(kNotRegular);
    const int fd = open_retrying(found->path.c_str(), O_RDONLY | (refuse ? O_NONBLOCK : 0));
    if (fd < 0) return failed(nullptr);
    auto file = std::make_unique<PosixFile>(fd);
    if (::fstat(fd, &info) != 0) return failed(nullptr);
    if (S_ISDIR(info.st_mode)) return refused(EISDIR);
    // A regular file reads alike with or without O_NONBLOCK.
    if (S_ISREG(info.st_mode)) return file;
    switch (special.use) {
      case Special::refuse:
        return refused(kNotRegular);
      case Special::stream:
        return file;
      case Special::hold:
        break;
    }
    return hold(*file, special.most, file->id());
  }

  std::unique_ptr<Output> create_output(const std::string& path, OutputMode mode) override {
    errno = 0;
    auto output = make_output(path, mode);
    // The refusal of a directory at the name fails no call of its own.
    if (!output) g_last_errno = errno != 0 ? errno : EISDIR;
    return output;
  }

  std::unique_ptr<File> create_temporary(const std::string& path) override {
    // The file is made under a private name, locked, and only then put under
    // `path`: the name never leads to a file its run has not locked yet, so
    // a run that ends and removes what it takes for a stale temporary file
    // never takes the lock first. Another run's file under the name is
    // replaced: that run keeps its data through its open descriptor, and
    // never opens the name again. Signals wait until the name is this run's
    // (or the attempt has failed), so none leaves the private file behind.
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    for (int s : kSignals) sigaddset(&held, s);
    if (::pthread_sigmask(SIG_BLOCK, &held, &previous) != 0) return nullptr;
    auto file = create_locked(path);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return file;
  }

  std::optional<FileId> id_of(const std::string& path) override {
    struct stat info;
    if (::stat(resolve_for_create(path).c_str(), &info) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  }

  std::optional<NameKind> kind_of(const std::string& path) override {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return NameKind::none;
      return failed(std::nullopt);
    }
    if (S_ISREG(info.st_mode)) return NameKind::regular;
    if (S_ISDIR(info.st_mode)) return NameKind::directory;
    if (S_ISLNK(info.st_mode)) return NameKind::link;
    return NameKind::other;
  }

  bool make_directory(const std::string& path) override {
    return ::mkdir(path.c_str(), 0777) == 0 || failed(false);
  }

  std::string last_error() override {
    return g_last_errno == kNotRegular ? kNotRegularReason : std::strerror(g_last_errno);
  }

  std::string located_output(const std::string& input, const std::string& output) override {
    const auto found = find_existing(input);
    return found ? beside_found(input, *found, output) : output;
  }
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
    for (int s : kSignals) sigaddset(&held, s);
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

}  // namespace

int run_tool(int (*driver)(const std::vector<std::string>& args, Host& host), int argc, char** argv,
             ReaderGone reader_gone, Printing printing) {
  PosixFileSystem files;
  StdoutConsole console;
  ProcessExitActions exit_actions;
  HeapMemory memory;
  StderrConsole errors;
  Host host{files, console, exit_actions, memory, errors};
  // Descriptors 0 to 2 must be open, else the first files opened would take
  // their place and the console's text would be written into them. Opening
  // takes the lowest free descriptor, so this fills each gap in turn; where
  // not even /dev/null can be had, the gap is filled by the tool's own files
  // and the console would write to a descriptor it does not own: it is shut.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 1) g_console_closed = true;
    if (open_retrying("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
      if (fd == 1) g_console_shut = true;
      if (fd == 2) g_errors_shut = true;
    }
  }
  // A file grown past the process's size limit is a failed write, reported
  // and cleaned up like a full disk, not a signal that kills the tool. A
  // reader of the console that has gone away costs the messages, not the run,
  // unless the tool says it ends the run: then SIGPIPE ends it, once the
  // handlers have cleaned up.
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
  const int status = driver(args, host);
  console.flush();
  if (!g_errors_shut) std::fflush(stderr);
  return status;
}

}  // namespace host
