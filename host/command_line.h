// The words that the DOS-style tools take as options. Each is one only as
// the sole argument; anywhere else it is what it would be otherwise, a
// file's name (a file named -h is reached as ./-h). And how every tool shows
// the texts that such an option asks for.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host {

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

// Shows `texts` after whatever was printed before them: a help or version
// text, which is the run's whole result. Where standard output cannot take
// it, `failure` (its %s the system's reason) goes to standard error and the
// run fails. Returns the exit status, 0 or 1.
inline int show_text(Host& host, const char* failure,
                     std::initializer_list<std::string_view> texts) {
  for (const std::string_view text : texts) host.console.print(text);
  if (host.console.flush()) return 0;
  host.errors.print(format(failure, host.console.write_error().c_str()));
  return 1;
}

// How this host's users read the tools' manuals, for the help's last lines:
// as manual pages (man NAME), or as the HTML pages beside the tools
// (manual\NAME.html, on Windows).
bool manuals_as_html();

// The separator of the paths a tool shows as it makes them: the backslash on
// Windows, where users write paths so, else the slash.
char shown_separator();

}  // namespace host
