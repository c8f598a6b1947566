// The plan of an unpacking: the file each sample becomes, and the command
// file from which the builder makes the same library again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sample_library/sample_library.h"

namespace library_unpacker {

using sample_library::LibraryEntry;

inline constexpr char kCommandExtension[] = ".RSP";

// The base name of the library's path as given, without its extension: it
// names the command file and the library in it, and -H's macros.
std::string library_stem(const std::string& library);
inline constexpr char kSubstituteName[] = "ENTRY%03llu.RAW";

// A sample's path is its entry's name, or the substitute ENTRYnnn.RAW when
// the name is not safe to write (see unsafe_name.h); under DIR it is
// written
// - as it is, unless its path meets an earlier sample's (the same path, or
//   one a directory of the other, without regard to letter case) or one of
//   the builder's own files (the command file, the library, its temporary
//   file);
// - otherwise in the numbered subdirectory N: the j-th number from 2 on
//   that no name in the library begins with, j the sample's place among the
//   earlier samples of its group (those whose paths have the same first
//   part), counted from 1 after a builder's file.
// A numbered subdirectory so holds at most one sample of a group, so nothing
// in it meets anything, and where a sample goes depends only on its group
// and on the numbers that names begin with: picking plans only the groups
// of the names it picks. The directories a path goes through are spelled as
// the first of their paths in the plan's order spells them, the one
// directory made and checked.
//
// Planning sorts the samples (n log n) and walks them a few times (linear);
// it keeps 40 bytes a sample, 4 for its place in the order and a bit a
// number that a name may begin with.
class Plan {
 public:
  // `library` is the path given: its base name names the command file.
  explicit Plan(const std::string& library);
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  const std::string& command_file() const { return command_file_; }

  // 1. The samples to plan, in directory order: those in bounds of the
  // whole directory, or of the groups of the names picked (`picked` for the
  // samples to write, not for the others of their groups).
  void reserve(std::size_t samples) { samples_.reserve(samples); }
  void add(std::uint64_t index, const LibraryEntry& entry, bool picked);
  // 2. Every entry's name, in bounds or not, counted and then blocked: the
  // numbers that names begin with are not used for subdirectories.
  void count_number(const LibraryEntry& entry);
  void block_number(const LibraryEntry& entry);
  // 3. The plan.
  void finish();

  // The group of the sample of entry `index`: the first part of its path in
  // lower case.
  static std::string group_of(std::uint64_t index, const LibraryEntry& entry);

  // The samples, in directory order.
  struct Sample {
    std::uint64_t index;  // in the directory, from 0
    const LibraryEntry* entry;
    bool picked;
    bool substituted;
    std::string path;        // under DIR, components separated by '/'
    std::string entry_line;  // in the command file
  };
  std::size_t size() const { return samples_.size(); }
  Sample sample(std::size_t i) const;
  std::uint64_t index(std::size_t i) const { return samples_[i].index; }
  bool picked(std::size_t i) const { return (samples_[i].flags & kPicked) != 0; }
  bool substituted(std::size_t i) const { return (samples_[i].flags & kSubstituted) != 0; }
  // The subdirectories of the picked samples' paths, each once, parents
  // first.
  void each_directory(const std::function<void(const std::string&)>& each) const;
  // Appends the command file's text: its first two lines when `next` is 0,
  // then the lines of the samples from `next` on, about `bytes` of them,
  // advancing `next`; false when no sample is left.
  bool command_text(std::size_t& next, std::string& text, std::size_t bytes) const;

  // What planning took: the sort's comparisons (n log n), and the steps of
  // its walks, each a look at a sample or at a number (linear).
  std::uint64_t comparisons() const { return comparisons_; }
  std::uint64_t steps() const { return steps_; }

 private:
  struct Planned {
    LibraryEntry entry;
    std::uint32_t index;
    // The bytes of the name whose letter case the path changes, so that a
    // directory is spelled one way.
    std::uint16_t respelled;
    std::uint8_t flags;
    std::uint64_t number;  // the numbered subdirectory; 0: none
  };
  static constexpr std::uint8_t kPicked = 1;
  static constexpr std::uint8_t kSubstituted = 2;
  static constexpr std::uint8_t kMeets = 4;

  // The path of a sample, by its name or its substitute.
  static std::string path_of(const Planned& planned);
  // The path in the plan's order: lower case, a slash before every other
  // byte.
  struct Key {
    unsigned char bytes[24];
    std::size_t size;
  };
  static Key key_of(const Planned& planned);
  bool before(std::uint32_t a, std::uint32_t b);
  bool is_builders(const Key& key) const;
  void find_meetings();
  void number_groups();
  void respell();
  bool blocked(std::uint64_t number) const;

  std::string command_file_;
  std::string library_line_;
  Key builders_[3];
  std::vector<Planned> samples_;
  std::vector<std::uint32_t> order_;  // the samples by key, then by index
  std::uint64_t numbered_names_ = 0;  // names that begin with a number
  std::vector<bool> blocked_;         // numbers a name begins with
  std::uint64_t comparisons_ = 0;
  std::uint64_t steps_ = 0;
};

}  // namespace library_unpacker
