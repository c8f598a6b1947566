#include "host/host.h"

namespace host {

// A POSIX file system stores every byte in a name but the slash and NUL.
bool host_can_name(std::string_view component) {
  return !component.empty() && component.find('/') == std::string_view::npos &&
         component.find('\0') == std::string_view::npos;
}

// Manual pages, read with man.
bool manuals_as_html() { return false; }

char shown_separator() { return '/'; }

}  // namespace host
