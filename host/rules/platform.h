// What a platform supplies to the rules for putting outputs in place
// (host/rules/outputs.h): a few small calls on directories and files, each
// relative to an open directory, each handing back the reason of its own
// failure. The POSIX, Windows and in-memory hosts supply them; the rules
// above them are written once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/basics.h"

namespace host {

// An open directory, as the platform holds it (a descriptor, or a path
// where the platform cannot do better).
class DirectoryHandle {
 public:
  virtual ~DirectoryHandle() = default;
};

// What stands at a name, the name itself not followed.
struct NameStatus {
  NameKind kind = NameKind::none;  // none: nothing stands there
  FileId id;
  std::uint64_t owner = 0;  // the user it belongs to, where the platform has users
  std::uint64_t group = 0;
  std::uint32_t mode = 0;   // its permission bits, where the platform has them
  std::uint64_t links = 1;  // how many names it has
  bool own = true;          // it belongs to this process's user
};

// What the rules need to know of a directory itself.
struct DirectoryStatus {
  // Sticky and writable by anyone (as /tmp): other users' links, special
  // files and files in it are not this process's to follow, write or remove.
  bool shared_sticky = false;
  // Sticky at all: only a file's owner, the directory's, or a user above
  // such rules (root) may rename over or remove a file in it.
  bool sticky = false;
  std::uint64_t owner = 0;
  bool own = true;         // it belongs to this process's user
  bool superuser = false;  // this process is above the sticky rule
  FileId id;               // what it is
  // Its size as the platform gives it (about 32 bytes an entry on most file
  // systems), or 0 where none is known: how costly listing it would be.
  std::uint64_t bytes = 0;
};

// A file a platform made or opened for the rules: a File with the few calls
// the rules need beyond reading and writing.
class PlatformFile : public File {
 public:
  // Empties the file.
  virtual Error truncate() = 0;
  // What the open file is.
  virtual std::optional<NameStatus> status() = 0;
  // Gives the file the permission bits of `old`, less set-user-ID,
  // set-group-ID and sticky, and, where `old` has that one name only, its
  // owner and group, where this process may; with no `old`, those of a new
  // file. Failing to is no failure.
  virtual void copy_attributes(const NameStatus* old) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- Directories
  // Where `path` starts: the root (or drive) of an absolute path, else the
  // current directory; `rest` is set to the part of `path` after the start.
  virtual Opened<DirectoryHandle> open_start(const std::string& path, std::string& rest) = 0;
  // The directory `name` in `in`, not followed should it be a link.
  virtual Opened<DirectoryHandle> open_directory(DirectoryHandle& in, const std::string& name) = 0;
  virtual std::optional<DirectoryStatus> directory_status(DirectoryHandle& directory,
                                                          Error& why) = 0;
  // The characters that separate a path's components.
  virtual const char* separators() = 0;
  // Whether the file system finds a name in any letter case itself.
  virtual bool ignores_case() { return false; }
  // Whether `directory` holds this process's own descriptors as links to
  // what they are open on (/proc/self/fd, where /dev/fd and /dev/stdin
  // lead): what such a link leads to does not lie there.
  virtual bool holds_own_descriptors(DirectoryHandle& /*directory*/) { return false; }
  // Whether `path` starts at a root (or drive) rather than the current
  // directory.
  virtual bool is_absolute(const std::string& path) = 0;
  // What stands at `name` in `in` (kind none if nothing does).
  virtual std::optional<NameStatus> status(DirectoryHandle& in, const std::string& name,
                                           Error& why) = 0;
  // Calls `each` with the name of every entry of `in` but "." and "..";
  // the reason if it cannot be read to its end.
  virtual Error list(DirectoryHandle& in, const std::function<void(std::string_view)>& each) = 0;
  // The target of the link `name` in `in`.
  virtual std::optional<std::string> read_link(DirectoryHandle& in, const std::string& name,
                                               Error& why) = 0;
  virtual Error make_directory(DirectoryHandle& in, const std::string& name) = 0;
  // Removes the directory `name` in `in` if it is empty (one with anything
  // in it stays, and the reason says so); a link is not followed.
  virtual Error remove_directory(DirectoryHandle& in, const std::string& name) = 0;

  // ---- Files
  // A new file `name` in `in`, readable and writable by its owner only,
  // failing (File exists) if anything stands there. `id` is set to what it
  // is: a file made but not known is removed again, and the call fails.
  virtual Opened<PlatformFile> create_exclusive(DirectoryHandle& in, const std::string& name,
                                                FileId& id) = 0;
  // A new file in `in` that has no name yet, `id` set to what it is; fails
  // where the platform cannot make one (then create_exclusive serves).
  virtual Opened<PlatformFile> create_unnamed(DirectoryHandle& in, FileId& id) = 0;
  // Gives a file from create_unnamed the name `name` in `in`; fails (File
  // exists) if anything stands there.
  virtual Error link_unnamed(PlatformFile& file, DirectoryHandle& in, const std::string& name) = 0;
  // Opens the existing `name` in `in` for reading, never following a link
  // there; without `wait`, a FIFO does not wait for its writer.
  virtual Opened<PlatformFile> open_for_reading(DirectoryHandle& in, const std::string& name,
                                                bool wait) = 0;
  // Where `in` is this process's own directory of descriptors (/proc/self/fd
  // as the walk reaches it) and `name` the link of one that names no path
  // (a pipe, a socket, a file since deleted), that descriptor itself, never
  // opened by a name; else fails (Operation not supported), and the link is
  // followed as any other.
  virtual Opened<PlatformFile> open_own_descriptor(DirectoryHandle& in, const std::string& name) {
    (void)in;
    (void)name;
    return make_error(HostError::not_supported);
  }
  // Opens the existing `name` in `in` for writing, neither following a link
  // nor emptying it; a FIFO may wait for its reader.
  virtual Opened<PlatformFile> open_for_writing(DirectoryHandle& in, const std::string& name) = 0;
  // Whether this process may write the existing file `name` in `in`.
  virtual bool may_write(DirectoryHandle& in, const std::string& name) = 0;
  // Renames `from` in `from_in` to `to` in `to_in`: over what stands there
  // with `replace`, else failing (File exists) if anything does.
  virtual Error rename(DirectoryHandle& from_in, const std::string& from, DirectoryHandle& to_in,
                       const std::string& to, bool replace) = 0;
  // Removes the name `name` in `in` (not a directory), whatever stands
  // there: the rules call it only on a fresh private name that they have
  // just looked at (see remove_own in host/rules/outputs.h).
  virtual Error remove(DirectoryHandle& in, const std::string& name) = 0;

  // ---- Signals
  // Blocks the signals that end the program (`block` true) or lets them come
  // again, so that a file is never made without its removal being armed.
  virtual void block_signals(bool block) = 0;
  // From now until disarm(token), a signal that ends the program removes
  // `name` in `in` if it is still the file `id` (`in` stays open that long),
  // by the same rule as remove_own where the platform can tell. The token,
  // or -1 where nothing more can be armed.
  virtual int arm(DirectoryHandle& in, const std::string& name, FileId id) = 0;
  virtual void disarm(int token) = 0;
};

}  // namespace host
