// The command file, which the builder reads and the unpacker writes, and
// what a build of one makes besides the library: the names its lines give
// the samples, and its temporary file.
//
// A DOS text file: the identifier line, the line that names the library, then
// one line per sample, each the path of a raw file, or a comment. The
// sample's name in the library is the part of its path after the last
// backslash, upper-cased.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sample_library {

inline constexpr char kIdentifier[] = "<SNDBNK>";
// Of the second line, only so many characters name the library.
inline constexpr std::size_t kLibraryNameLength = 8;
inline constexpr char kLibraryExtension[] = ".SBK";
// The builder's temporary file, in the directory it runs in.
inline constexpr char kTemporaryName[] = "TEMPSBK.TM_";

// Whether a first line begins with the identifier (letter case matters).
bool has_identifier(std::string_view line);
// The library file's name from the (line-end-free) second line.
std::string library_file_name(std::string_view line);
// Whether a line after the second is a comment: it begins with ';' or '*'.
bool is_comment(std::string_view line);
// The part of an entry path after its last backslash: the sample's name
// before it is upper-cased.
std::string_view base_name(std::string_view path);
// The entry path of a sample named `name` in the subdirectory `directory`
// (no subdirectory when empty): a backslash between them, so that the name
// is still `name`; a path that would be read as a comment is given as `.\name`.
std::string entry_path(std::string_view directory, std::string_view name);

// Why the builder could not have given a name (as it stands before its
// terminator), if it could not. A name whose last slash-separated part is
// empty, `.` or `..` names a directory, which the builder refuses to pack.
enum class NameFault {
  none,
  empty,
  names_directory,
  too_long,
  lower_case,
  has_backslash,
  has_line_end
};
NameFault name_fault(std::string_view name);

}  // namespace sample_library
