// DOS names looked up by the portable rules, over the in-memory host's
// primitives: where an input is found, and where an output is made.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/text/ascii_case.h"
#include "tests/support/memory_host.h"

namespace {

using host::MemoryHost;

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
    memory.add_directory("Snd/Fx");
    memory.put("Snd/Fx/Shot.raw", "1");
    memory.put("Snd/boom.raw", "2");
    memory.put("dup.raw", "3");
    memory.put("DUP.RAW", "4");
    memory.put("lit\\eral.raw", "5");
    if (!GetParam()) return;
    for (const char* crowded : {"", "Snd", "Snd/Fx"}) memory.crowd(crowded);
  }
  // The bytes of the file `written` leads to, or "<none>".
  std::string read(const std::string& written) {
    auto file = memory.files().open_read(written, {host::Special::refuse});
    if (!file) return "<none>";
    std::string bytes(16, '\0');
    const auto n = file->read(bytes.data(), bytes.size());
    return bytes.substr(0, n.value_or(0));
  }
  // Where an output of `written` (typed as `typed`) is made: its stored name.
  std::string made(const std::string& written, const std::string& typed = {}) {
    auto target = memory.files().place_output({written, typed});
    if (!target) return "<refused>";
    auto output = target->create();
    if (!output || !output->write("new", 3) || !output->commit()) return "<failed>";
    for (const std::string& name : memory.names()) {
      if (memory.get(name) == "new") {
        memory.put(name, "made");
        return name;
      }
    }
    return "<lost>";
  }
  MemoryHost memory;
};

TEST_P(DosNames, ExistingFilesAreFoundAsDosWouldFindThem) {
  const struct {
    const char* written;
    const char* bytes;
  } cases[] = {
      {"Snd/boom.raw", "2"},   // exactly as written
      {"SND\\BOOM.RAW", "2"},  // backslash and letter case
      {"snd\\fx\\SHOT.RAW", "1"},
      {"snd\\\\fx\\.\\shot.raw", "1"},
      {"lit\\eral.raw", "5"},  // a name with a backslash in it
      {"dup.raw", "3"},        // an exact match wins
      {"Dup.raw", "<none>"},   // two names match: none is taken
      {"snd\\none.raw", "<none>"},
      {"snd\\boom.raw\\", "<none>"},  // a file is no directory
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.written), c.bytes) << c.written;
}

TEST_P(DosNames, NewFilesAreMadeWhereDosWouldFindThem) {
  const struct {
    const char* written;
    const char* made;
  } cases[] = {
      // The directory as found, the name as formed where nothing matches it.
      {"SND\\FX\\NEW.SBK", "Snd/Fx/NEW.SBK"},
      {"NEW.SBK", "NEW.SBK"},
      // The one entry of the name in another case is the file.
      {"SND\\BOOM.RAW", "Snd/boom.raw"},
      {"SND/FX/SHOT.RAW", "Snd/Fx/Shot.raw"},
      {"Snd/boom.raw", "Snd/boom.raw"},  // exactly as written
      {"dup.raw", "dup.raw"},
      {"Dup.raw", "Dup.raw"},  // two match: as formed
      // No such directory, or one that is a file: exactly as written.
      {"LIB\\F.SBK", "LIB\\F.SBK"},
      {"SND\\BOOM.RAW\\X.SBK", "SND\\BOOM.RAW\\X.SBK"},
  };
  for (const auto& c : cases) EXPECT_EQ(made(c.written), c.made) << c.written;
}

TEST_P(DosNames, AnOutputsDirectoriesAreTakenAsTypedFirst) {
  memory.add_directory("snd");
  memory.add_directory("SND");
  memory.add_directory("Out");
  memory.add_directory("out");
  const struct {
    const char* formed;
    const char* typed;
    const char* made;
  } cases[] = {
      {"SND/X.RAW", "snd/x.raw", "snd/X.RAW"},  // as typed, though SND is there too
      {"SND/Y.RAW", "SND/y.raw", "SND/Y.RAW"},
      {"OUT/X.RAW", "Out/x.raw", "Out/X.RAW"},  // two match OUT: the one as typed
      {"OUT/Z.RAW", "oUT/z.raw", "<refused>"},  // neither as typed nor formed, two match
      {"SND\\FX\\W.RAW", "Snd\\fx\\w.raw", "Snd/Fx/W.RAW"},
  };
  for (const auto& c : cases) EXPECT_EQ(made(c.formed, c.typed), c.made) << c.typed;
}

INSTANTIATE_TEST_SUITE_P(Directories, DosNames, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Crowded" : "Small";
                         });

TEST(BesideFound, AnOutputThatKeepsTheInputsDirectoryGoesWhereTheInputWasFound) {
  const struct {
    const char* stored;  // the input, as the file system has it
    const char* input;   // as typed
    const char* output;  // as formed
    const char* made;
  } cases[] = {
      {"snd/v.voc", "snd/v.voc", "SND/V.RAW", "snd/V.RAW"},
      {"Snd/v.voc", "Snd/v.voc", "SND/V.RAW", "Snd/V.RAW"},
      {"Snd/v.voc", "snd\\v.voc", "SND\\V.RAW", "Snd/V.RAW"},
      {"A/Fx/v.voc", "a\\fx/v.voc", "A\\FX/V.RAW", "A/Fx/V.RAW"},
      // Found as written, a backslash is part of a name.
      {"snd\\v.voc", "snd\\v.voc", "SND\\V.RAW", "SND\\V.RAW"},
      {"a\\b/v.voc", "a\\b/v.voc", "A\\B/V.RAW", "a\\b/V.RAW"},
      // No directory part, or one the output does not keep.
      {"v.voc", "v.voc", "V.RAW", "V.RAW"},
      {"snd.v2/shot", "snd.v2/shot", "SND.RAW", "SND.RAW"},
  };
  for (const auto& c : cases) {
    MemoryHost memory;
    memory.put(c.stored, "voc");
    host::Location where;
    ASSERT_TRUE(memory.files().open_read(c.input, {host::Special::refuse}, &where)) << c.input;
    auto target = memory.files().place_output({c.output, {}, &where});
    ASSERT_TRUE(target) << c.input;
    auto output = target->create();
    ASSERT_TRUE(output && output->write("raw", 3) && output->commit()) << c.input;
    EXPECT_EQ(memory.get(c.made), "raw") << c.input;
  }
}

