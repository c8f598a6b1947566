// The C header of a library's entries.

#include "library_unpacker/c_header.h"

#include <string_view>

#include "host/host.h"
#include "host/text/ascii_case.h"
#include "library_unpacker/lines.h"
#include "library_unpacker/plan.h"
#include "library_unpacker/texts.h"

namespace library_unpacker {

namespace sl = sample_library;

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A name as an identifier's part: a-z upper-cased, every other byte that is
// not A-Z or 0-9 made `_`.
std::string identifier_part(std::string_view name) {
  std::string part;
  for (const char c : name) {
    const char upper = host::ascii_upper(c);
    part += is_letter(upper) || is_digit(upper) ? upper : '_';
  }
  return part;
}

// Bytes as a comment may hold them: a byte other than A-Z a-z 0-9 . - _ and
// space is written \xHH, so that nothing in it ends the comment (`*/`), is
// read as a trigraph (`??/`) or continues the line (a backslash at its end).
std::string comment_text(std::string_view bytes) {
  return escaped(bytes, [](char c) {
    return is_letter(c) || is_digit(c) || c == '.' || c == '-' || c == '_' || c == ' ';
  });
}

}  // namespace

CHeader::CHeader(const std::string& library) {
  const std::string stem = identifier_part(library_stem(library));
  prefix_ = (stem.empty() || !is_letter(stem[0]) ? "SBK_" : "") + stem + "_";
  comment_name_ = comment_text(library);
  // The count's name, and the name whose macro would be the guard.
  taken_ = {"COUNT", "SBK_H_"};
}

std::string CHeader::begin(std::uint64_t count) const {
  const std::string guard = prefix_ + "SBK_H_";
  return "/* The entries of the sample library " + comment_name_ +
         ", as " BNKUNPACK_NAME
         " -H lists them:\n"
         "   each constant is the index that sbk_entry_at takes. */\n"
         "#ifndef " +
         guard + "\n#define " + guard + "\n\n#define " + prefix_ + "COUNT " +
         std::to_string(count) + "\n\n";
}

std::string CHeader::entry(std::uint64_t index, const sl::LibraryEntry& entry) {
  const std::string_view name(entry.name, sl::name_length(entry));
  const std::string base = identifier_part(name);
  std::string macro = base;
  if (!taken_.insert(macro).second) {
    // The lowest free suffix: the names below the next one to try are all
    // taken, as nothing is ever freed.
    std::uint64_t& next = next_suffix_.try_emplace(base, 2).first->second;
    for (;; ++next) {
      macro = base + "_" + std::to_string(next);
      if (taken_.insert(macro).second) break;
    }
    ++next;
  }
  return "#define " + prefix_ + macro + " " + std::to_string(index) + " /* " + comment_text(name) +
         ", offset " + std::to_string(entry.offset) + ", " + std::to_string(entry.length) +
         " bytes */\n";
}

std::string CHeader::end() const { return "\n#endif\n"; }

}  // namespace library_unpacker
