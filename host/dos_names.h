// DOS file names on a host whose file system has other rules.
//
// A path is first used exactly as written. Where that names nothing that
// exists, a backslash also separates directories (as a slash does), and a
// component that does not exist as written is matched without regard to
// ASCII letter case against its directory; a unique match is used.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Where an existing file or directory named by `path` was found.
struct Found {
  std::string path;        // its host path
  bool as_written;         // found exactly as written, not by the DOS-name rules
  bool regular = false;    // a regular file, as it was when found (through links)
  bool directory = false;  // a directory, as it was when found (through links)
};
std::optional<Found> find_existing(const std::string& path);

// The host path of an existing file or directory named by `path`, or nullopt.
std::optional<std::string> resolve_existing(const std::string& path);

// The name to create a file under whose path, `output`, was formed from the
// path of `input`, found as `found`. Where `output` keeps the directory part
// of `input` (all up to its last separator, upper-cased), the rest of
// `output` goes into the directory in which `input` was found; else `output`
// stays as it is. The separators that count are those `input` was found
// with: `/`, and `\` too where the DOS-name rules found it.
std::string beside_found(const std::string& input, const Found& found, const std::string& output);

// Where a new file (an output) is made: in `directory`, a host path ending
// in its separator (empty: the current directory), under `name`.
struct CreatePlace {
  std::string directory;
  std::string name;
  std::string path() const { return directory + name; }
};

// Where a file named `path` is created: the path as written if it names
// something that exists; else, in the directory that all but its last
// component names (resolved as above), the one entry that matches the last
// component without regard to ASCII letter case, as DOS would find it, or
// where there is none or several, the last component as written; else,
// where no such directory exists, as written.
CreatePlace place_for_create(const std::string& path);
std::string resolve_for_create(const std::string& path);  // place_for_create(path).path()

}  // namespace host
