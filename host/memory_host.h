// A host held entirely in memory, for tests and fuzzing: files are byte
// strings, the console is a string, and any single I/O call or allocation
// can be made to fail.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"

namespace host {

class MemoryFile;
class MemoryOutput;

class MemoryHost final : public FileSystem, public Console, public ExitActions, public Memory {
 public:
  enum class Fault {
    fail,      // the call fails outright
    short_io,  // a read delivers half of what it would; a write stores half and fails
  };

  // The reason last_error gives for an injected fault.
  static constexpr char kInjectedError[] = "Input/output error";

  // What a run prints takes no memory of its own (up to 64 KiB of text on
  // either stream), as on a real host, so a test that makes allocations fail
  // never fails the printing of the memory message itself.
  MemoryHost() : host_{*this, *this, *this, *this, errors_} {
    output_.reserve(1 << 16);
    errors_.text.reserve(1 << 16);
  }
  Host& host() { return host_; }

  // ---- Files, as a test sees them
  void put(const std::string& path, const std::string& bytes);
  std::optional<std::string> get(const std::string& path) const;
  bool exists(const std::string& path) const { return files_.count(path) != 0; }
  std::vector<std::string> names() const;
  // A name that exists but is a directory: opening it fails.
  void add_directory(const std::string& path) { directories_.insert(path); }
  // A file that is not a regular one (a pipe, a device): it delivers these
  // bytes, and its size is 0, as a pipe's is.
  void put_special(const std::string& path, const std::string& bytes);
  // An existing file that this process may not write: an output of its name
  // is refused.
  void make_read_only(const std::string& path) { read_only_.insert(path); }
  // The name under which an output of `path` is written until its commit:
  // `.NAME.tmp` in the directory part of `path`.
  static std::string private_name(const std::string& path);
  bool is_directory(const std::string& path) const { return directories_.count(path) != 0; }
  // A symbolic link or a special file at a name: kind_of reports it, and
  // nothing opens it (a test checks that nothing writes through it).
  void add_special(const std::string& path, NameKind kind) { specials_[path] = kind; }
  bool is_special(const std::string& path) const { return specials_.count(path) != 0; }

  // ---- What the tool printed
  const std::string& output() const { return output_; }
  // What it wrote to standard error.
  const std::string& errors() const { return errors_.text; }
  // Whether standard output was set to binary.
  bool binary() const { return binary_; }
  void fail_console(std::string reason) { console_error_ = std::move(reason); }

  // ---- Faults
  // Every I/O call counts, from 1: opens, creates, identity
  // look-ups, and each read, write, size, rewind, close and identity of a file;
  // an output's commit is its close and then its "rename".
  int calls() const { return calls_; }
  // Makes the k-th call fail (only that one, or with `from_then_on` every
  // later one too).
  void inject(int k, Fault fault, bool from_then_on = false);
  // What kind of call the k-th was, for messages of failing tests.
  const std::vector<std::string>& call_log() const { return log_; }
  // Makes the n-th allocation (from 1) fail.
  void fail_allocation(int n) { failing_allocation_ = n; }
  // Limits how many bytes each read of a file delivers (0: no limit).
  void limit_reads(std::size_t most) { read_limit_ = most; }

  // ---- Exit
  // Runs the actions registered for the program's end.
  void run_exit_actions();
  // The files a signal would remove now: outputs' private files.
  const std::set<std::string>& armed_for_signal() const { return armed_; }

  // FileSystem
  std::unique_ptr<File> open_read(const std::string& path, Special special) override;
  std::unique_ptr<Output> create_output(const std::string& path, OutputMode mode) override;
  std::unique_ptr<File> create_temporary(const std::string& path) override;
  std::optional<FileId> id_of(const std::string& path) override;
  std::optional<NameKind> kind_of(const std::string& path) override;
  bool make_directory(const std::string& path) override;
  std::string last_error() override { return last_error_; }
  // Names are used exactly as written: an input is found as written.
  std::string located_output(const std::string& input, const std::string& output) override;
  // Console: standard output. After fail_console every print fails (and
  // nothing of it is kept), for the reason given.
  void print(std::string_view text) override;
  void set_binary() override { binary_ = true; }
  bool flush() override { return !console_failed_; }
  std::string write_error() override { return console_error_; }
  // ExitActions
  void remove_temporary_at_exit(const std::string& path) override { temporaries_.insert(path); }
  // Memory
  Buffer allocate(std::size_t size) override;

 private:
  // What the files it hands out use.
  friend class MemoryFile;
  friend class MemoryOutput;
  struct Node {
    std::string bytes;
    std::uint64_t serial;
    bool special = false;
  };
  // Counts a call; returns the fault to apply to it, if any.
  std::optional<Fault> count(const char* what);
  std::size_t read_limit() const { return read_limit_; }
  // Used by the outputs it hands out: puts the private file in place, or
  // drops it.
  void put_in_place(const std::string& private_path, const std::string& path);
  void drop(const std::string& private_path);
  void set_last_error(std::string reason) { last_error_ = std::move(reason); }

  std::shared_ptr<Node> make_node(std::string bytes = {});

  struct ErrorConsole final : Console {
    void print(std::string_view printed) override { text.append(printed); }
    void set_binary() override {}
    bool flush() override { return true; }
    std::string write_error() override { return {}; }
    std::string text;
  };
  bool binary_ = false;
  std::string console_error_;    // set: prints fail
  bool console_failed_ = false;  // a print failed

  ErrorConsole errors_;
  Host host_;
  std::map<std::string, NameKind> specials_;
  std::string last_error_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::set<std::string> directories_;
  std::set<std::string> read_only_;
  std::string output_;
  std::set<std::string> temporaries_;
  std::set<std::string> armed_;
  std::uint64_t next_serial_ = 1;
  int calls_ = 0;
  int failing_call_ = 0;
  Fault fault_ = Fault::fail;
  bool from_then_on_ = false;
  std::vector<std::string> log_;
  int allocations_ = 0;
  int failing_allocation_ = 0;
  std::size_t read_limit_ = 0;
};

}  // namespace host
