// Finding names, written once over a platform's primitives
// (host/rules/platform.h) for every host: the walk from directory handles,
// with its making of missing directories, the rule for links, and the DOS
// names (see host/rules/outputs.h for the rules themselves).
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "host/rules/platform.h"
#include "host/rules/trust.h"

namespace host {

inline Error errc(std::errc code) { return std::make_error_code(code); }
inline bool is(const Error& error, std::errc code) {
  return error == std::make_error_condition(code);
}
// Whether `why` says that nothing stands where a path leads: a name missing,
// or a directory on the way that is none.
inline bool missing(const Error& why) {
  return is(why, std::errc::no_such_file_or_directory) || is(why, std::errc::not_a_directory);
}

// The components of `path` that `separators` part; empty ones are none.
std::deque<std::string> split(const std::string& path, const char* separators);

using Handle = std::shared_ptr<DirectoryHandle>;

// What a look-up does with the symbolic links on its way.
enum class Links {
  kept,             // none followed: one on the way fails as the platform's open does, one at
                    // the last component is the place itself
  followed,         // each followed by the rule for links, to where it leads, existing or not
  written_through,  // followed so for an output: each only where one may write through it
};

// A directory a run made: where, and what it was once made.
struct MadeDirectory {
  Handle in;
  std::string name;
  FileId id;
};

// An output's place: the directory reached and the name in it.
struct Place {
  std::shared_ptr<DirectoryHandle> directory;
  std::string name;
  // What stood at the name when it was reached, where that was looked at.
  std::optional<NameStatus> status;
  // Reached through a symbolic link: where nothing stands at the name, an
  // output is made there exclusively, never over what came meanwhile.
  bool through_link = false;
  // Reached through a link into this process's own descriptors.
  bool through_descriptors = false;
};

class Lookup {
 public:
  // With `current`, the current directory is opened once, into it, for
  // every path that starts there.
  explicit Lookup(Platform& platform, Handle* current = nullptr)
      : p_(platform), current_(current) {}

  // Where `path` starts, and the part of it after the start (see
  // Platform::open_start).
  Handle open_start(const std::string& path, std::string& rest, Error& why);

  // Walks `parts` from `at`, taking a link on the way as `links` says, and
  // making a missing directory with `make`, each one made here added to
  // `made`. A level missing when looked at that another run has made by
  // then must then be one that may be filled.
  Handle walk(Handle at, std::deque<std::string> parts, Links links, bool make, Error& why,
              std::vector<MadeDirectory>* made_here = nullptr);

  // Whether the directory `reached` by a walk that makes levels for outputs
  // (its end, or a level another run made meanwhile) may be filled: it is
  // asked of its own parent, however the path reached it (dots, links).
  bool may_fill(DirectoryHandle& reached, Error& why);

  // Whether `entry`, which stands in `in`, may be put to `use`, as the rule
  // for shared directories says (host/rules/trust.h); false, with the
  // reason (Permission denied where the rule refuses it), if not.
  bool may(Use use, DirectoryHandle& in, const NameStatus& entry, Error& why);

  // Adds the directory `name` just made in `in` to `made`, by its identity.
  void note_made(const Handle& in, const std::string& name, std::vector<MadeDirectory>& made);

  // Removes the directories in `made`, last made first, that are still
  // those and empty.
  void remove_if_empty(std::vector<MadeDirectory>& made);

  // Where the link `name` in `in`, the `count`-th followed, leads, where
  // `links` (followed or written through) lets it be followed: a new start
  // (for an absolute target, else null) and the parts to walk from there.
  std::optional<std::pair<Handle, std::deque<std::string>>> follow_link(DirectoryHandle& in,
                                                                        const std::string& name,
                                                                        const NameStatus& link,
                                                                        int count, Links links,
                                                                        Error& why);

  // The start of `path` and the parts after it.
  Handle start(const std::string& path, std::deque<std::string>& parts, Error& why);

  // ---- Names as the tools write them: the DOS-name rules, from handles
  //
  // A path is first taken as written, the platform's separators alone
  // parting its components. Where that finds nothing, a backslash parts
  // them too, and a component not there as written is the one entry of its
  // directory that matches it without regard to ASCII letter case. In a
  // shared sticky directory an entry that is neither this user's nor the
  // directory owner's is set aside wherever one that is matches the same
  // component in any case.

  // A component's entry: its name and what stands there (kind none:
  // nothing, and the name is the one to make).
  struct Entry {
    std::string name;
    NameStatus status;
  };

  // The entry of `in` for a component: the first of `exact` that stands
  // there, unless it is set aside as above; with `any_case` (or to set one
  // aside), the one entry that matches exact.back() in any case.
  std::optional<Entry> find_entry(DirectoryHandle& in, const std::vector<std::string>& exact,
                                  bool any_case, Error& why);

  // Sets `found` to the one entry of `in` (of status `directory`) that
  // matches `name` in any case and may be trusted there, if there is just
  // one; false, with the reason, if `in` cannot be read. A name of few
  // letters in a large directory is found by trying its few spellings, else
  // by reading the directory: the cost stays what the larger of the two
  // would be.
  bool match_any_case(DirectoryHandle& in, const DirectoryStatus& directory,
                      const std::string& name, std::optional<Entry>& found, Error& why);

  // What resolving a path found: the directory reached, the entry of its
  // last component there, and the separators that parted it.
  struct Resolved {
    Handle directory;
    Entry last;
    const char* separators;
  };

  // Resolves the path `typed` (as the user typed it) and `formed` (the
  // same but for letter case), from `from` or, if null, from the start of
  // the path: each directory on the way as typed, else as formed (else by
  // the rules above); its last component as formed.
  std::optional<Resolved> resolve(const Handle& from, const std::string& typed,
                                  const std::string& formed, Error& why);

  // Whether the DOS separators part `path` where the platform's do not.
  bool splits_more(const std::string& path);

  std::optional<Resolved> resolve_with(const Handle& from, const std::string& typed,
                                       const std::string& formed, const char* separators,
                                       bool any_case, Error& why);

  // The directory `entry` of `at`, opened and checked to be what was looked
  // at; a link there followed by the rule for links.
  Handle enter(const Handle& at, const Entry& entry, Error& why);

  // The place a resolved path leads to, a link at its last component (and
  // on the way it leads) taken as `links` says. With `descriptor`, a link on the way that is one of
  // this process's own descriptors naming no path is not followed: that
  // descriptor is opened into it, and the place is the link's.
  std::optional<Place> place_of(Resolved resolved, Links links, Error& why,
                                Opened<PlatformFile>* descriptor = nullptr);

  std::optional<Place> locate(const std::string& path, bool follow_last, Error& why);

 private:
  Platform& p_;
  Handle* current_;
};

}  // namespace host
