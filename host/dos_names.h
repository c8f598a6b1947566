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

// The host path of an existing file or directory named by `path`, or nullopt.
std::optional<std::string> resolve_existing(const std::string& path);

// Where a file named `path` is created: the path as written if it exists;
// else the last component, as written, in the directory that the rest names
// (resolved as above); else, where no such directory exists, as written.
std::string resolve_for_create(const std::string& path);

}  // namespace host

namespace host {

// DOS upper case: the ASCII letters a to z become A to Z, every other byte
// stays as it is.
std::string dos_upper(std::string_view text);

}  // namespace host
