#include "sample_library/command_file.h"

#include "host/text/ascii_case.h"
#include "sample_library/sample_library.h"

namespace sample_library {

NameFault name_fault(std::string_view name) {
  // The builder's name is the part of an entry line after its last
  // backslash, upper-cased (ASCII letters), at most kMaxNameLength bytes; a
  // line never holds its line end, and an empty name opens no file.
  if (name.empty()) return NameFault::empty;
  const std::string_view last = name.substr(name.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") return NameFault::names_directory;
  if (name.size() > kMaxNameLength) return NameFault::too_long;
  for (const char c : name) {
    if (host::is_ascii_lower(c)) return NameFault::lower_case;
    if (c == '\\') return NameFault::has_backslash;
    if (c == '\n' || c == '\x1A') return NameFault::has_line_end;
  }
  if (name.back() == '\r') return NameFault::has_line_end;
  return NameFault::none;
}

bool has_identifier(std::string_view line) { return line.starts_with(kIdentifier); }

std::string library_file_name(std::string_view line) {
  return host::ascii_upper(line.substr(0, kLibraryNameLength)) + kLibraryExtension;
}

bool is_comment(std::string_view line) {
  return !line.empty() && (line[0] == ';' || line[0] == '*');
}

std::string_view base_name(std::string_view path) {
  const auto separator = path.rfind('\\');
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string entry_path(std::string_view directory, std::string_view name) {
  if (!directory.empty()) return std::string(directory) + "\\" + std::string(name);
  if (is_comment(name)) return ".\\" + std::string(name);
  return std::string(name);
}

}  // namespace sample_library
