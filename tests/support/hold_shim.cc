// Preloaded into a tool by e2e::HeldRun: holds the run at one known call so
// that a test can look at what is on disk and send a signal then. It stands
// in for the system's calls named below and passes every call on unchanged;
// at the hold point it says 'H' on the report descriptor and waits until the
// go descriptor is closed (or a signal ends the run meanwhile). It says 'L'
// when it is loaded, so that a test can tell a run that never loaded it.
//
// SNDTOOLS_HOLD_CALL   read     a read of a regular file or a FIFO
//                      write    a write, splice, sendfile or copy_file_range into a regular file
//                      rename   rename, renameat or renameat2 (NAME: the new name)
//                      link     link or linkat (NAME: the new name)
//                      flock    a lock
//                      open     open or openat (NAME: the name opened)
// SNDTOOLS_HOLD_NAME   for rename, link and open: a text the name's last component holds;
//                      for write: the bytes a write (or pwrite) starts with
// SNDTOOLS_HOLD_NTH    which such call (from 1)
// SNDTOOLS_HOLD_AFTER  1: hold once the call is made, not before
// SNDTOOLS_HOLD_REPORT, SNDTOOLS_HOLD_GO: the descriptors
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Call { none, read_call, write_call, rename_call, link_call, flock_call, open_call };

struct Hold {
  Call call = none;
  const char* name = "";
  long nth = 1;
  bool after = false;
  int report = -1;
  int go = -1;
  long seen = 0;
  bool done = false;
};
Hold g_hold;

int descriptor(const char* variable) {
  const char* text = std::getenv(variable);
  return text == nullptr ? -1 : std::atoi(text);
}

void say(char what) {
  if (g_hold.report >= 0) {
    [[maybe_unused]] const long ignored = ::syscall(SYS_write, g_hold.report, &what, 1);
  }
}

__attribute__((constructor)) void load() {
  const char* call = std::getenv("SNDTOOLS_HOLD_CALL");
  if (call == nullptr) return;
  const struct {
    const char* word;
    Call call;
  } calls[] = {{"read", read_call}, {"write", write_call}, {"rename", rename_call},
               {"link", link_call}, {"flock", flock_call}, {"open", open_call}};
  for (const auto& known : calls) {
    if (std::strcmp(call, known.word) == 0) g_hold.call = known.call;
  }
  if (const char* name = std::getenv("SNDTOOLS_HOLD_NAME")) g_hold.name = name;
  if (const char* nth = std::getenv("SNDTOOLS_HOLD_NTH")) g_hold.nth = std::atol(nth);
  if (const char* after = std::getenv("SNDTOOLS_HOLD_AFTER")) g_hold.after = *after == '1';
  g_hold.report = descriptor("SNDTOOLS_HOLD_REPORT");
  g_hold.go = descriptor("SNDTOOLS_HOLD_GO");
  say('L');
}

// Says 'H' and waits for the go descriptor's end; a signal whose handler
// returns goes on waiting.
void hold() {
  const int saved = errno;
  g_hold.done = true;
  say('H');
  char byte;
  while (::syscall(SYS_read, g_hold.go, &byte, 1) < 0 && errno == EINTR) {
  }
  ::syscall(SYS_close, g_hold.go);
  ::syscall(SYS_close, g_hold.report);
  errno = saved;
}

bool is_kind(int fd, bool fifo_too) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  return S_ISREG(info.st_mode) || (fifo_too && S_ISFIFO(info.st_mode));
}

// Whether a write of `size` bytes at `data` is one to count.
bool starts_as_asked(const void* data, size_t size) {
  const size_t length = std::strlen(g_hold.name);
  return length == 0 || (size >= length && std::memcmp(data, g_hold.name, length) == 0);
}

bool names(const char* path) {
  if (path == nullptr) return false;
  const char* slash = std::strrchr(path, '/');
  return std::strstr(slash == nullptr ? path : slash + 1, g_hold.name) != nullptr;
}

// Whether this call is the one to hold at.
bool is_point(Call call, bool matches) {
  if (g_hold.done || call != g_hold.call || !matches) return false;
  return ++g_hold.seen == g_hold.nth;
}

template <typename Function>
Function next(const char* symbol) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

// Runs `real` with the hold before or after it, as asked.
template <typename Real>
auto held(bool point, Real real) {
  if (point && !g_hold.after) hold();
  const auto result = real();
  if (point && g_hold.after) hold();
  return result;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* data, size_t size) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  const bool point = g_hold.call == read_call && is_point(read_call, is_kind(fd, true));
  return held(point, [&] { return real(fd, data, size); });
}

ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  const bool point = g_hold.call == write_call &&
                     is_point(write_call, starts_as_asked(data, size) && is_kind(fd, false));
  return held(point, [&] { return real(fd, data, size); });
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const bool point = g_hold.call == write_call &&
                     is_point(write_call, starts_as_asked(data, size) && is_kind(fd, false));
  return held(point, [&] { return real(fd, data, size, at); });
}

ssize_t splice(int from, loff_t* from_at, int to, loff_t* to_at, size_t size, unsigned int flags) {
  static const auto real =
      next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("splice");
  const bool point =
      g_hold.call == write_call && is_point(write_call, *g_hold.name == '\0' && is_kind(to, false));
  return held(point, [&] { return real(from, from_at, to, to_at, size, flags); });
}

ssize_t sendfile(int to, int from, off_t* at, size_t size) {
  static const auto real = next<ssize_t (*)(int, int, off_t*, size_t)>("sendfile");
  const bool point =
      g_hold.call == write_call && is_point(write_call, *g_hold.name == '\0' && is_kind(to, false));
  return held(point, [&] { return real(to, from, at, size); });
}

ssize_t copy_file_range(int from, loff_t* from_at, int to, loff_t* to_at, size_t size,
                        unsigned int flags) {
  static const auto real =
      next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("copy_file_range");
  const bool point =
      g_hold.call == write_call && is_point(write_call, *g_hold.name == '\0' && is_kind(to, false));
  return held(point, [&] { return real(from, from_at, to, to_at, size, flags); });
}

int rename(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  return held(is_point(rename_call, names(to)), [&] { return real(from, to); });
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return held(is_point(rename_call, names(to)), [&] { return real(from_dir, from, to_dir, to); });
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static const auto real =
      next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  return held(is_point(rename_call, names(to)),
              [&] { return real(from_dir, from, to_dir, to, flags); });
}

int link(const char* from, const char* to) {
  static const auto real = next<int (*)(const char*, const char*)>("link");
  return held(is_point(link_call, names(to)), [&] { return real(from, to); });
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return held(is_point(link_call, names(to)),
              [&] { return real(from_dir, from, to_dir, to, flags); });
}

// The mode is there only for a file being made.
mode_t mode_of(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return held(is_point(open_call, names(path)), [&] { return real(path, flags, mode); });
}

int openat(int directory, const char* path, int flags, ...) {
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return held(is_point(open_call, names(path)), [&] { return real(directory, path, flags, mode); });
}

int flock(int fd, int operation) {
  static const auto real = next<int (*)(int, int)>("flock");
  return held(is_point(flock_call, true), [&] { return real(fd, operation); });
}

}  // extern "C"
