// The whole job as a user does it: VOC files stripped to raw files by
// pcmstrip, the raw files packed into a library by bnkbuild.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/e2e.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"

namespace {

const std::string kPcmstripBanner = "\n           PCMSTRIP  v1.0  VOC To RAW File Converter\n\n\n";

std::string converted(const std::string& version, unsigned rate, const std::string& output) {
  return e2e::expect(kPcmstripBanner + "VOC version     = " + version + "\nVOC sample rate = " +
                     std::to_string(rate) + "\n" + output + " - Created!\n");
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
            e2e::expect("\n             BNKBUILD v1.0  Raw Sample Library Maker\n"
                        "\n Weapons\n Alarms\n\nLibrary 'GAMESND.SBK' Created, 3 entries\n"));

  // The header, the directory (name, offset, length) and the samples.
  std::string library = "SBK\x1A" + fixtures::le32_bytes(3);
  std::uint32_t offset = 8 + 3 * 24;
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"SHOT.RAW", shot},
                                    {"BOOM.RAW", boom},
                                    {"BEEP.RAW", beep}}) {
    library += name + std::string(16 - name.size(), '\0');
    library += fixtures::le32_bytes(offset) + fixtures::le32_bytes(std::uint32_t(bytes.size()));
    offset += static_cast<std::uint32_t>(bytes.size());
  }
  library += shot + boom + beep;
  EXPECT_EQ(dir.read("GAMESND.SBK"), library);
}

// The bundled example, as run-example runs it.
TEST(WorkflowE2e, BundledExample) {
  e2e::TempDir dir;
  ASSERT_EQ(
      std::system(("'" + std::string(SNDTOOLS_MAKE_EXAMPLES) + "' '" + dir.path() + "' >/dev/null")
                      .c_str()),
      0);
  std::filesystem::copy_file(std::string(SNDTOOLS_EXAMPLES) + "/GAMESND.CMD",
                             dir.file("GAMESND.CMD"));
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
  const auto r = e2e::run(e2e::bnkbuild(), {"GAMESND.CMD"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with(e2e::expect("\n\nLibrary 'GAMESND.SBK' Created, 3 entries\n")))
      << r.out;
  EXPECT_EQ(dir.read("GAMESND.SBK"), fixtures::expected_library(packed));
}

}  // namespace
