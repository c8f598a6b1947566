#include "tests/support/hold.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace e2e::hold {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kArch = 0;  // any
#endif

// The calls that never wait for the supervisor: the one that sends it the
// listener; those that a signal must not cut short (the return from a
// handler, the restart of an interrupted call); and the process's end, so
// that a child that could not send the listener still ends.
constexpr unsigned kFree[] = {SYS_sendmsg, SYS_rt_sigreturn, SYS_restart_syscall, SYS_exit,
                              SYS_exit_group};
constexpr unsigned kFreeCount = sizeof kFree / sizeof kFree[0];

void say(int fd, char what) {
  while (::write(fd, &what, 1) < 0 && errno == EINTR) {
  }
}

// A message of one byte with room for one descriptor beside it (it points
// into itself: made in place, never copied).
struct DescriptorMessage {
  DescriptorMessage() {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;

  char byte = 'S';
  iovec part{&byte, 1};
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
};

int receive_descriptor(int socket) {
  DescriptorMessage received;
  ssize_t n;
  while ((n = ::recvmsg(socket, &received.message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  const cmsghdr* header = n == 1 ? CMSG_FIRSTHDR(&received.message) : nullptr;
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) {
    return -1;
  }
  int fd;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// `size` bytes of process `pid` at `address`, or fewer where they end.
std::string bytes_at(pid_t pid, std::uint64_t address, std::size_t size) {
  std::string bytes(size, '\0');
  iovec local{bytes.data(), size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const ssize_t n = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

// The NUL-terminated text of process `pid` at `address` (a path).
std::string text_at(pid_t pid, std::uint64_t address) {
  std::string text;
  while (text.size() < 4096) {
    // A piece never crosses a page, so that one unmapped page ends only it.
    const std::size_t piece = 256 - (address + text.size()) % 256;
    const std::string more = bytes_at(pid, address + text.size(), piece);
    const auto end = more.find('\0');
    text += more.substr(0, end);
    if (end != std::string::npos || more.size() < piece) break;
  }
  return text;
}

// `path`'s last component.
std::string last_component(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether `path`'s last component holds `name` (is `name`, with `whole`).
bool names(const std::string& path, const std::string& name, bool whole = false) {
  const std::string last = last_component(path);
  return whole ? last == name : last.find(name) != std::string::npos;
}

// Whether process `pid` has a signal waiting that it does not block: one
// that cuts its waiting call short once it runs.
bool signal_waiting(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  unsigned long long pending = 0;
  unsigned long long blocked = 0;
  for (std::string line; std::getline(status, line);) {
    const auto value = [&] { return std::stoull(line.substr(line.find(':') + 1), nullptr, 16); };
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) pending |= value();
    if (line.starts_with("SigBlk:")) blocked = value();
  }
  return (pending & ~blocked) != 0;
}

// Reads `size` bytes from pipe `fd` whole; false at its end (or on an error).
bool read_whole(int fd, void* into, std::size_t size) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void go_on(int listener, std::uint64_t id, std::vector<char>& room) {
  std::fill(room.begin(), room.end(), '\0');
  auto* reply = reinterpret_cast<seccomp_notif_resp*>(room.data());
  reply->id = id;
  reply->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  // A call that a signal has cut short meanwhile is gone (ENOENT): nothing to do.
  while (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, reply) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool put_under_filter(int socket) {
  sock_filter program[kFreeCount + 3];
  program[0] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  for (unsigned i = 0; i < kFreeCount; ++i) {
    program[1 + i] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFree[i],
                              static_cast<unsigned char>(kFreeCount - i), 0);
  }
  program[1 + kFreeCount] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
  program[2 + kFreeCount] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog filter{static_cast<unsigned short>(kFreeCount + 3), program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const long listener =
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter);
  if (listener < 0) return false;
  // From here on, every call but the free ones waits for the supervisor.
  DescriptorMessage sent;
  cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = static_cast<int>(listener);
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(socket, &sent.message, MSG_NOSIGNAL) == 1;
}

Supervisor::Supervisor(const std::vector<HoldPoint>& points, const std::string& tool,
                       const std::string& directory, int socket, int report, int go)
    : points_(points), socket_(socket), report_(report), go_(go) {
  if (!points_.empty()) point_ = points_.front();
  struct stat info {};
  if (::stat(tool.c_str(), &info) == 0) {
    tool_device_ = info.st_dev;
    tool_inode_ = info.st_ino;
  }
  std::error_code ignored;
  directory_ = std::filesystem::weakly_canonical(directory, ignored).string();
  thread_ = std::thread([this] { serve(); });
}

Supervisor::~Supervisor() {
  if (thread_.joinable()) thread_.join();
}

std::string Supervisor::held_name() const {
  const std::lock_guard<std::mutex> hold(held_name_lock_);
  return held_name_;
}

void Supervisor::serve() {
  const int listener = receive_descriptor(socket_);
  ::close(socket_);
  seccomp_notif_sizes sizes{};
  if (listener >= 0 && ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) == 0) {
    say(report_, 'L');
    std::vector<char> call_room(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> reply_room(
        std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    // The calls held: each until the test lets them go.
    struct Held {
      std::uint64_t id;
      seccomp_data call;
      pid_t pid;
      std::uint32_t number;  // 1 for the run's first hold, 2 for its second, ...
    };
    std::vector<Held> held;
    bool released = false;
    for (;;) {
      pollfd ends[2] = {{listener, POLLIN, 0}, {go_, POLLIN, 0}};
      if (::poll(ends, released ? 1 : 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (!released && ends[1].revents != 0) {
        // The test closes its end once the run may go on for good, and
        // sends the number of holds it has seen where the run may go on to
        // the next point: those holds go on, and a hold the run reached
        // since (in the handler of a signal the test sent, say) stays until
        // the test has seen it too. Where the test has sent a signal
        // meanwhile, a call is left to it: the signal cuts it short, as it
        // would any call the run waits in, and it is never made.
        std::uint32_t seen = 0;
        const bool got = read_whole(go_, &seen, sizeof seen);
        released = !got;
        const auto goes = [&](const Held& call) { return released || call.number <= seen; };
        for (const Held& call : held) {
          if (goes(call) && !signal_waiting(call.pid)) go_on(listener, call.id, reply_room);
        }
        held.erase(std::remove_if(held.begin(), held.end(), goes), held.end());
      }
      if ((ends[0].revents & POLLIN) != 0) {
        std::fill(call_room.begin(), call_room.end(), '\0');
        auto* call = reinterpret_cast<seccomp_notif*>(call_room.data());
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, call) != 0) {
          if (errno == EINTR || errno == ENOENT) continue;
          break;
        }
        const auto pid = static_cast<pid_t>(call->pid);
        bool holds = false;
        // A held call that a stop and a continue, or a handler that returns,
        // cut short comes again as a call of its own: it is the one held.
        for (Held& again : held) {
          if (!released && again.pid == pid &&
              std::memcmp(&call->data, &again.call, sizeof again.call) == 0) {
            again.id = call->id;
            holds = true;
            break;
          }
        }
        if (!holds && !released && watching_ < points_.size() && is_point(*call)) {
          {
            const std::lock_guard<std::mutex> hold(held_name_lock_);
            held_name_ = last_component(name_of(*call));
          }
          held.push_back({call->id, call->data, pid, static_cast<std::uint32_t>(watching_ + 1)});
          holds = true;
          if (++watching_ < points_.size()) point_ = points_[watching_];
          seen_ = 0;
          next_is_point_ = false;
          say(report_, 'H');
        }
        if (!holds) go_on(listener, call->id, reply_room);
      } else if (ends[0].revents != 0) {
        break;  // no process is left under the filter
      }
    }
  }
  if (listener >= 0) ::close(listener);
  ::close(go_);
  ::close(report_);
}

bool Supervisor::is_point(const seccomp_notif& call) {
  if (!next_is_point_ && seen_ >= point_.nth) return false;
  struct stat info {};
  const std::string exe = "/proc/" + std::to_string(call.pid) + "/exe";
  if (::stat(exe.c_str(), &info) != 0 || info.st_dev != tool_device_ ||
      info.st_ino != tool_inode_) {
    return false;
  }
  if (next_is_point_) {
    next_is_point_ = false;
    return true;
  }
  if (!matches(call) || (point_.once && !point_.once()) || ++seen_ != point_.nth) return false;
  next_is_point_ = point_.after;
  return !point_.after;
}

std::string Supervisor::name_of(const seccomp_notif& call) const {
  const pid_t pid = static_cast<pid_t>(call.pid);
  const auto* args = call.data.args;
  const long nr = call.data.nr;
  const std::string& kind = point_.call;
  // The argument that holds the name the point looks at, if the call has one.
  int at = -1;
  if (nr == SYS_openat || nr == SYS_openat2 || nr == SYS_mkdirat || nr == SYS_mknodat ||
      nr == SYS_unlinkat || nr == SYS_readlinkat) {
    at = 1;
  }
  if (nr == SYS_linkat) at = 3;
  if (nr == SYS_symlinkat) at = 2;
#ifdef SYS_renameat
  if (nr == SYS_renameat) at = kind == "remove" ? 1 : 3;
#endif
  if (nr == SYS_renameat2) at = kind == "remove" ? 1 : 3;
#ifdef SYS_open
  if (nr == SYS_open || nr == SYS_creat || nr == SYS_mkdir || nr == SYS_mknod || nr == SYS_unlink ||
      nr == SYS_rmdir) {
    at = 0;
  }
  if (nr == SYS_link || nr == SYS_symlink) at = 1;
  if (nr == SYS_rename) at = kind == "remove" ? 0 : 1;
  if (nr == SYS_readlink) at = 0;
#endif
  return at < 0 ? std::string() : text_at(pid, args[at]);
}

bool Supervisor::matches(const seccomp_notif& call) const {
  if (kArch != 0 && call.data.arch != kArch) return false;
  const pid_t pid = static_cast<pid_t>(call.pid);
  const auto* args = call.data.args;
  const long nr = call.data.nr;
  // Whether descriptor `fd` of the run is a regular file (or a FIFO) under
  // the run's directory: not the loader's libraries nor /proc. `name`, if
  // given, is its name there.
  const auto is_file = [&](std::uint64_t fd, bool fifo_too, std::string* name = nullptr) {
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    struct stat info {};
    if (::stat(link.c_str(), &info) != 0) return false;
    if (!S_ISREG(info.st_mode) && !(fifo_too && S_ISFIFO(info.st_mode))) return false;
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(link, unreadable).string();
    if (name != nullptr) *name = target;
    return !unreadable && target.starts_with(directory_ + "/");
  };
  const auto named = [&](std::uint64_t address) {
    return names(text_at(pid, address), point_.name, point_.whole_name);
  };
  const auto starts_as_asked = [&](std::uint64_t address, std::uint64_t size) {
    const std::string& start = point_.name;
    return start.empty() || (size >= start.size() && bytes_at(pid, address, start.size()) == start);
  };
  if (point_.call == "read") {
    std::string file;
    return nr == SYS_read && is_file(args[0], true, &file) && names(file, point_.name);
  }
  if (point_.call == "stdout") {
    if (nr == SYS_write || nr == SYS_writev) return args[0] == 1;
    if (nr != SYS_ppoll
#ifdef SYS_poll
        && nr != SYS_poll
#endif
    ) {
      return false;
    }
    // A poll that waits for standard output to take more.
    const std::size_t count = std::min<std::uint64_t>(args[1], 64);
    const std::string fds = bytes_at(pid, args[0], count * sizeof(pollfd));
    for (std::size_t i = 0; i + 1 <= fds.size() / sizeof(pollfd); ++i) {
      pollfd fd;
      std::memcpy(&fd, fds.data() + i * sizeof fd, sizeof fd);
      if (fd.fd == 1 && (fd.events & POLLOUT) != 0) return true;
    }
    return false;
  }
  if (point_.call == "write") {
    if (nr == SYS_write || nr == SYS_pwrite64) {
      return starts_as_asked(args[1], args[2]) && is_file(args[0], false);
    }
    if (nr == SYS_splice || nr == SYS_copy_file_range) {
      return point_.name.empty() && is_file(args[2], false);
    }
    return nr == SYS_sendfile && point_.name.empty() && is_file(args[0], false);
  }
  if (point_.call == "rename") {
#ifdef SYS_rename
    if (nr == SYS_rename) return named(args[1]);
#endif
#ifdef SYS_renameat
    if (nr == SYS_renameat) return named(args[3]);
#endif
    return nr == SYS_renameat2 && named(args[3]);
  }
  if (point_.call == "link") {
#ifdef SYS_link
    if (nr == SYS_link) return named(args[1]);
#endif
    return nr == SYS_linkat && named(args[3]);
  }
  if (point_.call == "create" || point_.call == "remove") {
    const bool create = point_.call == "create";
    bool kind = false;
    // Whether an open makes a name: O_CREAT among its flags.
    const auto creates = [](std::uint64_t flags) { return (flags & O_CREAT) != 0; };
    if (nr == SYS_openat) kind = create && creates(args[2]);
    if (nr == SYS_openat2) {
      std::uint64_t flags = 0;
      const std::string how = bytes_at(pid, args[2], sizeof flags);
      if (how.size() == sizeof flags) std::memcpy(&flags, how.data(), sizeof flags);
      kind = create && creates(flags);
    }
    if (nr == SYS_linkat || nr == SYS_symlinkat || nr == SYS_mkdirat || nr == SYS_mknodat) {
      kind = create;
    }
    if (nr == SYS_unlinkat) kind = !create;
    if (nr == SYS_renameat2) kind = true;
#ifdef SYS_renameat
    if (nr == SYS_renameat) kind = true;
#endif
#ifdef SYS_open
    if (nr == SYS_open) kind = create && creates(args[1]);
    if (nr == SYS_creat || nr == SYS_link || nr == SYS_symlink || nr == SYS_mkdir ||
        nr == SYS_mknod) {
      kind = create;
    }
    if (nr == SYS_unlink || nr == SYS_rmdir) kind = !create;
    if (nr == SYS_rename) kind = true;
#endif
    return kind && names(name_of(call), point_.name, point_.whole_name);
  }
  if (point_.call == "readlink") {
#ifdef SYS_readlink
    if (nr == SYS_readlink) return named(args[0]);
#endif
    return nr == SYS_readlinkat && named(args[1]);
  }
  if (point_.call == "open") {
#ifdef SYS_open
    if (nr == SYS_open) return named(args[0]);
#endif
    return (nr == SYS_openat || nr == SYS_openat2) && named(args[1]);
  }
  return false;
}

}  // namespace e2e::hold
