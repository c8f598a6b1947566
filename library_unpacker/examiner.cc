// Judging a library, entry by entry as its directory is read, against the
// format and the builder's own way of writing one.

#include "library_unpacker/examiner.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "common/format.h"
#include "host/host.h"
#include "library_unpacker/texts.h"
#include "library_unpacker/unsafe_name.h"

namespace library_unpacker {

namespace sl = sample_library;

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

std::string past_end(const Shape& shape) {
  return common::format(kDirectoryPastEnd, unsigned{shape.count}, ull(shape.held));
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
    library_finding(true, past_end(shape));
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

void Examiner::add(EntryFindings& findings, Finding what, std::uint64_t number) {
  count(is_error(what), rebuilds(what));
  findings.add(what, number);
}

EntryFindings Examiner::examine(const LibraryEntry& entry) {
  EntryFindings found;
  const std::uint64_t index = index_++;
  const std::uint64_t begin = entry.offset;
  const std::uint64_t end = begin + entry.length;
  const bool fits = in_bounds(entry, shape_.size);
  if (end > sl::kMaxLibraryBytes) {
    add(found, Finding::sample_past_32_bits);
  } else if (!fits) {
    add(found, Finding::sample_past_end);
  } else {
    furthest_ = std::max(furthest_, end);
  }

  examine_name(entry, found);

  if (begin != expected_) add(found, Finding::not_back_to_back, expected_);
  if (index > 0 && entry.offset < previous_offset_) add(found, Finding::out_of_order, index);
  expected_ += entry.length;
  previous_offset_ = entry.offset;

  if (index < kCheckedEntries) examine_against_earlier(index, entry, fits, found);
  return found;
}

void Examiner::examine_name(const LibraryEntry& entry, EntryFindings& found) {
  const std::size_t length = sl::name_length(entry);
  if (length == sl::kNameField) {
    add(found, Finding::no_terminator);
    return;
  }
  if (sl::has_bytes_after_name(entry)) add(found, Finding::bytes_after_name);
  const std::string_view name(entry.name, length);
  if (const auto fault = finding_of(sl::name_fault(name))) {
    add(found, *fault);
  } else if (const auto unsafe = unsafe_name(name)) {
    // A name the builder gives, which unpacking still cannot write as it
    // is: the library would not come back.
    add(found, *unsafe);
  } else if (name.find('/') != std::string_view::npos) {
    // Unpacked into a subdirectory and packed again as it was, but a
    // program that looks the sample up by the path it was packed from does
    // not find it: the slash stays part of the name.
    add(found, Finding::name_slash);
  }
}

void Examiner::examine_against_earlier(std::uint64_t index, const LibraryEntry& entry, bool fits,
                                       EntryFindings& found) {
  const std::uint64_t begin = entry.offset;
  const std::uint64_t end = begin + entry.length;
  // Overlaps: the first earlier sample this one shares a byte with. The
  // builder's samples each begin where the furthest so far ends, which needs
  // no search.
  if (fits && entry.length > 0) {
    if (begin < spans_end_) {
      for (const Span& span : spans_) {
        if (begin < span.end && span.begin < end) {
          add(found, Finding::overlaps, span.index + 1);
          break;
        }
      }
    }
    spans_.push_back({begin, end, index});
    spans_end_ = std::max(spans_end_, end);
  }
  // Duplicates: a later use of the name of an earlier entry.
  const std::uint64_t first =
      names_.try_emplace(std::string(entry.name, sl::name_length(entry)), index).first->second;
  if (first != index) add(found, Finding::duplicate, first + 1);
}

void Examiner::finish() {
  if (!shape_.has_header) return;
  if (shape_.held > kCheckedEntries) library_finding(false, kNotCheckedPast);
  if (errors_ == 0 && shape_.size > furthest_) {
    library_finding(false, common::format(kTrailingBytes, ull(shape_.size - furthest_)));
  }
}

}  // namespace library_unpacker
