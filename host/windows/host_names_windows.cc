#include "host/host.h"

namespace host {

// Windows refuses control bytes and <>:"/\|?* in names.
bool host_can_name(std::string_view component) {
  if (component.empty()) return false;
  for (const char c : component) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// HTML pages in the folder manual beside the tools, as the zip has them.
bool manuals_as_html() { return true; }

// Paths shown as Windows users write them.
char shown_separator() { return '\\'; }

}  // namespace host
