// The C header that -H writes for programs that read a library with sbk.h:
// the count, and a constant a entry whose value is the index that
// sbk_entry_at takes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "sample_library/sample_library.h"

namespace library_unpacker {

class CHeader {
 public:
  // `library` is the path given. The prefix of every macro is its stem,
  // upper case, with `_` for each byte that is not A-Z or 0-9, after SBK_
  // when it does not begin with a letter, then `_`.
  explicit CHeader(const std::string& library);

  // The header's beginning: a comment, the include guard and the count.
  std::string begin(std::uint64_t count) const;
  // The line of the next entry, `index` in the directory.
  std::string entry(std::uint64_t index, const sample_library::LibraryEntry& entry);
  std::string end() const;

 private:
  std::string prefix_;
  std::string comment_name_;  // of the library
  // The macro names taken, after the prefix; per name, the next suffix to
  // try, so that many repeats of a name cost each one look.
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, std::uint64_t> next_suffix_;
};

}  // namespace library_unpacker
