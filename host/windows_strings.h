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

}  // namespace host
