#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "host/ascii_case.h"
#include "host/dos_names.h"

namespace host {

namespace {

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// What stands at `path` through links, as a Found; nullopt if nothing does.
std::optional<Found> found_at(const std::string& path, bool as_written) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Found{path, as_written, S_ISREG(info.st_mode), S_ISDIR(info.st_mode)};
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Trying a name costs a few times what reading one entry of a directory
// does; a directory entry takes about this many bytes of its size.
constexpr std::uint64_t kTryCost = 4;
constexpr std::uint64_t kEntryBytes = 32;
constexpr int kMostLettersTried = 12;

// The one name in `directory` (open as `fd`) that differs from `name` in
// ASCII letter case alone, found by trying every such name: the same match
// a listing finds, at a cost that the directory's size does not change.
std::optional<std::string> match_by_trying(int fd, const std::string& name, int letters) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (is_letter(name[i])) at.push_back(i);
  }
  std::optional<std::string> found;
  std::string tried = name;
  for (std::uint32_t cases = 0; cases < (1u << letters); ++cases) {
    for (int bit = 0; bit < letters; ++bit) {
      const char c = name[at[static_cast<std::size_t>(bit)]];
      tried[at[static_cast<std::size_t>(bit)]] =
          (cases >> bit) & 1 ? ascii_upper(c) : ascii_lower(c);
    }
    struct stat info;
    if (::fstatat(fd, tried.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return std::nullopt;  // as a directory that cannot be read to its end
    }
    if (found) return std::nullopt;  // ambiguous
    found = tried;
  }
  return found;
}

// The one entry of `directory` that matches `name` without regard to case;
// none where the directory cannot be read to its end. A name of few letters
// in a large directory is found by trying its few spellings, else by reading
// the directory.
std::optional<std::string> match_in(const std::string& directory, const std::string& name) {
  const char* path = directory.empty() ? "." : directory.c_str();
  int letters = 0;
  for (const char c : name) letters += is_letter(c);
  if (letters <= kMostLettersTried) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 &&
        (std::uint64_t{1} << letters) * kTryCost <=
            static_cast<std::uint64_t>(info.st_size) / kEntryBytes) {
      auto found = match_by_trying(fd, name, letters);
      ::close(fd);
      return found;
    }
    if (fd >= 0) ::close(fd);
  }
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  bool ambiguous = false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (!same_ignoring_case(name, entry->d_name)) continue;
    if (found) ambiguous = true;
    found = entry->d_name;
  }
  const bool read_whole = errno == 0;
  ::closedir(dir);
  if (ambiguous || !read_whole) return std::nullopt;
  return found;
}

}  // namespace

std::optional<Found> find_existing(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // A trailing separator means a directory, as it does on DOS: a file of
  // that literal name (`A\B\`) is not what the path names.
  if (auto found = found_at(path, true);
      found && (!is_separator(path.back()) || found->directory)) {
    return found;
  }

  std::string resolved;
  std::size_t at = 0;
  if (is_separator(path[0])) resolved = "/";
  while (at < path.size()) {
    while (at < path.size() && is_separator(path[at])) ++at;
    if (at == path.size()) break;
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    const std::string component = path.substr(at, end - at);
    at = end;

    const std::string prefix =
        resolved.empty() || resolved.back() == '/' ? resolved : resolved + "/";
    if (component == "." || component == ".." || exists(prefix + component)) {
      resolved = prefix + component;
      continue;
    }
    const auto match = match_in(prefix.empty() ? std::string(".") : prefix, component);
    if (!match) return std::nullopt;
    resolved = prefix + *match;
  }
  if (resolved.empty()) return std::nullopt;
  auto found = found_at(resolved, false);
  // A trailing separator means a directory, as it does on DOS.
  if (found && is_separator(path.back()) && !found->directory) return std::nullopt;
  return found;
}

CreatePlace place_for_create(const std::string& path) {
  // As written: split at its last slash, the host's only separator.
  const std::size_t slash = path.rfind('/');
  const std::size_t cut = slash == std::string::npos ? 0 : slash + 1;
  const CreatePlace as_written{path.substr(0, cut), path.substr(cut)};
  if (path.empty() || exists(path)) return as_written;

  std::size_t last = path.size();
  while (last > 0 && !is_separator(path[last - 1])) --last;
  // No name after the last separator, a backslash as much as a slash: a
  // directory's path, under which no file is made (a slash at its end says
  // so to what creates it).
  if (last == path.size()) return {path + "/", ""};
  const std::string name = path.substr(last);
  std::string directory;
  if (last > 0) {
    const auto found = find_existing(path.substr(0, last));
    if (!found || !found->directory) return as_written;
    directory = found->path.back() == '/' ? found->path : found->path + "/";
  }
  // The one entry of that name in another case is the file, as on DOS; with
  // none, or several, the name is used as formed.
  return {directory, match_in(directory.empty() ? "." : directory, name).value_or(name)};
}

std::string resolve_for_create(const std::string& path) { return place_for_create(path).path(); }

}  // namespace host
