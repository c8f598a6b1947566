// printf-style formatting of the texts the tools show.
#pragma once

#include <string>

namespace common {

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...);

}  // namespace common
