// The sample library builder: the in-memory directory and the library it
// finishes, the command file's lines, and the build driver that ties them
// together. What it says is in texts.h.
//
// The library's layout is defined once, in sample_library/sample_library.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "library_builder/texts.h"
#include "sample_library/command_file.h"
#include "sample_library/sample_library.h"

namespace library_builder {

// ---- Library format ------------------------------------------------------------

// The layout itself is sample_library's; the builder adds its copy buffer.
inline constexpr std::size_t kCopyBufferBytes = 65500;

// The in-memory directory: a block of sample_library::kDirectoryBytes
// holding up to kMaxEntries records, with the entry counter and the running
// total. While the library is built, an entry's offset counts from the start
// of the sample data, since where that starts in the file is known only once
// the last entry is in; finish_library makes the offsets absolute.
class Directory {
 public:
  explicit Directory(unsigned char* block) : block_(block) {}

  std::uint16_t count() const { return count_; }
  std::uint32_t total() const { return total_; }
  bool full() const { return count_ == sample_library::kMaxEntries; }
  // Whether one more sample of `size` bytes keeps the finished library within
  // 32-bit offsets and lengths.
  bool fits(std::uint64_t size) const;

  // Fills the next free slot (the directory must not be full; the name is at
  // most kMaxNameLength bytes and the sample must fit). Its data offset is
  // the running total. The slot counts only once it is accepted.
  sample_library::LibraryEntry start_entry(std::string_view base_name, std::uint32_t length);
  void accept_entry();

  // The entry in a slot, its offset a data offset until finish_library.
  sample_library::LibraryEntry entry(std::size_t index) const;
  // The slots' records, in the file's encoding, their offset fields holding
  // data offsets until finish_library makes them absolute.
  unsigned char* slot(std::size_t index) const {
    return block_ + index * sample_library::kEntrySize;
  }

 private:
  unsigned char* block_;
  std::uint16_t count_ = 0;
  std::uint32_t total_ = 0;
};

// The samples' bytes on their way to the temporary file: they gather in the
// copy buffer (of kCopyBufferBytes) and are written a bufferful at a time,
// one write for many small samples, as a C library's stream writes them; a
// sample larger than the buffer is copied on its own, after what gathered.
class SampleData {
 public:
  SampleData(host::File& temporary, unsigned char* copy_buffer)
      : temporary_(temporary), buffer_(copy_buffer), temporary_id_(temporary.id()) {}

  // Where `source` may be the temporary file itself (a source of its
  // identity, or one whose identity cannot be had), writes what has
  // gathered, so that it holds every sample accepted before it.
  host::CopyResult settle(host::File& source);

  // Appends exactly `length` bytes from `source`'s position, asking for no
  // more: a failed read, or an end before all of them arrived, is a read
  // error; a failed write of what had gathered, a write error.
  host::CopyResult append(host::File& source, std::uint32_t length);
  // Writes what has gathered: the temporary file then holds every byte
  // appended.
  host::CopyResult flush();

 private:
  host::File& temporary_;
  unsigned char* buffer_;
  std::optional<host::FileId> temporary_id_;
  std::size_t gathered_ = 0;
};

// Writes the header and the directory to `library`, each entry made the
// file's in its slot (the directory is spent afterwards), then copies the accepted samples' bytes
// from the start of `temporary` (through `copy_buffer`, of kCopyBufferBytes, where the host cannot
// copy from file to file). The header's or the directory's write failing is a write error, the
// temporary file that cannot be gone back to a read error.
host::CopyResult finish_library(host::File& library, Directory& directory, host::File& temporary,
                                unsigned char* copy_buffer);

// ---- Command file --------------------------------------------------------------

// The grammar (identifier, library name, comment marks, the backslash rule)
// is sample_library's; the builder reads its lines into fixed buffers.

// Removes CR and LF bytes from the end of the line.
void remove_line_end(char* line);
// The library file's path from the (line-end-free) second line.
std::string library_path(const char* line);
// The same path with the line's letters as typed, not upper-cased: where its
// directories are looked for first.
std::string library_path_as_typed(const char* line);

enum class LineKind { skipped, comment, entry };
// Classifies a line after the second, removing its line end unless skipped.
LineKind classify_line(char* line);

// ---- Build driver --------------------------------------------------------------

// Whether a second argument switches quiet mode on: "/Q" followed by
// anything, in either case.
bool is_quiet_option(const std::string& argument);

// The whole run of the builder; `args` are the arguments after the program's
// name. Returns the exit status.
int build_library(const std::vector<std::string>& args, host::Host& host);

}  // namespace library_builder
