// Judging a library, entry by entry as its directory is read, against the
// format and the builder's own way of writing one; and the lines that show it.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "library_unpacker/library_unpacker.h"

namespace library_unpacker {

namespace sl = sample_library;

namespace {

unsigned long long ull(std::uint64_t value) { return value; }

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

bool is_error(Finding finding) {
  return finding == Finding::sample_past_end || finding == Finding::sample_past_32_bits ||
         finding == Finding::no_terminator;
}

bool rebuilds(Finding finding) {
  return finding == Finding::duplicate || finding == Finding::name_slash;
}

Shape shape_of(std::uint64_t file_size, const unsigned char* header) {
  Shape shape;
  shape.size = file_size;
  if (file_size < sl::kHeaderSize) {
    shape.short_file = true;
    return shape;
  }
  const sl::LibraryHeader loaded = sl::load_header(header);
  if (!sl::has_magic(loaded)) return shape;
  shape.has_header = true;
  shape.count = loaded.count;
  // Only the entries the file holds in full are read: a count larger than
  // the file can hold costs no more than the file.
  shape.held =
      std::min<std::uint64_t>((file_size - sl::kHeaderSize) / sl::kEntrySize, loaded.count);
  return shape;
}

bool in_bounds(const LibraryEntry& entry, std::uint64_t file_size) {
  const std::uint64_t end = std::uint64_t{entry.offset} + entry.length;
  return end <= sl::kMaxLibraryBytes && end <= file_size;
}

Examiner::Examiner(const Shape& shape)
    : shape_(shape),
      expected_(sl::first_sample_offset(shape.count)),
      furthest_(sl::first_sample_offset(shape.count)) {
  if (shape.short_file) {
    library_finding(true, kShortFile);
    return;
  }
  if (!shape.has_header) {
    library_finding(true, kBadMagic);
    return;
  }
  if (shape.directory_past_end()) {
    library_finding(true, host::format(kDirectoryPastEnd, unsigned{shape.count}, ull(shape.held)));
  }
  if (shape.count > sl::kMaxEntries) library_finding(false, kTooManyEntries);
  names_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(shape.held, kCheckedEntries)));
}

void Examiner::count(bool error, bool builder_gives) {
  if (error) {
    ++errors_;
    as_built_ = false;
  } else {
    ++notes_;
    if (!builder_gives) as_built_ = false;
  }
}

void Examiner::library_finding(bool error, std::string text) {
  count(error, false);
  library_.push_back({error, (error ? kErrorPrefix : kNotePrefix) + std::move(text)});
}

void Examiner::add(EntryFindings& findings, Finding what) {
  count(is_error(what), rebuilds(what));
  findings.add(what);
}

EntryFindings Examiner::examine(const LibraryEntry& entry) {
  EntryFindings found;
  const auto note = [&](Finding what, std::uint64_t number = 0) {
    count(is_error(what), rebuilds(what));
    found.add(what, number);
  };
  const std::uint64_t index = index_++;
  const std::uint64_t begin = entry.offset;
  const std::uint64_t end = begin + entry.length;
  const bool fits = in_bounds(entry, shape_.size);
  if (end > sl::kMaxLibraryBytes) {
    note(Finding::sample_past_32_bits);
  } else if (!fits) {
    note(Finding::sample_past_end);
  } else {
    furthest_ = std::max(furthest_, end);
  }

  const std::size_t length = sl::name_length(entry);
  if (length == sl::kNameField) {
    note(Finding::no_terminator);
  } else {
    if (sl::has_bytes_after_name(entry)) note(Finding::bytes_after_name);
    const std::string_view name(entry.name, length);
    switch (sl::name_fault(name)) {
      case sl::NameFault::none:
        // A name the builder gives, which unpacking still cannot write as
        // it is: the library would not come back.
        if (const UnsafeName why = unsafe_name(name); why != UnsafeName::none) {
          note(Finding::name_unsafe, static_cast<std::uint64_t>(why));
        } else if (name.find('/') != std::string_view::npos) {
          // Unpacked into a subdirectory and packed again as it was, but a
          // program that looks the sample up by the path it was packed from
          // does not find it: the slash stays part of the name.
          note(Finding::name_slash);
        }
        break;
      case sl::NameFault::empty:
        note(Finding::name_empty);
        break;
      case sl::NameFault::names_directory:
        note(Finding::name_directory);
        break;
      case sl::NameFault::too_long:
        note(Finding::name_too_long);
        break;
      case sl::NameFault::lower_case:
        note(Finding::name_lower_case);
        break;
      case sl::NameFault::has_backslash:
        note(Finding::name_backslash);
        break;
      case sl::NameFault::has_line_end:
        note(Finding::name_line_end);
        break;
    }
  }

  if (begin != expected_) note(Finding::not_back_to_back, expected_);
  if (index > 0 && entry.offset < previous_offset_) note(Finding::out_of_order, index);
  expected_ += entry.length;
  previous_offset_ = entry.offset;

  if (index >= kCheckedEntries) return found;
  // Overlaps: the first earlier sample this one shares a byte with. The
  // builder's samples each begin where the furthest so far ends, which needs
  // no search.
  if (fits && entry.length > 0) {
    if (begin < spans_end_) {
      for (const Span& span : spans_) {
        if (begin < span.end && span.begin < end) {
          note(Finding::overlaps, span.index + 1);
          break;
        }
      }
    }
    spans_.push_back({begin, end, index});
    spans_end_ = std::max(spans_end_, end);
  }
  // Duplicates: a later use of the name of an earlier entry.
  const std::uint64_t first = names_.first(std::string_view(entry.name, length), index);
  if (first != index) note(Finding::duplicate, first + 1);
  return found;
}

