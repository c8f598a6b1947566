// A host for exhaustive fault injection: the in-memory host, every call
// forwarded, with a record of which file each primitive call served and of
// how many calls had been made when each console text was printed. With these a test can say, for a run whose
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
      : memory_(memory), host_{*this, *this, memory.host().exit, memory, *this} {}
  host::Host& host() { return host_; }

  struct Print {
    int calls_before;  // I/O calls made before this text was printed
    std::string text;
  };
  const std::vector<Print>& prints() const { return prints_; }
  // The path the k-th call (from 1) touched.
  std::string path_of(int k) const;
  // How many bytes the k-th call, a read or a write, asked for.
  std::size_t requested(int k) const;
  // Console
  void print(std::string_view text) override;
  // FileSystem
  host::Opened<host::File> open_read(const std::string& path, host::Special special) override;
  host::Opened<host::Output> create_output(const std::string& path,
                                           host::OutputMode mode) override;
  host::Opened<host::File> create_temporary(const std::string& path) override;
  std::optional<host::FileId> id_of(const std::string& path) override;
  std::string located_output(const std::string& input, const std::string& output) override {
    return memory_.files().located_output(input, output);
  }
  host::Opened<host::Directory> open_directory(const std::string& path,
                                               bool make_missing) override;

  // Runs `call`, noting that the calls it made served `path`.
  template <typename Call>
  auto traced(const std::string& path, std::size_t size, Call call) {
    const int before = memory_.calls();
    auto result = call();
    note(before, path);
    note_size(before, size);
    return result;
  }
  std::unique_ptr<host::File> wrap(std::unique_ptr<host::File> file, const std::string& path);
  std::unique_ptr<host::Output> wrap(std::unique_ptr<host::Output> output, const std::string& path);

  // Notes that the calls made since `before` touched `path`.
  void note(int before, const std::string& path);
  void note_size(int before, std::size_t size);
  host::MemoryHost& memory() { return memory_; }

 private:
  host::MemoryHost& memory_;
  host::Host host_;
  std::map<int, std::string> paths_;
  std::map<int, std::size_t> sizes_;
  std::vector<Print> prints_;
};

using Files = std::map<std::string, std::string>;
using Driver = int (*)(const std::vector<std::string>& args, host::Host& host);

// One run of a tool on the in-memory host, and what it left.
struct Run {
  int status = -1;
  std::string output;
  Files files;  // after the exit actions ran
  bool armed = false;
  std::vector<std::string> kinds;  // kinds[k - 1]: what kind of call k was
  std::vector<std::string> paths;  // paths[k - 1]: the file call k touched
  std::vector<std::size_t> sizes;  // sizes[k - 1]: the bytes call k asked for
  std::vector<TracedHost::Print> prints;

  int calls() const { return static_cast<int>(kinds.size()); }
  const std::string& kind(int k) const { return kinds[k - 1]; }
  const std::string& path(int k) const { return paths[k - 1]; }
  std::size_t size(int k) const { return sizes[k - 1]; }
  // Everything printed before call k was made.
  std::string printed_before(int k) const;
};

// Runs `driver` on `inputs` with `args`; with k > 0 the k-th I/O call meets
// `fault` (and with `from_then_on` every later one too).
Run run(Driver driver, const Files& inputs, const std::vector<std::string>& args, int k = 0,
        host::MemoryHost::Fault fault = host::MemoryHost::Fault::fail, bool from_then_on = false);

}  // namespace faults
