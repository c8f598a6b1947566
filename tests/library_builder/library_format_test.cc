/*
 * Pins down the bytes of a library: an 8-byte header, a directory of 24-byte entries, then the
 * samples back to back. Some tests run a whole build on the in-memory host through build() and
 * look at the finished file. Others drive Directory directly on a block of their own, to reach
 * limits that would need samples of gigabytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "library_builder/library_builder.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_host.h"

namespace {

using namespace library_builder;

// The library that a build of (name, bytes) samples writes, each sample a
// file of its own listed in the command file.
std::string build(const std::vector<std::pair<std::string, std::string>>& samples) {
  host::MemoryHost memory;
  std::string command = fixtures::dos_lines({"<SNDBNK>", "lib"});
  for (const auto& [name, bytes] : samples) {
    memory.put(name, bytes);
    command += name + "\r\n";
  }
  memory.put("lib.rsp", command);
  EXPECT_EQ(build_library({"lib.rsp", "/Q"}, memory.host()), 0) << memory.output();
  memory.run_exit_actions();
  // A library that was not made comes back as an empty string, so the caller's comparison fails
  // instead of an exception ending the test.
  return memory.get("LIB.SBK").value_or("");
}

TEST(LibraryFormat, EmptyLibraryIsItsHeader) {
  EXPECT_EQ(build({}), std::string("SBK\x1a\0\0\0\0", 8));
}

TEST(LibraryFormat, LayoutOfHeaderDirectoryAndData) {
  const std::string a = fixtures::samples(100, 1);
  const std::string b = fixtures::samples(50, 2);
  const std::string library = build({{"a.raw", a}, {"b.raw", b}});
  // 8 + 2 * 24 + 100 + 50 = 206. The second entry starts at 8 + 24 = 32, and an entry keeps its
  // offset 16 bytes in, after the name. The data starts at 56, so the second sample is at 56 + 100
  // = 156.
  ASSERT_EQ(library.size(), 206u);
  EXPECT_EQ(fixtures::le32(library, 4), 2u);
  EXPECT_EQ(fixtures::le32(library, 8 + 16), 56u);
  EXPECT_EQ(fixtures::le32(library, 32 + 16), 156u);
  EXPECT_EQ(library, fixtures::expected_library({{"A.RAW", a}, {"B.RAW", b}}));
}

// Three entries put the data at 8 + 72 = 80. The first empty sample and "b" both get 80; the last
// one gets 87, which is the size of the file.
TEST(LibraryFormat, ZeroLengthSamplesShareTheNextOffset) {
  const std::string b = fixtures::samples(7);
  const std::string library = build({{"empty1", ""}, {"b", b}, {"empty2", ""}});
  const auto entries = fixtures::parse_library(library);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].offset, entries[1].offset);
  EXPECT_EQ(entries[2].offset, library.size());
  EXPECT_EQ(library, fixtures::expected_library({{"EMPTY1", ""}, {"B", b}, {"EMPTY2", ""}}));
}

TEST(LibraryFormat, TwelveCharacterNameAndZeroPadding) {
  const std::string library = build({{"longname.raw", "x"}, {"s", "y"}});
  EXPECT_EQ(library.substr(8, 16), std::string("LONGNAME.RAW\0\0\0\0", 16));
  EXPECT_EQ(library.substr(32, 16), std::string("S\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST(LibraryFormat, ANameIsPaddedWithZerosOverWhatTheBlockHeld) {
  // Filled with 0xEE so that a byte start_entry leaves unwritten in the name field would show.
  std::vector<unsigned char> block(sample_library::kDirectoryBytes, 0xEE);
  Directory directory(block.data());
  directory.start_entry("s", 1);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 16),
            std::string("S\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST(LibraryFormat, SamplesLargerThanTheCopyBufferArriveWhole) {
  // Takes three full buffers and a part of one to copy. The small sample after it shows that the
  // next offset is right as well.
  const std::string big = fixtures::samples(3 * kCopyBufferBytes + 17);
  EXPECT_EQ(build({{"big", big}, {"x", "z"}}),
            fixtures::expected_library({{"BIG", big}, {"X", "z"}}));
}

TEST(LibraryFormat, NoSampleMayTakeTheLibraryPast32Bits) {
  std::vector<unsigned char> block(sample_library::kDirectoryBytes);
  Directory directory(block.data());
  // One entry: 8 + 24 header bytes leave 4294967263 for the samples.
  EXPECT_TRUE(directory.fits(4294967263u));
  EXPECT_FALSE(directory.fits(4294967264u));
  // Cut down to 32 bits this length would be 0 and seem to fit, so the check has to be made in a
  // wider type.
  EXPECT_FALSE(directory.fits(1ull << 33));
  directory.start_entry("a", 4000000000u);
  directory.accept_entry();
  // Two entries: 8 + 48 + 4000000000 bytes leave 294967239.
  EXPECT_TRUE(directory.fits(294967239u));
  EXPECT_FALSE(directory.fits(294967240u));
}

TEST(LibraryFormat, AStartedEntryCountsOnlyOnceAccepted) {
  std::vector<unsigned char> block(sample_library::kDirectoryBytes);
  Directory directory(block.data());
  directory.start_entry("a", 10);
  EXPECT_EQ(directory.count(), 0u);
  EXPECT_EQ(directory.total(), 0u);
  // "a" was not accepted, so "b" is written over it in the same place and becomes entry 0.
  directory.start_entry("b", 20);
  directory.accept_entry();
  EXPECT_EQ(directory.count(), 1u);
  EXPECT_EQ(directory.total(), 20u);
  EXPECT_STREQ(directory.entry(0).name, "B");
}

TEST(LibraryFormat, DirectoryHoldsExactly2729Entries) {
  std::vector<unsigned char> block(sample_library::kDirectoryBytes);
  Directory directory(block.data());
  for (std::size_t i = 0; i < sample_library::kMaxEntries; ++i) {
    ASSERT_FALSE(directory.full());
    directory.start_entry("s", 1);
    directory.accept_entry();
  }
  EXPECT_TRUE(directory.full());
  EXPECT_EQ(directory.count(), 2729u);
}

}  // namespace