namespace {

std::uint32_t hash_of(const std::array<unsigned char, sl::kNameField>& key) {
  // The name's bytes as two words, multiplied and folded so that every bit
  // of the slot depends on them all.
  std::uint64_t words[2];
  static_assert(sizeof words == sizeof key);
  std::memcpy(words, key.data(), sizeof words);
  std::uint64_t h = (words[0] ^ (words[1] * 0x9E3779B97F4A7C15u)) * 0xD6E8FEB86659FD93u;
  h ^= h >> 32;
  h *= 0x9E3779B97F4A7C15u;
  return static_cast<std::uint32_t>(h >> 32);
}

}  // namespace

void Examiner::Names::reserve(std::size_t count) {
  names_.reserve(count);
  std::size_t slots = 16;
  while (3 * slots < 4 * count) slots *= 2;
  if (slots > slots_.size()) grow(slots);
}

void Examiner::Names::grow(std::size_t slots) {
  slots_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t place = 0; place < names_.size(); ++place) {
    const std::uint32_t h = hash_of(names_[place].key);
    std::size_t at = h & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = (h & 0xFFFF0000u) | static_cast<std::uint32_t>(place + 1);
  }
}

std::uint64_t Examiner::Names::first(std::string_view name, std::uint64_t index) {
  if (4 * (names_.size() + 1) > 3 * slots_.size()) {
    grow(slots_.empty() ? 16 : 2 * slots_.size());
  }
  // The name's bytes and zeros after them: names hold no zero, so two
  // names are equal exactly when their keys are.
  Key key{};
  std::memcpy(key.data(), name.data(), std::min(name.size(), key.size()));
  const std::uint32_t h = hash_of(key);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = h & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    const Named& named = names_[(slot & 0xFFFFu) - 1];
    if ((slot & 0xFFFF0000u) == (h & 0xFFFF0000u) && named.key == key) return named.index;
  }
  names_.push_back({key, index});
  slots_[at] = (h & 0xFFFF0000u) | static_cast<std::uint32_t>(names_.size());
  return index;
}

void Examiner::finish() {
  if (!shape_.has_header) return;
  if (shape_.held > kCheckedEntries) library_finding(false, kNotCheckedPast);
  if (errors_ == 0 && shape_.size > furthest_) {
    library_finding(false, host::format(kTrailingBytes, ull(shape_.size - furthest_)));
  }
}

// ---- Lines ------------------------------------------------------------------------------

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

std::string shown_name(const LibraryEntry& entry) {
  FixedPart shown;
  shown.name(std::string_view(entry.name, sl::name_length(entry)), 0);
  return std::string(shown.text());
}

std::string finding_text(const EntryFindings::Found& found, std::string_view path) {
  switch (found.what) {
    case Finding::sample_past_end:
      return kSamplePastEnd;
    case Finding::sample_past_32_bits:
      return kSamplePast32Bits;
    case Finding::no_terminator:
      return kNoTerminator;
    case Finding::bytes_after_name:
      return kBytesAfterName;
    case Finding::name_empty:
      return kNameEmpty;
    case Finding::name_directory:
      return kNameDirectory;
    case Finding::name_too_long:
      return kNameTooLong;
    case Finding::name_lower_case:
      return kNameLowerCase;
    case Finding::name_backslash:
      return kNameBackslash;
    case Finding::name_line_end:
      return kNameLineEnd;
    case Finding::name_unsafe:
      return host::format(kNameUnsafe, unsafe_reason(static_cast<UnsafeName>(found.number)));
    case Finding::not_back_to_back:
      return host::format(kNotBackToBack, ull(found.number));
    case Finding::out_of_order:
      return host::format(kOutOfOrder, ull(found.number));
    case Finding::overlaps:
      return host::format(kOverlaps, ull(found.number));
    case Finding::name_slash:
      return kNameSlash;
    case Finding::duplicate:
      return host::format(kDuplicate, ull(found.number));
    case Finding::substitute:
      return host::format(kSubstitute, std::string(path).c_str());
  }
  return {};
}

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
