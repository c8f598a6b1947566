// What the Windows host hands to Win32 for a path (win32_path), checked on
// Windows itself or under Wine; scripts/test-windows runs it. Prints each
// failed check and exits 1 if any failed.
#include <windows.h>

#include <cstdio>
#include <string>

#include "host/windows/windows_strings.h"

namespace {

int g_failures = 0;

// A failure is counted and the run goes on, so one run reports every failed check; main turns the
// count into the exit code.
void check(bool ok, const char* what) {
  if (ok) return;
  std::printf("windows_paths_check: %s\n", what);
  ++g_failures;
}

std::wstring full_path(const std::wstring& path) {
  wchar_t buffer[4096];
  const DWORD length = ::GetFullPathNameW(path.c_str(), 4096, buffer, nullptr);
  // GetFullPathNameW returns 0 on failure and the size it needs when the buffer is too small; both
  // give an empty string here.
  return std::wstring(buffer, length < 4096 ? length : 0);
}

bool is_normalised(const std::wstring& path) {
  // Dots count only as a whole component between backslashes, so the one in shot.raw passes.
  return path.find(L'/') == std::wstring::npos && path.find(L"\\.\\") == std::wstring::npos &&
         path.find(L"\\..\\") == std::wstring::npos;
}

}  // namespace

int main() {
  const std::wstring prefix = L"\\\\?\\";

  check(host::win32_path("").empty(), "an empty path stays empty");
  check(host::win32_path("shot.raw") == L"shot.raw", "a short path goes as written");
  check(host::win32_path("snd/../shot.raw") == L"snd/../shot.raw",
        "a short path keeps its separators and dots");
  check(host::win32_path("NUL") == L"NUL", "a device name goes as written");

  // 300 characters, with both separators, "." and "..".
  std::string relative = "./snd";
  while (relative.size() < 280) relative += "\\" + std::string(40, 'd') + "/x/..";
  relative += "\\shot.raw";
  const std::wstring wide = host::to_wide(relative);
  const std::wstring expected = prefix + full_path(wide);
  const std::wstring got = host::win32_path(relative);
  check(got == expected, "a long relative path becomes \\\\?\\ and its full path");
  check(got.size() > MAX_PATH, "the long path keeps its length");
  check(is_normalised(got.substr(prefix.size())), "the long path has no '/', '.' or '..'");

  const std::string absolute = "C:\\" + std::string(250, 'a') + "\\" + std::string(20, 'b');
  check(host::win32_path(absolute) == prefix + host::to_wide(absolute),
        "a long absolute path gets the prefix alone");

  // 15 + 260 = 275 characters. The two leading backslashes give way to the longer prefix; the
  // server and share stay.
  const std::string unc = "\\\\server\\share\\" + std::string(260, 'u');
  check(host::win32_path(unc) == L"\\\\?\\UNC\\server\\share\\" + std::wstring(260, L'u'),
        "a long UNC path becomes \\\\?\\UNC\\");

  const std::string prefixed = "\\\\?\\C:\\" + std::string(300, 'p');
  check(host::win32_path(prefixed) == host::to_wide(prefixed), "a prefixed path stays as it is");

  // A file made and found through the long path, in directories made by it.
  wchar_t temp[MAX_PATH];
  const DWORD temp_length = ::GetTempPathW(MAX_PATH, temp);
  check(temp_length > 0 && temp_length < MAX_PATH, "the temporary directory is known");
  std::string dir =
      host::to_utf8(temp) + "sndtools-long-" + std::to_string(::GetCurrentProcessId());
  const std::string base = dir;
  check(::CreateDirectoryW(host::win32_path(base).c_str(), nullptr) != 0,
        "a temporary directory is made");
  std::string made[8];
  int levels = 0;
  // Each level adds 51 characters, so a base of 60 reaches 315 after five. The limit of 8 keeps
  // the index inside made.
  while (dir.size() < 300 && levels < 8) {
    dir += "\\" + std::string(50, 'n');
    made[levels++] = dir;
    // CreateDirectoryW makes only the last component, so each level is made in turn, the parent
    // first.
    check(::CreateDirectoryW(host::win32_path(dir).c_str(), nullptr) != 0,
          "a long directory is made");
  }
  const std::string file = dir + "\\SHOT.RAW";
  const HANDLE handle = ::CreateFileW(host::win32_path(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  check(handle != INVALID_HANDLE_VALUE, "a file past MAX_PATH is created");
  // The file was opened with no sharing, so it must be closed before the delete below can succeed.
  if (handle != INVALID_HANDLE_VALUE) check(::CloseHandle(handle) != 0, "the file closes");
  check(::GetFileAttributesW(host::win32_path(file).c_str()) != INVALID_FILE_ATTRIBUTES,
        "the file is found");
  // RemoveDirectoryW takes only empty directories: the file goes first, then the levels from the
  // deepest up, then the base.
  check(::DeleteFileW(host::win32_path(file).c_str()) != 0, "the file is deleted");
  while (levels > 0) ::RemoveDirectoryW(host::win32_path(made[--levels]).c_str());
  ::RemoveDirectoryW(host::win32_path(base).c_str());

  if (g_failures == 0) std::printf("windows_paths_check: all passed\n");
  return g_failures == 0 ? 0 : 1;
}
