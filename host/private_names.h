// The private names under which a new output is written until it is put in
// place: ".NAME.<slot>.tmp" beside the output NAME, for a few fixed slots.
// A run tries the slots in turn, so a file that a killed run left under one
// (its lock free) is found without reading the directory.
#pragma once

#include <string>

namespace host {

inline constexpr int kPrivateSlots = 8;

// The private name in slot `slot` (1 to kPrivateSlots) for the output whose
// last component is `base`. The part taken from `base` is cut short enough
// that a private name is never too long where the output's name is not.
std::string private_name(const std::string& base, int slot);

}  // namespace host
