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

// The table of zlib's CRC-32 (reflected, polynomial 0xEDB88320), made by
// the compiler.
struct CrcTable {
  std::uint32_t entries[256];
  constexpr CrcTable() : entries() {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
  }
};
constexpr CrcTable kCrcTable;

// Every macro sbk.h defines or looks for, its include guard among them.
constexpr std::string_view kReaderMacros[] = {
    "SBKDEF",
    "SBK_BLOCK_ENTRIES",
    "SBK_CAST",
    "SBK_ENTRY_SIZE",
    "SBK_E_ARGUMENT",
    "SBK_E_DIRECTORY",
    "SBK_E_MAGIC",
    "SBK_E_NAME",
    "SBK_E_NOT_FOUND",
    "SBK_E_NOT_IN_MEMORY",
    "SBK_E_NO_ENTRY",
    "SBK_E_PAST_32_BITS",
    "SBK_E_PAST_END",
    "SBK_E_RANGE",
    "SBK_E_READ",
    "SBK_E_ROOM",
    "SBK_E_SEEK",
    "SBK_E_SHORT",
    "SBK_H",
    "SBK_HEADER_SIZE",
    "SBK_IMPLEMENTATION",
    "SBK_IMPLEMENTED",
    "SBK_LARGEST_OFFSET",
    "SBK_NAME_FIELD",
    "SBK_NULL",
    "SBK_OK",
    "SBK_ROOM",
    "SBK_STATIC",
    "SBK_STDIO",
    "SBK_STDIO_I64",
    "SBK_STDIO_OFF_T",
    "SBK_VERSION_MAJOR",
    "SBK_VERSION_MINOR",
    "SBK_VERSION_PATCH",
};

std::string hex8(std::uint32_t value) {
  char text[9];
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = "0123456789ABCDEF"[value & 0xF];
  text[8] = '\0';
  return text;
}

}  // namespace

std::span<const std::string_view> reader_macros() { return kReaderMacros; }

std::uint32_t crc32(std::uint32_t crc, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = kCrcTable.entries[(crc ^ at[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

CHeader::CHeader(const std::string& library, std::uint64_t count, bool rates)
    : rates_(rates), count_(count) {
  // The CRC begins with the count's 4 bytes, little-endian.
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(count >> (8 * i));
  names_crc_ = crc32(0, bytes, sizeof bytes);
  const std::string stem = identifier_part(library_stem(library));
  prefix_ = (stem.empty() || !is_letter(stem[0]) ? "SBK_" : "") + stem + "_";
  comment_name_ = comment_text(library);
  // The count's and the CRC's names, the name whose macro would be the
  // guard, and every name whose macro sbk.h has for its own: an entry's
  // constant must not undo or redefine the reader it is read with.
  taken_ = {"COUNT", "NAMES_CRC", "SBK_H_"};
  for (const std::string_view macro : reader_macros()) {
    if (macro.size() > prefix_.size() && macro.starts_with(prefix_)) {
      taken_.emplace(macro.substr(prefix_.size()));
    }
  }
}

void CHeader::add(std::uint64_t index, const sl::LibraryEntry& entry) {
  names_crc_ = crc32(names_crc_, entry.name, sl::kNameField);
  const std::string_view name(entry.name, sl::name_length(entry));
  const std::string base = identifier_part(name);
  // With rates, a name is free when its _RATE is too.
  const auto take = [&](const std::string& macro) {
    if (taken_.count(macro) || (rates_ && taken_.count(macro + "_RATE"))) return false;
    taken_.insert(macro);
    if (rates_) taken_.insert(macro + "_RATE");
    return true;
  };
  std::string macro = base;
  if (!take(macro)) {
    // The lowest free suffix: the names below the next one to try are all
    // taken, as nothing is ever freed.
    std::uint64_t& next = next_suffix_.try_emplace(base, 2).first->second;
    for (;; ++next) {
      macro = base + "_" + std::to_string(next);
      if (take(macro)) break;
    }
    ++next;
  }
  last_macro_ = macro;
  // The entry's number and offset as -l shows them.
  entries_ += "#define " + prefix_ + macro + " " + std::to_string(index) + "UL /* entry " +
              std::to_string(index + 1) + ": " + comment_text(name) + ", offset " +
              hex8(entry.offset) + ", " + std::to_string(entry.length) + " bytes */\n";
}

void CHeader::add_rate(unsigned rate) {
  entries_ += "#define " + prefix_ + last_macro_ + "_RATE " + std::to_string(rate) + "UL\n";
}

std::string CHeader::text() const {
  const std::string guard = prefix_ + "SBK_H_";
  return "/* The entries of the sample library " + comment_name_ +
         ", as " BNKUNPACK_NAME
         " -H lists them:\n"
         "   each constant is the index that sbk_entry_at takes; NAMES_CRC is what\n"
         "   sbk_names_crc gives for this library. */\n"
         "#ifndef " +
         guard + "\n#define " + guard + "\n\n#define " + prefix_ + "COUNT " +
         std::to_string(count_) + "UL\n#define " + prefix_ + "NAMES_CRC 0x" + hex8(names_crc_) +
         "UL\n\n" + entries_ + "\n#endif\n";
}

}  // namespace library_unpacker
