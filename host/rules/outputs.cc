#include "host/rules/outputs.h"

#include <deque>
#include <utility>
#include <vector>

#include "host/rules/private_names.h"
#include "host/rules/trust.h"
#include "host/text/ascii_case.h"

namespace host {

namespace {

// How many links one path may lead through, as the system allows.
constexpr int kMostLinks = 40;

// Where a backslash parts a path's components too, as on DOS.
constexpr char kDosSeparators[] = "/\\";

// Trying a name costs a few times what reading one entry of a directory
// does; a directory entry takes about this many bytes of its size.
constexpr std::uint64_t kTryCost = 4;
constexpr std::uint64_t kEntryBytes = 32;
// A DOS name has at most 8 + 3 letters: at most 2^11 spellings.
constexpr std::size_t kMostDosLetters = 11;

Error errc(std::errc code) { return std::make_error_code(code); }
bool is(const Error& error, std::errc code) { return error == std::make_error_condition(code); }

// Whether `name` is a DOS file name, the only kind DOS matched without
// regard to case: a base of 1 to 8 characters without a dot, optionally a
// dot and an extension of up to 3 characters without a dot.
bool is_dos_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > 8) return false;
  if (dot == std::string_view::npos) return true;
  const std::string_view extension = name.substr(dot + 1);
  return extension.size() <= 3 && extension.find('.') == std::string_view::npos;
}

// Whether a failure to make a private file leaves an old output to be
// written in place: only a directory this process may not write (or a file
// system it may not write at all). A full disk must not cost the old file.
bool cannot_write_directory(const Error& why) {
  return is(why, std::errc::permission_denied) || is(why, std::errc::operation_not_permitted) ||
         is(why, std::errc::read_only_file_system);
}

std::deque<std::string> split(const std::string& path, const char* separators) {
  std::deque<std::string> parts;
  const std::string_view cut(separators);
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = path.find_first_of(cut, at);
    const std::size_t stop = end == std::string::npos ? path.size() : end;
    if (stop > at) parts.push_back(path.substr(at, stop - at));
    at = stop + 1;
  }
  return parts;
}

using Handle = std::shared_ptr<DirectoryHandle>;

// A directory a run made: where, and what it was once made.
struct MadeDirectory {
  Handle in;
  std::string name;
  FileId id;
};

class Rules {
 public:
  // With `current`, the current directory is opened once, into it, for
  // every path that starts there.
  explicit Rules(Platform& platform, Handle* current = nullptr)
      : p_(platform), current_(current) {}

  // Where `path` starts, and the part of it after the start (see
  // Platform::open_start).
  Handle open_start(const std::string& path, std::string& rest, Error& why) {
    const bool relative = !p_.is_absolute(path);
    if (relative && current_ != nullptr && *current_) {
      rest = path;
      return *current_;
    }
    auto opened = p_.open_start(path, rest);
    if (!opened) {
      why = opened.error;
      return nullptr;
    }
    Handle start(std::move(opened));
    if (relative && current_ != nullptr && rest == path) *current_ = start;
    return start;
  }

  // Walks `parts` from `at`, following a link on the way by the rule (with
  // `follow`; else a link fails as the platform's open does) and making a
  // missing directory with `make`, each one made here added to `made`.
  Handle walk(Handle at, std::deque<std::string> parts, bool follow, bool make, Error& why,
              std::vector<MadeDirectory>* made_here = nullptr) {
    int links = 0;
    int tries = 0;  // at this level: made, or made by another run meanwhile
    while (!parts.empty()) {
      const std::string name = std::move(parts.front());
      parts.pop_front();
      if (name == ".") continue;
      auto next = p_.open_directory(*at, name);
      if (next) {
        at = Handle(std::move(next));
        tries = 0;
        continue;
      }
      // Only a name that is missing, or is no directory (a link among
      // them), is looked at further; any other failure is the walk's.
      const bool other = is(next.error, std::errc::no_such_file_or_directory) ||
                         is(next.error, std::errc::not_a_directory) ||
                         is(next.error, std::errc::too_many_symbolic_link_levels);
      if ((!follow && !make) || !other) {
        why = next.error;
        return nullptr;
      }
      const auto status = p_.status(*at, name, why);
      if (!status) return nullptr;
      if (status->kind == NameKind::none && make && tries++ < kMostLinks) {
        // Made here or, meanwhile, by another run: either will do.
        const Error failed = p_.make_directory(*at, name);
        if (failed && !is(failed, std::errc::file_exists)) {
          why = failed;
          return nullptr;
        }
        if (!failed && made_here) note_made(at, name, *made_here);
        parts.push_front(name);
        continue;
      }
      // A directory that another run made between the open and the look:
      // opened again.
      if (status->kind == NameKind::directory && tries++ < kMostLinks) {
        parts.push_front(name);
        continue;
      }
      if (status->kind != NameKind::link || !follow) {
        why = next.error;
        return nullptr;
      }
      auto target = follow_link(*at, name, *status, ++links, why);
      if (!target) return nullptr;
      if (target->first) at = target->first;
      parts.insert(parts.begin(), target->second.begin(), target->second.end());
    }
    return at;
  }

