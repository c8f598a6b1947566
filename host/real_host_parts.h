// What the hosts share: the heap as the tools' memory, and how many times
// the rules for outputs try again where other runs keep taking the names.
#pragma once

#include <cstddef>
#include <new>

#include "host/host.h"

namespace host {

class HeapMemory final : public Memory {
 public:
  Buffer allocate(std::size_t size) override {
    return Buffer(new (std::nothrow) unsigned char[size]);
  }
};

// How many times the private names are tried again, or the temporary file
// put under its name, when other runs took them in between: only runs that
// keep racing for the same names need more than one round.
inline constexpr int kPrivateNameTries = 100;

}  // namespace host
