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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "host/private_names.h"
#include "host/real_host.h"
#include "host/real_host_parts.h"
#include "host/signal_removals.h"
#include "host/windows_strings.h"

namespace host {

namespace {

// ---- What to remove when the program ends or a signal ends it ----------------
//
// A signal handler may only touch plain memory, so the paths are kept in
// fixed arrays, converted and written before they are armed.

using Removals = SignalRemovals<wchar_t>;
constexpr std::size_t kPathRoom = Removals::kPathRoom;
Removals g_removals;

// The temporary file's name. This run's own temporary file is opened to be
// deleted when its last handle closes, so the system removes it however the
// process ends; nothing needs deleting by name then.
wchar_t g_temporary[kPathRoom];
volatile std::sig_atomic_t g_temporary_registered = 0;
volatile std::sig_atomic_t g_temporary_owned = 0;

bool copy_path(wchar_t* to, const std::wstring& from) { return Removals::copy_path(to, from); }

// A temporary file that a live run holds open cannot be deleted (that run
// shares no delete access), so this removes only one left behind by a run
// that no longer exists.
void at_exit() {
  if (g_temporary_registered && !g_temporary_owned) ::DeleteFileW(g_temporary);
}

// The signals Windows has: SIGINT (Ctrl+C), SIGBREAK (Ctrl+Break) and
// SIGTERM (raised within the process only).
constexpr int kSignals[] = {SIGINT, SIGBREAK, SIGTERM};

void on_signal(int signal_number) {
  // The files are still open here, by this process: deleting them by name
  // takes effect once the process has ended and closed them.
  g_removals.remove_armed([](const wchar_t* path) { ::DeleteFileW(path); });
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(at_exit);
  for (int s : kSignals) {
    // A signal ignored by whoever started us stays ignored.
    if (std::signal(s, on_signal) == SIG_IGN) std::signal(s, SIG_IGN);
  }
}

class ProcessExitActions final : public ExitActions {
 public:
  void remove_temporary_at_exit(const std::string& path) override {
    if (!copy_path(g_temporary, win32_path(path))) return;
    g_temporary_registered = 1;
    install_handlers();
  }
};

// ---- Files -------------------------------------------------------------------

// The reason of the last failed file call, kept for FileSystem::last_error.
DWORD g_last_error = 0;

template <typename T>
T failed(T result) {
  g_last_error = ::GetLastError();
  return result;
}

// The reason of a file refused for its kind, which no system error words (an
// application's own code: bit 29 set).
constexpr DWORD kNotRegular = 0x20000001;
constexpr char kNotRegularReason[] = "Not a regular file";

// Notes `reason` as the reason of a refusal; nothing was opened.
std::unique_ptr<File> refused(DWORD reason) {
  g_last_error = reason;
  return nullptr;
}

// The most one ReadFile or WriteFile call is asked to move.
constexpr std::size_t kMostPerCall = 1u << 30;

class WindowsFile final : public File {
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
        g_last_error = ::GetLastError();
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
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      DWORD n = 0;
      const std::size_t ask = size < kMostPerCall ? size : kMostPerCall;
      if (!::WriteFile(handle_, bytes, static_cast<DWORD>(ask), &n, nullptr)) return failed(false);
      if (n == 0) {
        g_last_error = ERROR_DISK_FULL;
        return false;
      }
      bytes += n;
      size -= n;
    }
    return true;
  }

  std::optional<std::uint64_t> size() override {
    LARGE_INTEGER size;
    if (handle_ == INVALID_HANDLE_VALUE || !::GetFileSizeEx(handle_, &size) || size.QuadPart < 0) {
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  bool rewind() override {
    failed_ = false;
    LARGE_INTEGER start;
    start.QuadPart = 0;
    return handle_ != INVALID_HANDLE_VALUE &&
           ::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) != 0;
  }

  bool close() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      closed_ok_ = ::CloseHandle(handle_) != 0;
      handle_ = INVALID_HANDLE_VALUE;
    }
    return closed_ok_;
  }

  std::optional<FileId> id() override {
    BY_HANDLE_FILE_INFORMATION info;
    if (handle_ == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle_, &info)) {
      return std::nullopt;
    }
    return id_from(info);
  }

  bool seek(std::uint64_t position) override {
    failed_ = false;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(position);
    if (handle_ == INVALID_HANDLE_VALUE || at.QuadPart < 0) {
      g_last_error = ERROR_INVALID_PARAMETER;
      return false;
    }
    return ::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) != 0 || failed(false);
  }

  static FileId id_from(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  }

 private:
  HANDLE handle_;
  bool failed_ = false;
  bool closed_ok_ = false;
};

