// DOS file names on Windows: the system itself takes the backslash and the
// slash as separators and ignores letter case, so paths are passed on as
// they are.
#include <windows.h>

#include "host/dos_names.h"
#include "host/windows_strings.h"

namespace host {

std::optional<Found> find_existing(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const DWORD attributes = ::GetFileAttributesW(win32_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return Found{path, true, !directory && (attributes & FILE_ATTRIBUTE_DEVICE) == 0, directory};
}

// Windows finds a name in any case itself.
CreatePlace place_for_create(const std::string& path) {
  const std::size_t last = path.find_last_of("/\\");
  const std::size_t cut = last == std::string::npos ? 0 : last + 1;
  return {path.substr(0, cut), path.substr(cut)};
}

std::string resolve_for_create(const std::string& path) { return path; }

}  // namespace host
