// A host for exhaustive fault injection: the in-memory host, with a record of
// which file each I/O call touched and of how many calls had been made when
// each console text was printed. With these a test can say, for a run whose
// k-th call fails, exactly what the run must have printed before the failure.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/memory_host.h"

namespace faults {

class TracedHost final : public host::FileSystem, public host::Console {
 public:
  explicit TracedHost(host::MemoryHost& memory)
      : memory_(memory), host_{*this, *this, memory, memory} {}
  host::Host& host() { return host_; }

  struct Print {
    int calls_before;  // I/O calls made before this text was printed
    std::string text;
  };
  const std::vector<Print>& prints() const { return prints_; }
  // The path the k-th call (from 1) touched.
  std::string path_of(int k) const;
  // Everything printed before the k-th call was made.
  std::string printed_before(int k) const;

  // Console
  void print(std::string_view text) override;
  // FileSystem
  std::unique_ptr<host::File> open_read(const std::string& path) override;
  std::unique_ptr<host::File> create(const std::string& path) override;
  std::unique_ptr<host::File> create_temporary(const std::string& path) override;
  bool remove(const std::string& path) override;
  std::optional<host::FileId> id_of(const std::string& path) override;

  // Notes that the calls made since `before` touched `path`.
  void note(int before, const std::string& path);
  host::MemoryHost& memory() { return memory_; }

 private:
  std::unique_ptr<host::File> wrap(std::unique_ptr<host::File> file, const std::string& path);

  host::MemoryHost& memory_;
  host::Host host_;
  std::map<int, std::string> paths_;
  std::vector<Print> prints_;
};

}  // namespace faults
