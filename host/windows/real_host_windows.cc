// The real host on Windows.
//
// Files go through the Win32 API in binary; standard output is in text mode,
// so every "\n" the tools print reaches it as CR LF, as on DOS, unless a tool
// asks for binary (a sample's bytes on standard output). Arguments
// are taken from the UTF-16 command line and handed to the tools as UTF-8
// (see windows_strings.h).
// clang-format off
#include <windows.h>
#include <shellapi.h>  // builds on windows.h
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "host/real_host.h"
#include "host/rules/outputs.h"
#include "host/rules/platform.h"
#include "host/signal_removals.h"
#include "host/windows/windows_strings.h"

namespace host {

namespace {

// ---- Reasons -----------------------------------------------------------------

// The system's own reasons, worded by the system, each taken for the
// portable condition the rules ask about.
class WindowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length > 0 && text != nullptr ? to_utf8(text) : "Unknown error";
    if (text != nullptr) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
      reason.pop_back();
    }
    return reason;
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return std::errc::no_such_file_or_directory;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_ACCESS_DENIED:
        return std::errc::permission_denied;
      case ERROR_WRITE_PROTECT:
        return std::errc::read_only_file_system;
      case ERROR_LOCK_VIOLATION:
        return std::errc::resource_unavailable_try_again;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      default:
        return {code, *this};
    }
  }
};

const std::error_category& windows_category() {
  static const WindowsCategory category;
  return category;
}

Error system_error(DWORD code) { return {static_cast<int>(code), windows_category()}; }
Error last_system_error() { return system_error(::GetLastError()); }

// ---- What to remove should a signal end the program ------------------------
//
// A signal handler may only touch plain memory, so the paths are kept in
// fixed arrays, converted and written before they are armed.

using Removals = SignalRemovals<wchar_t>;
Removals g_removals;

// The signals Windows has: SIGINT (Ctrl+C), SIGBREAK (Ctrl+Break) and
// SIGTERM (raised within the process only).
constexpr int kSignals[] = {SIGINT, SIGBREAK, SIGTERM};

// The files are still open here, by this process: deleting them by name
// takes effect once the process has ended and closed them.
void remove_armed_files() {
  g_removals.remove_armed([](const Removals::Entry& entry) { ::DeleteFileW(entry.name); });
}

void on_signal(int signal_number) {
  remove_armed_files();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int s : kSignals) {
    // A signal ignored by whoever started us stays ignored.
    if (std::signal(s, on_signal) == SIG_IGN) std::signal(s, SIG_IGN);
  }
}

// ---- Files -------------------------------------------------------------------

// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMostPerCall = 1u << 30;

FileId id_from(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// What an open handle is.
std::optional<NameStatus> handle_status(HANDLE handle) {
  NameStatus status;
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    status.kind = NameKind::other;
    return status;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  status.id = id_from(info);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    status.kind = NameKind::link;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = NameKind::directory;
  } else {
    status.kind = NameKind::regular;
  }
  return status;
}