  // Adds the directory `name` just made in `in` to `made`, by its identity.
  void note_made(const Handle& in, const std::string& name, std::vector<MadeDirectory>& made) {
    Error why;
    const auto status = p_.status(*in, name, why);
    if (status && status->kind == NameKind::directory) made.push_back({in, name, status->id});
  }

  // Removes the directories in `made`, last made first, that are still
  // those and empty.
  void remove_if_empty(std::vector<MadeDirectory>& made) {
    while (!made.empty()) {
      const MadeDirectory& directory = made.back();
      Error why;
      const auto status = p_.status(*directory.in, directory.name, why);
      if (status && status->kind == NameKind::directory && status->id == directory.id) {
        p_.remove_directory(*directory.in, directory.name);
      }
      made.pop_back();
    }
  }

  // Where the link `name` in `in` leads: a new start (for an absolute
  // target, else null) and the parts to walk from there.
  std::optional<std::pair<Handle, std::deque<std::string>>> follow_link(DirectoryHandle& in,
                                                                        const std::string& name,
                                                                        const NameStatus& link,
                                                                        int links, Error& why) {
    if (links > kMostLinks) {
      why = errc(std::errc::too_many_symbolic_link_levels);
      return std::nullopt;
    }
    if (!trusted_anywhere(Use::follow_link, link)) {
      const auto directory = p_.directory_status(in, why);
      if (!directory) return std::nullopt;
      if (!trusted(Use::follow_link, *directory, link)) {
        why = errc(std::errc::permission_denied);
        return std::nullopt;
      }
    }
    const auto target = p_.read_link(in, name, why);
    if (!target) return std::nullopt;
    Handle start;
    std::string rest = *target;
    if (p_.is_absolute(*target)) {
      auto opened = p_.open_start(*target, rest);
      if (!opened) {
        why = opened.error;
        return std::nullopt;
      }
      start = Handle(std::move(opened));
    }
    return std::make_pair(start, split(rest, p_.separators()));
  }

