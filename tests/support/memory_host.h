// A host held entirely in memory, for tests and fuzzing: files are byte
// strings, the console is a string, and any primitive call or allocation can
// be made to fail, once or from then on. It supplies the same primitives as
// the real hosts (host/rules/platform.h) under the same rules (host/rules/outputs.h), so
// its faults reach every branch of those rules.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/rules/outputs.h"
#include "host/rules/platform.h"

namespace host {

class MemoryFile;

class MemoryHost final : public Platform, public Console, public Memory {
 public:
  enum class Fault {
    fail,      // the call fails outright
    short_io,  // a read delivers half of what it would; a write stores half and fails
  };

  // The reason an injected fault gives: "Input/output error".
  static Error injected_error() { return std::make_error_code(std::errc::io_error); }

  // What a run prints takes no memory of its own (up to 64 KiB of text on
  // either stream), as on a real host, so a test that makes allocations fail
  // never fails the printing of the memory message itself; nor does counting
  // a call (up to 65536 of them) or removing a file.
  MemoryHost();
  ~MemoryHost() override;
  MemoryHost(const MemoryHost&) = delete;
  MemoryHost& operator=(const MemoryHost&) = delete;
  Host& host() { return host_; }
  // The file system the tools use, over this host's primitives.
  FileSystem& files() { return files_; }

  // ---- Files, as a test sees them. Names are paths as written; a name
  // with `/` in it is in the directory its part before the last `/` names,
  // which exists as soon as anything is in it.
  void put(const std::string& path, const std::string& bytes);
  std::optional<std::string> get(const std::string& path) const;
  bool exists(const std::string& path) const { return files_by_name_.count(path) != 0; }
  std::vector<std::string> names() const;
  // The name under which the file that `path` leads to is kept (as names()
  // lists it): its directory reached component by component, as a tool's
  // output reaches it ("//./a" is "/a"); none where that directory is not
  // there. Its calls count as a tool's do.
  std::optional<std::string> stored_name(const std::string& path);
  // The names, less what a failed removal (a failed move aside, look or
  // removal) may have left: a file under a private name, or one of the
  // names `temporaries`.
  std::vector<std::string> lasting_names(const std::set<std::string>& temporaries = {}) const;
  // Whether the last component of `path` is a private name (".NAME.<random>.tmp").
  static bool is_private_name(const std::string& path);
  // A name that exists but is a directory: opening it fails.
  void add_directory(const std::string& path) { directories_.insert(path); }
  // A file that is not a regular one (a pipe, a device): it delivers these
  // bytes, and its size is 0, as a pipe's is.
  void put_special(const std::string& path, const std::string& bytes);
  // An existing file that this process may not write: an output of its name
  // is refused.
  void make_read_only(const std::string& path) { read_only_.insert(path); }
  bool is_directory(const std::string& path) const;
  // A symbolic link at `path` that holds `target`: the rules follow it by
  // the rule for links, as they follow a real one. It is no file of names():
  // an output that replaces it replaces the link itself.
  void add_link(const std::string& path, const std::string& target) { links_[path] = target; }
  bool is_link(const std::string& path) const { return links_.count(path) != 0; }
  // A link at `path` that is one of this process's own descriptors naming
  // no path (standard input's pipe): its target leads nowhere, and it opens
  // as a pipe that delivers `bytes`.
  void add_own_descriptor(const std::string& path, const std::string& bytes);

  // ---- Other runs and users, to reach every rule for outputs
  // Files that have no name until they are linked can be made (as with
  // O_TMPFILE), or, by default, cannot.
  void allow_unnamed(bool allowed) { unnamed_ = allowed; }
  // No file can be made in this directory ("" the current one): an old
  // output there is written in place.
  void deny_creating_in(const std::string& directory) { denied_.insert(directory); }
  // The directory is sticky and anyone may write it (as /tmp), owned by
  // another user.
  void make_shared_sticky(const std::string& directory) { shared_sticky_.insert(directory); }
  // The directory is one of very many entries, by its size: a name of few
  // letters is then looked up by its spellings, not by listing it.
  void crowd(const std::string& directory) { crowded_.insert(directory); }
  // What stands at `path` belongs to another user.
  // A file keeps its owner when it is renamed.
  void give_to_other_user(const std::string& path);
  // What stands at `path` belongs to the superuser, whom this process is not.
  void give_to_superuser(const std::string& path) { superusers_.insert(path); }
  // What stands at `path` has `names` names (hard links), as status tells.
  void set_names(const std::string& path, std::uint64_t names) { names_[path] = names; }

  // ---- What the tool printed
  const std::string& output() const { return output_; }
  // What it wrote to standard error.
  const std::string& errors() const { return errors_.text; }
  // Whether standard output was set to binary.
  bool binary() const { return binary_; }
  void fail_console(std::string reason) { console_error_ = std::move(reason); }

  // ---- Faults
  // Every primitive call counts, from 1: each call of host/rules/platform.h, and
  // each read, write, size, rewind, seek, close, identity, status and
  // truncation of a file.
  int calls() const { return calls_; }
  // Makes the k-th call fail (only that one, or with `from_then_on` every
  // later one too).
  void inject(int k, Fault fault, bool from_then_on = false);
  // Runs `act` just before the k-th call is made: another user's act at a
  // known point of a run.
  void before_call(int k, std::function<void()> act) {
    acting_call_ = k;
    act_ = std::move(act);
  }
  // What kind of call the k-th was, for messages of failing tests.
  std::vector<std::string> call_log() const { return {log_.begin(), log_.end()}; }
  // Makes the n-th allocation (from 1) fail (with `from_then_on` every later
  // one too).
  void fail_allocation(int n, bool from_then_on = false) {
    failing_allocation_ = n;
    allocations_fail_on_ = from_then_on;
  }
  // Limits how many bytes each read of a file delivers (0: no limit).
  void limit_reads(std::size_t most) { read_limit_ = most; }
  // Gives the byte at `offset` of the file at `path` a fault, as a disk has
  // one: a read from before it delivers the bytes up to it, and the read that
  // would deliver it fails, once.
  void fail_byte(const std::string& path, std::size_t offset);

