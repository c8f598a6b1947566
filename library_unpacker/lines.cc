// The lines that show a library.

#include "library_unpacker/lines.h"

#include <string>
#include <string_view>

#include "host/host.h"
#include "library_unpacker/texts.h"

namespace library_unpacker {

namespace sl = sample_library;

namespace {

unsigned long long ull(std::uint64_t value) { return value; }

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

bool shown(Finding finding, bool quiet) { return !quiet || !rebuilds(finding); }

bool shown(const EntryFindings& findings, bool quiet) {
  for (std::size_t i = 0; i < findings.count; ++i) {
    if (shown(findings.found[i].what, quiet)) return true;
  }
  return false;
}

namespace {

// The fixed part of an entry line, put together in place: at most 20
// characters of the number, 2 + 48 of the name shown (12 bytes as \xHH
// each), 2 + 8 of the offset, 12 of the length.
class FixedPart {
 public:
  void put(char c) { bytes_[size_++] = c; }
  void spaces(std::size_t count) {
    while (count-- > 0) put(' ');
  }
  // `value` in decimal, right-aligned in `width` characters.
  void decimal(std::uint64_t value, std::size_t width) {
    char digits[20];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    if (n < width) spaces(width - n);
    while (n > 0) put(digits[--n]);
  }
  // The name, a byte outside printable ASCII as \xHH, left-aligned in
  // `width` characters.
  void name(std::string_view name, std::size_t width) {
    const std::size_t before = size_;
    for (const char c : name) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x7F) {
        put('\\');
        put('x');
        put(kHex[byte >> 4]);
        put(kHex[byte & 0xF]);
      } else {
        put(c);
      }
    }
    if (size_ - before < width) spaces(width - (size_ - before));
  }
  void hex8(std::uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) put(kHex[(value >> shift) & 0xF]);
  }
  std::string_view text() const { return {bytes_, size_}; }

 private:
  char bytes_[20 + 2 + 4 * sl::kNameField + 2 + 8 + 12];
  std::size_t size_ = 0;
};

}  // namespace

// The entry line is "%4llu  %-12s  %08X%12u" and the findings, put together
// by hand: a listing of thousands of entries would otherwise spend most of
// its time in printf.
void append_entry_line(std::string& to, std::uint64_t index, const LibraryEntry& entry,
                       const EntryFindings& findings, bool quiet, std::string_view path) {
  FixedPart line;
  line.decimal(index + 1, 4);
  line.spaces(2);
  line.name(std::string_view(entry.name, sl::name_length(entry)), 12);
  line.spaces(2);
  line.hex8(entry.offset);
  line.decimal(entry.length, 12);
  to += line.text();
  for (std::size_t i = 0; i < findings.count; ++i) {
    const EntryFindings::Found& found = findings.found[i];
    if (!shown(found.what, quiet)) continue;
    to += "  ";
    to += is_error(found.what) ? kErrorPrefix : kNotePrefix;
    to += finding_text(found, path);
  }
  to += '\n';
}

std::string heading(const std::string& library, const Shape& shape) {
  if (!shape.has_header) return host::format(kHeadingNoHeader, library.c_str(), ull(shape.size));
  return host::format(kHeading, library.c_str(), unsigned{shape.count}, ull(shape.size));
}

std::string library_lines(const Examiner& examiner) {
  std::string text;
  for (const auto& finding : examiner.library_findings()) {
    text += kLibraryFindingIndent + finding.text + "\n";
  }
  return text;
}

std::string verdict(const std::string& library, const Examiner& examiner, bool quiet) {
  if (examiner.errors() > 0) {
    return host::format(kDamaged, library.c_str(), ull(examiner.errors()), ull(examiner.notes()));
  }
  if (!examiner.as_built())
    return host::format(kNotAsBuilt, library.c_str(), ull(examiner.notes()));
  if (quiet) return {};
  return host::format(kAsBuilt, library.c_str(), ull(examiner.notes()));
}

}  // namespace library_unpacker