  // The start of `path` and the parts after it.
  Handle start(const std::string& path, std::deque<std::string>& parts, Error& why) {
    std::string rest;
    Handle at = open_start(path, rest, why);
    if (at) parts = split(rest, p_.separators());
    return at;
  }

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
                                  bool any_case, Error& why) {
    // The directory is looked at only where it decides: this user's own
    // entry of one name is trusted in any directory.
    std::optional<DirectoryStatus> directory;
    std::optional<Entry> theirs;
    for (const std::string& name : exact) {
      const auto status = p_.status(in, name, why);
      if (!status) return std::nullopt;
      if (status->kind == NameKind::none) continue;
      if (trusted_anywhere(Use::match, *status)) return Entry{name, *status};
      if (!directory) directory = p_.directory_status(in, why);
      if (!directory) return std::nullopt;
      if (trusted(Use::match, *directory, *status)) return Entry{name, *status};
      if (!theirs) theirs = Entry{name, *status};
    }
    // Only a DOS name is matched in any case: any other is what it says.
    if ((any_case || theirs) && !p_.ignores_case() && is_dos_name(exact.back())) {
      if (!directory) directory = p_.directory_status(in, why);
      if (!directory) return std::nullopt;
      std::optional<Entry> matched;
      if (!match_any_case(in, *directory, exact.back(), matched, why)) return std::nullopt;
      if (matched) return matched;
    }
    if (theirs) return theirs;
    return Entry{exact.back(), NameStatus{}};
  }

  // Sets `found` to the one entry of `in` (of status `directory`) that
  // matches `name` in any case and may be trusted there, if there is just
  // one; false, with the reason, if `in` cannot be read. A name of few
  // letters in a large directory is found by trying its few spellings, else
  // by reading the directory: the cost stays what the larger of the two
  // would be.
  bool match_any_case(DirectoryHandle& in, const DirectoryStatus& directory,
                      const std::string& name, std::optional<Entry>& found, Error& why) {
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (ascii_upper(name[i]) != ascii_lower(name[i])) letters.push_back(i);
    }
    std::vector<std::string> candidates;
    static_assert(kMostDosLetters < 32);
    if (letters.size() <= kMostDosLetters &&
        (std::uint64_t{1} << letters.size()) * kTryCost <= directory.bytes / kEntryBytes) {
      std::string tried = name;
      for (std::uint32_t cases = 0; cases < (1u << letters.size()); ++cases) {
        for (std::size_t bit = 0; bit < letters.size(); ++bit) {
          const char c = name[letters[bit]];
          tried[letters[bit]] = (cases >> bit) & 1 ? ascii_upper(c) : ascii_lower(c);
        }
        candidates.push_back(tried);
      }
    } else {
      why = p_.list(in, [&](std::string_view entry) {
        if (same_ignoring_case(name, entry)) candidates.emplace_back(entry);
      });
      if (why) return false;
    }
    // Another user's entry counts only where no entry of the run's own
    // matches; more than one that counts: none is the one.
    // The last entry of each kind that matches, and how many of each.
    const std::string* own = nullptr;
    const std::string* theirs = nullptr;
    NameStatus own_status;
    NameStatus their_status;
    int owns = 0;
    int theirs_count = 0;
    for (const std::string& candidate : candidates) {
      const auto status = p_.status(in, candidate, why);
      if (!status) return false;
      if (status->kind == NameKind::none) continue;
      if (trusted(Use::match, directory, *status)) {
        ++owns;
        own = &candidate;
        own_status = *status;
      } else {
        ++theirs_count;
        theirs = &candidate;
        their_status = *status;
      }
    }
    found.reset();
    if (owns == 1) found.emplace(Entry{*own, own_status});
    if (owns == 0 && theirs_count == 1) found.emplace(Entry{*theirs, their_status});
    return true;
  }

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
                                  const std::string& formed, Error& why) {
    auto found = resolve_with(from, typed, formed, p_.separators(), false, why);
    if (found && found->last.status.kind != NameKind::none) {
      // Another user's entry under the name as written, backslashes and
      // all, is set aside where the path read the DOS way leads somewhere:
      // as a case variant of theirs is, it must not take the run's own.
      if (!splits_more(formed) || trusted_anywhere(Use::match, found->last.status)) return found;
      const auto directory = p_.directory_status(*found->directory, why);
      if (!directory) return std::nullopt;
      if (trusted(Use::match, *directory, found->last.status)) return found;
    }
    const bool missing = !found && (is(why, std::errc::no_such_file_or_directory) ||
                                    is(why, std::errc::not_a_directory));
    if (!found && !missing) return std::nullopt;
    Error dos_why;
    auto dos = resolve_with(from, typed, formed, kDosSeparators, true, dos_why);
    if (dos) return dos;
    // No such directory by the DOS rules either: the path as written. Any
    // other reason (a link not to be followed) is the look-up's.
    const bool no_directory = is(dos_why, std::errc::no_such_file_or_directory) ||
                              is(dos_why, std::errc::not_a_directory);
    if (found && no_directory) return found;
    why = dos_why;
    return std::nullopt;
  }

  // Whether the DOS separators part `path` where the platform's do not.
  bool splits_more(const std::string& path) {
    const std::string_view own(p_.separators());
    for (const char c : std::string_view(kDosSeparators)) {
      if (own.find(c) == std::string_view::npos && path.find(c) != std::string::npos) return true;
    }
    return false;
  }

  std::optional<Resolved> resolve_with(const Handle& from, const std::string& typed,
                                       const std::string& formed, const char* separators,
                                       bool any_case, Error& why) {
    Handle at = from;
    std::string rest_formed = formed;
    if (!at) {
      at = open_start(formed, rest_formed, why);
      if (!at) return std::nullopt;
    }
    std::deque<std::string> parts = split(rest_formed, separators);
    std::deque<std::string> as_typed =
        typed.size() == formed.size()
            ? split(typed.substr(formed.size() - rest_formed.size()), separators)
            : parts;
    if (as_typed.size() != parts.size()) as_typed = parts;
    // A path that ends in a separator, or names no file at all, names a
    // directory.
    if (parts.empty() ||
        std::string_view(kDosSeparators).find(formed.back()) != std::string::npos) {
      why = errc(std::errc::is_a_directory);
      return std::nullopt;
    }
    while (parts.size() > 1) {
      const std::string part = std::move(parts.front());
      const std::string part_typed = std::move(as_typed.front());
      parts.pop_front();
      as_typed.pop_front();
      if (part == "." || part == "..") {
        at = walk(at, {part}, false, false, why);
        if (!at) return std::nullopt;
        continue;
      }
      std::vector<std::string> exact = {part_typed};
      if (part != part_typed) exact.push_back(part);
      const auto entry = find_entry(*at, exact, any_case, why);
      if (!entry) return std::nullopt;
      // A directory found by the DOS rules is entered as the rule for
      // shared directories says (a link on the way is followed by it).
      const Use use = any_case || entry->name != part_typed ? Use::enter_by_dos_rules : Use::enter;
      if (entry->status.kind == NameKind::directory && !trusted_anywhere(use, entry->status)) {
        const auto directory = p_.directory_status(*at, why);
        if (!directory) return std::nullopt;
        if (!trusted(use, *directory, entry->status)) {
          why = errc(std::errc::permission_denied);
          return std::nullopt;
        }
      }
      at = enter(at, *entry, why);
      if (!at) return std::nullopt;
    }
    const auto last = find_entry(*at, {parts.front()}, any_case, why);
    if (!last) return std::nullopt;
    return Resolved{at, *last, separators};
  }

  // The directory `entry` of `at`, opened and checked to be what was looked
  // at; a link there followed by the rule for links.
  Handle enter(const Handle& at, const Entry& entry, Error& why) {
    switch (entry.status.kind) {
      case NameKind::none:
        why = errc(std::errc::no_such_file_or_directory);
        return nullptr;
      case NameKind::directory: {
        auto next = p_.open_directory(*at, entry.name);
        if (!next) {
          why = next.error;
          return nullptr;
        }
        const auto opened = p_.directory_status(*next, why);
        if (!opened) return nullptr;
        // (A platform that cannot tell a directory's identity gives none.)
        if (opened->id != entry.status.id && opened->id != FileId{}) {
          why = make_error(HostError::refused);
          return nullptr;
        }
        return Handle(std::move(next));
      }
      case NameKind::link: {
        auto target = follow_link(*at, entry.name, entry.status, 1, why);
        if (!target) return nullptr;
        return walk(target->first ? target->first : at, std::move(target->second), true, false,
                    why);
      }
      default:
        why = errc(std::errc::not_a_directory);
        return nullptr;
    }
  }

  // The place a resolved path leads to; with `follow_last`, a link at its
  // last component followed by the rule for links (to where it leads,
  // existing or not). With `descriptor`, a link on the way that is one of
  // this process's own descriptors naming no path is not followed: that
  // descriptor is opened into it, and the place is the link's.
  std::optional<Place> place_of(Resolved resolved, bool follow_last, Error& why,
                                Opened<PlatformFile>* descriptor = nullptr) {
    Handle at = resolved.directory;
    std::string last = std::move(resolved.last.name);
    NameStatus status = resolved.last.status;
    bool through_link = false;
    for (int links = 1; follow_last && status.kind == NameKind::link; ++links) {
      if (descriptor != nullptr) {
        if (auto own = p_.open_own_descriptor(*at, last)) {
          *descriptor = std::move(own);
          return Place{at, last, status, true};
        }
      }
      through_link = true;
      auto target = follow_link(*at, last, status, links, why);
      if (!target) return std::nullopt;
      if (target->first) at = target->first;
      if (target->second.empty()) {
        why = errc(std::errc::is_a_directory);
        return std::nullopt;
      }
      last = std::move(target->second.back());
      target->second.pop_back();
      at = walk(at, std::move(target->second), true, false, why);
      if (!at) return std::nullopt;
      const auto looked = p_.status(*at, last, why);
      if (!looked) return std::nullopt;
      status = *looked;
    }
    return Place{at, last, status, through_link};
  }

  std::optional<Place> locate(const std::string& path, bool follow_last, Error& why) {
    auto resolved = resolve(nullptr, path, path, why);
    if (!resolved) return std::nullopt;
    return place_of(std::move(*resolved), follow_last, why);
  }

  // A file made under a fresh private name of `base` in `in`, armed for
  // removal on a signal before the signals are let come again.
  struct Private {
    std::unique_ptr<PlatformFile> file;
    std::string name;
    FileId id;
    int token = -1;
  };
  std::optional<Private> make_private(DirectoryHandle& in, const std::string& base, Error& why) {
    for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
      auto made = make_at(in, private_name(base), why);
      if (made || !is(why, std::errc::file_exists)) return made;
    }
    return std::nullopt;
  }

  // A file made at `name` in `in`, exclusively (failing, File exists, if
  // anything stands there), armed as make_private arms it.
  std::optional<Private> make_at(DirectoryHandle& in, const std::string& name, Error& why) {
    Private made;
    made.name = name;
    SignalsBlocked blocked(p_);
    auto file = p_.create_exclusive(in, made.name, made.id);
    if (!file) {
      why = file.error;
      return std::nullopt;
    }
    Unmade unmade(p_, in, made.name);
    made.file = std::unique_ptr<PlatformFile>(std::move(file));
    made.token = p_.arm(in, made.name, made.id);
    unmade.keep();
    return made;
  }

  // Gives the unnamed `file` (of identity `id`) a fresh private name of
  // `base` in `in`, armed as make_private arms it.
  std::optional<Private> name_unnamed(PlatformFile& file, FileId id, DirectoryHandle& in,
                                      const std::string& base, Error& why) {
    for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
      Private named;
      named.name = private_name(base);
      named.id = id;
      SignalsBlocked blocked(p_);
      why = p_.link_unnamed(file, in, named.name);
      if (is(why, std::errc::file_exists)) continue;
      if (why) return std::nullopt;
      Unmade unmade(p_, in, named.name);
      named.token = p_.arm(in, named.name, id);
      unmade.keep();
      return named;
    }
    return std::nullopt;
  }

  // Removes `name` in `in` only while it is the file `id`, this run's own:
  // with no removal by handle, the name is first moved aside to `aside`, a
  // fresh private name drawn beforehand, and looked at there, so that no
  // swap between the look and the removal can make it remove another file.
  // One that is not the run's goes back under its name. Nothing here takes
  // memory the platform's calls do not, so a run out of memory for good
  // still removes what it made.
  // With `any_of_this_user`, any regular file of this user's is taken for
  // the run's own (the temporary file, which every run removes).
  Error remove_own(DirectoryHandle& in, const std::string& name, std::optional<FileId> id,
                   const std::string& aside, bool any_of_this_user = false) {
    Error why = p_.rename(in, name, in, aside, false);
    if (why) return why;
    const auto status = p_.status(in, aside, why);
    if (status && status->kind == NameKind::regular &&
        (status->id == id || (any_of_this_user && status->own && left_here(in, *status)))) {
      return p_.remove(in, aside);
    }
    p_.rename(in, aside, in, name, false);
    return why ? why : errc(std::errc::no_such_file_or_directory);
  }

  // Whether `left`, a file of this user's in `in`, may be removed as one
  // this user's runs left there.
  bool left_here(DirectoryHandle& in, const NameStatus& left) {
    if (trusted_anywhere(Use::remove_left, left)) return true;
    Error why;
    const auto directory = p_.directory_status(in, why);
    return directory && trusted(Use::remove_left, *directory, left);
  }

  // A name just made under a fresh private name, removed again unless kept:
  // running out of memory before its removal on a signal is armed leaves
  // nothing. Being the run's own by its making, it is removed by name.
  class Unmade {
   public:
    Unmade(Platform& platform, DirectoryHandle& in, const std::string& name)
        : p_(platform), in_(in), name_(name) {}
    ~Unmade() {
      if (!kept_) p_.remove(in_, name_);
    }
    Unmade(const Unmade&) = delete;
    Unmade& operator=(const Unmade&) = delete;
    void keep() { kept_ = true; }

   private:
    Platform& p_;
    DirectoryHandle& in_;
    const std::string& name_;
    bool kept_ = false;
  };

  // Signals held for as long as it lives, so that no file is ever made or
  // named without its removal armed.
  class SignalsBlocked {
   public:
    explicit SignalsBlocked(Platform& platform) : p_(platform) { p_.block_signals(true); }
    ~SignalsBlocked() { p_.block_signals(false); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

   private:
    Platform& p_;
  };

  Platform& p_;
  Handle* current_;
};