  // ---- Exit
  // Runs the actions registered for the program's end.
  void run_exit_actions() { files_.run_exit_actions(); }
  // From now on, each step of the file system is told to `tracer`.
  void trace(Tracer* tracer) { files_.trace(tracer); }
  // The files a signal would remove now.
  std::set<std::string> armed_for_signal() const;

  // Platform
  const char* separators() override { return "/"; }
  bool is_absolute(const std::string& path) override { return !path.empty() && path[0] == '/'; }
  Opened<DirectoryHandle> open_start(const std::string& path, std::string& rest) override;
  Opened<DirectoryHandle> open_directory(DirectoryHandle& in, const std::string& name) override;
  std::optional<DirectoryStatus> directory_status(DirectoryHandle& directory, Error& why) override;
  std::optional<NameStatus> status(DirectoryHandle& in, const std::string& name,
                                   Error& why) override;
  Error list(DirectoryHandle& in, const std::function<void(std::string_view)>& each) override;
  std::optional<std::string> read_link(DirectoryHandle& in, const std::string& name,
                                       Error& why) override;
  Error make_directory(DirectoryHandle& in, const std::string& name) override;
  Opened<PlatformFile> create_exclusive(DirectoryHandle& in, const std::string& name,
                                        FileId& id) override;
  Opened<PlatformFile> create_unnamed(DirectoryHandle& in, FileId& id) override;
  Error link_unnamed(PlatformFile& file, DirectoryHandle& in, const std::string& name) override;
  Opened<PlatformFile> open_for_reading(DirectoryHandle& in, const std::string& name,
                                        bool wait) override;
  Opened<PlatformFile> open_own_descriptor(DirectoryHandle& in, const std::string& name) override;
  Opened<PlatformFile> open_for_writing(DirectoryHandle& in, const std::string& name) override;
  bool may_write(DirectoryHandle& in, const std::string& name) override;
  Error rename(DirectoryHandle& from_in, const std::string& from, DirectoryHandle& to_in,
               const std::string& to, bool replace) override;
  Error remove_directory(DirectoryHandle& in, const std::string& name) override;
  Error remove(DirectoryHandle& in, const std::string& name) override;
  void block_signals(bool) override {}
  int arm(DirectoryHandle& in, const std::string& name, FileId id) override;
  void disarm(int token) override { armed_.erase(token); }
  // Console: standard output. After fail_console every print fails (and
  // nothing of it is kept), for the reason given.
  void print(std::string_view text) override;
  void set_binary() override { binary_ = true; }
  bool flush() override { return !console_failed_; }
  std::string write_error() override { return console_error_; }
  // Memory
  Buffer allocate(std::size_t size) override;

 private:
  friend class MemoryFile;
  struct Node {
    std::string bytes;
    std::uint64_t serial = 0;
    bool special = false;
    bool others = false;                  // another user's
    std::optional<std::size_t> bad_byte;  // of fail_byte
  };
  // Counts a call; returns the fault to apply to it, if any.
  std::optional<Fault> count(const char* what);
  std::size_t read_limit() const { return read_limit_; }
  std::shared_ptr<Node> make_node(std::string bytes = {});
  static std::string path_in(DirectoryHandle& in, const std::string& name);
  // The same, in room kept for it: removing a file allocates nothing, so
  // that a run out of memory for good still removes what it made.
  const std::string& kept_path_in(DirectoryHandle& in, const std::string& name) {
    return kept_path_in(in, name, kept_path_);
  }
  const std::string& kept_path_in(DirectoryHandle& in, const std::string& name, std::string& room);
  // A name to keep a file under, with room for any name a rename gives it
  // later, so that a rename allocates nothing.
  static constexpr std::size_t kKeyRoom = 512;
  static std::string key(const std::string& path);
  std::unique_ptr<MemoryFile> file(std::shared_ptr<Node> node, bool readable, bool writable);
  // What stands at `path`, kind none if nothing.
  NameKind kind_at(const std::string& path) const;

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

  FileSystem files_;
  ErrorConsole errors_;
  Host host_;
  std::map<std::string, std::string> links_;  // each link's target
  std::map<std::string, std::shared_ptr<Node>> files_by_name_;
  std::set<std::string> directories_;
  std::set<std::string> read_only_;
  std::string output_;
  std::map<int, std::string> armed_;
  int next_token_ = 0;
  std::uint64_t next_serial_ = 1;
  int calls_ = 0;
  int failing_call_ = 0;
  Fault fault_ = Fault::fail;
  bool from_then_on_ = false;
  std::vector<const char*> log_;  // the calls' kinds: texts that last
  std::string kept_path_;
  std::string kept_target_;
  mutable std::string kept_inside_;
  std::set<std::string> failed_kinds_;  // the kinds of the calls that were made to fail
  int allocations_ = 0;
  int failing_allocation_ = 0;
  bool allocations_fail_on_ = false;
  std::size_t read_limit_ = 0;
  bool unnamed_ = false;
  std::set<std::string> denied_;
  std::set<std::string> shared_sticky_;
  std::set<std::string> crowded_;
  std::set<std::string> others_;
  std::set<std::string> superusers_;
  std::map<std::string, std::uint64_t> names_;      // of set_names
  std::map<std::string, std::string> descriptors_;  // of add_own_descriptor: what each delivers
  int acting_call_ = 0;
  std::function<void()> act_;
};

}  // namespace host
