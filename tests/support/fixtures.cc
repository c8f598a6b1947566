/*
 * Takes a sample library apart and builds one, so that tests can check a tool's output either way.
 * Both rest on one layout: an 8-byte head, 24 bytes per entry (name field, offset, length), then
 * the data packed in entry order. A failed check is reported through gtest and does not itself
 * stop the parse.
 */
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

namespace fixtures {

std::vector<ParsedEntry> parse_library(const std::string& bytes) {
  std::vector<ParsedEntry> entries;
  EXPECT_GE(bytes.size(), 8u);
  if (bytes.size() < 8) return entries;
  EXPECT_EQ(bytes.substr(0, 4), std::string("SBK\x1a"));
  const std::uint32_t count = le32(bytes, 4);
  const std::uint64_t header = 8 + 24ull * count;
  EXPECT_LE(header, bytes.size());
  if (header > bytes.size()) return entries;
  std::uint64_t next = header;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 8 + 24 * i;
    const std::string field = bytes.substr(at, 16);
    const auto end = field.find('\0');
    EXPECT_NE(end, std::string::npos) << "entry " << i << " name unterminated";
    EXPECT_LE(end, 12u) << "entry " << i << " name too long";
    ParsedEntry entry{field.substr(0, end), le32(bytes, at + 16), le32(bytes, at + 20), {}};
    EXPECT_EQ(entry.offset, next) << "entry " << i;
    EXPECT_LE(std::uint64_t{entry.offset} + entry.length, bytes.size()) << "entry " << i;
    // An entry that reaches past the end keeps empty data but is still listed; the 64-bit sum
    // cannot wrap.
    if (std::uint64_t{entry.offset} + entry.length <= bytes.size()) {
      entry.data = bytes.substr(entry.offset, entry.length);
    }
    next = std::uint64_t{entry.offset} + entry.length;
    entries.push_back(entry);
  }
  EXPECT_EQ(next, bytes.size()) << "the data area must end the file";
  return entries;
}

std::string expected_library(const std::vector<std::pair<std::string, std::string>>& samples) {
  std::string directory;
  std::string data;
  const std::uint32_t header = static_cast<std::uint32_t>(8 + 24 * samples.size());
  for (const auto& [name, bytes] : samples) {
    std::string field = name;
    field.resize(16, '\0');
    // Offsets count from the start of the file: with samples of 3 and 2 bytes, header is 56 and
    // the offsets are 56 and 59.
    directory += field + le32_bytes(static_cast<std::uint32_t>(header + data.size())) +
                 le32_bytes(static_cast<std::uint32_t>(bytes.size()));
    data += bytes;
  }
  return std::string("SBK\x1a") + le32_bytes(static_cast<std::uint32_t>(samples.size())) +
         directory + data;
}

}  // namespace fixtures