class WindowsFile final : public PlatformFile {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override { close(); }

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    if (handle_ == INVALID_HANDLE_VALUE || failed_) return std::nullopt;
    auto* bytes = static_cast<unsigned char*>(data);
    std::size_t got = 0;
    while (got < size) {
      DWORD n = 0;
      const std::size_t ask = size - got < kMostPerCall ? size - got : kMostPerCall;
      if (!::ReadFile(handle_, bytes + got, static_cast<DWORD>(ask), &n, nullptr)) {
        // Hand over what arrived; the next read reports the failure.
        error_ = last_system_error();
        failed_ = true;
        if (got > 0) return got;
        return std::nullopt;
      }
      if (n == 0) break;
      got += n;
    }
    return got;
  }

  bool write(const void* data, std::size_t size) override {
    if (handle_ == INVALID_HANDLE_VALUE) return failed(ERROR_INVALID_HANDLE);
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      DWORD n = 0;
      const std::size_t ask = size < kMostPerCall ? size : kMostPerCall;
      if (!::WriteFile(handle_, bytes, static_cast<DWORD>(ask), &n, nullptr)) {
        return failed(::GetLastError());
      }
      if (n == 0) return failed(ERROR_DISK_FULL);
      bytes += n;
      size -= n;
    }
    return true;
  }

  std::optional<std::uint64_t> size() override {
    LARGE_INTEGER size;
    if (handle_ == INVALID_HANDLE_VALUE || !::GetFileSizeEx(handle_, &size) || size.QuadPart < 0) {
      failed(::GetLastError());
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  bool rewind() override {
    failed_ = false;
    LARGE_INTEGER start;
    start.QuadPart = 0;
    return (handle_ != INVALID_HANDLE_VALUE &&
            ::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) != 0) ||
           failed(::GetLastError());
  }

  bool close() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      closed_ok_ = ::CloseHandle(handle_) != 0;
      if (!closed_ok_) error_ = last_system_error();
      handle_ = INVALID_HANDLE_VALUE;
    }
    return closed_ok_;
  }

  std::optional<FileId> id() override {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle_ == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle_, &info)) {
      failed(::GetLastError());
      return std::nullopt;
    }
    return id_from(info);
  }

  bool seek(std::uint64_t position) override {
    failed_ = false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(position);
    if (handle_ == INVALID_HANDLE_VALUE || at.QuadPart < 0) return failed(ERROR_INVALID_PARAMETER);
    return ::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) != 0 || failed(::GetLastError());
  }

  Error error() const override { return error_; }

  Error truncate() override {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle_)) {
      return {};
    }
    error_ = last_system_error();
    return error_;
  }

  std::optional<NameStatus> status() override {
    auto known = handle_status(current());
    if (!known) error_ = last_system_error();
    return known;
  }

  void copy_attributes(const NameStatus*) override {}

 private:
  HANDLE current() const { return handle_; }

  bool failed(DWORD code) {
    error_ = system_error(code);
    return false;
  }

  HANDLE handle_;
  Error error_;
  bool failed_ = false;
  bool closed_ok_ = false;
};

HANDLE open_handle(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  if (path.empty()) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return ::CreateFileW(win32_path(path).c_str(), access, share, nullptr, disposition, flags,
                       nullptr);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A name opened as it stands: a link (reparse point) itself, not its target.
constexpr DWORD kNotFollowed = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

Opened<PlatformFile> opened_file(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return last_system_error();
  return std::unique_ptr<PlatformFile>(std::make_unique<WindowsFile>(handle));
}

// ---- Directories -------------------------------------------------------------
//
// Windows has no calls relative to an open directory that a plain program
// can use, so a directory here is the path that reached it, and the rules'
// care against swapped names holds only as far as Windows' own sharing
// rules do.

class WindowsDirectory final : public DirectoryHandle {
 public:
  explicit WindowsDirectory(std::string at) : path(std::move(at)) {}
  std::string path;  // "" for the current directory, else ending in a separator or ':'
};

std::string path_in(DirectoryHandle& in, const std::string& name) {
  return static_cast<WindowsDirectory&>(in).path + name;
}

Opened<DirectoryHandle> directory_at(std::string path) {
  return std::unique_ptr<DirectoryHandle>(std::make_unique<WindowsDirectory>(std::move(path)));
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Renames `from` over `to`. Another run may hold `to` open for a moment (to
// learn its identity, or to test that it may be written), and the system
// then refuses to replace it: such a refusal is tried again for a while.
Error replace_file(const std::string& from, const std::string& to, DWORD flags) {
  constexpr int kTries = 100;
  constexpr DWORD kPauseMs = 10;
  const std::wstring source = win32_path(from);
  const std::wstring target = win32_path(to);
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), flags)) return {};
    const DWORD error = ::GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == kTries || (flags & MOVEFILE_REPLACE_EXISTING) == 0) {
      return system_error(error);
    }
    ::Sleep(kPauseMs);
  }
}

class WindowsPlatform final : public Platform {
 public:
  // The system itself takes the backslash and the slash as separators and
  // finds a name whatever its letter case.
  const char* separators() override { return "/\\"; }
  bool ignores_case() override { return true; }
  bool is_absolute(const std::string& path) override {
    return (!path.empty() && is_separator(path[0])) || (path.size() >= 2 && path[1] == ':');
  }