// An output as the rules make it (see outputs.h).
class PlacedOutput final : public Output {
 public:
  enum class Kind {
    unnamed,   // a file with no name until its commit
    named,     // a file under a private name
    in_place,  // the output itself, emptied: removed again on failure
    made,      // the output itself, made where nothing stood: removed again on failure
    direct,    // an existing special file, written and never removed
  };

  PlacedOutput(Platform& platform, Place place, std::optional<NameStatus> old, bool replace)
      : p_(platform),
        place_(std::move(place)),
        old_(std::move(old)),
        replace_(replace),
        aside_(private_name(place_.name)) {}

  // Takes over the file written: what it is, its identity, and the private
  // name it has, if any.
  void take(Kind kind, std::unique_ptr<PlatformFile> file, FileId id) {
    kind_ = kind;
    file_ = std::move(file);
    id_ = id;
  }
  void adopt_private(Rules::Private made) {
    take(Kind::named, std::move(made.file), made.id);
    private_name_ = std::move(made.name);
    token_ = made.token;
  }
  // Takes over the file made at the output's own name.
  void adopt_made(Rules::Private made) {
    take(Kind::made, std::move(made.file), made.id);
    token_ = made.token;
  }
  void arm_in_place() { token_ = p_.arm(*place_.directory, place_.name, id_); }

