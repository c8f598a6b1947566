// The one table of an entry's findings.

#include "library_unpacker/findings.h"

#include <cstring>
#include <iterator>

#include "common/format.h"
#include "host/host.h"
#include "library_unpacker/texts.h"

namespace library_unpacker {

namespace sl = sample_library;

namespace {

// Examiner::add turns the kind into its counts: an error raises the error count, both kinds of
// note raise the note count, and only rebuilds_note leaves as_built() true.
enum class Kind : std::uint8_t {
  error,
  note,           // keeps the library from coming back
  rebuilds_note,  // the builder's own libraries have it too
};

// The text is handed to a formatter, so it takes at most one conversion: %s in the row of
// substitute, an unsigned long long one where the finding has a number. The fault is set only
// where finding_of() should lead to the row.
struct Row {
  Finding what;
  Kind kind;
  std::optional<sl::NameFault> fault;  // the name fault it says, if one
  const char* text;                    // a format when the finding has a number or a path
};

// clang-format off
constexpr Row kRows[] = {
    {Finding::sample_past_end, Kind::error, {}, kSamplePastEnd},
    {Finding::sample_past_32_bits, Kind::error, {}, kSamplePast32Bits},
    {Finding::no_terminator, Kind::error, {}, kNoTerminator},
    {Finding::bytes_after_name, Kind::note, {}, "non-zero bytes after the name's terminator"},
    {Finding::name_empty, Kind::note, sl::NameFault::empty,
     "an empty name, which bnkbuild gives only to a path ending in a backslash, and under which "
     "no sample can be unpacked"},
    {Finding::name_directory, Kind::note, sl::NameFault::names_directory,
     "a name whose last part is empty, . or .., which bnkbuild cannot give"},
    {Finding::name_too_long, Kind::note, sl::NameFault::too_long,
     "a name of more than 12 characters, which bnkbuild cannot give"},
    {Finding::name_lower_case, Kind::note, sl::NameFault::lower_case,
     "a lower-case name, which bnkbuild cannot give"},
    {Finding::name_backslash, Kind::note, sl::NameFault::has_backslash,
     "a backslash in the name, which bnkbuild cannot give"},
    {Finding::name_line_end, Kind::note, sl::NameFault::has_line_end,
     "a line end in the name, which bnkbuild cannot give"},
    {Finding::unsafe_backslash, Kind::note, {},
     "a name that unpacking cannot write as it is (a backslash)"},
    {Finding::unsafe_drive_prefix, Kind::note, {},
     "a name that unpacking cannot write as it is (a drive prefix)"},
    {Finding::unsafe_control_byte, Kind::note, {},
     "a name that unpacking cannot write as it is (a control byte)"},
    {Finding::unsafe_odd_part, Kind::note, {},
     "a name that unpacking cannot write as it is (a part that is empty, . or ..)"},
    {Finding::unsafe_device_name, Kind::note, {},
     "a name that unpacking cannot write as it is (a device name)"},
    {Finding::unsafe_trailing_dot_or_space, Kind::note, {},
     "a name that unpacking cannot write as it is (a part ending in a dot or a space)"},
    {Finding::unsafe_host_cannot_store, Kind::note, {},
     "a name that unpacking cannot write as it is (a character this host cannot store)"},
    {Finding::name_slash, Kind::rebuilds_note, {},
     "the name holds a slash, which bnkbuild does not take as a directory separator"},
    {Finding::not_back_to_back, Kind::note, {}, "not back to back (bnkbuild puts it at %08llX)"},
    {Finding::out_of_order, Kind::note, {}, "out of order (before the sample of entry %llu)"},
    {Finding::overlaps, Kind::note, {}, "overlaps the sample of entry %llu"},
    {Finding::duplicate, Kind::rebuilds_note, {}, "the same name as entry %llu"},
    {Finding::substitute, Kind::note, {}, "written as %s: the name is not safe to write here"},
};
// clang-format on

constexpr bool rows_in_order() {
  // row() indexes the table by the enum's value, so a row out of place would give a finding
  // another one's kind and text.
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<std::size_t>(kRows[i].what) != i) return false;
  }
  // The loop can't see rows missing at the end, so the size is checked too. This takes substitute
  // to be the last enumerator, and it has to stay last.
  return std::size(kRows) == static_cast<std::size_t>(Finding::substitute) + 1;
}
static_assert(rows_in_order(), "a row a finding, in the order of the enum");

// No search and no range check: the assertion above makes the index valid for each enumerator up
// to substitute.
const Row& row(Finding finding) { return kRows[static_cast<std::size_t>(finding)]; }

}  // namespace

bool is_error(Finding finding) { return row(finding).kind == Kind::error; }

bool rebuilds(Finding finding) { return row(finding).kind == Kind::rebuilds_note; }

std::optional<Finding> finding_of(sl::NameFault fault) {
  for (const Row& r : kRows) {
    // An empty optional equals no fault value, so the rows without a fault never match here.
    if (r.fault == fault) return r.what;
  }
  // With no row for the fault, Examiner::examine_name goes on to look for an unsafe name and then
  // for a slash.
  return std::nullopt;
}

std::string finding_text(const EntryFindings::Found& found, std::string_view path) {
  const char* text = row(found.what).text;
  // The path is a view, which need not end in a zero as %s requires, so it is copied into a string
  // that lives until the call is done.
  if (found.what == Finding::substitute) return common::format(text, std::string(path).c_str());
  // A text without a conversion is returned as it stands, whatever the number is.
  if (std::strchr(text, '%') == nullptr) return text;
  // The number is printed as the examiner gave it: entry numbers already count from 1, so an
  // overlap with index 2 arrives as 3 and reads "entry 3".
  return common::format(text, ull(found.number));
}

}  // namespace library_unpacker
