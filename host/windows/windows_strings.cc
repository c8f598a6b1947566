/*
 * Converts text by asking the API for the length first and filling a buffer of that size second;
 * an empty result stands for failure as well as for empty input. win32_path starts from to_wide
 * and falls back to that plain wide path whenever no absolute form can be had.
 */
#include "host/windows/windows_strings.h"

#include <windows.h>

namespace host {

namespace {

std::wstring convert(UINT code_page, DWORD flags, const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(code_page, flags, text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(code_page, flags, text.data(), size, wide.data(), length) != length) {
    return std::wstring();
  }
  return wide;
}

}  // namespace

std::wstring to_wide(const std::string& text) {
  std::wstring wide = convert(CP_UTF8, MB_ERR_INVALID_CHARS, text);
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of decoding to replacement characters,
  // and that failure is what leads here.
  if (wide.empty() && !text.empty()) wide = convert(CP_ACP, 0, text);
  return wide;
}

std::wstring win32_path(const std::string& path) {
  std::wstring wide = to_wide(path);
  if (wide.empty()) return wide;
  const auto prefixed = [](const std::wstring& p) {
    return p.size() >= 4 && p[0] == L'\\' && p[1] == L'\\' && (p[2] == L'?' || p[2] == L'.') &&
           p[3] == L'\\';
  };
  if (prefixed(wide)) return wide;
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;  // the call itself then fails as it would have
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // Success returns the length without the terminating zero, hence below needed; anything else
  // means the path did not fit, as when the current directory changed between the calls.
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  // MAX_PATH (260) counts the terminating zero and size() does not, so 259 characters still go
  // unprefixed and 260 do not.
  if (full.size() < MAX_PATH || prefixed(full)) return wide;
  if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\') {
    // Both leading backslashes go: \\server\share\a becomes \\?\UNC\server\share\a.
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::string to_utf8(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // The length includes the terminating zero, so 1 is an empty text and 0 a failure.
  if (length <= 1) return std::string();
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr) !=
      length) {
    return std::string();
  }
  bytes.resize(static_cast<std::size_t>(length) - 1);  // the terminating zero
  return bytes;
}

}  // namespace host
