// Reading a library's directory and judging it against the format and the
// builder's own way of writing one.

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

#include "library_unpacker/library_unpacker.h"

namespace library_unpacker {

namespace sl = sample_library;

namespace {

unsigned long long ull(std::uint64_t value) { return value; }

void check_name(Examination& ex, std::size_t i) {
  const LibraryEntry& entry = ex.entries[i];
  std::vector<Finding>& to = ex.findings[i];
  const std::size_t length = sl::name_length(entry);
  if (length == sl::kNameField) {
    add_finding(ex, to, Severity::error, kNoTerminator);
    return;
  }
  if (sl::has_bytes_after_name(entry)) add_finding(ex, to, Severity::note, kBytesAfterName);
  switch (sl::name_fault(std::string_view(entry.name, length))) {
    case sl::NameFault::none:
      break;
    case sl::NameFault::empty:
      add_finding(ex, to, Severity::note, kNameEmpty);
      break;
    case sl::NameFault::too_long:
      add_finding(ex, to, Severity::note, kNameTooLong);
      break;
    case sl::NameFault::lower_case:
      add_finding(ex, to, Severity::note, kNameLowerCase);
      break;
    case sl::NameFault::has_backslash:
      add_finding(ex, to, Severity::note, kNameBackslash);
      break;
    case sl::NameFault::has_line_end:
      add_finding(ex, to, Severity::note, kNameLineEnd);
      break;
  }
}

// Overlaps: in offset order, a sample that starts before the furthest end
// so far overlaps the sample that reaches there. Empty samples overlap
// nothing.
void check_overlaps(Examination& ex) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < ex.entries.size(); ++i) {
    if (ex.in_bounds[i] && ex.entries[i].length > 0) order.push_back(i);
  }
  const auto by_offset = [&](std::size_t a, std::size_t b) {
    return ex.entries[a].offset < ex.entries[b].offset;
  };
  // The builder's libraries are in offset order already.
  if (!std::is_sorted(order.begin(), order.end(), by_offset)) {
    std::stable_sort(order.begin(), order.end(), by_offset);
  }
  std::uint64_t furthest = 0;
  std::size_t reaching = 0;
  for (const std::size_t i : order) {
    const LibraryEntry& entry = ex.entries[i];
    if (entry.offset < furthest) {
      add_finding(ex, ex.findings[i], Severity::note, host::format(kOverlaps, ull(reaching + 1)));
    }
    const std::uint64_t end = std::uint64_t{entry.offset} + entry.length;
    if (end > furthest) {
      furthest = end;
      reaching = i;
    }
  }
}

// Duplicates: in name order (ties in directory order), a name equal to the
// one before it is a later use of the first of its run. Each name is sorted
// as its 16 bytes with zeros after its terminator, read as two integers.
void check_duplicates(Examination& ex) {
  struct Key {
    std::uint64_t high, low;
    std::size_t index;
    bool operator<(const Key& other) const {
      return high != other.high ? high < other.high
             : low != other.low ? low < other.low
                                : index < other.index;
    }
    bool same_name(const Key& other) const { return high == other.high && low == other.low; }
  };
  std::vector<Key> keys;
  keys.reserve(ex.entries.size());
  for (std::size_t i = 0; i < ex.entries.size(); ++i) {
    unsigned char field[sl::kNameField] = {};
    std::memcpy(field, ex.entries[i].name, sl::name_length(ex.entries[i]));
    Key key{0, 0, i};
    std::memcpy(&key.high, field, 8);
    std::memcpy(&key.low, field + 8, 8);
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  for (std::size_t k = 1, first = 0; k < keys.size(); ++k) {
    if (!keys[k].same_name(keys[first])) {
      first = k;
      continue;
    }
    add_finding(ex, ex.findings[keys[k].index], Severity::note,
                host::format(kDuplicate, ull(keys[first].index + 1)), true);
  }
}

}  // namespace

void add_finding(Examination& examination, std::vector<Finding>& to, Severity severity,
                 std::string text, bool rebuilds) {
  if (severity == Severity::error) {
    ++examination.errors;
    examination.rebuilds = false;
  } else {
    ++examination.notes;
    if (!rebuilds) examination.rebuilds = false;
  }
  to.push_back({severity, std::move(text), rebuilds});
}

std::uint64_t directory_bytes(std::uint64_t file_size, std::uint32_t count) {
  return std::min(file_size, sl::first_sample_offset(count));
}

