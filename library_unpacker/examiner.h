// Judging a library, entry by entry as its directory is read, against the
// format and the builder's own way of writing one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library_unpacker/findings.h"
#include "sample_library/sample_library.h"

namespace library_unpacker {

using sample_library::LibraryEntry;

// What the header says: the file's size, whether its 8 bytes are there with
// the magic, the count it claims and how many entries the file holds in full.
struct Shape {
  std::uint64_t size = 0;
  bool short_file = false;
  bool has_header = false;  // 8 bytes with the magic
  std::uint32_t count = 0;
  std::uint64_t held = 0;
  bool directory_past_end() const { return has_header && held < count; }
};
// The shape of a file of `file_size` bytes whose first min(file_size, 8)
// bytes are `header`.
Shape shape_of(std::uint64_t file_size, const unsigned char* header);
// How a directory that runs past the end is said.
std::string past_end(const Shape& shape);

// Whether an entry's sample lies within a file of `file_size` bytes (and
// within 32-bit offsets).
bool in_bounds(const LibraryEntry& entry, std::uint64_t file_size);

// The examination of a library read as a stream: each entry in directory
// order as it is read, the findings counted, not kept. Memory does not grow
// with the count: the findings that need earlier entries (duplicate names and
// overlaps) are made for the first kCheckedEntries entries only, which are all
// the builder writes; beyond them the library findings say so.
class Examiner {
 public:
  static constexpr std::size_t kCheckedEntries = sample_library::kMaxEntries;

  explicit Examiner(const Shape& shape);
  // The next entry's findings.
  EntryFindings examine(const LibraryEntry& entry);
  // Adds a finding to an entry's, counting it: the examination's own, and
  // the unpacking's (a substitute).
  void add(EntryFindings& findings, Finding what, std::uint64_t number = 0);
  // Once every held entry was examined: the library's own findings.
  void finish();

  // The library's own findings, once finished, as their texts (prefixed).
  // None of them is a note that the builder's own libraries have.
  struct LibraryFinding {
    bool error;
    std::string text;  // with its prefix
  };
  const std::vector<LibraryFinding>& library_findings() const { return library_; }
  std::uint64_t errors() const { return errors_; }
  std::uint64_t notes() const { return notes_; }
  // No error and no note that the builder never causes.
  bool as_built() const { return as_built_; }

 private:
  void count(bool error, bool builder_gives);
  // The findings of an entry's name.
  void examine_name(const LibraryEntry& entry, EntryFindings& found);
  // Those that need the earlier entries (of the first kCheckedEntries):
  // overlaps and duplicates.
  void examine_against_earlier(std::uint64_t index, const LibraryEntry& entry, bool fits,
                               EntryFindings& found);
  void library_finding(bool error, std::string text);

  Shape shape_;
  std::uint64_t index_ = 0;  // of the next entry
  std::uint64_t expected_;   // where the builder puts the next sample
  std::uint64_t furthest_;   // the furthest end of a sample in bounds
  std::uint32_t previous_offset_ = 0;
  // The index of the first entry of each distinct name (up to its
  // terminator) among the first kCheckedEntries.
  std::unordered_map<std::string, std::uint64_t> names_;
  // The samples with bytes among them: begin, end, index.
  struct Span {
    std::uint64_t begin, end, index;
  };
  std::vector<Span> spans_;
  std::uint64_t spans_end_ = 0;  // the furthest end among spans_
  std::vector<LibraryFinding> library_;
  std::uint64_t errors_ = 0;
  std::uint64_t notes_ = 0;
  bool as_built_ = true;
};

}  // namespace library_unpacker
