// The private names under which the real hosts write a new output until it
// is put in place: ".NAME.<pid>.<random>.tmp" beside the output NAME, so that
// a later run can tell whose a leftover file was, and remove it once that
// process is gone.
#pragma once

#include <cstdint>
#include <string>

namespace host {

inline constexpr char kPrivateSuffix[] = ".tmp";

// The private name for the output whose last component is `base`, made by
// the process `pid`; `random` tells apart the names one process makes. The
// part taken from `base` is cut short enough that a private name is never
// too long where the output's name is not.
std::string private_name(const std::string& base, std::uint64_t pid, std::uint64_t random);

// Whether `name` has the form of some output's private name.
bool looks_private(const std::string& name);

// The process id in a private name of the output `base`, or 0 if `name` is
// not one. With `fold_case`, ASCII letter case does not count (a file system
// that ignores it).
std::uint64_t private_owner(const std::string& name, const std::string& base, bool fold_case);

}  // namespace host
