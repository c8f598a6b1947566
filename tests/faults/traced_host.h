// A host for exhaustive fault injection: the in-memory host, every call
// forwarded, with a record of which file each primitive call served and of
// how many calls had been made when each text was printed. With these a
// test can say, for a run whose k-th call fails, exactly what the run must
// have printed before the failure; one loop (for_each_fault) then tries
// every call of a run, in each of the ways a call can fail.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/memory_host.h"

namespace faults {

class TracedHost final : public host::FileSystem, public host::Console, public host::ExitActions {
 public:
  explicit TracedHost(host::MemoryHost& memory)
      : memory_(memory), errors_(*this), host_{*this, *this, *this, memory, errors_} {}
  host::Host& host() { return host_; }

  struct Print {
    int calls_before;  // calls made before this text was printed
    std::string text;
    bool error = false;  // on standard error
  };
  const std::vector<Print>& prints() const { return prints_; }
  // The path the k-th call (from 1) served: the innermost traced call's.
  std::string path_of(int k) const;
  // How many bytes the k-th call, a read or a write, asked for.
  std::size_t requested(int k) const;
  // Console
  void print(std::string_view text) override;
  void set_binary() override { memory_.set_binary(); }
  bool flush() override { return memory_.flush(); }
  std::string write_error() override { return memory_.write_error(); }
  // ExitActions: the calls these make serve "exit:" and the path.
  void remove_temporary_at_exit(const std::string& path) override;
  void run_exit_actions();
  // FileSystem
  host::Opened<host::File> open_read(const std::string& path, host::Special special) override;
  host::Opened<host::Output> create_output(const std::string& path, host::OutputMode mode) override;
  host::Opened<host::File> create_temporary(const std::string& path) override;
  std::optional<host::FileId> id_of(const std::string& path) override;
  std::string located_output(const std::string& input, const std::string& output) override {
    return memory_.files().located_output(input, output);
  }
  host::Opened<host::Directory> open_directory(const std::string& path, bool make_missing) override;

  // Runs `call`, noting that the calls it made served `path` (unless a
  // call inside it noted them first).
  template <typename Call>
  auto traced(const std::string& path, std::size_t size, Call call) {
    const int before = memory_.calls();
    auto result = call();
    note(before, path, size);
    return result;
  }
  std::unique_ptr<host::File> wrap(std::unique_ptr<host::File> file, const std::string& path);
  std::unique_ptr<host::Output> wrap(std::unique_ptr<host::Output> output, const std::string& path);
  host::MemoryHost& memory() { return memory_; }

 private:
  struct Errors final : host::Console {
    explicit Errors(TracedHost& owner) : owner_(owner) {}
    void print(std::string_view text) override;
    void set_binary() override {}
    bool flush() override { return owner_.memory_.host().errors.flush(); }
    std::string write_error() override { return owner_.memory_.host().errors.write_error(); }
    TracedHost& owner_;
  };
  void note(int before, const std::string& path, std::size_t size);
  std::string exit_path_;

  host::MemoryHost& memory_;
  Errors errors_;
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
  std::string output;  // standard output
  std::string errors;  // standard error
  // After the exit actions ran, less what a failed removal left that a later
  // run removes as stale (see MemoryHost::lasting_names).
  Files files;
  bool armed = false;
  std::vector<std::string> kinds;  // kinds[k - 1]: what kind of call k was
  std::vector<std::string> paths;  // paths[k - 1]: the file call k served
  std::vector<std::size_t> sizes;  // sizes[k - 1]: the bytes call k asked for
  std::vector<TracedHost::Print> prints;

  int calls() const { return static_cast<int>(kinds.size()); }
  const std::string& kind(int k) const { return kinds[k - 1]; }
  const std::string& path(int k) const { return paths[k - 1]; }
  std::size_t size(int k) const { return sizes[k - 1]; }
  // Everything printed on standard output (or with `errors`, on standard
  // error) before call k was made.
  std::string printed_before(int k, bool errors = false) const;
};

// Runs `driver` on `inputs` with `args`; with k > 0 the k-th call meets
// `fault` (and with `from_then_on` every later one too).
// `setup` readies the host first (what other runs left, what it can do).
using Setup = std::function<void(host::MemoryHost&)>;
Run run(Driver driver, const Files& inputs, const std::vector<std::string>& args, int k = 0,
        host::MemoryHost::Fault fault = host::MemoryHost::Fault::fail, bool from_then_on = false,
        const Setup& setup = {});

// What a run whose deciding call failed must do.
struct Outcome {
  bool normal = true;   // finish as the clean run did
  std::string message;  // else: printed after what the clean run printed before that call
  int status = 0;
};

// The ways each call of a run is made to fail.
enum class Way {
  once,          // the call fails, the next ones succeed
  short_io,      // a read or write of 2 bytes or more comes back short
  from_then_on,  // the call and every one after it fail
};

// Runs the tool once for each call of its clean run, that call failing in
// `way`, and checks each run with `check`. `outcome(k, fault)` says what a
// failure of the clean run's call k leads to; the deciding call is k, or,
// from then on, the first call from k whose failure is not harmless: the
// failures of the clean-up after it must add nothing.
void for_each_fault(
    const Run& clean, Way way,
    const std::function<Outcome(int k, host::MemoryHost::Fault)>& outcome,
    const std::function<Run(int k, host::MemoryHost::Fault, bool from_then_on)>& faulted,
    const std::function<void(const Run& run, int k, const Outcome& expected, int deciding)>& check);

}  // namespace faults