  ~PlacedOutput() override {
    if (committed_ || !file_) return;
    file_->close();
    try {
      Rules rules(p_);
      if (!private_name_.empty()) rules.remove_own(*place_.directory, private_name_, id_, aside_);
      if (kind_ == Kind::in_place || kind_ == Kind::made) {
        rules.remove_own(*place_.directory, place_.name, id_, aside_);
      }
    } catch (...) {
      // Out of memory on the way: the private file is left, which the user
      // may remove.
    }
    if (token_ >= 0) p_.disarm(token_);
  }

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    return file_->read(data, size);
  }
  bool write(const void* data, std::size_t size) override { return file_->write(data, size); }
  std::optional<std::uint64_t> size() override { return file_->size(); }
  bool rewind() override { return file_->rewind(); }
  bool close() override { return file_->close(); }
  std::optional<FileId> id() override { return file_->id(); }
  bool seek(std::uint64_t position) override { return file_->seek(position); }
  Error error() const override { return error_ ? error_ : file_->error(); }
  Copied copy_from(File& source, std::uint64_t size, unsigned char* buffer,
                   std::size_t buffer_size) override {
    return file_->copy_from(source, size, buffer, buffer_size);
  }

  bool commit() override {
    if (done_) return committed_;
    done_ = true;
    committed_ = put_in_place();
    if (committed_ && token_ >= 0) p_.disarm(token_);
    if (committed_) file_.reset();
    return committed_;
  }

 private:
  bool put_in_place() {
    if (kind_ == Kind::direct || kind_ == Kind::in_place) return file_->close();
    file_->copy_attributes(old_ ? &*old_ : nullptr);
    if (kind_ == Kind::made) return file_->close();
    DirectoryHandle& in = *place_.directory;
    if (kind_ == Kind::unnamed && !replace_) {
      // Named at the output's name at once, never over anything there.
      error_ = p_.link_unnamed(*file_, in, place_.name);
      if (error_) return false;
      kind_ = Kind::in_place;  // removed again should its close fail
      return file_->close();
    }
    if (kind_ == Kind::unnamed) {
      Rules rules(p_);
      auto named = rules.name_unnamed(*file_, id_, in, place_.name, error_);
      if (!named) return false;
      private_name_ = std::move(named->name);
      token_ = named->token;
    }
    if (!file_->close()) return false;
    error_ = p_.rename(in, private_name_, in, place_.name, replace_);
    if (error_) return false;
    private_name_.clear();
    return true;
  }

  Platform& p_;
  Place place_;
  Kind kind_ = Kind::named;
  std::unique_ptr<PlatformFile> file_;
  std::optional<NameStatus> old_;
  bool replace_;
  FileId id_;
  std::string private_name_;  // while the file has one
  std::string aside_;         // where the file goes to be removed
  int token_ = -1;
  Error error_;
  bool done_ = false;
  bool committed_ = false;
};

