// Which names a sample may be written under as they are.
#pragma once

#include <optional>
#include <string_view>

#include "library_unpacker/findings.h"

namespace library_unpacker {

// Why a sample may not be written under its entry's name, as a path with
// `/` between its components, anywhere on this host: `.` or `..`
// components, empty ones (a leading or doubled slash, an empty name), a
// drive prefix, control bytes, backslashes, device names, trailing dots or
// spaces, or bytes the host cannot name files with; one of the findings
// unsafe_*. Unpacking writes such a sample under a substitute, and the check
// notes it: the one rule for both.
std::optional<Finding> unsafe_name(std::string_view name);
inline bool safe_to_write(std::string_view name) { return !unsafe_name(name); }

}  // namespace library_unpacker