  Opened<DirectoryHandle> open_start(const std::string& path, std::string& rest) override {
    std::size_t start = 0;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
      // \\server\share\ as a whole is the start.
      start = 2;
      for (int part = 0; part < 2; ++part) {
        while (start < path.size() && !is_separator(path[start])) ++start;
        if (start < path.size()) ++start;
      }
    } else if (path.size() >= 2 && path[1] == ':') {
      start = path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
    } else if (!path.empty() && is_separator(path[0])) {
      start = 1;
    }
    rest = path.substr(start);
    return directory_at(path.substr(0, start));
  }

  Opened<DirectoryHandle> open_directory(DirectoryHandle& in, const std::string& name) override {
    const std::string path = path_in(in, name);
    const DWORD attributes = ::GetFileAttributesW(win32_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_system_error();
    // A link on the way is not followed here (see the rules).
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return system_error(ERROR_DIRECTORY);
    }
    return directory_at(path + "\\");
  }

  std::optional<DirectoryStatus> directory_status(DirectoryHandle&, Error&) override {
    return DirectoryStatus{};  // no sticky directories, no users to tell apart
  }

  std::optional<NameStatus> status(DirectoryHandle& in, const std::string& name,
                                   Error& why) override {
    const HANDLE handle = open_handle(path_in(in, name), FILE_READ_ATTRIBUTES, kShareAll,
                                      OPEN_EXISTING, kNotFollowed);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return NameStatus{};
      why = system_error(error);
      return std::nullopt;
    }
    auto known = handle_status(handle);
    if (!known) why = last_system_error();
    ::CloseHandle(handle);
    return known;
  }

  Error list(DirectoryHandle& in, const std::function<void(std::string_view)>& each) override {
    WIN32_FIND_DATAW found;
    const std::string& directory = static_cast<WindowsDirectory&>(in).path;
    const HANDLE search = ::FindFirstFileW(
        win32_path((directory.empty() ? std::string(".\\") : directory) + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return last_system_error();
    Error why;
    do {
      const std::string name = to_utf8(found.cFileName);
      if (name != "." && name != "..") each(name);
    } while (::FindNextFileW(search, &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES) why = last_system_error();
    ::FindClose(search);
    return why;
  }

  std::optional<std::string> read_link(DirectoryHandle& in, const std::string& name,
                                       Error& why) override {
    const HANDLE handle = open_handle(path_in(in, name), FILE_READ_ATTRIBUTES, kShareAll,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
      why = last_system_error();
      return std::nullopt;
    }
    std::wstring target(32768, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(
        handle, target.data(), static_cast<DWORD>(target.size()), FILE_NAME_NORMALIZED);
    if (n == 0 || n >= target.size()) why = last_system_error();
    ::CloseHandle(handle);
    if (n == 0 || n >= target.size()) return std::nullopt;
    target.resize(n);
    std::string path = to_utf8(target.c_str());
    // "\\?\C:\..." is C:\...; "\\?\UNC\server\..." is \\server\...
    if (path.rfind("\\\\?\\UNC\\", 0) == 0) {
      path = "\\\\" + path.substr(8);
    } else if (path.rfind("\\\\?\\", 0) == 0) {
      path = path.substr(4);
    }
    return path;
  }

  Error make_directory(DirectoryHandle& in, const std::string& name) override {
    return ::CreateDirectoryW(win32_path(path_in(in, name)).c_str(), nullptr) ? Error()
                                                                              : last_system_error();
  }

  Opened<PlatformFile> create_exclusive(DirectoryHandle& in, const std::string& name,
                                        FileId& id) override {
    // Sharing delete access lets a signal handler delete the half-made file
    // while it is still open, and the file be renamed into place.
    auto file = opened_file(open_handle(path_in(in, name), GENERIC_READ | GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW));
    if (!file) return file;
    const auto known = file->status();
    if (!known) {
      const Error why = file->error();
      file->close();
      // Made here, exclusively, a moment ago: the name is still this run's.
      ::DeleteFileW(win32_path(path_in(in, name)).c_str());
      return why;
    }
    id = known->id;
    return file;
  }

  Opened<PlatformFile> create_unnamed(DirectoryHandle&, FileId&) override {
    return make_error(HostError::not_supported);
  }
  Error link_unnamed(PlatformFile&, DirectoryHandle&, const std::string&) override {
    return make_error(HostError::not_supported);
  }

  Opened<PlatformFile> open_for_reading(DirectoryHandle& in, const std::string& name,
                                        bool) override {
    // Opening a device or a pipe does not wait here; only reading it may.
    // A reparse point (a link) at the name is opened itself, never
    // followed: the rules check that what opened is what they looked at.
    return opened_file(open_handle(path_in(in, name), GENERIC_READ, kShareAll, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT));
  }

  Opened<PlatformFile> open_for_writing(DirectoryHandle& in, const std::string& name) override {
    return opened_file(open_handle(path_in(in, name), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT));
  }

  bool may_write(DirectoryHandle& in, const std::string& name) override {
    const DWORD attributes = ::GetFileAttributesW(win32_path(path_in(in, name)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  }

  Error rename(DirectoryHandle& from_in, const std::string& from, DirectoryHandle& to_in,
               const std::string& to, bool replace) override {
    return replace_file(path_in(from_in, from), path_in(to_in, to),
                        replace ? MOVEFILE_REPLACE_EXISTING : 0);
  }

  Error remove_directory(DirectoryHandle& in, const std::string& name) override {
    return ::RemoveDirectoryW(win32_path(path_in(in, name)).c_str()) ? Error()
                                                                     : last_system_error();
  }

  Error remove(DirectoryHandle& in, const std::string& name) override {
    return ::DeleteFileW(win32_path(path_in(in, name)).c_str()) ? Error() : last_system_error();
  }

  void block_signals(bool) override {}

  int arm(DirectoryHandle& in, const std::string& name, FileId id) override {
    install_handlers();
    return g_removals.arm(-1, win32_path(path_in(in, name)), std::wstring(), id.device, id.inode);
  }
  void disarm(int token) override { g_removals.disarm(token); }
};

// ---- Console and memory ------------------------------------------------------

// Set when each print is to be written out at once (Printing::messages).
bool g_print_at_once = false;

class StdoutConsole final : public Console {
 public:
  void print(std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) failed_write(errno);
    if (g_print_at_once) flush();
  }
  // Text mode would make each byte 0x0A CR LF.
  void set_binary() override {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
  }
  bool flush() override {
    if (std::fflush(stdout) != 0) failed_write(errno);
    return error_ == 0;
  }
  std::string write_error() override { return std::strerror(error_); }

 private:
  void failed_write(int reason) {
    if (error_ == 0) error_ = reason != 0 ? reason : EIO;
  }
  int error_ = 0;  // of the first failed write
};

class StderrConsole final : public Console {
 public:
  void print(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
  // Standard error is never checked: where it fails there is nowhere to say so.
  void set_binary() override {}
  bool flush() override { return true; }
  std::string write_error() override { return {}; }
};

// The arguments after the program's name, from the UTF-16 command line. If
// that does not split as the runtime split it, the runtime's own (ANSI)
// arguments are used.
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) {
    for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide[i]));
  } else {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  }
  if (wide != nullptr) ::LocalFree(wide);
  return args;
}

// ---- The process ----------------------------------------------------------

class WindowsProcess final : public Process {
 public:
  std::vector<std::string> start(int argc, char** argv, ReaderGone, Printing printing) override {
    // Text mode: "\n" goes out as CR LF.
    _setmode(_fileno(stdout), _O_TEXT);
    _setmode(_fileno(stderr), _O_TEXT);
    g_print_at_once = printing == Printing::messages;
    return arguments(argc, argv);
  }
  Platform& platform() override { return platform_; }
  Console& console() override { return console_; }
  Console& errors() override { return errors_; }
  void finish() override {
    std::fflush(stdout);
    std::fflush(stderr);
  }
  // What was printed first, then the message.
  void out_of_memory(const OutOfMemory& what, bool remove_armed) override {
    if (remove_armed) remove_armed_files();
    std::fflush(stdout);
    FILE* stream = what.on_errors ? stderr : stdout;
    if (what.on_errors) std::fflush(stderr);
    std::fwrite(what.text, 1, std::strlen(what.text), stream);
    std::fflush(stream);
  }

 private:
  WindowsPlatform platform_;
  StdoutConsole console_;
  StderrConsole errors_;
};

}  // namespace

Process& this_process() {
  static WindowsProcess process;
  return process;
}

}  // namespace host