// A directory opened for a tool (see TargetDirectory in host.h).
class PlacedDirectory final : public TargetDirectory {
 public:
  PlacedDirectory(PortableFileSystem& files, Platform& platform, Handle handle,
                  std::vector<MadeDirectory> made)
      : files_(files), p_(platform), handle_(std::move(handle)), made_(std::move(made)) {}

  std::optional<NameKind> kind_of(const std::string& path, Error& why) override {
    const auto place = reach(path, why);
    // Nothing stands where a directory on the way is missing, or is none
    // (what is in its way is that name's own finding).
    if (!place &&
        (is(why, std::errc::no_such_file_or_directory) || is(why, std::errc::not_a_directory))) {
      return NameKind::none;
    }
    if (!place) return std::nullopt;
    const auto status = p_.status(*place->directory, place->name, why);
    if (!status) return std::nullopt;
    return status->kind;
  }

  std::optional<FileId> id_of(const std::string& path) override {
    Error why;
    const auto place = reach(path, why);
    if (!place) return std::nullopt;
    const auto status = p_.status(*place->directory, place->name, why);
    if (!status || status->kind == NameKind::none) return std::nullopt;
    return status->id;
  }

  Error make_directory(const std::string& path) override {
    Error why;
    const auto place = reach(path, why);
    if (!place) return why;
    why = p_.make_directory(*place->directory, place->name);
    if (!why) Rules(p_).note_made(place->directory, place->name, made_);
    if (!is(why, std::errc::file_exists)) return why;
    // Made meanwhile by another run: as good as made here.
    Error looked;
    const auto status = p_.status(*place->directory, place->name, looked);
    return status && status->kind == NameKind::directory ? Error() : why;
  }

  Opened<Output> create_output(const std::string& path, bool replace) override {
    Error why;
    const auto place = reach(path, why);
    if (!place) return why;
    return files_.create_output_at(*place, false, replace);
  }

  void remove_made_if_empty() override { Rules(p_).remove_if_empty(made_); }

 private:
  // The directory of `path` within this one, no link followed, and its
  // last component.
  std::optional<Place> reach(const std::string& path, Error& why) {
    auto parts = split(path, "/");
    if (parts.empty()) return Place{handle_, ".", std::nullopt};
    std::string last = std::move(parts.back());
    parts.pop_back();
    Rules rules(p_);
    Handle at = rules.walk(handle_, std::move(parts), false, false, why);
    if (!at) return std::nullopt;
    return Place{at, last, std::nullopt};
  }

  PortableFileSystem& files_;
  Platform& p_;
  Handle handle_;
  std::vector<MadeDirectory> made_;  // in the order made
};

// Where an input was found: the directory reached, and the part of its
// path up to its last separator, as typed.
class FoundLocation final : public Location {
 public:
  FoundLocation(Handle in, std::string part)
      : directory(std::move(in)), directory_part(std::move(part)) {}
  Handle directory;
  std::string directory_part;
};

// An output's place, resolved once (see Target in host.h).
class PlacedTarget final : public Target {
 public:
  PlacedTarget(PortableFileSystem& files, Platform& platform, Place place)
      : files_(files), p_(platform), place_(std::move(place)) {}

  bool is(const FileId& id) const override {
    return place_.status && place_.status->kind != NameKind::none && place_.status->id == id;
  }

  bool begins_with(std::string_view prefix) override {
    if (!place_.status || place_.status->kind != NameKind::regular) return false;
    auto file = p_.open_for_reading(*place_.directory, place_.name, false);
    if (!file) return false;
    const auto opened = file->status();
    if (!opened || opened->kind != NameKind::regular || opened->id != place_.status->id) {
      return false;
    }
    std::string head(prefix.size(), '\0');
    const Filled filled = read_until_full(*file, head.data(), head.size());
    file->close();
    return !filled.failed && filled.bytes == prefix.size() && head == prefix;
  }

  // Through links, a special file written directly, replacing what is there.
  Opened<Output> create() override { return files_.create_output_at(place_, true, true); }

 private:
  PortableFileSystem& files_;
  Platform& p_;
  Place place_;
};

}  // namespace

PortableFileSystem::~PortableFileSystem() = default;

std::optional<Place> PortableFileSystem::locate(const std::string& path, bool follow_last,
                                                Error& why) {
  return Rules(platform_, &current_).locate(path, follow_last, why);
}

