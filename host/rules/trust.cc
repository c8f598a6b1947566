// The one table of what may be done with an entry of a shared sticky
// directory.

#include "host/rules/trust.h"

#include <iterator>

namespace host {

namespace {

enum class Who : unsigned char {
  holder,  // this user's, or the directory owner's
  anyone,
};

struct Row {
  Use use;
  NameKind kind;
  Who who;
};

// The owner of the superuser's entries, where the platform has users.
constexpr std::uint64_t kSuperuser = 0;

// A use of an entry of a kind not listed is never trusted in a shared
// sticky directory.
// clang-format off
constexpr Row kRows[] = {
    {Use::follow_link, NameKind::link, Who::holder},
    // Another user's directory is theirs to fill, with links the rule then
    // follows as in any directory of theirs (but to an output formed from
    // its input's path: see write_through): entered where the path names
    // it, never taken by the DOS rules.
    {Use::enter, NameKind::directory, Who::anyone},
    {Use::enter_by_dos_rules, NameKind::directory, Who::holder},
    {Use::match, NameKind::regular, Who::holder},
    {Use::match, NameKind::directory, Who::holder},
    {Use::match, NameKind::link, Who::holder},
    {Use::match, NameKind::other, Who::holder},
    // Another user's file may be read as anyone's may; their FIFO or device
    // could keep the run waiting, or hand it what they please.
    {Use::read, NameKind::regular, Who::anyone},
    {Use::read, NameKind::other, Who::holder},
    {Use::write_special, NameKind::other, Who::holder},
    // Writing into another user's file would leave the output in their
    // hands, and replacing it would give the new file that user as owner.
    {Use::replace, NameKind::regular, Who::holder},
    {Use::replace, NameKind::link, Who::holder},  // the link itself, as the temporary file's name
    {Use::replace, NameKind::other, Who::holder},  // a FIFO or device, by bnkunpack -f
    {Use::remove_left, NameKind::regular, Who::holder},
    // A directory another user made first where the run makes one for its
    // outputs (bnkunpack -d DIR, or its numbered levels) is theirs: the
    // samples put in it would be in their hands, with links of theirs
    // beside them.
    {Use::fill, NameKind::directory, Who::holder},
    {Use::write_through, NameKind::link, Who::holder},
};
// clang-format on

const Row* row(Use use, NameKind kind) {
  for (const Row& r : kRows) {
    if (r.use == use && r.kind == kind) return &r;
  }
  return nullptr;
}

bool one_name(const NameStatus& entry) {
  return entry.kind == NameKind::directory || entry.links <= 1;
}

// The one use asked of every directory: another user's link at the name of
// an output formed from its input's path would have it written where they
// chose (a file of this user's, or a new one at a name of their choice),
// with this user's rights, though the user named no output; so would a
// second name they gave a link of this user's or the superuser's.
bool trusted_in_any_directory(Use use, const NameStatus& entry) {
  return use != Use::write_through ||
         (entry.links <= 1 && (entry.own || entry.owner == kSuperuser));
}

}  // namespace

bool trusted(Use use, const DirectoryStatus& directory, const NameStatus& entry) {
  if (!trusted_in_any_directory(use, entry)) return false;
  if (!directory.shared_sticky) return true;
  const Row* r = row(use, entry.kind);
  if (r == nullptr || !one_name(entry)) return false;
  return r->who == Who::anyone || entry.own || entry.owner == directory.owner;
}

bool trusted_anywhere(Use use, const NameStatus& entry) {
  return entry.own && one_name(entry) && row(use, entry.kind) != nullptr;
}

}  // namespace host
