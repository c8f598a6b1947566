// The unpacker's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library_unpacker/page.h"

namespace library_unpacker {

struct Options {
  enum class Mode { unpack, list, check, pipe, header, page } mode = Mode::unpack;
  std::string directory = ".";
  bool directory_given = false;
  bool force = false;
  bool quiet = false;
  bool salvage = false;
  bool help = false;
  bool version = false;
  std::optional<std::string> rates;  // -H --rates DIR: the VOC files' folder
  // --page's rate for every entry (--rate HZ).
  unsigned rate = kDefaultRate;
  std::string library;
  std::vector<std::string> names;  // picked: only the entries of these names
};

// Parses the arguments; on a usage error returns false with `error` set.
bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error);

}  // namespace library_unpacker
