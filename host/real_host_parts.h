// What the POSIX and the Windows hosts share: the heap as the tools' memory,
// standard output through stdio, and how hard they try for a fresh private
// name.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "host/host.h"

namespace host {

class HeapMemory final : public Memory {
 public:
  Buffer allocate(std::size_t size) override {
    return Buffer(new (std::nothrow) unsigned char[size]);
  }
};

// Standard output through stdio, the first failed write remembered.
class StdioConsole : public Console {
 public:
  void print(std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) failed_write(errno);
  }
  bool flush() override {
    if (std::fflush(stdout) != 0) failed_write(errno);
    return error_ == 0;
  }
  std::string write_error() override { return std::strerror(error_); }

 protected:
  void failed_write(int reason) {
    if (error_ == 0) error_ = reason != 0 ? reason : EIO;
  }

 private:
  int error_ = 0;
};

// How many times a new file is made again, under a fresh private name or the
// temporary's own, when another file took the name in between: only runs
// that keep racing for the same names need more than one try.
inline constexpr int kPrivateNameTries = 100;

}  // namespace host
