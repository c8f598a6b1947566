// The page that --page writes: one self-contained HTML5 file that shows a
// library, a row per entry with its waveform and a button that plays it.
// Nothing on it is fetched: its one script and its style are inline, and its
// policy lets no other run or load. Every text from the library or the
// command line is escaped, so that it is text, never markup.
//
// The page is put together a piece at a time, in the order it is written:
// the beginning, then per entry its row, its picture (or why there is none)
// and, where the page plays, its samples in base64 between sound_begin and
// sound_end; then the end. Nothing here grows with the library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library_unpacker/findings.h"
#include "sample_library/sample_library.h"

namespace library_unpacker {

// A page whose samples come to more than this plays none: a browser would
// have to hold them all, in base64, to open it.
inline constexpr std::uint64_t kPageSoundBytes = 32 * 1024 * 1024;
// The rate of every entry unless --rate gives another, and the rates taken.
inline constexpr unsigned kDefaultRate = 11025;
inline constexpr unsigned kLowestRate = 1000;
inline constexpr unsigned kHighestRate = 1000000;
// A waveform's columns: one a sample for shorter samples.
inline constexpr std::size_t kWaveformColumns = 300;

// `text` as HTML text or attribute value: & < > " ' as references, control
// bytes as \xHH.
std::string html_text(std::string_view text);

// The picture of one sample, made as its bytes go by: the lowest and highest
// byte of each column, drawn around the 0x80 midline.
class Waveform {
 public:
  explicit Waveform(std::uint64_t length);
  // The sample's next bytes.
  void add(const unsigned char* bytes, std::size_t size);
  // The inline SVG: a polygon of 2 points a column, the highest bytes left
  // to right, then the lowest right to left.
  std::string svg() const;

 private:
  std::uint64_t length_;
  std::size_t columns_;
  std::uint64_t seen_ = 0;
  std::size_t column_ = 0;
  std::uint64_t column_end_ = 0;  // the position after the column's last byte
  std::array<unsigned char, kWaveformColumns> low_{};
  std::array<unsigned char, kWaveformColumns> high_{};
};

// Base64 of bytes that come a block at a time.
class Base64 {
 public:
  void add(const unsigned char* bytes, std::size_t size, std::string& to);
  // The last 1 or 2 bytes held, padded.
  void finish(std::string& to);

 private:
  unsigned char held_[2] = {};
  std::size_t count_ = 0;
};

// What the page's beginning says of the library.
struct PageHeading {
  std::string library;             // the path given
  std::uint32_t count = 0;         // the count the header claims
  std::uint64_t size = 0;          // the file's
  std::uint64_t sample_bytes = 0;  // of the entries in bounds
  std::string verdict;             // as -t gives it, without its line end
  bool damaged = false;
  std::vector<std::string> library_findings;  // with their prefixes
  bool sound = true;                          // false: pictures alone (kPageSoundBytes)
  unsigned rate = kDefaultRate;               // of every entry, without `rates`
  std::optional<std::string> rates;           // --rates DIR: each entry's from its VOC file
};

class Page {
 public:
  // The page up to its table's first row.
  std::string begin(const PageHeading& heading) const;
  // An entry's row up to its picture: -l's number, name, offset and length,
  // its duration at `rate` and its findings.
  std::string row(std::uint64_t index, const sample_library::LibraryEntry& entry,
                  const EntryFindings& findings, unsigned rate) const;
  // Where an entry has no picture: why, and the end of its row.
  std::string no_picture(std::string_view why) const;
  // The picture, then what comes before the samples in base64 of a row that
  // plays; or the picture and the end of a row that does not.
  std::string picture(const Waveform& waveform, const sample_library::LibraryEntry& entry,
                      bool sound) const;
  std::string sound_end() const;
  std::string end() const;
};

// Why an entry has no picture.
inline constexpr char kNoPictureOutside[] = "no picture: the sample lies outside the file";
inline constexpr char kNoPictureOverlaps[] =
    "no picture: the samples pictured so far came to twice the size of the file (they overlap)";

}  // namespace library_unpacker
