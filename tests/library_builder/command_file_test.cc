/*
 * Checks the rules for single lines of a command file by direct calls, with no host and no files.
 * The tests follow a line's way through the builder: the identifier opens the file, the second
 * line gives the library's path, and later lines are stripped, classified and, for entries,
 * reduced to a base name. The functions that strip and classify change the text in place, so their
 * tests work on a writable copy.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "library_builder/library_builder.h"

namespace {

using namespace library_builder;

// The identifier must start the line in exact case; what follows it is free and may be missing.
TEST(CommandFile, Identifier) {
  EXPECT_TRUE(sample_library::has_identifier("<SNDBNK>\n"));
  EXPECT_TRUE(sample_library::has_identifier("<SNDBNK> Level one effects\n"));
  EXPECT_TRUE(sample_library::has_identifier("<SNDBNK>"));
  EXPECT_FALSE(sample_library::has_identifier("<sndbnk>\n"));
  EXPECT_FALSE(sample_library::has_identifier(" <SNDBNK>\n"));
  EXPECT_FALSE(sample_library::has_identifier("<SNDBNK"));
  EXPECT_FALSE(sample_library::has_identifier(""));
}

// The cut to eight characters counts the whole path, directories included: "C:\LIB\FX" keeps
// "C:\LIB\F".
TEST(CommandFile, LibraryPathFromTheSecondLine) {
  const struct {
    const char* line;
    const char* path;
  } cases[] = {
      {"gamesnd", "GAMESND.SBK"},
      {"SOUNDEFFECTS", "SOUNDEFF.SBK"},
      {"C:\\LIB\\FX", "C:\\LIB\\F.SBK"},
      {";sounds", ";SOUNDS.SBK"},
      {"", ".SBK"},
      {"a b.c", "A B.C.SBK"},
      {"sub/lib", "SUB/LIB.SBK"},
  };
  for (const auto& c : cases) EXPECT_EQ(library_path(c.line), c.path) << c.line;
}

// Only the run of CR and LF at the very end goes; a CR inside the line, blanks and tabs stay.
TEST(CommandFile, LineEndRemoval) {
  const struct {
    const char* line;
    const char* result;
  } cases[] = {
      {"a.raw\n", "a.raw"},
      {"a.raw\r\r\n", "a.raw"},
      {"a.raw \t\n", "a.raw \t"},
      {"a\rb\n", "a\rb"},
      {"\r\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    char line[16];
    std::strcpy(line, c.line);
    remove_line_end(line);
    EXPECT_STREQ(line, c.result) << c.line;
  }
}

// A wholly empty string is skipped, but a bare line end is an entry with an empty path.
TEST(CommandFile, Classification) {
  const struct {
    const char* line;
    LineKind kind;
    const char* after;
  } cases[] = {
      {"", LineKind::skipped, ""},
      {";Explosions\n", LineKind::comment, ";Explosions"},
      {"*\n", LineKind::comment, "*"},
      {";\n", LineKind::comment, ";"},
      {" ;not a comment\n", LineKind::entry, " ;not a comment"},
      {"shot.raw\r\n", LineKind::entry, "shot.raw"},
      {"\n", LineKind::entry, ""},
  };
  for (const auto& c : cases) {
    char line[32];
    std::strcpy(line, c.line);
    EXPECT_EQ(classify_line(line), c.kind) << c.line;
    EXPECT_STREQ(line, c.after) << c.line;
  }
}

TEST(CommandFile, BaseNameFollowsTheLastBackslashOnly) {
  EXPECT_EQ(sample_library::base_name("c:\\snd\\shot.raw"), "shot.raw");
  EXPECT_EQ(sample_library::base_name("shot.raw"), "shot.raw");
  EXPECT_EQ(sample_library::base_name("c:shot.raw"), "c:shot.raw");
  EXPECT_EQ(sample_library::base_name("snd/shot.raw"), "snd/shot.raw");
  EXPECT_EQ(sample_library::base_name("snd\\"), "");
}

// Only the first two characters decide, in either case.
TEST(CommandFile, QuietOption) {
  for (const char* on : {"/Q", "/QUIET", "/q", "/quiet", "/Qx", "/qanything"}) {
    EXPECT_TRUE(is_quiet_option(on)) << on;
  }
  for (const char* off : {"", "/", "Q", "-q", "/X", "QUIET", "\\Q"}) {
    EXPECT_FALSE(is_quiet_option(off)) << off;
  }
}

}  // namespace
