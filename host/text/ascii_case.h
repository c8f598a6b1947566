#pragma once

// The one case the tools know: the ASCII letters A to Z and a to z. Every
// other byte, whatever the locale, stays as it is; DOS names, the library's
// names and the names of private files all fold this way.

#include <string>
#include <string_view>

namespace host {

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_ascii_lower(char c) { return ascii_upper(c) != c; }

std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// Whether `a` and `b` are the same once both are folded.
bool same_ignoring_case(std::string_view a, std::string_view b);

}  // namespace host
