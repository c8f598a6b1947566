// What the DOS-name rules share on every host.
#include "host/dos_names.h"

#include "host/ascii_case.h"

namespace host {

std::optional<std::string> resolve_existing(const std::string& path) {
  auto found = find_existing(path);
  if (!found) return std::nullopt;
  return std::move(found->path);
}

std::string beside_found(const std::string& input, const Found& found, const std::string& output) {
  // In a path found as written a backslash may be part of a name, so only the slash splits it.
  const std::size_t last = input.find_last_of(found.as_written ? "/" : "/\\");
  if (last == std::string::npos) return output;
  // The prefix must match in upper case, separator included: for input sub\in.voc found as
  // Sub/In.voc, output SUB\IN.PCM becomes Sub/IN.PCM, while sub\IN.PCM would stay as it is.
  const std::string directory = ascii_upper(std::string_view(input).substr(0, last + 1));
  if (output.compare(0, directory.size(), directory) != 0) return output;
  // The found path separates its directories with `/` only.
  const std::size_t found_last = found.path.rfind('/');
  const std::string found_directory =
      found_last == std::string::npos ? std::string() : found.path.substr(0, found_last + 1);
  return found_directory + output.substr(directory.size());
}

}  // namespace host
