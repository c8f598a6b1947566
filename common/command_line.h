// The words that the DOS-style tools take as options. Each is one only as
// the sole argument; anywhere else it is what it would be otherwise, a
// file's name (a file named -h is reached as ./-h). And how every tool shows
// the texts that such an option asks for, and what it says when memory runs
// out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace common {

// Help as DOS users ask for it (/?) and as Unix users do (-h, --help).
inline constexpr std::string_view kHelpOptions[] = {"--help", "-h", "/?"};
inline constexpr std::string_view kVersionOption = "--version";

inline bool is_help_option(std::string_view arg) {
  for (const std::string_view option : kHelpOptions) {
    if (arg == option) return true;
  }
  return false;
}

inline bool asks_for_help(const std::vector<std::string>& args) {
  return args.size() == 1 && is_help_option(args[0]);
}

inline bool asks_for_version(const std::vector<std::string>& args) {
  return args.size() == 1 && args[0] == kVersionOption;
}

// Whether the arguments, as main has them, ask for help or the version
// alone: the run's whole result is then that text.
inline bool asks_for_text(int argc, const char* const* argv) {
  return argc == 2 && (is_help_option(argv[1]) || argv[1] == kVersionOption);
}

// What a tool says of itself when asked: its name, which begins its version
// line; its usage and help; the help's last lines as manual pages are read,
// and as the HTML pages are.
struct About {
  const char* name;
  std::string_view usage;
  std::string_view help;
  std::string_view help_end;
  std::string_view help_end_html;
};

// The help or the version line (NAME (PACKAGE) VERSION), after whatever was
// printed before: the run's whole result. Where standard output cannot take
// it, kOutputLost (the tool's name, the system's reason) goes to standard
// error and the run fails. Return the exit status, 0 or 1.
inline constexpr char kOutputLost[] = "%s: standard output: %s\n";
int show_help(host::Host& host, const About& about);
int show_version(host::Host& host, const About& about);

// Runs a tool's run: memory that runs out anywhere in it (not only for its
// buffers) ends it as a failure, status 1, `out_of_memory` said. By then
// its files are closed, and an output not put in place has gone with its
// Output, leaving any old file as it was.
int run_or_out_of_memory(int (*run)(const std::vector<std::string>& args, host::Host& host),
                         const std::vector<std::string>& args, host::Host& host,
                         const host::OutOfMemory& out_of_memory);

}  // namespace common
