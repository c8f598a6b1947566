// The C reader on libraries the real bnkbuild writes, both ways in: held in
// memory, and through callbacks over a stdio file, as a DOS program reads
// one, the program moving the file between any two calls. Every entry is
// the sample that went in (in place, in memory), found by its name in any
// case, and every entry of a name is found from the one before.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixtures.h"

#define SBK_IMPLEMENTATION
#include "library_reader/sbk.h"

namespace {

// With an element size of 1, fread returns a count of bytes, so a short read shows as a result
// below count.
std::size_t file_read(void* user, void* buffer, std::size_t count) {
  return std::fread(buffer, 1, count, static_cast<std::FILE*>(user));
}

// fseek's 0 for success is also what a seek callback returns for it. The cast to long loses
// nothing here, as the largest library of these cases is 70406 bytes.
int file_seek(void* user, unsigned long offset) {
  return std::fseek(static_cast<std::FILE*>(user), static_cast<long>(offset), SEEK_SET);
}

const sbk_io file_io = {file_read, file_seek};

struct Sample {
  std::string path;  // as the command file lists it
  std::string name;  // as the library holds it
  std::string bytes;
};

struct Case {
  const char* what;
  std::vector<Sample> samples;
};

std::vector<Case> cases() {
  std::vector<Sample> many;
  // Lengths cycle through 0, 1 and 2, so empty samples share offsets with their neighbours all
  // through the directory.
  for (int i = 0; i < 2729; ++i) {
    many.push_back({"s" + std::to_string(i) + ".raw", "S" + std::to_string(i) + ".RAW",
                    fixtures::samples(static_cast<std::size_t>(i % 3), i)});
  }
  return {
      {"no samples", {}},
      {"names of 12 characters, a slash, an empty sample and one over 64 KiB",
       {{"twelve12.raw", "TWELVE12.RAW", fixtures::samples(300, 1)},
        {"snd/boom.raw", "SND/BOOM.RAW", fixtures::samples(70001, 2)},
        {"zero.raw", "ZERO.RAW", ""},
        {"last.raw", "LAST.RAW", fixtures::samples(1, 3)}}},
      {"one name twice: the first is found",
       {{"shot.raw", "SHOT.RAW", fixtures::samples(10, 4)},
        {"a/shot.raw", "A/SHOT.RAW", fixtures::samples(20, 5)},
        {"shot.raw", "SHOT.RAW", fixtures::samples(10, 4)}}},
      {"the most entries", many},
  };
}

// The indices of the samples of a name, in order.
std::vector<unsigned long> all_of(const std::vector<Sample>& samples, const std::string& name) {
  std::vector<unsigned long> found;
  for (unsigned long i = 0; i < samples.size(); ++i) {
    if (samples[i].name == name) found.push_back(i);
  }
  return found;
}

// `between` runs after every call of the reader's.
void check_reads(sbk_library& library, const std::vector<Sample>& samples,
                 const std::function<void()>& between) {
  ASSERT_EQ(sbk_count(&library), samples.size());
  unsigned long offset = 8 + 24 * samples.size();
  for (unsigned long i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].path);
    sbk_entry entry;
    ASSERT_EQ(sbk_entry_at(&library, i, &entry), SBK_OK);
    between();
    EXPECT_EQ(std::string(entry.name), samples[i].name);
    EXPECT_EQ(entry.offset, offset);
    ASSERT_EQ(entry.length, samples[i].bytes.size());
    offset += entry.length;
    std::string bytes(entry.length, '\0');
    ASSERT_EQ(sbk_read(&library, &entry, 0, bytes.data(), bytes.size()), SBK_OK);
    between();
    EXPECT_EQ(bytes, samples[i].bytes);
    const unsigned char* in_place = nullptr;
    unsigned long length = 0;
    if (sbk_sample(&library, &entry, &in_place, &length) == SBK_OK) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(in_place), length), samples[i].bytes);
    }

    // In any case, every entry of the name, each from the one after the last.
    const std::vector<unsigned long> all = all_of(samples, samples[i].name);
    const std::string lower = samples[i].path;
    std::vector<unsigned long> found;
    unsigned long index = 0;
    for (int code = sbk_find(&library, lower.c_str(), &index, nullptr); code != SBK_E_NOT_FOUND;
         code = sbk_find_from(&library, lower.c_str(), index + 1, &index, nullptr)) {
      between();
      ASSERT_EQ(code, SBK_OK);
      ASSERT_LE(found.size(), all.size());
      found.push_back(index);
    }
    EXPECT_EQ(found, all);
  }
  sbk_entry entry;
  EXPECT_EQ(sbk_find(&library, "missing.raw", nullptr, &entry), SBK_E_NOT_FOUND);
}

TEST(ReaderTest, ReadsWhatBnkbuildWrites) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    std::vector<std::string> lines = {"<SNDBNK> reader", "lib"};
    for (const Sample& sample : c.samples) {
      if (sample.path.find('/') != std::string::npos) {
        dir.make_dir(sample.path.substr(0, sample.path.find('/')));
      }
      dir.write(sample.path, sample.bytes);
      lines.push_back(sample.path);
    }
    std::string command;
    for (const std::string& line : lines) command += line + "\r\n";
    dir.write("lib.cmd", command);
    const e2e::RunResult built = e2e::run(e2e::bnkbuild(), {"lib.cmd", "/QUIET"}, dir.path());
    ASSERT_EQ(built.status, 0) << built.out;
    const std::string library = dir.read("LIB.SBK").value();

    sbk_library in_memory;
    ASSERT_EQ(sbk_open_memory(&in_memory, library.data(), library.size()), SBK_OK);
    check_reads(in_memory, c.samples, [] {});

    std::FILE* file = std::fopen(dir.file("LIB.SBK").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    sbk_library from_file;
    EXPECT_EQ(sbk_open_io(&from_file, &file_io, file, library.size()), SBK_OK);
    // The program reads the file's first byte between the reader's calls.
    check_reads(from_file, c.samples, [file] {
      ASSERT_EQ(std::fseek(file, 0, SEEK_SET), 0);
      ASSERT_EQ(std::fgetc(file), 'S');
    });
    std::fclose(file);
  }
}

}  // namespace
