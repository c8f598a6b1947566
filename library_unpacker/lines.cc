// The lines that show a library.

#include "library_unpacker/lines.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "common/format.h"
#include "host/host.h"
#include "library_unpacker/texts.h"

namespace library_unpacker {

namespace sl = sample_library;

std::string escaped(std::string_view bytes, bool (*keep)(char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    if (keep(c)) {
      text += c;
      continue;
    }
    // Where char is signed, a byte from 0x80 on is negative and its shift would index before kHex.
    // As unsigned, 0xE9 gives digits 14 and 9, shown as \xE9.
    const auto byte = static_cast<unsigned char>(c);
    text += "\\x";
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  return text;
}

bool shown(Finding finding, bool quiet) { return !quiet || !rebuilds(finding); }

// False for an entry without findings, even when not quiet.
bool shown(const EntryFindings& findings, bool quiet) {
  for (std::size_t i = 0; i < findings.count; ++i) {
    if (shown(findings.found[i].what, quiet)) return true;
  }
  return false;
}

void append_entry_line(std::string& to, std::uint64_t index, const LibraryEntry& entry,
                       const EntryFindings& findings, bool quiet, std::string_view path) {
  // Printable ASCII as it is.
  const std::string name = escaped(std::string_view(entry.name, sl::name_length(entry)),
                                   [](char c) { return c >= 0x20 && c < 0x7F; });
  // At most 20 digits of the index, 48 characters of the name (16 bytes
  // as \xHH each), 8 of the offset and 12 of the length.
  char line[100];
  // The index counts from 0 and is shown from 1, as the entry numbers within the findings are, so
  // the two can be matched.
  std::snprintf(line, sizeof line, kEntryLine, ull(index + 1), name.c_str(), unsigned{entry.offset},
                unsigned{entry.length});
  // From here the text goes straight to the string, as a substitute's path has no length that the
  // buffer could allow for.
  to += line;
  for (std::size_t i = 0; i < findings.count; ++i) {
    const EntryFindings::Found& found = findings.found[i];
    if (!shown(found.what, quiet)) continue;
    to += "  ";
    to += is_error(found.what) ? kErrorPrefix : kNotePrefix;
    to += finding_text(found, path);
  }
  to += '\n';
}

// Without the magic, shape_of() leaves the count at 0 unread, so only the size is told.
std::string heading(const std::string& library, const Shape& shape) {
  if (!shape.has_header) return common::format(kHeadingNoHeader, library.c_str(), ull(shape.size));
  return common::format(kHeading, library.c_str(), unsigned{shape.count}, ull(shape.size));
}

std::string library_lines(const Examiner& examiner) {
  std::string text;
  for (const auto& finding : examiner.library_findings()) {
    // The prefix is already in the text. Trailing bytes and unchecked entries appear only once
    // Examiner::finish() has run.
    text += kLibraryFindingIndent + finding.text + "\n";
  }
  return text;
}

// Errors are tested first because they clear as_built() too. A library whose one finding is a
// duplicate name has 1 note but is still as built, so it gets kAsBuilt with 1, or an empty string
// when quiet.
std::string verdict(const std::string& library, const Examiner& examiner, bool quiet) {
  if (examiner.errors() > 0) {
    return common::format(kDamaged, library.c_str(), ull(examiner.errors()), ull(examiner.notes()));
  }
  if (!examiner.as_built())
    return common::format(kNotAsBuilt, library.c_str(), ull(examiner.notes()));
  if (quiet) return {};
  return common::format(kAsBuilt, library.c_str(), ull(examiner.notes()));
}

}  // namespace library_unpacker
