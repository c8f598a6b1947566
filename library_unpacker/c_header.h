// The C header that -H writes for programs that read a library with sbk.h:
// the count, the CRC of the names, and a constant an entry whose value is
// the index that sbk_entry_at takes; with rates, each entry's sample rate.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "sample_library/sample_library.h"

namespace library_unpacker {

// The CRC-32 of zlib, continued from `crc` (0 to begin) over `size` bytes.
std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size);

// The macros of sbk.h, which the header's names keep clear of (with the
// count's, the CRC's and the guard's, these never meet one of them).
std::span<const std::string_view> reader_macros();

class CHeader {
 public:
  // `library` is the path given. The prefix of every macro is its stem,
  // upper case, with `_` for each byte that is not A-Z or 0-9, after SBK_
  // when it does not begin with a letter, then `_`. With `rates`, each
  // entry's constant gets a _RATE beside it, and no two names meet. `count`
  // is the number of entries to come.
  CHeader(const std::string& library, std::uint64_t count, bool rates);

  // The next entry, `index` in the directory (from 0), in directory order.
  void add(std::uint64_t index, const sample_library::LibraryEntry& entry);
  // With rates: the sample rate of the entry added last.
  void add_rate(unsigned rate);
  // The whole header, once every entry was added: a comment, the include
  // guard, the count, the CRC of the count and the name fields, then the
  // entries' lines.
  std::string text() const;

 private:
  std::string prefix_;
  std::string comment_name_;  // of the library
  bool rates_;
  std::uint64_t count_;
  std::uint32_t names_crc_;  // of the count and the names so far
  std::string last_macro_;
  std::string entries_;
  // The macro names taken, after the prefix; per name, the next suffix to
  // try, so that many repeats of a name cost each one look.
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, std::uint64_t> next_suffix_;
};

}  // namespace library_unpacker
