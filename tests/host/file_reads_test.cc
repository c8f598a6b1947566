/*
 * Checks that short reads are gathered into one buffer, and that bytes read ahead of a failure are
 * kept and served before it is reported.
 */
#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/support/memory_host.h"

namespace {

// A file read two bytes at a time whose `failing`-th read fails (0: none).
std::unique_ptr<host::File> trickle(host::MemoryHost& memory, int failing) {
  memory.put("in", "abcdefg");
  memory.limit_reads(2);
  auto file = memory.host().files.open_read("in", host::Special{});
  // Calls already made, the opening included, are added so that `failing` counts reads alone.
  if (failing > 0) memory.inject(memory.calls() + failing, host::MemoryHost::Fault::fail);
  return file;
}

TEST(ReadUntilFull, GathersShortReadsAndStopsAtTheEndOrAFailure) {
  struct Case {
    int failing;
    std::size_t size;
    std::string arrived;
    bool failed;
  };
  // With 3, "ab" and "cd" arrive before the failure, so 4 bytes count; reaching the end after 7 of
  // 20 is no failure.
  for (const Case& c : {Case{0, 5, "abcde", false}, Case{0, 20, "abcdefg", false},
                        Case{3, 20, "abcd", true}, Case{1, 20, "", true}}) {
    SCOPED_TRACE(c.arrived);
    host::MemoryHost memory;
    auto file = trickle(memory, c.failing);
    ASSERT_NE(file, nullptr);
    std::string data(c.size, '\0');
    const host::Filled filled = host::read_until_full(*file, data.data(), c.size);
    EXPECT_EQ(data.substr(0, filled.bytes), c.arrived);
    EXPECT_EQ(filled.failed, c.failed);
  }
}

TEST(HeldFile, ServesWhatArrivedThenTheFailure) {
  host::MemoryHost memory;
  auto stream = trickle(memory, 3);
  auto held = host::read_whole(*stream, 100, std::nullopt);
  char data[100];
  EXPECT_EQ(host::read_until_full(*held, data, sizeof data).bytes, 4u);
  EXPECT_EQ(std::string(data, 4), "abcd");
  EXPECT_EQ(held->size(), std::nullopt);
  // A failure stays distinct from the end of the file, which would give 0 bytes.
  EXPECT_EQ(held->read(data, 1), std::nullopt);
}

}  // namespace
