#include "host/private_names.h"

namespace host {

namespace {

// Room for ".", the slot's digits and ".tmp" within a name of 255 bytes.
constexpr std::size_t kStemRoom = 200;

}  // namespace

std::string private_name(const std::string& base, int slot) {
  std::string name(1, '.');
  name.append(base, 0, kStemRoom);
  name += '.';
  name += std::to_string(slot);
  name += ".tmp";
  return name;
}

}  // namespace host
