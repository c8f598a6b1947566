// Both real executables on hostile input and failing disks. For binary
// garbage the expected output is what the tool's own driver prints for the
// same files on the in-memory host: the real program must agree with it byte
// for byte, whatever the bytes make of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library_builder/library_builder.h"
#include "tests/faults/traced_host.h"
#include "tests/support/e2e.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"
#include "voc_converter/voc_converter.h"

namespace {

using faults::Files;

Files files_in(const e2e::TempDir& dir) {
  Files files;
  for (const auto& name : dir.list()) files[name] = dir.read(name).value_or("<not a file>");
  return files;
}

// The real program in a scratch directory holding `files`, against the
// in-memory run: output, exit status and the files left, all alike.
void expect_as_in_memory(const std::string& exe, faults::Driver driver, const Files& files,
                         const std::vector<std::string>& args) {
  e2e::TempDir dir;
  for (const auto& [name, bytes] : files) dir.write(name, bytes);
  const faults::Run expected = faults::run(driver, files, args);
  const auto real = e2e::run(exe, args, dir.path());
  EXPECT_EQ(real.signal, 0) << "the program must not crash";
  EXPECT_EQ(real.err, "");
  EXPECT_EQ(real.status, expected.status);
  EXPECT_EQ(real.out, e2e::expect(expected.output));
  EXPECT_EQ(files_in(dir), expected.files);
}

// Garbage of every byte value, with line ends and Ctrl-Z sprinkled in or not.
std::string garbage(std::size_t size, unsigned seed) { return fixtures::samples(size, seed); }

std::string garbage_lines(std::size_t size, unsigned seed) {
  std::string bytes = fixtures::samples(size, seed);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1a') bytes[i] = 'z';  // keep the text going
    if (i % 37 == 36) bytes[i] = '\n';
  }
  return bytes;
}

TEST(FaultsE2e, BinaryGarbageInTheCommandFile) {
  const std::string head = fixtures::dos_lines({"<SNDBNK>", "lib"});
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const std::string& command :
         {head + garbage(3000, seed), head + garbage_lines(3000, seed),
          head + ";" + garbage_lines(5000, seed),
          // Comments only: every garbage line becomes one.
          [&] {
            std::string text = head;
            const std::string bytes = garbage_lines(3000, seed);
            std::size_t start = 0;
            while (start < bytes.size()) {
              const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
              std::string line = bytes.substr(start, end - start);
              line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
              line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
              text += "*" + line.substr(0, 200) + "\r\n";
              start = end + 1;
            }
            return text;
          }()}) {
      expect_as_in_memory(e2e::bnkbuild(), library_builder::build_library, {{"c", command}}, {"c"});
    }
  }
}

TEST(FaultsE2e, BinaryGarbageAsAVocFile) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string good = voc_fixture::sound(fixtures::samples(3000, seed));
    std::vector<std::string> inputs = {garbage(3000, seed), garbage(20, seed),
                                       // A good header and block start, garbage after.
                                       good.substr(0, 30) + garbage(3000, seed),
                                       good.substr(0, 27) + garbage(3000, seed)};
    // A good file with one garbage byte in its header or block head.
    for (std::size_t at : {22u, 26u, 27u, 28u, 29u, 30u, 31u}) {
      std::string broken = good;
      broken[at] = static_cast<char>(fixtures::samples(1, seed + static_cast<unsigned>(at))[0]);
      inputs.push_back(broken);
    }
    for (const std::string& voc : inputs) {
      expect_as_in_memory(e2e::pcmstrip(), voc_converter::convert_voc, {{"in.voc", voc}},
                          {"in.voc"});
    }
  }
}

TEST(FaultsE2e, SourceThatIsADirectoryStopsTheBuild) {
  e2e::TempDir dir;
  dir.write("a.raw", fixtures::samples(100, 1));
  dir.make_dir("snd");
  dir.write("c", fixtures::dos_lines({"<SNDBNK>", "lib", "a.raw", "snd"}));
  const auto r = e2e::run(e2e::bnkbuild(), {"c", "/Q"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::expect(texts::bnkbuild::kBanner + "\nFailure to locate file 'snd'\n"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.raw", "c", "snd"}));
}

TEST(FaultsE2e, ConversionOnAFullDisk) {
  const std::string samples = fixtures::samples(1200, 3);
  const std::string shown = texts::pcmstrip::kBanner + texts::pcmstrip::found("1.10", 10000);
  for (unsigned long long limit : {1ull, 600ull, 1199ull, 1200ull}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    e2e::TempDir dir;
    dir.write("shot.voc", voc_fixture::sound(samples));
    e2e::RunOptions options;
    options.file_size_limit = limit;
    const auto r = e2e::run(e2e::pcmstrip(), {"shot.voc"}, dir.path(), options);
    EXPECT_EQ(r.status, limit >= samples.size() ? 0 : 1);
    if (limit >= samples.size()) {
      EXPECT_EQ(r.out, e2e::expect(shown + "SHOT.RAW - Created!\n"));
      EXPECT_EQ(dir.read("SHOT.RAW"), samples);
    } else {
      EXPECT_EQ(r.out,
                e2e::expect(shown + "Failure to write output file\nSHOT.RAW - Not Created!\n"));
      EXPECT_EQ(dir.list(), std::vector<std::string>{"shot.voc"});
    }
  }
}

TEST(FaultsE2e, NamedOutputInADirectoryThatDoesNotExist) {
  e2e::TempDir dir;
  dir.write("shot.voc", voc_fixture::sound(fixtures::samples(100, 4)));
  const auto r = e2e::run(e2e::pcmstrip(), {"shot.voc", "nowhere/shot.raw"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::expect(texts::pcmstrip::kBanner + "Failure to open output file\n"));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"shot.voc"});
}

}  // namespace
