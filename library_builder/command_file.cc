/*
 * Interprets command file lines held as zero-terminated strings, cutting line ends off in the
 * caller's own buffer.
 */
#include <cstring>

#include "library_builder/library_builder.h"

namespace library_builder {

void remove_line_end(char* line) {
  for (std::size_t i = std::strlen(line); i > 0 && (line[i - 1] == '\r' || line[i - 1] == '\n');
       --i) {
    line[i - 1] = '\0';
  }
}

std::string library_path(const char* line) {
  return sample_library::library_file_name(
      std::string_view(line, ::strnlen(line, sample_library::kLibraryNameLength)));
}

std::string library_path_as_typed(const char* line) {
  // A longer line is cut at kLibraryNameLength before the extension is added.
  return std::string(line, ::strnlen(line, sample_library::kLibraryNameLength)) +
         sample_library::kLibraryExtension;
}

LineKind classify_line(char* line) {
  // Tested before the line end is removed: only a line with nothing stored is skipped, while a
  // bare LF goes on to the comment test and otherwise counts as an entry.
  if (line[0] == '\0') return LineKind::skipped;
  remove_line_end(line);
  if (sample_library::is_comment(line)) return LineKind::comment;
  return LineKind::entry;
}

bool is_quiet_option(const std::string& argument) {
  return argument.size() >= 2 && argument[0] == '/' && (argument[1] == 'Q' || argument[1] == 'q');
}

}  // namespace library_builder