HANDLE open_handle(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  if (path.empty()) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(win32_path(path).c_str(), access, share, nullptr, disposition, flags,
                       nullptr);
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// ---- Outputs -----------------------------------------------------------------
//
// A new output is written to a private file, ".NAME.<pid>.<random>.tmp" in
// the directory of the file its name leads to, and moved over that file once
// complete and closed. A signal deletes the private file (it is opened
// sharing delete access for that), and a later run deletes one that a run
// which no longer exists left behind.

// Where the directory part of `path` ends.
std::size_t base_start(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  if (cut != std::string::npos) return cut + 1;
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// A fresh private name for the output `base`, made by this process.
std::string private_name(const std::string& base) {
  static unsigned counter = 0;
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  const auto mix = static_cast<unsigned long long>(now.QuadPart) ^ (++counter * 0x9e3779b9ULL);
  return host::private_name(base, ::GetCurrentProcessId(), mix);
}

bool process_exists(DWORD pid) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

// Deletes the private files of the output `base` under `head` (its
// directory part) that runs which no longer exist left behind.
void remove_stale_private_files(const std::string& head, const std::string& base) {
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(win32_path(head + ".*" + kPrivateSuffix).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = to_utf8(found.cFileName);
    const auto owner = static_cast<DWORD>(private_owner(name, base, true));
    if (owner == 0 || owner == ::GetCurrentProcessId() || process_exists(owner)) continue;
    ::DeleteFileW(win32_path(head + name).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Renames `from` over `to`. Another run may hold `to` open for a moment (to
// learn its identity, or to test that it may be written), and the system
// then refuses to replace it: such a refusal is tried again for a while.
bool replace_file(const std::string& from, const std::string& to) {
  constexpr int kTries = 100;
  constexpr DWORD kPauseMs = 10;
  const std::wstring source = win32_path(from);
  const std::wstring target = win32_path(to);
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = ::GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                      error == ERROR_LOCK_VIOLATION;
    if (!held || attempt == kTries) {
      g_last_error = error;
      return false;
    }
    ::Sleep(kPauseMs);
  }
}

class WindowsOutput final : public Output {
 public:
  enum class Kind { named, in_place, direct };

  WindowsOutput(Kind kind, std::string target, std::string private_path)
      : kind_(kind), target_(std::move(target)), private_path_(std::move(private_path)) {}

  ~WindowsOutput() override {
    if (done_ && committed_) return;
    if (file_) file_->close();
    if (kind_ != Kind::direct && opened_) ::DeleteFileW(win32_path(armed_path()).c_str());
    disarm();
  }

  void adopt(HANDLE handle) {
    file_ = std::make_unique<WindowsFile>(handle);
    opened_ = true;
  }
  void arm() {
    install_handlers();
    armed_ = true;
    g_removals.set(armed_path(), win32_path(armed_path()), true);
  }
  const std::string& private_path() const { return private_path_; }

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
    if (done_) return committed_;
    done_ = true;
    committed_ = file_->close() && (kind_ != Kind::named || replace_file(private_path_, target_));
    if (committed_) disarm();
    return committed_;
  }

 private:
  const std::string& armed_path() const { return kind_ == Kind::named ? private_path_ : target_; }
  void disarm() {
    if (armed_) g_removals.set(armed_path(), win32_path(armed_path()), false);
    armed_ = false;
  }

  Kind kind_;
  std::string target_;
  std::string private_path_;
  std::unique_ptr<WindowsFile> file_;
  bool opened_ = false;
  bool armed_ = false;
  bool done_ = false;
  bool committed_ = false;
};

// The file that `path` leads to where it is a link; else `path` itself.
std::string follow_links(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  const HANDLE handle = open_handle(path, FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return path;
  wchar_t final_path[32768];
  const DWORD n = ::GetFinalPathNameByHandleW(handle, final_path, 32768, FILE_NAME_NORMALIZED);
  ::CloseHandle(handle);
  if (n == 0 || n >= 32768) return path;
  return to_utf8(final_path);
}

class WindowsFileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> open_read(const std::string& path, Special special) override {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened at all.
    // Opening a device or a pipe does not wait here; only reading it may.
    const HANDLE handle = open_handle(
        path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return failed(nullptr);
    auto file = std::make_unique<WindowsFile>(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileType(handle) == FILE_TYPE_DISK) {
      if (!::GetFileInformationByHandle(handle, &info)) return failed(nullptr);
      if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return refused(ERROR_ACCESS_DENIED);
      return file;
    }
    switch (special.use) {
      case Special::refuse:
        return refused(kNotRegular);
      case Special::stream:
        return file;
      case Special::hold:
        break;
    }
    // A device or a pipe has no identity of its own; this one matches no
    // file on a disk.
    return hold(*file, special.most, file->id().value_or(FileId{~std::uint64_t{0}, 0}));
  }

  // Every failure records its reason for last_error, from the call that
  // failed (or, for an empty name, the system's word for a bad name).
  std::unique_ptr<Output> create_output(const std::string& path, OutputMode mode) override {
    if (path.empty()) {
      g_last_error = ERROR_INVALID_NAME;
      return nullptr;
    }
    const std::string target = mode == OutputMode::through_links ? follow_links(path) : path;
    // An old file must be one this process may write (a directory never
    // is); the test open also tells a device (NUL, CON), which is written as
    // it is and never removed.
    const HANDLE old =
        open_handle(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    OPEN_EXISTING);
    if (old == INVALID_HANDLE_VALUE && !is_missing(::GetLastError())) return failed(nullptr);
    const bool exists = old != INVALID_HANDLE_VALUE;
    if (exists && ::GetFileType(old) != FILE_TYPE_DISK) {
      auto output = std::make_unique<WindowsOutput>(WindowsOutput::Kind::direct, target, "");
      output->adopt(old);
      return output;
    }
    if (exists) ::CloseHandle(old);
    const std::size_t start = base_start(target);
    const std::string head = target.substr(0, start);
    const std::string base = target.substr(start);
    remove_stale_private_files(head, base);
    for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
      auto output = std::make_unique<WindowsOutput>(WindowsOutput::Kind::named, target,
                                                    head + private_name(base));
      output->arm();  // before the file can exist
      // Sharing delete access lets a signal handler delete the half-made
      // file while it is still open.
      const HANDLE handle = open_handle(output->private_path(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW);
      if (handle == INVALID_HANDLE_VALUE) {
        g_last_error = ::GetLastError();
        if (g_last_error == ERROR_FILE_EXISTS) continue;
        // Only a directory this process may not write leaves the old file to
        // be written in place; a full disk must not cost the old file.
        if (g_last_error == ERROR_ACCESS_DENIED || g_last_error == ERROR_WRITE_PROTECT) break;
        return nullptr;
      }
      output->adopt(handle);
      return output;
    }
    // The reason is the last refusal of a private file.
    if (!exists) return nullptr;
    const HANDLE handle =
        open_handle(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, TRUNCATE_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return failed(nullptr);
    auto output = std::make_unique<WindowsOutput>(WindowsOutput::Kind::in_place, target, "");
    output->adopt(handle);
    output->arm();
    return output;
  }

  std::unique_ptr<File> create_temporary(const std::string& path) override {
    // The file is held without shared delete or write access, so while a
    // run has it, no other run can delete or empty it: that run's delete
    // fails, and so does its start, cleanly. The system deletes the file
    // once its handle closes.
    for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
      if (!::DeleteFileW(win32_path(path).c_str()) && !is_missing(::GetLastError())) return nullptr;
      const HANDLE handle =
          open_handle(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
      if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) continue;
      if (handle == INVALID_HANDLE_VALUE) return nullptr;
      if (copy_path(g_temporary, win32_path(path))) g_temporary_owned = 1;
      return std::make_unique<WindowsFile>(handle);
    }
    return nullptr;
  }

  std::optional<FileId> id_of(const std::string& path) override {
    const HANDLE handle = open_handle(path, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) return std::nullopt;
    return WindowsFile::id_from(info);
  }

  // A reparse point (a symbolic link, a junction) is reported as a link.
  std::optional<NameKind> kind_of(const std::string& path) override {
    if (path.empty()) return NameKind::none;
    const DWORD attributes = ::GetFileAttributesW(win32_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (is_missing(error)) return NameKind::none;
      g_last_error = error;
      return std::nullopt;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return NameKind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return NameKind::directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return NameKind::other;
    return NameKind::regular;
  }

  bool make_directory(const std::string& path) override {
    return ::CreateDirectoryW(win32_path(path).c_str(), nullptr) != 0 || failed(false);
  }

  std::string last_error() override {
    if (g_last_error == kNotRegular) return kNotRegularReason;
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, g_last_error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length > 0 && text != nullptr ? to_utf8(text) : "Unknown error";
    if (text != nullptr) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
      reason.pop_back();
    }
    return reason;
  }

  // The system finds a directory whatever the case and separators it is
  // named with, so the output's own path leads to the input's directory.
  std::string located_output(const std::string&, const std::string& output) override {
    return output;
  }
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

}  // namespace

int run_tool(int (*driver)(const std::vector<std::string>& args, Host& host), int argc, char** argv,
             ReaderGone, Printing printing) {
  // Text mode: "\n" goes out as CR LF.
  _setmode(_fileno(stdout), _O_TEXT);
  _setmode(_fileno(stderr), _O_TEXT);
  g_print_at_once = printing == Printing::messages;
  WindowsFileSystem files;
  StdoutConsole console;
  ProcessExitActions exit_actions;
  HeapMemory memory;
  StderrConsole errors;
  Host host{files, console, exit_actions, memory, errors};
  const int status = driver(arguments(argc, argv), host);
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}

}  // namespace host
