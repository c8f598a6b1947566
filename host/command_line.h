// The words that the DOS-style tools take as options. Each is one only as
// the sole argument; anywhere else it is what it would be otherwise, a
// file's name (a file named -h is reached as ./-h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// Help as DOS users ask for it (/?) and as Unix users do (-h, --help).
inline constexpr std::string_view kHelpOptions[] = {"--help", "-h", "/?"};
inline constexpr std::string_view kVersionOption = "--version";

inline bool asks_for_help(const std::vector<std::string>& args) {
  if (args.size() != 1) return false;
  for (const std::string_view option : kHelpOptions) {
    if (args[0] == option) return true;
  }
  return false;
}

inline bool asks_for_version(const std::vector<std::string>& args) {
  return args.size() == 1 && args[0] == kVersionOption;
}

}  // namespace host
