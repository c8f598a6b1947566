#include "host/rules/lookup.h"

#include "host/rules/trust.h"
#include "host/text/ascii_case.h"

namespace host {

namespace {

// How many links one path may lead through, as the system allows.
constexpr int kMostLinks = 40;
// How many times one level of a path is made, or found made by another run
// meanwhile, before the walk gives up on it.
constexpr int kMostLevelTries = 40;

// Where a backslash parts a path's components too, as on DOS.
constexpr char kDosSeparators[] = "/\\";

// Trying a name costs a few times what reading one entry of a directory
// does; a directory entry takes about this many bytes of its size.
constexpr std::uint64_t kTryCost = 4;
constexpr std::uint64_t kEntryBytes = 32;
// A DOS name has at most 8 + 3 letters: at most 2^11 spellings.
constexpr std::size_t kMostDosLetters = 11;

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

}  // namespace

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

Handle Lookup::open_start(const std::string& path, std::string& rest, Error& why) {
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

Handle Lookup::walk(Handle at, std::deque<std::string> parts, Links links, bool make, Error& why,
                    std::vector<MadeDirectory>* made_here) {
  int followed = 0;
  int tries = 0;  // at this level: made, or made by another run meanwhile
  while (!parts.empty()) {
    const std::string name = std::move(parts.front());
    parts.pop_front();
    if (name == ".") continue;
    auto next = p_.open_directory(*at, name);
    if (next) {
      // A level made meanwhile by another run, found there: filled only
      // where the rule lets it be.
      if (make && tries > 0 && !may_fill(*next, why)) return nullptr;
      at = Handle(std::move(next));
      tries = 0;
      continue;
    }
    // Only a name that is missing, or is no directory (a link among
    // them), is looked at further; any other failure is the walk's.
    const bool looked_further =
        missing(next.error) || is(next.error, std::errc::too_many_symbolic_link_levels);
    if ((links == Links::kept && !make) || !looked_further) {
      why = next.error;
      return nullptr;
    }
    const auto status = p_.status(*at, name, why);
    if (!status) return nullptr;
    if (status->kind == NameKind::none && make && tries++ < kMostLevelTries) {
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
    if (status->kind == NameKind::directory && tries++ < kMostLevelTries) {
      parts.push_front(name);
      continue;
    }
    if (status->kind != NameKind::link || links == Links::kept) {
      why = next.error;
      return nullptr;
    }
    auto target = follow_link(*at, name, *status, ++followed, links, why);
    if (!target) return nullptr;
    if (target->first) at = target->first;
    parts.insert(parts.begin(), target->second.begin(), target->second.end());
  }
  return at;
}

bool Lookup::may_fill(DirectoryHandle& reached, Error& why) {
  const auto status = p_.directory_status(reached, why);
  if (!status) return false;
  const NameStatus found{
      .kind = NameKind::directory, .id = status->id, .owner = status->owner, .own = status->own};
  if (trusted_anywhere(Use::fill, found)) return true;
  auto parent = p_.open_directory(reached, "..");
  if (!parent) {
    why = parent.error;
    return false;
  }
  return may(Use::fill, *parent, found, why);
}

bool Lookup::may(Use use, DirectoryHandle& in, const NameStatus& entry, Error& why) {
  if (trusted_anywhere(use, entry)) return true;
  const auto directory = p_.directory_status(in, why);
  if (!directory) return false;
  if (trusted(use, *directory, entry)) return true;
  why = errc(std::errc::permission_denied);
  return false;
}

void Lookup::note_made(const Handle& in, const std::string& name,
                       std::vector<MadeDirectory>& made) {
  Error why;
  const auto status = p_.status(*in, name, why);
  if (status && status->kind == NameKind::directory) made.push_back({in, name, status->id});
}

void Lookup::remove_if_empty(std::vector<MadeDirectory>& made) {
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

std::optional<std::pair<Handle, std::deque<std::string>>> Lookup::follow_link(
    DirectoryHandle& in, const std::string& name, const NameStatus& link, int count, Links links,
    Error& why) {
  if (count > kMostLinks) {
    why = errc(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
  }
  if (!may(links == Links::written_through ? Use::write_through : Use::follow_link, in, link,
           why)) {
    return std::nullopt;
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

Handle Lookup::start(const std::string& path, std::deque<std::string>& parts, Error& why) {
  std::string rest;
  Handle at = open_start(path, rest, why);
  if (at) parts = split(rest, p_.separators());
  return at;
}

std::optional<Lookup::Entry> Lookup::find_entry(DirectoryHandle& in,
                                                const std::vector<std::string>& exact,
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

bool Lookup::match_any_case(DirectoryHandle& in, const DirectoryStatus& directory,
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

std::optional<Lookup::Resolved> Lookup::resolve(const Handle& from, const std::string& typed,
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
  if (!found && !missing(why)) return std::nullopt;
  Error dos_why;
  auto dos = resolve_with(from, typed, formed, kDosSeparators, true, dos_why);
  if (dos) return dos;
  // No such directory by the DOS rules either: the path as written. Any
  // other reason (a link not to be followed) is the look-up's.
  if (found && missing(dos_why)) return found;
  why = dos_why;
  return std::nullopt;
}

bool Lookup::splits_more(const std::string& path) {
  const std::string_view own(p_.separators());
  for (const char c : std::string_view(kDosSeparators)) {
    if (own.find(c) == std::string_view::npos && path.find(c) != std::string::npos) return true;
  }
  return false;
}

std::optional<Lookup::Resolved> Lookup::resolve_with(const Handle& from, const std::string& typed,
                                                     const std::string& formed,
                                                     const char* separators, bool any_case,
                                                     Error& why) {
  Handle at = from;
  std::string rest_formed = formed;
  if (!at) {
    at = open_start(formed, rest_formed, why);
    if (!at) return std::nullopt;
  }
  std::deque<std::string> parts = split(rest_formed, separators);
  // The directories on the way as typed (a bare name has none).
  std::deque<std::string> as_typed;
  if (parts.size() > 1) {
    as_typed = typed.size() == formed.size()
                   ? split(typed.substr(formed.size() - rest_formed.size()), separators)
                   : parts;
    if (as_typed.size() != parts.size()) as_typed = parts;
  }
  // A path that ends in a separator, or names no file at all, names a
  // directory.
  if (parts.empty() || std::string_view(kDosSeparators).find(formed.back()) != std::string::npos) {
    why = errc(std::errc::is_a_directory);
    return std::nullopt;
  }
  while (parts.size() > 1) {
    const std::string part = std::move(parts.front());
    const std::string part_typed = std::move(as_typed.front());
    parts.pop_front();
    as_typed.pop_front();
    if (part == "." || part == "..") {
      at = walk(at, {part}, Links::kept, false, why);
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
    if (entry->status.kind == NameKind::directory && !may(use, *at, entry->status, why)) {
      return std::nullopt;
    }
    at = enter(at, *entry, why);
    if (!at) return std::nullopt;
  }
  const auto last = find_entry(*at, {parts.front()}, any_case, why);
  if (!last) return std::nullopt;
  return Resolved{at, *last, separators};
}

Handle Lookup::enter(const Handle& at, const Entry& entry, Error& why) {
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
        why = make_error(HostError::swapped);
        return nullptr;
      }
      return Handle(std::move(next));
    }
    case NameKind::link: {
      auto target = follow_link(*at, entry.name, entry.status, 1, Links::followed, why);
      if (!target) return nullptr;
      return walk(target->first ? target->first : at, std::move(target->second), Links::followed,
                  false, why);
    }
    default:
      why = errc(std::errc::not_a_directory);
      return nullptr;
  }
}

std::optional<Place> Lookup::place_of(Resolved resolved, Links links, Error& why,
                                      Opened<PlatformFile>* descriptor) {
  Handle at = resolved.directory;
  std::string last = std::move(resolved.last.name);
  NameStatus status = resolved.last.status;
  bool through_link = false;
  bool through_descriptors = false;
  for (int count = 1; links != Links::kept && status.kind == NameKind::link; ++count) {
    if (descriptor != nullptr) {
      if (auto own = p_.open_own_descriptor(*at, last)) {
        *descriptor = std::move(own);
        return Place{at, last, status, true, true};
      }
    }
    through_link = true;
    through_descriptors = through_descriptors || p_.holds_own_descriptors(*at);
    auto target = follow_link(*at, last, status, count, links, why);
    if (!target) return std::nullopt;
    if (target->first) at = target->first;
    if (target->second.empty()) {
      why = errc(std::errc::is_a_directory);
      return std::nullopt;
    }
    last = std::move(target->second.back());
    target->second.pop_back();
    at = walk(at, std::move(target->second), links, false, why);
    if (!at) return std::nullopt;
    const auto looked = p_.status(*at, last, why);
    if (!looked) return std::nullopt;
    status = *looked;
  }
  return Place{at, last, status, through_link, through_descriptors};
}

std::optional<Place> Lookup::locate(const std::string& path, bool follow_last, Error& why) {
  auto resolved = resolve(nullptr, path, path, why);
  if (!resolved) return std::nullopt;
  return place_of(std::move(*resolved), follow_last ? Links::followed : Links::kept, why);
}

}  // namespace host
