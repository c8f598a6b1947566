// Which names a sample may be written under as they are.

#include "library_unpacker/unsafe_name.h"

#include <string>

#include "host/host.h"
#include "host/text/ascii_case.h"

namespace library_unpacker {

namespace {

// CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, with or without an
// extension, in any case: Windows opens the device for each.
bool is_device_name(std::string_view component) {
  const std::string_view written = component.substr(0, component.find('.'));
  if (written.size() != 3 && written.size() != 4) return false;
  const std::string stem = host::ascii_lower(written);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Calls `each` with every component of `path` between slashes, in order,
// until it returns false. (A listing asks this of every entry's name:
// nothing is allocated for it.)
template <typename Each>
void every_component(std::string_view path, Each each) {
  for (;;) {
    const std::size_t slash = path.find('/');
    if (!each(path.substr(0, slash)) || slash == std::string_view::npos) return;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

std::optional<Finding> unsafe_name(std::string_view name) {
  if (name.empty()) return Finding::unsafe_odd_part;
  if (name.find('\\') != std::string_view::npos) return Finding::unsafe_backslash;
  if (name.size() >= 2 && name[1] == ':') return Finding::unsafe_drive_prefix;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return Finding::unsafe_control_byte;
  }
  std::optional<Finding> why;
  every_component(name, [&](std::string_view part) {
    if (part.empty() || part == "." || part == "..") {
      why = Finding::unsafe_odd_part;
    } else if (part.back() == '.' || part.back() == ' ') {
      why = Finding::unsafe_trailing_dot_or_space;
    } else if (is_device_name(part)) {
      why = Finding::unsafe_device_name;
    } else if (!host::host_can_name(part)) {
      why = Finding::unsafe_host_cannot_store;
    }
    return !why;
  });
  return why;
}

}  // namespace library_unpacker
