// The real host on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "host/dos_names.h"
#include "host/real_host.h"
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

// Where this run created each file, by the name the tool formed: deleting it
// again must hit that very file, whatever else a name lookup might find.
std::map<std::string, std::string> g_created;

std::optional<std::string> host_path(const std::string& path) {
  const auto created = g_created.find(path);
  if (created != g_created.end()) return created->second;
  return resolve_existing(path);
}

bool copy_path(char* to, const std::string& from) { return Removals::copy_path(to, from); }

// The reason of the last failed file call, kept for FileSystem::last_error.
int g_last_errno = 0;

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

void at_exit() {
  if (!g_temporary_registered) return;
  if (g_temporary_owned) {
    remove_own_temporary();
  } else {
    remove_stale_temporary();
  }
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int signal_number) {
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
  for (int s : kSignals) {
    struct sigaction old;
    // A signal ignored by whoever started us stays ignored.
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

class ProcessExitActions final : public ExitActions {
 public:
  void remove_temporary_at_exit(const std::string& path) override {
    if (!copy_path(g_temporary, path)) return;
    g_temporary_registered = 1;
    install_handlers();
  }

  void remove_on_signal(const std::string& path, bool armed) override {
    install_handlers();
    g_removals.set(path, host_path(path).value_or(path), armed);
  }
};

// ---- Files -------------------------------------------------------------------

class PosixFile final : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { close(); }

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    if (fd_ < 0 || failed_) return std::nullopt;
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd_, bytes + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Hand over what arrived; the next read reports the failure.
        g_last_errno = errno;
        failed_ = true;
        if (got > 0) return got;
        return std::nullopt;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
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
      if (n <= 0) return false;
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

// An output written in place: the file is made or emptied at once, and
// deleted again unless committed.
class InPlaceOutput final : public Output {
 public:
  InPlaceOutput(FileSystem& files, std::unique_ptr<File> file, std::string path)
      : files_(files), file_(std::move(file)), path_(std::move(path)) {}
  ~InPlaceOutput() override {
    if (!committed_) {
      file_->close();
      files_.remove(path_);
    }
  }
  std::optional<std::size_t> read(void* data, std::size_t size) override {
    return file_->read(data, size);
  }
  bool write(const void* data, std::size_t size) override { return file_->write(data, size); }
  std::optional<std::uint64_t> size() override { return file_->size(); }
  bool rewind() override { return file_->rewind(); }
  bool close() override { return file_->close(); }
  std::optional<FileId> id() override { return file_->id(); }
  Copied copy_from(File& source, std::uint64_t size, unsigned char* buffer,
                   std::size_t buffer_size) override {
    return file_->copy_from(source, size, buffer, buffer_size);
  }
  bool commit() override {
    committed_ = file_->close();
    return committed_;
  }

 private:
  FileSystem& files_;
  std::unique_ptr<File> file_;
  std::string path_;
  bool committed_ = false;
};

class PosixFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> open_read(const std::string& path) override {
    const auto resolved = resolve_existing(path);
    if (!resolved) {
      // The reason as the name written gives it.
      struct stat info;
      g_last_errno = ::stat(path.c_str(), &info) != 0 ? errno : ENOENT;
      return nullptr;
    }
    const int fd = open_retrying(resolved->c_str(), O_RDONLY);
    if (fd < 0) return failed(nullptr);
    auto file = std::make_unique<PosixFile>(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) return failed(nullptr);
    if (S_ISDIR(info.st_mode)) {
      g_last_errno = EISDIR;
      return nullptr;
    }
    return file;
  }

  std::unique_ptr<File> create(const std::string& path) override {
    const std::string target = resolve_for_create(path);
    const int fd = open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return nullptr;
    // Where the name is a link, the file made or emptied is the one it leads
    // to, and that is the one a failed run must delete.
    char* real = ::realpath(target.c_str(), nullptr);
    g_created[path] = real != nullptr ? real : target;
    std::free(real);
    return std::make_unique<PosixFile>(fd);
  }

  std::unique_ptr<Output> create_output(const std::string& path, OutputMode) override {
    auto file = create(path);
    if (!file) return nullptr;
    return std::make_unique<InPlaceOutput>(*this, std::move(file), path);
  }

  std::unique_ptr<File> create_temporary(const std::string& path) override {
    // Another run's temporary file may be deleted by name: that run keeps
    // its data through its open descriptor, and never opens the name again.
    // Exclusive creation means no run ever empties another's file.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
      const int fd = open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) return nullptr;
      auto file = std::make_unique<PosixFile>(fd);
      struct stat info;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0) {
        ::unlink(path.c_str());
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

  bool remove(const std::string& path) override {
    const auto resolved = host_path(path);
    return resolved && ::unlink(resolved->c_str()) == 0;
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

  std::string last_error() override { return std::strerror(g_last_errno); }
};

// ---- Console and memory ------------------------------------------------------

// Set when standard output was closed and nothing could stand in for it.
bool g_console_shut = false;

class StdoutConsole final : public Console {
 public:
  void print(std::string_view text) override {
    if (g_console_shut) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
};

bool g_errors_shut = false;

class StderrConsole final : public Console {
 public:
  void print(std::string_view text) override {
    if (g_errors_shut) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
};

class HeapMemory final : public Memory {
 public:
  Buffer allocate(std::size_t size) override {
    return Buffer(new (std::nothrow) unsigned char[size]);
  }
};

}  // namespace

int run_tool(int (*driver)(const std::vector<std::string>& args, Host& host), int argc,
             char** argv) {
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
    if (open_retrying("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
      if (fd == 1) g_console_shut = true;
      if (fd == 2) g_errors_shut = true;
    }
  }
  // A file grown past the process's size limit is a failed write, reported
  // and cleaned up like a full disk, not a signal that kills the tool. And a
  // reader of the console that has gone away costs the messages, not the run.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // On a terminal each message shows at once, as it did on DOS, where the
  // "Adding" line of a long copy is on screen while the copy runs.
  if (!g_console_shut && ::isatty(1)) std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int status = driver(args, host);
  if (!g_console_shut) std::fflush(stdout);
  if (!g_errors_shut) std::fflush(stderr);
  return status;
}

}  // namespace host
