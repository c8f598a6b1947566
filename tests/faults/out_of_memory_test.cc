// The drivers on the in-memory host with every allocation of a
// representative run failing in turn, once and from then on: this program replaces the global
// operator new, so the failure can come anywhere, in the drivers, the
// standard library or the host. Each run must end as a failed run does: the
// memory message, exit status 1, nothing it made left behind (no private
// file), and the old output as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "library_builder/library_builder.h"
#include "library_unpacker/library_unpacker.h"
#include "tests/faults/traced_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_host.h"
#include "tests/support/voc_fixture.h"
#include "voc_converter/voc_converter.h"

namespace {

// Counted only while a run is on; the failing_-th allocation then fails, and
// with g_for_good every one after it too.
bool g_counting = false;
long g_allocations = 0;
long g_failing = 0;
bool g_for_good = false;

}  // namespace

void* operator new(std::size_t size) {
  if (g_counting && (++g_allocations == g_failing || (g_for_good && g_allocations > g_failing))) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

using faults::Driver;
using faults::Files;

struct Run {
  faults::Run run;
  bool failed = false;  // the failing allocation was reached
};

Run run(Driver driver, const Files& inputs, const std::vector<std::string>& args, long failing,
        bool for_good = false) {
  faults::Options options;
  options.before_driver = [&] {
    g_allocations = 0;
    g_failing = failing;
    g_for_good = for_good;
    g_counting = true;
  };
  options.after_driver = [] { g_counting = false; };
  Run result{faults::run(driver, inputs, args, options)};
  result.failed = failing != 0 && g_allocations >= failing;
  return result;
}

void every_allocation_failing(Driver driver, const Files& inputs,
                              const std::vector<std::string>& args, const std::string& message,
                              const std::string& made, bool for_good) {
  const faults::Run clean = run(driver, inputs, args, 0).run;
  ASSERT_EQ(clean.status, 0) << clean.output;
  ASSERT_TRUE(clean.files.count(made)) << clean.output;
  ASSERT_NE(clean.files.at(made), inputs.at(made)) << "the clean run replaces the old output";
  long failing = 1;
  for (;; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " failing" +
                 (for_good ? " from then on" : ""));
    const auto [r, failed] = run(driver, inputs, args, failing, for_good);
    if (!failed) {
      EXPECT_EQ(r.output, clean.output);
      break;
    }
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.output.size(), message.size());
    const std::size_t before = r.output.size() - message.size();
    EXPECT_EQ(r.output.substr(before), message);
    EXPECT_EQ(clean.output.compare(0, before, r.output, 0, before), 0)
        << "before the message, what the clean run showed: " << r.output;
    EXPECT_TRUE(r.files == inputs)
        << "only the inputs and the old output are left, unchanged; left: " << [&] {
             std::string listed;
             for (const auto& [name, bytes] : r.files) listed += " " + name;
             return listed;
           }();
    EXPECT_FALSE(r.armed);
  }
  EXPECT_GT(failing, 10) << "a run makes many allocations";
}

TEST(OutOfMemory, AnywhereInABuild) {
  const Files inputs = {
      {"c", fixtures::dos_lines(
                {"<SNDBNK>", "lib", ";Weapons and more weapons", "SHOT.RAW", "snd\\boom.raw"})},
      {"SHOT.RAW", fixtures::samples(120, 1)},
      {"snd\\boom.raw", fixtures::samples(300, 2)},
      {"LIB.SBK", "an older library"},
  };
  for (const bool for_good : {false, true}) {
    every_allocation_failing(library_builder::build_library, inputs, {"c"},
                             library_builder::kMemoryFailure, "LIB.SBK", for_good);
  }
}

TEST(OutOfMemory, AnywhereInAConversion) {
  const Files inputs = {{"snd/shot.voc", voc_fixture::sound(fixtures::samples(300, 3))},
                        {"snd/SHOT.RAW", "an older raw file"}};
  for (const bool for_good : {false, true}) {
    every_allocation_failing(voc_converter::convert_voc, inputs, {"snd/shot.voc"},
                             voc_converter::kMemoryFailure, "snd/SHOT.RAW", for_good);
  }
}

// bnkunpack says so on standard error; the samples finished before stay,
// whole, and nothing else of the run is left.
TEST(OutOfMemory, AnywhereInAnUnpacking) {
  const std::vector<std::pair<std::string, std::string>> samples = {
      {"SHOT.RAW", fixtures::samples(120, 1)},
      {"SND/BOOM.RAW", fixtures::samples(300, 2)},
      {"SHOT.RAW", fixtures::samples(50, 3)}};
  const Files inputs = {{"LIB.SBK", fixtures::expected_library(samples)},
                        {"out/SHOT.RAW", "an older sample"}};
  const std::vector<std::string> args = {"-f", "-d", "out", "LIB.SBK"};
  const faults::Run clean = run(library_unpacker::unpack_library, inputs, args, 0).run;
  ASSERT_EQ(clean.status, 0) << clean.errors;
  ASSERT_EQ(clean.files.size(), 5u);
  const std::string message = std::string(library_unpacker::kOutOfMemoryLine);
  for (const bool for_good : {false, true}) {
    long failing = 1;
    for (;; ++failing) {
      SCOPED_TRACE("allocation " + std::to_string(failing) + " failing" +
                   (for_good ? " from then on" : ""));
      const auto [r, failed] =
          run(library_unpacker::unpack_library, inputs, args, failing, for_good);
      if (!failed) {
        EXPECT_EQ(r.files, clean.files);
        break;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.errors, message);
      for (const auto& [name, bytes] : r.files) {
        const bool old = inputs.count(name) && inputs.at(name) == bytes;
        const bool whole = clean.files.count(name) && clean.files.at(name) == bytes;
        EXPECT_TRUE(old || whole) << name << " is neither as it was nor whole";
      }
      EXPECT_FALSE(r.armed);
    }
    EXPECT_GT(failing, 10) << "a run makes many allocations";
  }
}

}  // namespace
