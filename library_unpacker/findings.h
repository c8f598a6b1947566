// What can be found of one entry: one table gives each finding its kind and
// its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sample_library/command_file.h"
#include "sample_library/sample_library.h"

namespace library_unpacker {

enum class Finding : std::uint8_t {
  // Errors.
  sample_past_end,
  sample_past_32_bits,
  no_terminator,
  // Notes.
  bytes_after_name,
  name_empty,
  name_directory,
  name_too_long,
  name_lower_case,
  name_backslash,
  name_line_end,
  // A name the builder gives that unpacking cannot write as it is (see
  // unsafe_name.h), one finding a reason.
  unsafe_backslash,
  unsafe_drive_prefix,
  unsafe_control_byte,
  unsafe_odd_part,
  unsafe_device_name,
  unsafe_trailing_dot_or_space,
  unsafe_host_cannot_store,
  name_slash,
  not_back_to_back,  // number: where the builder puts it
  out_of_order,      // number: the entry before, from 1
  overlaps,          // number: the entry overlapped, from 1
  duplicate,         // number: the first entry of the name, from 1
  substitute,        // unpacking only: the path comes with the line
};

// The errors' texts, which the reader's own are compared with.
inline constexpr char kSamplePastEnd[] = "the sample runs past the end of the file";  // message
inline constexpr char kSamplePast32Bits[] = "the sample runs past 32-bit offsets";    // message
inline constexpr char kNoTerminator[] =
    "the name has no terminating zero in its 16 bytes";  // message

bool is_error(Finding finding);
// Whether the builder's own libraries can have this note too (a later use of
// a name, a slash in a name): the notes that do not keep a library from
// coming back.
bool rebuilds(Finding finding);
// The finding of a name the builder could not have given, if any.
std::optional<Finding> finding_of(sample_library::NameFault fault);

// An entry's findings, in the order they are shown: no more than one of each,
// and at most eight: a sample out of bounds, two of its name, four of its
// place among the others, a substitute.
struct EntryFindings {
  struct Found {
    Finding what;
    std::uint64_t number;
  };
  static constexpr std::size_t kMost = 8;
  Found found[kMost];
  std::size_t count = 0;
  void add(Finding what, std::uint64_t number = 0) {
    if (count < kMost) found[count++] = {what, number};
  }
  bool empty() const { return count == 0; }
};

// A finding's text, without its prefix; `path` is a substitute's.
std::string finding_text(const EntryFindings::Found& found, std::string_view path = {});

}  // namespace library_unpacker
