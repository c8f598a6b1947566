// The whole job as a user does it: VOC files stripped to raw files by
// pcmstrip, the raw files packed into a library by bnkbuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "tests/support/e2e.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"

namespace {

std::string converted(const std::string& version, unsigned rate, const std::string& output) {
  return e2e::expect(texts::pcmstrip::kBanner + texts::pcmstrip::found(version, rate) + output +
                     " - Created!\n");
}

void strip(const e2e::TempDir& dir, const std::string& voc, const std::string& expected_out) {
  const auto r = e2e::run(e2e::pcmstrip(), {voc}, dir.path());
  EXPECT_EQ(r.status, 0) << voc;
  EXPECT_EQ(r.out, expected_out) << voc;
}

TEST(WorkflowE2e, VocFilesToALibrary) {
  const std::string beep = fixtures::samples(2500, 11);
  const std::string shot = fixtures::samples(700, 12);
  const std::string boom = fixtures::samples(4000, 13);
  e2e::TempDir dir;
  dir.make_dir("snd");
  dir.write("snd/beep.voc", voc_fixture::sound(beep, 156));
  voc_fixture::Voc shot_voc;  // another version, another rate, no terminator after the block
  shot_voc.version = 0x0114;
  shot_voc.time_constant = 131;
  shot_voc.samples = shot;
  shot_voc.after.clear();
  dir.write("snd/Shot.Voc", voc_fixture::bytes(shot_voc));
  dir.write("snd/boom", voc_fixture::sound(boom, 75));

  strip(dir, "snd/beep.voc", converted("1.10", 10000, "SND/BEEP.RAW"));
  strip(dir, "snd/Shot.Voc", converted("1.20", 8000, "SND/SHOT.RAW"));
  strip(dir, "snd/boom", converted("1.10", 5524, "SND/BOOM.RAW"));
  EXPECT_EQ(dir.read("snd/BEEP.RAW"), beep);
  EXPECT_EQ(dir.read("snd/SHOT.RAW"), shot);
  EXPECT_EQ(dir.read("snd/BOOM.RAW"), boom);

  dir.write("GAME.CMD",
            fixtures::dos_lines({"<SNDBNK> Level one", "gamesnd", "; Weapons", "snd\\shot.raw",
                                 "SND\\BOOM.RAW", "; Alarms", "snd\\beep.raw"}));
  const auto r = e2e::run(e2e::bnkbuild(), {"GAME.CMD", "/QUIET"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            e2e::expect(texts::bnkbuild::kBanner +
                        "\n Weapons\n Alarms\n\nLibrary 'GAMESND.SBK' Created, 3 entries\n"));

  EXPECT_EQ(
      dir.read("GAMESND.SBK"),
      fixtures::expected_library({{"SHOT.RAW", shot}, {"BOOM.RAW", boom}, {"BEEP.RAW", beep}}));
}

// A folder with raw files of an earlier take, in lower case as a command
// file names them: converting again replaces them, and the library packs the
// new samples, never the stale ones beside a second file of the DOS name.
TEST(WorkflowE2e, ANewTakeReplacesTheStaleSamples) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: names that differ in case alone";
  const std::string shot = fixtures::samples(700, 31);
  e2e::TempDir dir;
  dir.write("shot.raw", "the stale take");
  dir.write("shot.voc", voc_fixture::sound(shot));
  strip(dir, "shot.voc", converted("1.10", 10000, "SHOT.RAW"));
  dir.write("game.cmd", fixtures::dos_lines({"<SNDBNK>", "gamesnd", "shot.raw"}));
  const auto r = e2e::run(e2e::bnkbuild(), {"game.cmd", "/Q"}, dir.path());
  EXPECT_EQ(r.out, e2e::expect(texts::bnkbuild::kBanner +
                               "\n\nLibrary 'GAMESND.SBK' Created, 1 entries\n"));
  EXPECT_EQ(dir.read("GAMESND.SBK"), fixtures::expected_library({{"SHOT.RAW", shot}}));
  EXPECT_EQ(dir.list(), e2e::names({"GAMESND.SBK", "game.cmd", "shot.raw", "shot.voc"}));
}

// Nested directories under `dir` whose relative path, with `tail` after it,
// is `length` characters long; `tail` is not made.
std::string nested_path(const e2e::TempDir& dir, char letter, std::size_t length,
                        const std::string& tail) {
  std::string path;
  while (path.size() + tail.size() < length) {
    if (!path.empty()) path += '/';
    const std::size_t room = length - tail.size() - path.size();
    // Every directory's name 8 to 60 characters long.
    path += std::string(room <= 68 ? room : std::min<std::size_t>(60, room - 8), letter);
    dir.make_dir(path);
  }
  return path + tail;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Paths past the 260 characters of Windows' old limit: a VOC input, its raw
// output and a command file of 300 characters, and a source of 250 whose
// absolute path is longer still. Messages show the paths as formed.
TEST(WorkflowE2e, LongPaths) {
  const std::string shot = fixtures::samples(700, 21);
  e2e::TempDir dir;
  const std::string voc = nested_path(dir, 'v', 300, "/shot.voc");
  const std::string raw = upper(voc.substr(0, voc.size() - 3)) + "RAW";
  const std::string named_raw = nested_path(dir, 's', 250, "/shot.raw");
  const std::string command_file = nested_path(dir, 'c', 300, "/game.cmd");
  ASSERT_EQ(voc.size(), 300u);
  ASSERT_EQ(raw.size(), 300u);
  ASSERT_EQ(command_file.size(), 300u);
  ASSERT_GT(dir.path().size() + 1 + named_raw.size(), 260u);
  dir.write(voc, voc_fixture::sound(shot, 156));

  strip(dir, voc, converted("1.10", 10000, raw));
  EXPECT_EQ(dir.read(voc.substr(0, voc.size() - 9) + "/SHOT.RAW"), shot);
  const auto r = e2e::run(e2e::pcmstrip(), {voc, named_raw}, dir.path());
  EXPECT_EQ(r.out, converted("1.10", 10000, upper(named_raw)));
  EXPECT_EQ(dir.read(named_raw.substr(0, named_raw.size() - 9) + "/SHOT.RAW"), shot);

  std::string source = named_raw;  // written as on DOS
  std::replace(source.begin(), source.end(), '/', '\\');
  dir.write(command_file, fixtures::dos_lines({"<SNDBNK>", "gamesnd", source}));
  const auto built = e2e::run(e2e::bnkbuild(), {command_file, "/Q"}, dir.path());
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(built.out, e2e::expect(texts::bnkbuild::kBanner +
                                   "\n\nLibrary 'GAMESND.SBK' Created, 1 entries\n"));
  EXPECT_EQ(dir.read("GAMESND.SBK"), fixtures::expected_library({{"SHOT.RAW", shot}}));
}

// The bundled example, as run-example runs it.
TEST(WorkflowE2e, BundledExample) {
  e2e::TempDir dir;
  ASSERT_EQ(
      std::system(("'" + std::string(SNDTOOLS_MAKE_EXAMPLES) + "' '" + dir.path() + "' >/dev/null")
                      .c_str()),
      0);
  std::filesystem::copy_file(std::string(SNDTOOLS_EXAMPLES) + "/GAMESND.RSP",
                             dir.file("GAMESND.RSP"));
  const std::pair<std::string, unsigned> sounds[] = {
      {"beep", 10000}, {"shot", 8000}, {"boom", 5524}};
  std::vector<std::pair<std::string, std::string>> packed;
  for (const auto& [name, rate] : sounds) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    strip(dir, name + ".voc", converted("1.10", rate, upper + ".RAW"));
    // The raw file is the first block's samples.
    const std::string voc = dir.read(name + ".voc").value_or("");
    ASSERT_GT(voc.size(), 32u);
    const std::size_t length =
        static_cast<unsigned char>(voc[27]) | static_cast<unsigned char>(voc[28]) << 8;
    EXPECT_EQ(voc.size(), 26 + 4 + length + 1) << "one block and the terminator";
    EXPECT_EQ(dir.read(upper + ".RAW"), voc.substr(32, length - 2));
    packed.emplace_back(upper + ".RAW", voc.substr(32, length - 2));
  }
  const auto r = e2e::run(e2e::bnkbuild(), {"GAMESND.RSP"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with(e2e::expect("\n\nLibrary 'GAMESND.SBK' Created, 3 entries\n")))
      << r.out;
  EXPECT_EQ(dir.read("GAMESND.SBK"), fixtures::expected_library(packed));
  // The header of the library, each sample's rate from its VOC file the one
  // pcmstrip showed above.
  const auto header = e2e::run(e2e::bnkunpack(), {"-H", "--rates", ".", "GAMESND.SBK"}, dir.path());
  EXPECT_EQ(header.status, 0) << header.err;
  EXPECT_NE(header.out.find(e2e::expect("#define GAMESND_NAMES_CRC 0xE9990ECEUL\n")),
            std::string::npos);
  std::size_t index = 0;
  for (const auto& [name, rate] : sounds) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    const std::string constant = "#define GAMESND_" + upper + "_RAW ";
    const std::size_t at = header.out.find(constant + std::to_string(index++) + "UL ");
    ASSERT_NE(at, std::string::npos) << header.out;
    const std::size_t next = header.out.find('\n', at) + 1;
    EXPECT_EQ(
        header.out.substr(next, header.out.find('\n', next) + 1 - next),
        e2e::expect("#define GAMESND_" + upper + "_RAW_RATE " + std::to_string(rate) + "UL\n"));
  }
}

}  // namespace
