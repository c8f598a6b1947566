// What the hosts share: the heap as the tools' memory.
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

}  // namespace host