Opened<File> PortableFileSystem::open_read(const std::string& path, Special special,
                                           std::shared_ptr<const Location>* where) {
  Platform& p = platform_;
  Rules rules(p, &current_);
  Error why;
  auto resolved = rules.resolve(nullptr, path, path, why);
  if (!resolved) return why;
  const char* separators = resolved->separators;
  const Handle found_in = resolved->directory;
  Opened<PlatformFile> descriptor;
  const auto place = rules.place_of(std::move(*resolved), true, why, &descriptor);
  if (!place) return why;
  // What is read, and what it is: this process's own descriptor as it is,
  // or the very file looked at, opened without following anything.
  std::unique_ptr<PlatformFile> file;
  std::optional<NameStatus> opened;
  const bool own_descriptor = static_cast<bool>(descriptor);
  if (own_descriptor) {
    file = std::move(descriptor);
    opened = file->status();
    if (!opened) return file->error();
    if (opened->kind == NameKind::directory) return errc(std::errc::is_a_directory);
    if (opened->kind != NameKind::regular && special.use == Special::refuse) {
      return make_error(HostError::not_regular);
    }
  } else {
    const NameStatus& status = *place->status;
    if (status.kind == NameKind::none) return errc(std::errc::no_such_file_or_directory);
    if (status.kind == NameKind::directory) return errc(std::errc::is_a_directory);
    // Refused kinds are told before anything is opened, so that a FIFO
    // never keeps the run waiting; a regular file is opened without waiting
    // too, should the name have changed meanwhile.
    const bool regular = status.kind == NameKind::regular;
    if (!regular && special.use == Special::refuse) return make_error(HostError::not_regular);
    // Another user's FIFO or device in a shared sticky directory is not
    // read (nor waited for), nor a second name there, which may be another
    // user's, made to have this run read a file they may not.
    if (!trusted_anywhere(Use::read, status)) {
      const auto directory = p.directory_status(*place->directory, why);
      if (!directory) return why;
      if (!trusted(Use::read, *directory, status)) return errc(std::errc::permission_denied);
    }
    auto named = p.open_for_reading(*place->directory, place->name, !regular);
    if (!named) return named.error;
    file = std::move(named);
    opened = file->status();
    if (!opened) return file->error();
    if (opened->id != status.id || opened->kind != status.kind) {
      return make_error(HostError::refused);
    }
  }
  const bool regular = opened->kind == NameKind::regular;
  if (where != nullptr) {
    // Where the input was found: its directory, and the part of its path up
    // to its last separator.
    const std::size_t cut = path.find_last_of(separators);
    auto found = std::make_shared<FoundLocation>(
        found_in, cut == std::string::npos ? std::string() : path.substr(0, cut + 1));
    found->kind = regular ? NameKind::regular : NameKind::other;
    found->own_descriptor = own_descriptor;
    *where = std::move(found);
  }
  if (regular || special.use == Special::stream) return std::unique_ptr<File>(std::move(file));
  // A device or a pipe with no identity of its own matches no file on a disk.
  return read_whole(*file, special.most,
                    opened->id == FileId{} ? FileId{~std::uint64_t{0}, 0} : opened->id);
}

Opened<Target> PortableFileSystem::place_output(const OutputRequest& request) {
  Rules rules(platform_, &current_);
  Error why;
  const std::string& formed = request.path;
  const std::string& typed = request.typed.size() == formed.size() ? request.typed : formed;
  std::optional<Rules::Resolved> resolved;
  const auto* beside = static_cast<const FoundLocation*>(request.beside);
  const std::string part = beside != nullptr ? ascii_upper(beside->directory_part) : std::string();
  if (beside != nullptr && formed.size() > part.size() && formed.starts_with(part)) {
    resolved = rules.resolve(beside->directory, typed.substr(part.size()),
                             formed.substr(part.size()), why);
  } else if (!formed.empty()) {
    resolved = rules.resolve(nullptr, typed, formed, why);
  } else {
    why = errc(std::errc::no_such_file_or_directory);
  }
  if (!resolved) return why;
  auto place = rules.place_of(std::move(*resolved), true, why);
  if (!place) return why;
  return std::unique_ptr<Target>(
      std::make_unique<PlacedTarget>(*this, platform_, std::move(*place)));
}

Opened<Output> PortableFileSystem::create_output(const std::string& path) {
  auto target = place_output({path});
  if (!target) return target.error;
  return target->create();
}

