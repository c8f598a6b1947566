// What the POSIX and the Windows hosts share: the heap as the tools' memory,
// and how hard they try for a fresh private name.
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

// How many times a new file is made again, under a fresh private name or the
// temporary's own, when another file took the name in between: only runs
// that keep racing for the same names need more than one try.
inline constexpr int kPrivateNameTries = 100;

}  // namespace host
