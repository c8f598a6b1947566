// Putting outputs in place, written once over a platform's primitives
// (host/platform.h) for every host.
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
//   made (unnamed, or under a private name, locked, armed for signals)
//     -> written -> [commit] named (a free private name, if it had none)
//     -> renamed over the output's name -> done
//   destroyed before done: the private file is removed, the old file kept.
//
// Private names are a few fixed slots per output name (see
// private_names.h), so a run finds a stale one (its lock free) by trying the
// slots it may use, never by listing the directory; when every slot is held
// by a live run, it waits for one; where they hold files that no run frees
// and that this user may not remove, it goes on under further names drawn at
// random, which no one can take ahead of it. An existing special file (FIFO, device)
// that an output's name leads to is written directly; so is an existing
// regular file where no private file can be made beside it. Either is opened
// without following a link or emptying it, and checked to be the very file
// looked at before anything is written.
//
// Removal only of what the run made: a private file or temporary file is
// removed when it is this run's own, or stale (its lock free) and a file the
// rule for shared sticky directories lets this user remove (its own there).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/platform.h"

namespace host {

// An output's place: the directory reached and the name in it.
struct Place {
  std::shared_ptr<DirectoryHandle> directory;
  std::string name;
  // What stood at the name when it was reached, where that was looked at.
  std::optional<NameStatus> status;
};

class PortableFileSystem final : public FileSystem, public ExitActions {
 public:
  explicit PortableFileSystem(Platform& platform) : platform_(platform) {}
  ~PortableFileSystem() override;

  // FileSystem
  Opened<File> open_read(const std::string& path, Special special) override {
    return platform_.open_read(path, special);
  }
  Opened<Output> create_output(const std::string& path, OutputMode mode) override;
  Opened<File> create_temporary(const std::string& path) override;
  std::optional<FileId> id_of(const std::string& path) override { return platform_.id_of(path); }
  std::string located_output(const std::string& input, const std::string& output) override {
    return platform_.located_output(input, output);
  }
  Opened<Directory> open_directory(const std::string& path, bool make_missing) override;

  // ExitActions
  void remove_temporary_at_exit(const std::string& path) override;
  // The exit action: runs once, when the program ends.
  void run_exit_actions();

  // The place of `path`, its directory reached as above and its last
  // component as written; with `follow_last`, a link there is followed by
  // the same rule (to where it leads, existing or not).
  std::optional<Place> locate(const std::string& path, bool follow_last, Error& why);
  // Starts a new output at `place` (a link there is replaced, not followed;
  // a special file is written directly only with `write_special`).
  Opened<Output> create_output_at(const Place& place, bool write_special);

 private:
  Platform& platform_;
  // The temporary file's place, and once made, its identity and the token
  // of its removal on a signal.
  std::optional<Place> temporary_;
  std::optional<FileId> temporary_id_;
  int temporary_token_ = -1;
};

}  // namespace host
