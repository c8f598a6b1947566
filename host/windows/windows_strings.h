// Strings between the tools, which work in bytes, and the Windows API, which
// works in UTF-16.
//
// The tools' bytes are taken as UTF-8, as the arguments arrive and as a Unix
// host would have them; bytes that are not UTF-8 (a command file saved in a
// legacy code page) are taken in the system's ANSI code page instead.
#pragma once

#include <string>

namespace host {

std::wstring to_wide(const std::string& text);
std::string to_utf8(const wchar_t* text);

// The wide path to hand to a Win32 file call for the tool's `path`. A path
// whose absolute form fits in MAX_PATH goes as it is; a longer one is made
// absolute (GetFullPathNameW, which also turns '/' into '\\' and resolves
// "." and "..") and given the "\\?\" prefix ("\\?\UNC\" for a
// \\server\share path), which lifts that limit. Paths that already name a
// device or carry a prefix are left alone. Empty for an empty path. Only
// Win32 sees the result: messages show the path as the tool formed it.
std::wstring win32_path(const std::string& path);

}  // namespace host