Examination examine(std::uint64_t file_size, const unsigned char* start, std::size_t start_size) {
  Examination ex;
  ex.size = file_size;
  ex.rebuilds = true;
  if (file_size < sl::kHeaderSize || start_size < sl::kHeaderSize) {
    add_finding(ex, ex.library_findings, Severity::error, kShortFile);
    return ex;
  }
  const sl::LibraryHeader header = sl::load_header(start);
  if (!sl::has_magic(header)) {
    add_finding(ex, ex.library_findings, Severity::error, kBadMagic);
    return ex;
  }
  ex.has_header = true;
  ex.count = header.count;

  // Only the entries the file holds in full are read: a count larger than
  // the file can hold costs no more than the file.
  const std::uint64_t room =
      (std::min<std::uint64_t>(file_size, start_size) - sl::kHeaderSize) / sl::kEntrySize;
  const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(room, header.count));
  if (held < header.count) {
    add_finding(ex, ex.library_findings, Severity::error,
                host::format(kDirectoryPastEnd, unsigned{header.count},
                             static_cast<unsigned long long>(room)));
  }
  if (header.count > sl::kMaxEntries) {
    add_finding(ex, ex.library_findings, Severity::note, kTooManyEntries);
  }
  ex.entries.reserve(held);
  for (std::size_t i = 0; i < held; ++i) {
    ex.entries.push_back(sl::load_entry(start + sl::kHeaderSize + i * sl::kEntrySize));
  }
  ex.findings.resize(held);
  ex.in_bounds.resize(held);

  // Where the builder would have put each sample: back to back from the
  // directory's end.
  std::uint64_t expected = sl::first_sample_offset(header.count);
  std::uint64_t furthest = expected;
  for (std::size_t i = 0; i < held; ++i) {
    const LibraryEntry& entry = ex.entries[i];
    const std::uint64_t end = std::uint64_t{entry.offset} + entry.length;
    if (end > sl::kMaxLibraryBytes) {
      add_finding(ex, ex.findings[i], Severity::error, kSamplePast32Bits);
    } else if (end > file_size) {
      add_finding(ex, ex.findings[i], Severity::error, kSamplePastEnd);
    } else {
      ex.in_bounds[i] = true;
      furthest = std::max(furthest, end);
    }
    check_name(ex, i);
    if (entry.offset != expected) {
      add_finding(ex, ex.findings[i], Severity::note,
                  host::format(kNotBackToBack, static_cast<unsigned>(expected)));
    }
    if (i > 0 && entry.offset < ex.entries[i - 1].offset) {
      add_finding(ex, ex.findings[i], Severity::note, host::format(kOutOfOrder, ull(i)));
    }
    expected += entry.length;
  }
  check_overlaps(ex);
  check_duplicates(ex);
  if (ex.errors == 0 && file_size > furthest) {
    add_finding(
        ex, ex.library_findings, Severity::note,
        host::format(kTrailingBytes, static_cast<unsigned long long>(file_size - furthest)));
  }
  return ex;
}

std::string shown_name(const LibraryEntry& entry) {
  std::string shown;
  for (std::size_t i = 0; i < sl::name_length(entry); ++i) {
    const auto byte = static_cast<unsigned char>(entry.name[i]);
    if (byte < 0x20 || byte >= 0x7F) {
      shown += host::format("\\x%02X", unsigned{byte});
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

namespace {

std::string finding_text(const Finding& finding) {
  return (finding.severity == Severity::error ? kErrorPrefix : kNotePrefix) + finding.text;
}

std::string library_findings(const Examination& ex) {
  std::string text;
  for (const Finding& finding : ex.library_findings) {
    text += kLibraryFindingIndent + finding_text(finding) + "\n";
  }
  return text;
}

std::string heading(const std::string& library, const Examination& ex) {
  if (!ex.has_header) {
    return host::format(kHeadingNoHeader, library.c_str(),
                        static_cast<unsigned long long>(ex.size));
  }
  return host::format(kHeading, library.c_str(), unsigned{ex.count},
                      static_cast<unsigned long long>(ex.size));
}

// Appends `value` in decimal, right-aligned in `width` characters.
void append_decimal(std::string& to, std::uint64_t value, std::size_t width) {
  char digits[20];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  if (n < width) to.append(width - n, ' ');
  while (n > 0) to += digits[--n];
}

}  // namespace

// The entry line as printf's "%4llu  %-12s  %08X%12u" would lay it out, put
// together by hand: a listing of thousands of entries would otherwise spend
// most of its time in printf.
void append_entry_line(std::string& to, const Examination& ex, std::size_t index) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const LibraryEntry& entry = ex.entries[index];
  append_decimal(to, index + 1, 4);
  to += "  ";
  const std::string name = shown_name(entry);
  to += name;
  if (name.size() < 12) to.append(12 - name.size(), ' ');
  to += "  ";
  for (int shift = 28; shift >= 0; shift -= 4) to += kHex[(entry.offset >> shift) & 0xF];
  append_decimal(to, entry.length, 12);
  for (const Finding& finding : ex.findings[index]) {
    to += "  ";
    to += finding_text(finding);
  }
  to += '\n';
}

std::string entry_line(const Examination& ex, std::size_t index) {
  std::string line;
  append_entry_line(line, ex, index);
  return line;
}

std::string listing(const std::string& library, const Examination& ex) {
  std::string text = heading(library, ex);
  std::uint64_t total = 0;
  text.reserve(text.size() + ex.entries.size() * 48);
  for (std::size_t i = 0; i < ex.entries.size(); ++i) {
    append_entry_line(text, ex, i);
    total += ex.entries[i].length;
  }
  text += library_findings(ex);
  text += host::format(kClosing, ull(total), ull(ex.entries.size()));
  return text;
}

std::string check_report(const std::string& library, const Examination& ex) {
  std::string text = heading(library, ex);
  for (std::size_t i = 0; i < ex.entries.size(); ++i) {
    if (!ex.findings[i].empty()) text += entry_line(ex, i);
  }
  text += library_findings(ex);
  return text + verdict(library, ex);
}

std::string verdict(const std::string& library, const Examination& ex) {
  if (ex.errors > 0) return host::format(kDamaged, library.c_str(), ull(ex.errors), ull(ex.notes));
  if (!ex.rebuilds) return host::format(kNotAsBuilt, library.c_str(), ull(ex.notes));
  return host::format(kAsBuilt, library.c_str(), ull(ex.notes));
}

}  // namespace library_unpacker