TEST(DosNames, AnotherUsersEntryInASharedStickyDirectoryIsSetAsideForTheRunsOwn) {
  MemoryHost memory;
  memory.make_shared_sticky("tmp");
  memory.put("tmp/snd/shot.raw", "mine");
  memory.put("tmp/SND/SHOT.RAW", "theirs");
  memory.give_to_other_user("tmp/SND");
  memory.put("tmp/Theirs.raw", "theirs alone");
  memory.give_to_other_user("tmp/Theirs.raw");
  auto read = [&](const std::string& path) {
    auto file = memory.files().open_read(path, {host::Special::refuse});
    std::string bytes(16, '\0');
    return file ? bytes.substr(0, file->read(bytes.data(), bytes.size()).value_or(0)) : "<none>";
  };
  EXPECT_EQ(read("tmp/SND\\SHOT.RAW"), "mine");
  EXPECT_EQ(read("tmp/snd/shot.raw"), "mine");
  EXPECT_EQ(read("tmp/theirs.raw"), "theirs alone") << "with none of the run's own, theirs serves";
  auto target = memory.files().place_output({"TMP/SND\\GAME.SBK", "tmp/SND\\game.SBK"});
  ASSERT_TRUE(target);
  auto output = target->create();
  ASSERT_TRUE(output && output->write("lib", 3) && output->commit());
  EXPECT_EQ(memory.get("tmp/snd/GAME.SBK"), "lib");
}

TEST(DosNames, ADirectoryThatCannotBeReadFailsTheLookUpAndMakesNothing) {
  MemoryHost memory;
  memory.put("snd/other.raw", "");
  // Listing `snd` to match NEW.RAW in any case: the look-up's last list.
  int list = 0;
  {
    MemoryHost clean;
    clean.put("snd/other.raw", "");
    ASSERT_TRUE(clean.files().place_output({"SND/NEW.RAW"}));
    const auto log = clean.call_log();
    for (std::size_t k = 0; k < log.size(); ++k) {
      if (log[k] == "list") list = static_cast<int>(k) + 1;
    }
  }
  ASSERT_GT(list, 0);
  memory.inject(list, MemoryHost::Fault::fail);
  const auto target = memory.files().place_output({"SND/NEW.RAW"});
  EXPECT_FALSE(target);
  EXPECT_EQ(target.error, MemoryHost::injected_error());
  EXPECT_EQ(memory.names(), (std::vector<std::string>{"snd/other.raw"}));
}

// Only a DOS name (a base of 1 to 8 characters, perhaps a dot and up to 3
// more) is matched in any letter case; any other is looked up as typed, then
// as formed. What the look-up reads of a directory is bounded by the name:
// a small directory may be listed once, a crowded one (as /tmp with 300,000
// entries) is tried by its spellings, never listed.
TEST(DosNames, OnlyDosNamesAreMatchedInAnyCaseAndTheLookUpIsBoundedByTheName) {
  const struct {
    const char* written;
    bool crowded;
    int lists;         // how many times the directory is listed
    int most_looks;    // how many names at most are looked at
    const char* made;  // where the output is made
  } cases[] = {
      {"EXPLOSIONSOUND.RAW", true, 0, 4, "EXPLOSIONSOUND.RAW"},
      {"EXPLOSIONSOUND.RAW", false, 0, 4, "EXPLOSIONSOUND.RAW"},
      {".HIDDEN", false, 0, 4, ".HIDDEN"},
      {"A.B.C", false, 0, 4, "A.B.C"},
      {"SOUND.WAVE", false, 0, 4, "SOUND.WAVE"},
      // A DOS name is matched: the one entry in another case is the output.
      {"EXPLODE1.RAW", false, 1, 8, "explode1.raw"},
      {"EXPLODE1.RAW", true, 0, (1 << 10) + 8, "explode1.raw"},
      {"IN.RAW", true, 0, (1 << 5) + 8, "in.raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.written) + (c.crowded ? " crowded" : " small"));
    MemoryHost memory;
    memory.put("explosionsound.raw", "old");
    memory.put("explode1.raw", "old");
    memory.put("in.raw", "old");
    memory.put(".hidden", "old");
    memory.put("a.b.c", "old");
    memory.put("sound.wave", "old");
    if (c.crowded) memory.crowd("");
    auto target = memory.files().place_output({c.written});
    ASSERT_TRUE(target);
    const auto log = memory.call_log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "list"), c.lists);
    EXPECT_LE(std::count(log.begin(), log.end(), "status"), c.most_looks);
    auto output = target->create();
    ASSERT_TRUE(output && output->write("new", 3) && output->commit());
    EXPECT_EQ(memory.get(c.made), "new");
  }
}

}  // namespace
