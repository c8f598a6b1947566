// Fixture builders shared by the tests: command files as DOS writes them,
// sample bytes, and a reader of finished libraries. The header itself needs
// no GoogleTest (the fuzz targets use its builders); only parse_library and
// expected_library, in fixtures.cc, do.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fixtures {

// Lines joined with CR LF, each line ended (as DOS editors save them).
inline std::string dos_lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// `size` bytes of made-up 8-bit samples; `seed` makes different samples.
inline std::string samples(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

inline std::uint32_t le32(const std::string& bytes, std::size_t at) {
  auto byte = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

inline std::string le32_bytes(std::uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// A library entry as bytes: the 16-byte name field as given (padded with
// zeros), offset, length.
struct RawEntry {
  std::string name;
  std::uint32_t offset;
  std::uint32_t length;
};

// A library of exactly these bytes: the magic, `count` (whatever the entries
// are), the entries, then `after_directory`.
inline std::string library_bytes(std::uint32_t count, const std::vector<RawEntry>& entries,
                                 const std::string& after_directory) {
  std::string bytes = std::string("SBK\x1A", 4) + le32_bytes(count);
  for (const auto& entry : entries) {
    std::string field = entry.name;
    field.resize(16, '\0');
    bytes += field + le32_bytes(entry.offset) + le32_bytes(entry.length);
  }
  return bytes + after_directory;
}

struct ParsedEntry {
  std::string name;
  std::uint32_t offset;
  std::uint32_t length;
  std::string data;
  bool operator==(const ParsedEntry&) const = default;
};

// The library as a reader sees it; fails the calling test on any broken invariant.
std::vector<ParsedEntry> parse_library(const std::string& bytes);

// The library that packing these (name, bytes) samples must give.
std::string expected_library(const std::vector<std::pair<std::string, std::string>>& samples);

}  // namespace fixtures
