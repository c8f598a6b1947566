// Finding names and putting outputs in place, written once over a
// platform's primitives (host/rules/platform.h) for every host.
//
// DOS names on a host whose file system has other rules. A path is first
// used exactly as written. Where that names nothing that exists, a
// backslash also separates directories (as a slash does), and a component
// that does not exist as written is matched without regard to ASCII letter
// case against its directory; a unique match is used. A path that ends in a
// separator names a directory. An output's directories are each taken as the
// user typed them where they exist so, else as formed (upper-cased), else
// by that match; its last component is the one entry matching it, else it is
// made as formed. In a sticky directory that anyone may write, an entry that
// belongs neither to this user nor to the directory's owner is set aside
// wherever one that does matches the same component in any case.
//
// Where an output goes. Its directory is reached from the start of its path
// one component at a time, each opened without following a link; a link on
// the way is followed only where the system's guard for shared directories
// would follow it: not in a sticky directory that anyone may write (/tmp)
// unless the link is this user's or the directory owner's. Everything after
// that is done relative to the directory reached, so no swap of a name on
// the way can redirect the output.
//
// How it is written. A new output is a private file beside the file its name
// stands for, put in place by one rename once it is whole:
//
//   made (unnamed; or under a fresh private name, armed for signals)
//     -> written -> [commit] named (a fresh private name, if it had none)
//     -> renamed over the output's name -> done
//   without replacing: the unnamed file linked at the output's name, or the
//     private one renamed there, either failing (File exists) where
//     anything stands there by then
//   destroyed before done: the private file is removed, the old file kept.
//
// Private names are random and made exclusively (see private_names.h): no
// run opens, waits for or removes a private file it did not make. An existing
// special file (FIFO, device) that an output's name leads to is written
// directly; so is an existing regular file where no private file can be made
// beside it. Either is opened without following a link or emptying it, and
// checked to be the very file looked at before anything is written.
//
// The new file takes the old one's permission bits less set-user-ID,
// set-group-ID and sticky, and its owner and group only where the old file
// had no other name: a file of several links is not taken for its owner's.
//
// Removal only of what the run made: a name is moved aside to a fresh
// private name and looked at there before it is removed, and put back where
// it turns out not to be the run's own file (PrivateFiles::remove_own in outputs.cc).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/rules/platform.h"

namespace host {

// An output's place: the directory reached and the name in it.
struct Place {
  std::shared_ptr<DirectoryHandle> directory;
  std::string name;
  // What stood at the name when it was reached, where that was looked at.
  std::optional<NameStatus> status;
  // Reached through a symbolic link: where nothing stands at the name, an
  // output is made there exclusively, never over what came meanwhile.
  bool through_link = false;
};

// What a tool's run asks of its files, step by step, for a suite that
// judges each platform call by the step it served (tests/faults): told when
// each step of the file system begins and ends (the platform calls between
// are that step's, unless a step inside it claims them), and given each file
// a step hands out, to trace its calls in turn.
class Tracer {
 public:
  virtual ~Tracer() = default;
  // `operation` as host.h names it ("open_read", "place_output",
  // "create_output", "create_temporary", "open_directory", "kind_of",
  // "id_of", "make_directory", "remove_made_if_empty", "exit"), and the path
  // the tool named (within a directory from open_directory, "DIR/name").
  virtual void begin(const char* operation, const std::string& path) = 0;
  virtual void end() = 0;
  virtual std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& path) = 0;
  virtual std::unique_ptr<Output> wrap(std::unique_ptr<Output> output, const std::string& path) = 0;
};

class PortableFileSystem final : public FileSystem, public ExitActions {
 public:
  explicit PortableFileSystem(Platform& platform) : platform_(platform) {}
  ~PortableFileSystem() override;

  // FileSystem
  Opened<File> open_read(const std::string& path, Special special,
                         Location* where = nullptr) override;
  Result<Target> place_output(const OutputRequest& request) override;
  Opened<File> create_temporary(const std::string& path) override;
  Opened<TargetDirectory> open_directory(const std::string& path, bool make_missing) override;

  // ExitActions
  void remove_temporary_at_exit(const std::string& path) override;
  // The exit action: runs once, when the program ends.
  void run_exit_actions();

  // From now on, each step is told to `tracer` (none: nullptr).
  void trace(Tracer* tracer) { tracer_ = tracer; }
  Tracer* tracer() const { return tracer_; }

  // An output placed and made at once, for tests.
  Opened<Output> create_output(const std::string& path);
  // The place of `path` by the DOS-name rules, its last component as an
  // output's is found (an entry there in any case, else as formed); with
  // `follow_last`, a link there is followed by the rule for links (to where
  // it leads, existing or not).
  std::optional<Place> locate(const std::string& path, bool follow_last, Error& why);
  // Starts a new output at `place` (a link there is replaced, not followed;
  // a special file is written directly only with `write_special`).
  // Without `replace`, the output is put in place only where nothing stands
  // at its name by then (its commit fails with File exists).
  Opened<Output> create_output_at(const Place& place, bool write_special, bool replace);

 private:
  Opened<File> open_read_untraced(const std::string& path, Special special, Location* where);
  Opened<File> create_temporary_untraced(const std::string& path);

  Platform& platform_;
  Tracer* tracer_ = nullptr;
  std::string exit_path_;  // the temporary file's, as the tool named it
  // The current directory, opened once for every path that starts there.
  std::shared_ptr<DirectoryHandle> current_;
  // The temporary file's place, and once made, its identity and the token
  // of its removal on a signal.
  std::optional<Place> temporary_;
  std::optional<FileId> temporary_id_;
  std::string temporary_aside_;  // where it goes to be removed
  int temporary_token_ = -1;
};

}  // namespace host
