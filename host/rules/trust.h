// Whether an entry of a directory may be followed, entered, read, written,
// replaced or removed by this run: one rule, written once as a table, that
// every look-up, input, output and removal asks.
//
// Outside a sticky directory that anyone may write, the system's own
// permissions decide and every use is trusted, but for one, in any
// directory: an output formed from its input's path is never written
// through another user's link (one neither this user's nor the
// superuser's), nor through a link of several names, which would have the
// run write, with its rights, wherever they chose, though the user named no
// output.
//
// Inside a sticky directory that anyone may write (as /tmp), what another
// user put there is theirs: a use is trusted only as the table says,
// for an entry of its kind that belongs to this user or to the directory's
// owner ("the holder's"), or to anyone. An entry other than a directory that
// has more than one name is trusted for nothing there, whoever owns it: its
// second name may be another user's, given to a file, a link or a FIFO of
// the holder's to have the run take it for theirs.
#pragma once

#include "host/rules/platform.h"

namespace host {

enum class Use {
  follow_link,         // a symbolic link on a path's way or at its end, followed
  enter,               // a directory that a path names exactly as written, entered
  enter_by_dos_rules,  // a directory found by the DOS rules (case, backslashes), entered
  match,               // an entry the DOS look-up takes over others that match the same name
  read,                // an input opened for its bytes
  write_special,       // an existing FIFO or device written as an output
  replace,             // an old file replaced, written in place or taken for its owner
  remove_left,         // a file that this user's runs left (the temporary file), removed
  fill,                // a directory found where the run would make it for its outputs, filled
  write_through,       // a link at the name of an output formed from its input's path, written to
};

// Whether `entry`, which stands in `directory`, may be put to `use`.
bool trusted(Use use, const DirectoryStatus& directory, const NameStatus& entry);

// Whether `entry` may be put to `use` in any directory at all, so that the
// directory need not be looked at: this user's own entry of one name (or a
// directory) for a use the holder may make.
bool trusted_anywhere(Use use, const NameStatus& entry);

}  // namespace host
