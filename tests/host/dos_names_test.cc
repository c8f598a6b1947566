#include "host/dos_names.h"

#include <gtest/gtest.h>

#include "host/ascii_case.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(host::ascii_upper("c:\\Snd/shot.raw"), "C:\\SND/SHOT.RAW");
  EXPECT_EQ(host::ascii_upper("\xe9t\xe9 z{}"), "\xe9T\xe9 Z{}");
  EXPECT_EQ(host::ascii_lower("\xc9T\xc9 Z[]@"), "\xc9t\xc9 z[]@");
  EXPECT_TRUE(host::same_ignoring_case("Shot.RAW", "sHOT.raw"));
  EXPECT_FALSE(host::same_ignoring_case("\xc9", "\xe9"));
  EXPECT_FALSE(host::same_ignoring_case("[", "{"));
  EXPECT_FALSE(host::same_ignoring_case("shot", "shot.raw"));
}

// In directories of a few entries, which are read to find a name, and in
// crowded ones, where a name of few letters is found by trying its spellings.
class DosNames : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dir.make_dir("Snd/Fx");
    dir.write("Snd/Fx/Shot.raw", "1");
    dir.write("Snd/boom.raw", "2");
    dir.write("dup.raw", "3");
    dir.write("DUP.RAW", "4");
    dir.write("lit\\eral.raw", "5");
    if (!GetParam()) return;
    for (const char* crowded : {"", "Snd/", "Snd/Fx/"}) {
      for (int i = 0; i < 3000; ++i)
        dir.write(crowded + std::string("other") + std::to_string(i), "");
    }
  }
  std::string at(const std::string& name) const { return dir.path() + "/" + name; }
  e2e::TempDir dir;
};

TEST_P(DosNames, ExistingFilesAreFoundAsDosWouldFindThem) {
  const struct {
    const char* written;
    const char* found;  // nullptr: nothing found
  } cases[] = {
      {"Snd/boom.raw", "Snd/boom.raw"},   // exactly as written
      {"SND\\BOOM.RAW", "Snd/boom.raw"},  // backslash and letter case
      {"snd\\fx\\SHOT.RAW", "Snd/Fx/Shot.raw"},
      {"snd\\\\fx\\.\\shot.raw", "Snd/Fx/./Shot.raw"},
      {"lit\\eral.raw", "lit\\eral.raw"},  // a name with a backslash in it
      {"dup.raw", "dup.raw"},              // an exact match wins
      {"Dup.raw", nullptr},                // two names match: none is taken
      {"snd\\none.raw", nullptr},
      {"snd\\boom.raw\\", nullptr},  // a file is no directory
  };
  for (const auto& c : cases) {
    const auto found = host::resolve_existing(at(c.written));
    if (c.found == nullptr) {
      EXPECT_FALSE(found) << c.written;
    } else {
      EXPECT_EQ(found.value_or("<none>"), at(c.found)) << c.written;
    }
  }
}

TEST_P(DosNames, NewFilesAreMadeWhereDosWouldFindThem) {
  dir.make_dir("Snd/Fx/out.raw");  // a directory is found as a file is
  const struct {
    std::string written;
    std::string created;
    std::string directory;  // of the place, its name being the rest
  } cases[] = {
      // The directory as found, the name as formed where nothing matches it.
      {at("SND\\FX\\NEW.SBK"), at("Snd/Fx/NEW.SBK"), at("Snd/Fx/")},
      {"NEW.SBK", "NEW.SBK", ""},
      // The one entry of the name in another case is the file.
      {at("SND\\BOOM.RAW"), at("Snd/boom.raw"), at("Snd/")},
      {at("SND/FX/SHOT.RAW"), at("Snd/Fx/Shot.raw"), at("Snd/Fx/")},
      {at("snd\\fx\\OUT.RAW"), at("Snd/Fx/out.raw"), at("Snd/Fx/")},
      {at("Snd/boom.raw"), at("Snd/boom.raw"), at("Snd/")},  // exactly as written
      {at("dup.raw"), at("dup.raw"), at("")},
      {at("Dup.raw"), at("Dup.raw"), at("")},  // two match: as formed
      // No such directory: exactly as written.
      {at("C:\\LIB\\F.SBK"), at("C:\\LIB\\F.SBK"), at("")},
      {at("SND\\BOOM.RAW\\X.SBK"), at("SND\\BOOM.RAW\\X.SBK"), at("")},
  };
  for (const auto& c : cases) {
    const host::CreatePlace place = host::place_for_create(c.written);
    EXPECT_EQ(place.path(), c.created) << c.written;
    EXPECT_EQ(place.directory, c.directory) << c.written;
    EXPECT_EQ(host::resolve_for_create(c.written), c.created) << c.written;
  }
}

TEST_P(DosNames, ItIsKnownWhetherAFileWasFoundAsWritten) {
  EXPECT_TRUE(host::find_existing(at("Snd/boom.raw")).value().as_written);
  EXPECT_TRUE(host::find_existing(at("lit\\eral.raw")).value().as_written);
  EXPECT_FALSE(host::find_existing(at("SND\\BOOM.RAW")).value().as_written);
  EXPECT_FALSE(host::find_existing(at("snd/Boom.raw")).value().as_written);
}

INSTANTIATE_TEST_SUITE_P(Directories, DosNames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Crowded" : "Small";
                         });

TEST(BesideFound, AnOutputThatKeepsTheInputsDirectoryGoesWhereTheInputWasFound) {
  const struct {
    const char* input;
    host::Found found;
    const char* output;
    const char* created;
  } cases[] = {
      {"snd/v.voc", {"snd/v.voc", true}, "SND/V.RAW", "snd/V.RAW"},
      {"Snd/v.voc", {"Snd/v.voc", true}, "SND/V.RAW", "Snd/V.RAW"},
      {"snd\\v.voc", {"Snd/v.voc", false}, "SND\\V.RAW", "Snd/V.RAW"},
      {"a\\fx/v.voc", {"A/Fx/v.voc", false}, "A\\FX/V.RAW", "A/Fx/V.RAW"},
      {"/abs/v", {"/abs/v", true}, "/ABS/V.RAW", "/abs/V.RAW"},
      // Found as written, a backslash is part of a name.
      {"snd\\v.voc", {"snd\\v.voc", true}, "SND\\V.RAW", "SND\\V.RAW"},
      {"a\\b/v.voc", {"a\\b/v.voc", true}, "A\\B/V.RAW", "a\\b/V.RAW"},
      // No directory part, or one the output does not keep.
      {"v.voc", {"v.voc", true}, "V.RAW", "V.RAW"},
      {"snd.v2/shot", {"snd.v2/shot", true}, "SND.RAW", "SND.RAW"},
      {"..\\snd\\shot", {"../Snd/shot", false}, "..RAW", "..RAW"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::beside_found(c.input, c.found, c.output), c.created) << c.input;
  }
}

}  // namespace
