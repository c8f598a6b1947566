#include <cstring>

#include "host/ascii_case.h"
#include "library_builder/library_builder.h"

namespace library_builder {

bool has_identifier(const char* line) {
  return std::strncmp(line, kIdentifier, std::strlen(kIdentifier)) == 0;
}

void remove_line_end(char* line) {
  for (std::size_t i = std::strlen(line); i > 0 && (line[i - 1] == '\r' || line[i - 1] == '\n');
       --i) {
    line[i - 1] = '\0';
  }
}

std::string library_path(const char* line) {
  return host::ascii_upper(std::string_view(line, ::strnlen(line, kLibraryNameLength))) + ".SBK";
}

LineKind classify_line(char* line) {
  if (line[0] == '\0') return LineKind::skipped;
  remove_line_end(line);
  if (line[0] == ';' || line[0] == '*') return LineKind::comment;
  return LineKind::entry;
}

std::string_view base_name(std::string_view path) {
  const auto separator = path.rfind('\\');
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool is_quiet_option(const std::string& argument) {
  return argument.size() >= 2 && argument[0] == '/' && (argument[1] == 'Q' || argument[1] == 'q');
}

}  // namespace library_builder
