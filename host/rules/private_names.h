// The private names under which a new output is written until it is put in
// place, and to which a name is moved aside to be checked before it is
// removed: ".NAME.<16 random hex digits>.tmp" beside the output NAME, made
// exclusively, so that no one can know it ahead of the run or take it first.
// What a run killed at the wrong moment leaves under one stays for the user:
// no later run guesses at it.
#pragma once

#include <string>

namespace host {

// A fresh private name for the output whose last component is `base`. The
// part taken from `base` is cut short enough that a private name is never
// too long where the output's name is not.
std::string private_name(const std::string& base);

// How many fresh names are drawn before a run gives up: only a name already
// taken (File exists) draws again, which random names make rare.
inline constexpr int kPrivateNameTries = 16;

}  // namespace host
