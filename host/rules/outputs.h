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
#include <string_view>
#include <vector>

#include "host/basics.h"
#include "host/rules/lookup.h"
#include "host/rules/platform.h"
#include "host/rules/private_files.h"

namespace host {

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

// A directory opened once, in which names are reached from it, never by
// following a link: every directory on the way must be a real one, and a
// name is itself replaced, never written through. Paths are relative to
// it, `/` separating their components.
class TargetDirectory {
 public:
  // Made by FileSystem::open_directory (`path` as the tool named it).
  TargetDirectory(FileSystem& files, Platform& platform, Handle handle,
                  std::vector<MadeDirectory> made, std::string path);

 public:
  // What stands at `path`, a link reported as a link; nullopt, with the
  // reason in `why`, when that cannot be found out.
  std::optional<NameKind> kind_of(const std::string& path, Error& why);
  // Identity of what stands at `path`, a link itself if one does; nullopt
  // if nothing does or it cannot be had.
  std::optional<FileId> id_of(const std::string& path);
  // Whether an output may replace what stands at `path` (nothing, or an
  // entry the rule for shared directories lets it replace); the reason if
  // not. For a run that looks before it writes anything: the output's own
  // making asks again.
  Error may_replace(const std::string& path);
  // Makes the directory `path`; a directory there already, or made there
  // meanwhile by another run, is as good where it may be filled (in a
  // shared sticky directory, only the holder's). The reason if it cannot.
  Error make_directory(const std::string& path);
  // Starts a new output at `path`: whatever stands at the name itself (a
  // symbolic link, a special file) is replaced by the new regular file;
  // nothing at the name is followed or written into. Without `replace` it
  // is put in place only where nothing stands at the name by then: a file
  // that appears there meanwhile makes its commit fail (File exists) and
  // stays as it is.
  Opened<Output> create_output(const std::string& path, bool replace);
  // Removes, deepest first, the directories that this one's opening and
  // make_directory made and that are still empty and still the ones made;
  // any other stays. For a run that made them for nothing.
  void remove_made_if_empty();

 private:
  // The directory of `path` within this one, no link followed, and its
  // last component.
  std::optional<Place> reach(const std::string& path, Error& why);
  // `path` within this directory, as the tool named both.
  std::string in(const std::string& path) const;

  FileSystem& files_;
  Platform& p_;
  Handle handle_;
  std::vector<MadeDirectory> made_;  // in the order made
  std::string path_;                 // as the tool named it
};

// Where an output goes, resolved once: the directory reached, the name in
// it, and what stood there when it was looked at. Every question about the
// output is answered from it, and the output is made through it. The file
// the name finally leads to through symbolic links is replaced, the links
// kept; an existing special file (a device, a FIFO) is written directly and
// never removed or replaced.
class Target {
 public:
  // Made by FileSystem::place_output (`path` as the tool formed it).
  Target(FileSystem& files, Platform& platform, Place place, std::string path);

 public:
  // Whether what stands there, through symbolic links, is the file `id`:
  // an output there would write or replace it.
  bool is(const FileId& id) const;
  // Whether what stands there is a regular file whose first bytes are
  // `prefix`, read through a file opened on it and checked to be it. A file
  // of another kind is never opened; one that cannot be read is not.
  bool begins_with(std::string_view prefix);
  // Starts the new output there (see Output); the private file is armed for
  // removal on a signal from before it exists until it is committed or
  // destroyed. Fails for a directory at the name, an existing file this
  // process could not open for writing, or when no file could be made.
  Opened<Output> create();

 private:
  FileSystem& files_;
  Platform& p_;
  Place place_;
  std::string path_;  // as the tool formed it
};

// The file system the tools see: the look-up, the rules for outputs and the
// temporary file, over one platform's primitives. It is also the run's
// exit actions (Host::exit): the removal of the temporary file at the end.
class FileSystem {
 public:
  explicit FileSystem(Platform& platform) : platform_(platform) {}
  ~FileSystem();
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // Opens an existing file for binary reading, a regular one or, as
  // `special` says, one of another kind (a directory is not a file). The
  // path is looked up by the DOS-name rules (host/rules/outputs.h); with
  // `where`, it is given where the file was found.
  Opened<File> open_read(const std::string& path, Special special, Location* where = nullptr);
  // Looks up where an output goes (see OutputRequest); the reason if the
  // look-up fails.
  Result<Target> place_output(const OutputRequest& request);
  // Creates a new file for binary reading and writing, readable by its
  // owner only, and puts it under this name in place of a regular file
  // there (a file that another run still uses keeps its data for that run,
  // or, where the host cannot do that, this fails). A special file at the
  // name, or another user's file in a sticky directory that anyone may
  // write, is refused and left as it is. The file is removed when the
  // program ends (see remove_temporary_at_exit), as is one this user left there; another
  // user's never is.
  Opened<File> create_temporary(const std::string& path);
  // Opens the directory `path`, exactly as written (no DOS name matching),
  // its missing levels made first when `make_missing` (as mkdir -p); a link
  // on the way is followed only where a shared sticky directory's rule
  // allows (see host/rules/outputs.h). With `make_missing` the directory
  // reached must be one that may be filled (not another user's in a shared
  // sticky directory, however the path reaches it), and so must any level
  // another run made meanwhile.
  Opened<TargetDirectory> open_directory(const std::string& path, bool make_missing);

  // Actions run when the program ends, or should a signal end it early.
  // At every exit from now on, deletes the temporary file of this name: the
  // one this run created or one this user's runs left there (a run still
  // writing its own keeps its data through its open file). Another user's
  // file is never touched.
  void remove_temporary_at_exit(const std::string& path);
  // The exit action: runs once, when the program ends.
  void run_exit_actions();

  // From now on, each step is told to `tracer` (none: nullptr).
  void trace(Tracer* tracer) { tracer_ = tracer; }
  Tracer* tracer() const { return tracer_; }
  Lookup& lookup() { return lookup_; }
  PrivateFiles& private_files() { return private_files_; }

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
  // The current directory, opened once for every path that starts there.
  std::shared_ptr<DirectoryHandle> current_;
  // The rules, over the platform: the look-up, and private files.
  Lookup lookup_{platform_, &current_};
  PrivateFiles private_files_{platform_};
  Tracer* tracer_ = nullptr;
  std::string exit_path_;  // the temporary file's, as the tool named it
  // The temporary file's place, and once made, its identity and the token
  // of its removal on a signal.
  std::optional<Place> temporary_;
  std::optional<FileId> temporary_id_;
  std::string temporary_aside_;  // where it goes to be removed
  int temporary_token_ = -1;
};

}  // namespace host