Opened<Output> PortableFileSystem::create_output_at(const Place& place, bool write_special,
                                                    bool replace) {
  using Kind = PlacedOutput::Kind;
  Platform& p = platform_;
  DirectoryHandle& in = *place.directory;
  Error why;
  const auto directory = p.directory_status(in, why);
  if (!directory) return why;
  auto old = place.status ? place.status : p.status(in, place.name, why);
  if (!old) return why;
  if (old->kind == NameKind::directory) return errc(std::errc::is_a_directory);
  if (!replace && old->kind != NameKind::none) return errc(std::errc::file_exists);
  const bool direct = old->kind == NameKind::other && write_special;
  // Anything else at the name but a regular file is replaced by the new one.
  if (old->kind != NameKind::regular && !direct) old.reset();
  // Made first, so that running out of memory later leaves nothing behind:
  // from here on it owns every file it is given.
  auto output = std::make_unique<PlacedOutput>(p, place, old, replace);
  if (direct) {
    // A device or FIFO is written as it is, and never removed; another
    // user's in a shared sticky directory is not this run's to write.
    if (!trusted(Use::write_special, *directory, *old)) return errc(std::errc::permission_denied);
    auto file = p.open_for_writing(in, place.name);
    if (!file) return file.error;
    const auto opened = file->status();
    if (!opened || opened->id != old->id || opened->kind != NameKind::other) {
      return make_error(HostError::refused);
    }
    output->take(Kind::direct, std::move(file), opened->id);
    return std::unique_ptr<Output>(std::move(output));
  }
  if (old && !p.may_write(in, place.name)) return errc(std::errc::permission_denied);
  // Another user's file in a shared sticky directory is theirs: neither
  // written in place (they could read or change it afterwards) nor replaced
  // (a replacement keeps its owner), by any user, root included.
  if (old && !trusted(Use::replace, *directory, *old)) return errc(std::errc::permission_denied);
  if (!old && place.through_link && replace) {
    // Where a link leads to a free name, the output is made there at once,
    // exclusively: a name taken there meanwhile is not this run's to write.
    auto made = Rules(p).make_at(in, place.name, why);
    if (!made) return why;
    output->adopt_made(std::move(*made));
    return std::unique_ptr<Output>(std::move(output));
  }
  // A file that a sticky directory keeps this user from renaming over is
  // written in place.
  const bool replaceable =
      !old || !directory->sticky || directory->superuser || old->own || directory->own;
  if (replaceable) {
    // Without a file that has no name yet, one under a private name serves.
    FileId id;
    if (auto unnamed = p.create_unnamed(in, id)) {
      output->take(Kind::unnamed, std::unique_ptr<PlatformFile>(std::move(unnamed)), id);
      return std::unique_ptr<Output>(std::move(output));
    }
    if (auto made = Rules(p).make_private(in, place.name, why)) {
      output->adopt_private(std::move(*made));
      return std::unique_ptr<Output>(std::move(output));
    }
    if (!old || !cannot_write_directory(why)) return why;
  }
  // Written in place: the very file looked at, emptied only once that is
  // sure.
  auto file = p.open_for_writing(in, place.name);
  if (!file) return file.error;
  const auto opened = file->status();
  if (!opened || opened->id != old->id || opened->kind != NameKind::regular) {
    return make_error(HostError::refused);
  }
  if (const Error failed = file->truncate()) return failed;
  output->take(Kind::in_place, std::move(file), opened->id);
  output->arm_in_place();
  return std::unique_ptr<Output>(std::move(output));
}

Opened<File> PortableFileSystem::create_temporary(const std::string& path) {
  Platform& p = platform_;
  Error why;
  auto place = locate(path, false, why);
  if (!place) return why;
  DirectoryHandle& in = *place->directory;
  const auto directory = p.directory_status(in, why);
  if (!directory) return why;
  Rules rules(p);
  for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
    const auto old = p.status(in, place->name, why);
    if (!old) return why;
    // A special file or a directory is never replaced, nor another user's
    // file in a shared sticky directory.
    if (old->kind == NameKind::directory || old->kind == NameKind::other ||
        (old->kind != NameKind::none && !trusted(Use::replace, *directory, *old))) {
      return make_error(HostError::refused);
    }
    std::string aside = private_name(place->name);
    auto made = rules.make_private(in, place->name, why);
    if (!made) return why;
    // Put under the name whole, over a file another run left there (which
    // keeps its data for that run, should it still be writing it). The
    // private file is removed again should this fail.
    why = p.rename(in, made->name, in, place->name, old->kind != NameKind::none);
    if (why) {
      rules.remove_own(in, made->name, made->id, aside);
      p.disarm(made->token);
      if (is(why, std::errc::file_exists)) continue;  // made meanwhile: looked at again
      return why;
    }
    p.disarm(made->token);
    if (temporary_token_ >= 0) p.disarm(temporary_token_);
    temporary_id_ = made->id;
    temporary_aside_ = std::move(aside);
    temporary_ = std::move(*place);
    temporary_token_ = p.arm(in, temporary_->name, *temporary_id_);
    return std::unique_ptr<File>(std::move(made->file));
  }
  return errc(std::errc::file_exists);
}

Opened<TargetDirectory> PortableFileSystem::open_directory(const std::string& path,
                                                           bool make_missing) {
  Rules rules(platform_, &current_);
  Error why;
  std::deque<std::string> parts;
  Handle at = rules.start(path, parts, why);
  std::vector<MadeDirectory> made;
  if (at) at = rules.walk(at, std::move(parts), true, make_missing, why, &made);
  if (!at) {
    rules.remove_if_empty(made);
    return why;
  }
  return std::unique_ptr<TargetDirectory>(
      std::make_unique<PlacedDirectory>(*this, platform_, at, std::move(made)));
}

void PortableFileSystem::remove_temporary_at_exit(const std::string& path) {
  Error why;
  if (temporary_) return;
  temporary_ = locate(path, false, why);
  if (temporary_) temporary_aside_ = private_name(temporary_->name);
}

void PortableFileSystem::run_exit_actions() {
  if (!temporary_) return;
  Platform& p = platform_;
  DirectoryHandle& in = *temporary_->directory;
  const std::string& name = temporary_->name;
  // This run's own, or one another run of this user left or is still
  // writing (which keeps its data through its open file; only the name
  // goes), never another user's.
  Rules(p).remove_own(in, name, temporary_id_, temporary_aside_, true);
  if (temporary_token_ >= 0) p.disarm(temporary_token_);
  temporary_.reset();
  temporary_id_.reset();
  temporary_token_ = -1;
}

}  // namespace host
