// What every tool does when asked for its help or its version, and when its
// memory runs out.
#include "common/command_line.h"

#include <new>

#include "common/format.h"
#include "common/version.h"

namespace common {

namespace {

// Shows the texts after whatever was printed before them.
int show(host::Host& host, const About& about, std::initializer_list<std::string_view> texts) {
  for (const std::string_view text : texts) host.console.print(text);
  if (host.console.flush()) return 0;
  host.errors.print(format(kOutputLost, about.name, host.console.write_error().c_str()));
  return 1;
}

}  // namespace

int show_help(host::Host& host, const About& about) {
  return show(
      host, about,
      {about.usage, about.help, host::manuals_as_html() ? about.help_end_html : about.help_end});
}

int show_version(host::Host& host, const About& about) {
  return show(host, about,
              {format("%s (" SNDTOOLS_PACKAGE ") " SNDTOOLS_VERSION "\n", about.name)});
}

int run_or_out_of_memory(int (*run)(const std::vector<std::string>& args, host::Host& host),
                         const std::vector<std::string>& args, host::Host& host,
                         const host::OutOfMemory& out_of_memory) {
  try {
    return run(args, host);
  } catch (const std::bad_alloc&) {
    (out_of_memory.on_errors ? host.errors : host.console).print(out_of_memory.text);
    return 1;
  }
}

}  // namespace common
