/*
 * Checks how DosTextReader cuts a byte stream into the lines that a DOS text-mode program would
 * see. A table of inputs goes through read_all, which gathers what successive reads deliver, and
 * is repeated for several sizes of the reader's internal buffer, so that the results cannot depend
 * on where a fill ends. Two single tests cover what the table cannot show: when the end is
 * noticed, and how a failed read differs from it.
 */
#include "library_builder/dos_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_host.h"

namespace {

using host::MemoryHost;
using library_builder::DosTextReader;

constexpr const char* kNothing = "<nothing>";

// Every read until the reader reports the end (and one more), as the lines a
// program sees: the C string read, or kNothing when the buffer stayed empty.
std::vector<std::string> read_all(const std::string& bytes, std::size_t fill_size) {
  MemoryHost memory;
  memory.put("f", bytes);
  auto file = memory.files().open_read("f", {host::Special::stream});
  DosTextReader reader(*file, fill_size);
  std::vector<std::string> lines;
  // The bound stops a reader that does not report its end; the longest case in the table needs far
  // fewer reads.
  for (int guard = 0; guard < 100; ++guard) {
    // Asked before the read, because the read that runs into the end may still deliver a last
    // line. That line must be kept, and just the one extra read after it has to come back empty.
    const bool was_at_end = reader.at_end();
    char line[DosTextReader::kLineBuffer];
    // Emptied before the read, so that a read that delivers nothing cannot pass off the line
    // before as a new one.
    line[0] = '\0';
    EXPECT_EQ(reader.read_line(line), DosTextReader::Result::ok);
    if (was_at_end) {
      EXPECT_EQ(line[0], '\0') << "a read after the end delivered something";
      break;
    }
    lines.push_back(line[0] == '\0' ? std::string(kNothing) : std::string(line));
  }
  return lines;
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

std::string chars(std::size_t n) { return std::string(n, 'x'); }

class DosTextTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DosTextTest, LinesAsDosTextModeDeliversThem) {
  // A read holds at most 254 characters, the line end included. So 253 letters and their line end
  // fit together, 254 letters push the line end into a read of its own, and 300 come as 254 and
  // 46.
  const std::vector<Case> cases = {
      {"empty file", "", {kNothing}},
      {"CR LF becomes LF", "ab\r\ncd\r\n", {"ab\n", "cd\n", kNothing}},
      {"LF alone ends a line", "ab\ncd\n", {"ab\n", "cd\n", kNothing}},
      {"last line without line end", "ab\r\ncd", {"ab\n", "cd"}},
      {"lone CR is ordinary", "a\rb\r\n", {"a\rb\n", kNothing}},
      {"CR at the very end stays", "ab\r", {"ab\r"}},
      {"CR CR LF keeps the first CR", "a\r\r\n", {"a\r\n", kNothing}},
      {"empty lines", "\r\n\n\r\n", {"\n", "\n", "\n", kNothing}},
      {"Ctrl-Z ends the text",
       "ab\r\ncd\x1a"
       "ef\r\n",
       {"ab\n", "cd"}},
      {"Ctrl-Z at a line start",
       "ab\n\x1a"
       "cd\n",
       {"ab\n", kNothing}},
      {"Ctrl-Z after CR: the CR stays", "ab\r\x1a\n", {"ab\r"}},
      {"zero byte ends the string", std::string("ab\0cd\n", 6), {"ab", kNothing}},
      {"zero byte first: nothing shows",
       std::string("\0cd\nef\n", 7),
       {kNothing, "ef\n", kNothing}},
      {"253 characters and CR LF fit one read", chars(253) + "\r\n", {chars(253) + "\n", kNothing}},
      {"254 characters split off the line end", chars(254) + "\r\n", {chars(254), "\n", kNothing}},
      {"300 characters come in two reads",
       chars(300) + "\n",
       {chars(254), chars(46) + "\n", kNothing}},
      {"a CR LF pair straddling the split",
       chars(253) + "\r\r\n",
       {chars(253) + "\r", "\n", kNothing}},
      {"600 characters without line end", chars(600), {chars(254), chars(254), chars(92)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_all(c.bytes, GetParam()), c.lines) << c.what;
  }
}

// Buffer fills of every small size put a CR and its LF in different fills.
INSTANTIATE_TEST_SUITE_P(FillSizes, DosTextTest, ::testing::Values(1, 2, 3, 4, 7, 255, 4096));

// The first read stops at the line end, with no bytes left but the end not yet met, so at_end is
// still false. The second read finds nothing and sets it.
TEST(DosTextReader, EndIsNoticedOnlyWhenAReadRunsIntoIt) {
  MemoryHost memory;
  memory.put("f", "ab\r\n");
  auto file = memory.files().open_read("f", {host::Special::stream});
  DosTextReader reader(*file);
  char line[DosTextReader::kLineBuffer] = "";
  reader.read_line(line);
  EXPECT_FALSE(reader.at_end());
  line[0] = '\0';
  reader.read_line(line);
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(line[0], '\0');
}

TEST(DosTextReader, ReadFailureIsAnErrorNotTheEnd) {
  MemoryHost memory;
  memory.put("f", "ab\r\ncd\r\n");
  auto file = memory.files().open_read("f", {host::Special::stream});
  DosTextReader reader(*file, 2);
  // With fills of 2 bytes the first brings "ab" and the second the CR LF, so failing the second
  // call from here breaks the read in the middle of the first line.
  memory.inject(memory.calls() + 2, MemoryHost::Fault::fail);
  char line[DosTextReader::kLineBuffer] = "";
  EXPECT_EQ(reader.read_line(line), DosTextReader::Result::error);
  EXPECT_FALSE(reader.at_end());
}

}  // namespace
