// The private names under which a new output is written until it is put in
// place: ".NAME.<slot>.tmp" beside the output NAME, for a few fixed slots.
// A run tries the slots in turn, so a file that a killed run left under one
// (its lock free) is found without reading the directory. Where every slot
// holds a file that is no run's and not this user's to remove (another
// user's, in a shared sticky directory), a further name that no one can take
// ahead of the run serves: ".NAME.<16 random hex digits>.tmp".
#pragma once

#include <string>

namespace host {

inline constexpr int kPrivateSlots = 8;

// The private name in slot `slot` (1 to kPrivateSlots) for the output whose
// last component is `base`. The part taken from `base` is cut short enough
// that a private name is never too long where the output's name is not.
std::string private_name(const std::string& base, int slot);

// A private name beyond the slots for the output whose last component is
// `base`, drawn at random.
std::string further_private_name(const std::string& base);

}  // namespace host
