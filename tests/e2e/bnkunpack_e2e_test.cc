// bnkunpack as users run it: the real executable in a scratch directory, next
// to the real bnkbuild for the round trip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>

#include "tests/support/e2e.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"

namespace {

using e2e::names;
using fixtures::dos_lines;
using fixtures::le32_bytes;
using fixtures::library_bytes;
using fixtures::RawEntry;

const std::string kShot = fixtures::samples(120, 1);
const std::string kBoom = fixtures::samples(300, 2);

e2e::RunResult bnkunpack(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run(e2e::bnkunpack(), args, dir.path());
}

// What bnkbuild writes for these samples, the directory's offsets made.
std::string built(const std::vector<std::pair<std::string, std::string>>& samples) {
  return fixtures::expected_library(samples);
}

void build(const e2e::TempDir& dir, const std::string& command_file) {
  const auto r = e2e::run(e2e::bnkbuild(), {command_file, "/Q"}, dir.path());
  ASSERT_NE(r.out.find("Created"), std::string::npos) << r.out;
}

TEST(BnkunpackE2e, ListsAndChecksALibraryThatBnkbuildMade) {
  e2e::TempDir dir;
  dir.write("GAMESND.SBK", built({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}}));
  auto r = bnkunpack(dir, {"-l", "GAMESND.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, e2e::expect("GAMESND.SBK: 2 entries, 476 bytes\n"
                               "   1  SHOT.RAW      00000038         120\n"
                               "   2  BOOM.RAW      000000B0         300\n"
                               "         420 bytes in 2 entries\n"));
  r = bnkunpack(dir, {"-t", "GAMESND.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::expect("GAMESND.SBK: 2 entries, 476 bytes\n"
                               "GAMESND.SBK: as bnkbuild writes it (notes: 0)\n"));
}

TEST(BnkunpackE2e, UnpacksIntoANewDirectoryWithACommandFileThatRebuildsIt) {
  e2e::TempDir dir;
  const std::string library =
      built({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}, {"SHOT.RAW", kBoom}});
  dir.write("GAMESND.SBK", library);
  const auto r = bnkunpack(dir, {"-d", "out", "GAMESND.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      e2e::expect("   3  SHOT.RAW      000001F4         300  note: the same name as entry 1\n" +
                  e2e::shown_path("out/SHOT.RAW\nout/BOOM.RAW\nout/2/SHOT.RAW\nout/GAMESND.RSP\n") +
                  "GAMESND.SBK: as bnkbuild writes it (notes: 1)\n"));
  EXPECT_EQ(dir.read("out/GAMESND.RSP"),
            dos_lines({"<SNDBNK>", "GAMESND", "SHOT.RAW", "BOOM.RAW", "2\\SHOT.RAW"}));
  EXPECT_EQ(dir.read("out/2/SHOT.RAW"), kBoom);
  e2e::TempDir again;
  again.write("GAMESND.SBK", library);
  ASSERT_EQ(bnkunpack(again, {"-q", "GAMESND.SBK"}).out, "");
  build(again, "GAMESND.RSP");
  EXPECT_EQ(again.read("GAMESND.SBK"), library);
}

// The paths written are shown as the host's users write paths: DIR as given
// (a separator added only where it ends in none), then the numbered
// directory and the name, every separator the host's own (backslashes on
// Windows), in the diagnostics too.
TEST(BnkunpackE2e, PathsWrittenAreShownAsTheHostWritesThem) {
  e2e::TempDir dir;
  dir.write("G.SBK", built({{"SHOT.RAW", kShot}, {"SHOT.RAW", kBoom}, {"SND/X.RAW", kShot}}));
  auto r = bnkunpack(dir, {"-d", "un pk/deep/", "G.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string in = "un pk/deep/";
  EXPECT_EQ(r.out, e2e::expect("   2  SHOT.RAW      000000C8         300  note: the same name as "
                               "entry 1\n"
                               "   3  SND/X.RAW     000001F4         120  note: the name holds a "
                               "slash, which bnkbuild does not take as a directory separator\n" +
                               e2e::shown_path(in + "SHOT.RAW\n" + in + "2/SHOT.RAW\n" + in +
                                               "SND/X.RAW\n" + in + "G.RSP\n") +
                               "G.SBK: as bnkbuild writes it (notes: 2)\n"));
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("un pk")),
            names({"deep", "deep/2", "deep/2/SHOT.RAW", "deep/G.RSP", "deep/SHOT.RAW", "deep/SND",
                   "deep/SND/X.RAW"}));
  r = bnkunpack(dir, {"-q", "-d", "un pk/deep", "G.SBK", "snd/x.raw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, e2e::expect("bnkunpack: " + e2e::shown_path(in + "SND/X.RAW") +
                               ": in the way (use -f to replace it)\n"));
}

// Random command files of random samples, built by bnkbuild: unpacking and
// rebuilding gives the same bytes exactly when -t and the unpacking call the
// library as bnkbuild writes it. The names include duplicates, names that
// bnkbuild's own files have, a name with a slash and a numbered name, and
// names that bnkbuild packs but no unpacking can write as they are (a dot
// part, a doubled slash, device names, a trailing dot or space).
TEST(BnkunpackE2e, RoundTripOfRandomLibraries) {
  std::vector<std::string> paths = {
      "SHOT.RAW", "boom.raw",  "SUB\\SHOT.RAW", "SUB\\LIB.SBK", "SUB\\LIB.RSP", "SUB\\TEMPSBK.TM_",
      "2",        "SND/X.RAW", "SUB\\2",        "SUB\\;SEMI",   "a b.raw",      "SUB\\*STAR"};
  // Windows cannot store a '*' in a file name, nor make these.
  if (e2e::windows_tools()) {
    paths.pop_back();
  } else {
    for (const char* unsafe : {"./SHOT.RAW", "SND//X.RAW", "con", "nul.raw", "a.", "sp "}) {
      paths.push_back(unsafe);
    }
  }
  std::mt19937 random(12);
  for (int round = 0; round < 24; ++round) {
    e2e::TempDir dir;
    dir.make_dir("SUB");
    dir.make_dir("SND");
    std::vector<std::string> lines = {"<SNDBNK> random", "lib"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::string file = paths[i];
      std::replace(file.begin(), file.end(), '\\', '/');
      dir.write(file, fixtures::samples(random() % 3000 * (random() % 4 != 0), round * 50 + i));
    }
    const std::size_t count = random() % 14;
    for (std::size_t i = 0; i < count; ++i) lines.push_back(paths[random() % paths.size()]);
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    dir.write("LIB.TXT", text);
    build(dir, "LIB.TXT");
    ASSERT_FALSE(HasFatalFailure()) << text;
    const auto library = dir.read("LIB.SBK").value();

    const auto checked = bnkunpack(dir, {"-t", "LIB.SBK"});
    EXPECT_EQ(checked.status, 0);
    const bool as_built = checked.out.find("LIB.SBK: as bnkbuild writes it") != std::string::npos;
    const auto r = bnkunpack(dir, {"-q", "-d", "out", "LIB.SBK"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(
        r.out.find("LIB.SBK: readable, but bnkbuild would not rebuild it") == std::string::npos,
        as_built)
        << checked.out << r.out;
    e2e::TempDir rebuilt;
    std::filesystem::copy(dir.file("out"), rebuilt.path(),
                          std::filesystem::copy_options::recursive);
    build(rebuilt, "LIB.RSP");
    EXPECT_EQ(rebuilt.read("LIB.SBK") == library, as_built) << "round " << round << "\n"
                                                            << text << checked.out;
  }
}

struct HostileCase {
  const char* what;
  std::string bytes;
  int status;
  std::string finding;    // a line or part of a line of -t's report
  bool as_built = false;  // the verdict: as bnkbuild writes it
};

TEST(BnkunpackE2e, HostileLibrariesAreCheckedEntryByEntry) {
  const std::string a = "AAAA";
  const std::vector<HostileCase> cases = {
      {"short", "SBK", 1, "      error: shorter than the 8-byte header\n"},
      {"magic", "SBK\x1B" + le32_bytes(0), 1, "error: not a sample library (no SBK magic)"},
      {"count past end", library_bytes(4000000000u, {}, ""), 1,
       "error: a directory of 4000000000 entries runs past the end of the file (room for 0)"},
      {"sample past end", library_bytes(1, {{"A", 32, 5}}, a), 1,
       "   1  A             00000020           5  error: the sample runs past the end of the file"},
      {"past 32 bits", library_bytes(1, {{"A", 0xFFFFFFF0u, 0x20}}, a), 1,
       "error: the sample runs past 32-bit offsets"},
      {"no terminator", library_bytes(1, {{"ABCDEFGHIJKLMNOP", 32, 4}}, a), 1,
       "error: the name has no terminating zero in its 16 bytes"},
      {"gap", library_bytes(1, {{"A", 33, 3}}, a), 0,
       "note: not back to back (bnkbuild puts it at 00000020)"},
      {"out of order", library_bytes(2, {{"A", 58, 2}, {"B", 56, 2}}, a), 0,
       "note: out of order (before the sample of entry 1)"},
      {"overlap", library_bytes(2, {{"A", 56, 3}, {"B", 57, 3}}, a), 0,
       "note: overlaps the sample of entry 1"},
      {"trailing", library_bytes(1, {{"A", 32, 2}}, a), 0,
       "      note: 2 bytes after the last sample\n"},
      {"after terminator", library_bytes(1, {{std::string("A\0X", 3), 32, 4}}, a), 0,
       "note: non-zero bytes after the name's terminator"},
      {"lower case", library_bytes(1, {{"a.raw", 32, 4}}, a), 0, "note: a lower-case name"},
      {"too long", library_bytes(1, {{"ABCDEFGHIJKLM", 32, 4}}, a), 0,
       "note: a name of more than 12 characters"},
      {"empty", library_bytes(1, {{"", 32, 4}}, a), 0,
       "note: an empty name, which bnkbuild gives only to a path ending in a backslash, and under "
       "which no sample can be unpacked"},
      // Names that name a directory, which bnkbuild refuses to pack.
      {"dot", library_bytes(1, {{".", 32, 4}}, a), 0,
       "note: a name whose last part is empty, . or .., which bnkbuild cannot give"},
      {"dot dot", library_bytes(1, {{"..", 32, 4}}, a), 0, "note: a name whose last part is empty"},
      {"slash at end", library_bytes(1, {{"SND/", 32, 4}}, a), 0,
       "note: a name whose last part is empty"},
      {"dot at end", library_bytes(1, {{"A/.", 32, 4}}, a), 0,
       "note: a name whose last part is empty"},
      {"dot dot at end", library_bytes(1, {{"A/..", 32, 4}}, a), 0,
       "note: a name whose last part is empty"},
      {"backslash", library_bytes(1, {{"A\\B", 32, 4}}, a), 0, "note: a backslash in the name"},
      // Names bnkbuild gives that no unpacking can write as they are.
      {"dot part", library_bytes(1, {{"./SHOT.RAW", 32, 4}}, a), 0,
       "   1  ./SHOT.RAW    00000020           4  note: a name that unpacking cannot write as it "
       "is "
       "(a part that is empty, . or ..)\n"},
      {"doubled slash", library_bytes(1, {{"SND//B.RAW", 32, 4}}, a), 0,
       "note: a name that unpacking cannot write as it is (a part that is empty, . or ..)"},
      {"device", library_bytes(1, {{"CON", 32, 4}}, a), 0,
       "note: a name that unpacking cannot write as it is (a device name)"},
      {"device with extension", library_bytes(1, {{"SND/NUL.RAW", 32, 4}}, a), 0,
       "note: a name that unpacking cannot write as it is (a device name)"},
      {"trailing dot", library_bytes(1, {{"A.", 32, 4}}, a), 0,
       "note: a name that unpacking cannot write as it is (a part ending in a dot or a space)"},
      {"trailing space", library_bytes(1, {{"SP ", 32, 4}}, a), 0,
       "note: a name that unpacking cannot write as it is (a part ending in a dot or a space)"},
      {"drive", library_bytes(1, {{"C:X", 32, 4}}, a), 0,
       "note: a name that unpacking cannot write as it is (a drive prefix)"},
      {"control byte", library_bytes(1, {{"X\x01", 32, 4}}, a), 0,
       "note: a name that unpacking cannot write as it is (a control byte)"},
      {"duplicate", library_bytes(2, {{"A", 56, 2}, {"A", 58, 2}}, a), 0,
       "note: the same name as entry 1", true},
      // Packed from `snd/c1.raw`, which only a backslash makes a directory:
      // the library comes back, but a look-up of that path finds nothing.
      {"slash", library_bytes(1, {{"SND/C1.RAW", 32, 4}}, a), 0,
       "   1  SND/C1.RAW    00000020           4  note: the name holds a slash, which bnkbuild "
       "does "
       "not take as a directory separator\n",
       true},
      // The later entry overlaps the first earlier one it shares a byte with.
      {"overlap of an earlier one", library_bytes(3, {{"A", 80, 2}, {"B", 82, 2}, {"C", 81, 3}}, a),
       0,
       "   3  C             00000051           3  note: not back to back (bnkbuild puts it at "
       "00000054)  note: out of order (before the sample of entry 2)  note: overlaps the "
       "sample of entry 1\n"},
      {"control byte shown", library_bytes(1, {{"\x1b[2j", 32, 4}}, a), 0, "  \\x1B[2j  "},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    dir.write("X.SBK", c.bytes);
    const auto r = bnkunpack(dir, {"-t", "X.SBK"});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.out.find(e2e::expect(c.finding)), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.err, "") << c.what;
    const bool damaged = r.out.find("X.SBK: damaged") != std::string::npos;
    EXPECT_EQ(damaged, c.status == 1) << c.what;
    EXPECT_EQ(r.out.find("X.SBK: as bnkbuild writes it") != std::string::npos, c.as_built)
        << c.what;
  }
}

// Names that would leave DIR or that the host cannot take are written under
// substitutes inside DIR; nothing appears anywhere else.
TEST(BnkunpackE2e, UnsafeNamesStayInsideTheDirectory) {
  const std::vector<std::string> unsafe = {"../EVIL", "/ABS",   "C:X", "CON",    "nul.txt", "A.",
                                           "A ",      "SND//X", ".",   "SND/..", "X\x01"};
  std::vector<RawEntry> entries;
  std::string data;
  const auto first = static_cast<std::uint32_t>(8 + 24 * unsafe.size());
  for (std::size_t i = 0; i < unsafe.size(); ++i) {
    entries.push_back({unsafe[i], first + static_cast<std::uint32_t>(i), 1});
    data += static_cast<char>('a' + i);
  }
  e2e::TempDir dir;
  dir.make_dir("in");
  dir.write("in/X.SBK", library_bytes(static_cast<std::uint32_t>(unsafe.size()), entries, data));
  const auto r = e2e::run(e2e::bnkunpack(), {"-q", "-d", "out", "X.SBK"}, dir.file("in"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.list(), names({"in"}));
  const auto inside = e2e::TempDir::list_tree(dir.file("in"));
  std::vector<std::string> expected = {"X.SBK", "out", "out/X.RSP"};
  std::string command = dos_lines({"<SNDBNK>", "X"});
  for (std::size_t i = 0; i < unsafe.size(); ++i) {
    const std::string name =
        "ENTRY" + std::string(i < 9 ? "00" : "0") + std::to_string(i + 1) + ".RAW";
    expected.push_back("out/" + name);
    command += name + "\r\n";
    EXPECT_NE(r.out.find("note: written as " + name + ": the name is not safe to write here"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dir.read("in/out/" + name), std::string(1, static_cast<char>('a' + i)));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(inside, expected);
  EXPECT_EQ(dir.read("in/out/X.RSP"), command);
  EXPECT_NE(r.out.find(e2e::expect(
                "X.SBK: readable, but bnkbuild would not rebuild it byte for byte (notes: 22)")),
            std::string::npos)
      << r.out;
}

TEST(BnkunpackE2e, FilesInTheWayAreRefusedBeforeAnythingIsWritten) {
  e2e::TempDir dir;
  dir.write("GAMESND.SBK", built({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}}));
  dir.write("BOOM.RAW", "old");
  auto r = bnkunpack(dir, {"GAMESND.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, e2e::expect("bnkunpack: BOOM.RAW: in the way (use -f to replace it)\n"));
  EXPECT_EQ(dir.list(), names({"BOOM.RAW", "GAMESND.SBK"}));
  EXPECT_EQ(dir.read("BOOM.RAW"), "old");
  r = bnkunpack(dir, {"-fq", "GAMESND.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.read("BOOM.RAW"), kBoom);
  EXPECT_EQ(dir.list(), names({"BOOM.RAW", "GAMESND.RSP", "GAMESND.SBK", "SHOT.RAW"}));
}

// A write that fails (here: past the file-size limit) leaves the samples
// finished before it, nothing of the one in progress, an old file of its name
// whole, and no command file.
TEST(BnkunpackE2e, AFailedWriteLeavesNoHalfWrittenSample) {
  if (e2e::windows_tools()) GTEST_SKIP() << "Wine does not pass on a file-size limit";
  e2e::TempDir dir;
  const std::string big = fixtures::samples(50000, 3);
  dir.write("GAMESND.SBK", built({{"SHOT.RAW", kShot}, {"BIG.RAW", big}, {"BOOM.RAW", kBoom}}));
  dir.make_dir("out");
  dir.write("out/BIG.RAW", "old");
  e2e::RunOptions options;
  options.file_size_limit = 20000;
  const auto r =
      e2e::run(e2e::bnkunpack(), {"-f", "-d", "out", "GAMESND.SBK"}, dir.path(), options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "out/SHOT.RAW\n");
  EXPECT_EQ(r.err, "bnkunpack: out/BIG.RAW: File too large\n");
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("out")), names({"BIG.RAW", "SHOT.RAW"}));
  EXPECT_EQ(dir.read("out/SHOT.RAW"), kShot);
  EXPECT_EQ(dir.read("out/BIG.RAW"), "old");
}

TEST(BnkunpackE2e, LinksInsideTheDirectoryAreNeverFollowed) {
  if (e2e::windows_tools()) GTEST_SKIP() << "symbolic links need privileges Wine's tests lack";
  e2e::TempDir dir;
  dir.make_dir("outside");
  dir.write("outside/target", "precious");
  dir.make_dir("out");
  dir.write("GAMESND.SBK", built({{"SHOT.RAW", kShot}, {"SHOT.RAW", kBoom}}));
  ASSERT_EQ(::symlink("../outside/target", dir.file("out/SHOT.RAW").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", dir.file("out/2").c_str()), 0);

  auto r = bnkunpack(dir, {"-d", "out", "GAMESND.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "bnkunpack: out/2: in the way of a directory\n"
            "bnkunpack: out/SHOT.RAW: in the way (use -f to replace it)\n");
  // -f replaces a link at a file's name, never one on the way to it.
  r = bnkunpack(dir, {"-f", "-d", "out", "GAMESND.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bnkunpack: out/2: in the way of a directory\n");
  ASSERT_EQ(::unlink(dir.file("out/2").c_str()), 0);
  r = bnkunpack(dir, {"-f", "-dout", "GAMESND.SBK"});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat info;
  ASSERT_EQ(::lstat(dir.file("out/SHOT.RAW").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(dir.read("out/SHOT.RAW"), kShot);
  EXPECT_EQ(dir.read("outside/target"), "precious");
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("outside")), std::vector<std::string>{"target"});
}

// Two spellings of one directory go into the one directory that is made and
// checked, so a link planted under the other spelling is never written through.
TEST(BnkunpackE2e, ADirectorySpelledTwoWaysIsOneDirectory) {
  if (e2e::windows_tools()) GTEST_SKIP() << "symbolic links need privileges Wine's tests lack";
  e2e::TempDir dir;
  dir.make_dir("outside");
  dir.make_dir("out");
  ASSERT_EQ(::symlink("../outside", dir.file("out/SND").c_str()), 0);
  const std::uint32_t data = 8 + 24 * 2;
  dir.write("H.SBK", library_bytes(2, {{"snd/A", data, 5}, {"SND/B", data + 5, 3}}, "aaaaabbb"));
  const auto r = bnkunpack(dir, {"-d", "out", "H.SBK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("outside")), std::vector<std::string>{});
  EXPECT_EQ(dir.read("out/snd/A"), "aaaaa");
  EXPECT_EQ(dir.read("out/snd/B"), "bbb");
  EXPECT_EQ(dir.read("out/H.RSP"), dos_lines({"<SNDBNK>", "H", "snd/A", "SND/B"}));
}

// Cut at every length, a small library is refused or read as far as it
// goes; never a crash, never a file outside DIR. Cut within its header or
// directory it is damaged at its root: unpacking refuses it, writing nothing,
// and --salvage unpacks what is left of a directory.
TEST(BnkunpackE2e, TruncationAtEveryLength) {
  const std::string library = built({{"SHOT.RAW", "abc"}, {"BOOM.RAW", "defgh"}, {"X", "ij"}});
  const std::size_t directory_end = 8 + 24 * 3;
  for (std::size_t length = 0; length <= library.size(); ++length) {
    SCOPED_TRACE(length);
    e2e::TempDir dir;
    dir.write("T.SBK", library.substr(0, length));
    const auto checked = bnkunpack(dir, {"-t", "T.SBK"});
    EXPECT_EQ(checked.status, length == library.size() ? 0 : 1);
    const auto listed = bnkunpack(dir, {"-l", "T.SBK"});
    EXPECT_EQ(listed.status, checked.status);
    const auto r = bnkunpack(dir, {"-q", "-d", "out", "T.SBK"});
    EXPECT_EQ(r.status, checked.status);
    if (length < directory_end) {
      EXPECT_TRUE(r.err.starts_with(e2e::expect("bnkunpack: T.SBK: "))) << r.err;
      EXPECT_EQ(dir.list(), names({"T.SBK"}));
    } else {
      EXPECT_EQ(r.err, "");
    }
    const auto salvaged = bnkunpack(dir, {"-q", "--salvage", "-d", "saved", "T.SBK"});
    EXPECT_EQ(salvaged.status, checked.status);
    EXPECT_EQ(salvaged.err.empty(), length >= 8) << salvaged.err;
    for (const auto& name : dir.list()) {
      EXPECT_TRUE(name == "T.SBK" || name == "out" || name == "saved") << name;
    }
  }
}

TEST(BnkunpackE2e, UsageAndOptions) {
  e2e::TempDir dir;
  dir.write("-l", built({{"A", "x"}}));
  const std::string usage = "usage: bnkunpack [-l | -t] [-q] LIBRARY\n";
  auto r = bnkunpack(dir, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(e2e::expect("bnkunpack: one library, please\n" + usage))) << r.err;
  r = bnkunpack(dir, {"-x", "A.SBK"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with(e2e::expect("bnkunpack: unknown option '-x'\n"))) << r.err;
  r = bnkunpack(dir, {"-l", "-t", "A.SBK"});
  EXPECT_EQ(r.status, 2);
  // -H writes its header alone.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-H", "-q", "A.SBK"},
                                               {"-H", "A.SBK", "A"},
                                               {"-Hp", "A.SBK"},
                                               {"-H", "-d", "out", "A.SBK"},
                                               {"-t", "-H", "A.SBK"}}) {
    r = bnkunpack(dir, args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(e2e::expect(
        "bnkunpack: -H writes a header to standard output: no NAME, -l, -t, -p, -d, -f or -q "
        "with it\n" +
        usage)))
        << r.err;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d", "", "-l"}, std::vector<std::string>{"-l", "-d"}}) {
    r = bnkunpack(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with(e2e::expect("bnkunpack: option '-d' needs a directory\n")))
        << r.err;
  }
  r = bnkunpack(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(e2e::expect(usage)));
  EXPECT_EQ(r.err, "");
  // DOS users' /? alone is help too; anywhere else it is a library's name.
  const std::string help = r.out;
  r = bnkunpack(dir, {"/?"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, help);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-l", "/?"}, std::vector<std::string>{"--", "/?"}}) {
    r = bnkunpack(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("bnkunpack: /?: ")) << r.err;
  }
  r = bnkunpack(dir, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::expect("bnkunpack (sndtools) 1.0.0\n"));
  r = bnkunpack(dir, {"-l", "--", "-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(e2e::expect("-l: 1 entries, 33 bytes\n"))) << r.out;
  r = bnkunpack(dir, {"NOPE.SBK"});
  EXPECT_EQ(r.status, 2);
  if (!e2e::windows_tools()) {
    EXPECT_EQ(r.err, "bnkunpack: NOPE.SBK: No such file or directory\n");
  }
  EXPECT_EQ(dir.list(), names({"-l"}));
}

// The library is read by seeking to its samples, so it must be a regular
// file: a FIFO (which, with no writer, would keep an opening run waiting), a
// pipe on standard input or a directory is refused at once, nothing written.
TEST(BnkunpackE2e, ALibraryThatIsNotARegularFileIsRefused) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: FIFOs and /dev/stdin";
  e2e::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("PIPE.SBK").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("DIR.SBK").c_str(), 0700), 0);
  const std::string library = built({{"A", "x"}});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-d", "out", "PIPE.SBK"}, "bnkunpack: PIPE.SBK: Not a regular file\n"},
      {{"-l", "PIPE.SBK"}, "bnkunpack: PIPE.SBK: Not a regular file\n"},
      {{"-t", "/dev/stdin"}, "bnkunpack: /dev/stdin: Not a regular file\n"},
      {{"-d", "out", "DIR.SBK"}, "bnkunpack: DIR.SBK: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    e2e::RunOptions options;
    options.input = library;
    const auto r = e2e::run(e2e::bnkunpack(), c.args, dir.path(), options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir.list(), names({"DIR.SBK", "PIPE.SBK"}));
  }
}

// An unpacking held at each point where a signal can find it, by each signal
// that ends a run (and by none, to show the hold changes nothing), over an
// old file of the first sample's name (-f): the old file stays as it was
// until the new one is whole, a sample finished stays, the command file,
// written last, is there only whole, and nothing else of the run's is left.
TEST(BnkunpackE2e, SignalAtEachPointLeavesFinishedSamplesAndNothingElse) {
  if (e2e::windows_tools()) {
    GTEST_SKIP() << "POSIX only: a run held at a system call, and signals another process sends";
  }
  const std::string old = "an older sample";
  struct Point {
    const char* what;
    e2e::HoldPoint at;
    std::vector<std::string> seen;  // in out/ at the point, besides SHOT.RAW: names that start so
    bool unnamed;                   // the private file is open without a name
    bool first_done;                // SHOT.RAW is the new one
    bool samples_done = false;      // BOOM.RAW is there too
  };
  const Point points[] = {
      {"before any output exists, reading the library", {"read"}, {}, false, false},
      {"writing the first sample's private file", {"write"}, {}, true, false},
      {"between naming the first sample's private file and renaming it",
       {"rename", "SHOT.RAW"},
       {".SHOT.RAW."},
       false,
       false},
      {"between the two samples", {"rename", "SHOT.RAW", 1, true}, {}, false, true},
      {"writing the second sample's private file", {"write", "", 2}, {}, true, true},
      {"writing the command file", {"write", "<SNDBNK>"}, {"BOOM.RAW"}, true, true, true},
      {"between naming the command file's private file and renaming it",
       {"rename", "LIB.RSP"},
       {".LIB.RSP.", "BOOM.RAW"},
       false,
       true,
       true},
  };
  for (const Point& point : points) {
    for (const int signal_number : e2e::ending_signals_and_none()) {
      SCOPED_TRACE(testing::Message() << point.what << ", signal " << signal_number);
      e2e::TempDir dir;
      dir.write("LIB.SBK", built({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}}));
      dir.make_dir("out");
      dir.write("out/SHOT.RAW", old);
      e2e::HeldRun run(e2e::bnkunpack(), {"-q", "-f", "-d", "out", "LIB.SBK"}, dir.path(),
                       point.at);
      ASSERT_TRUE(run.held()) << run.why() << ": " << run.finish().err;

      EXPECT_EQ(dir.read("out/SHOT.RAW"), point.first_done ? kShot : old);
      std::vector<std::string> own;
      for (const auto& name : e2e::TempDir::list_tree(dir.file("out"))) {
        if (name != "SHOT.RAW") own.push_back(name);
      }
      EXPECT_EQ(own.size(), point.seen.size()) << testing::PrintToString(own);
      for (std::size_t i = 0; i < std::min(own.size(), point.seen.size()); ++i) {
        EXPECT_TRUE(own[i].starts_with(point.seen[i])) << own[i];
      }
      // (Once linked to its name, an unnamed file still shows as deleted.)
      if (point.unnamed || point.at.call != "rename") {
        EXPECT_EQ(run.has_unnamed_file_in(dir.file("out")), point.unnamed)
            << testing::PrintToString(run.open_files());
      }

      if (signal_number != 0) run.signal(signal_number);
      const auto r = run.finish();
      EXPECT_EQ(r.out, "");
      if (signal_number == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(e2e::TempDir::list_tree(dir.file("out")),
                  names({"BOOM.RAW", "LIB.RSP", "SHOT.RAW"}));
        EXPECT_EQ(dir.read("out/BOOM.RAW"), kBoom);
      } else {
        EXPECT_EQ(r.signal, signal_number);
        EXPECT_EQ(e2e::TempDir::list_tree(dir.file("out")),
                  point.samples_done ? names({"BOOM.RAW", "SHOT.RAW"}) : names({"SHOT.RAW"}));
        if (point.samples_done) {
          EXPECT_EQ(dir.read("out/BOOM.RAW"), kBoom);
        }
      }
      EXPECT_EQ(dir.read("out/SHOT.RAW"), signal_number == 0 || point.first_done ? kShot : old);
    }
  }
}

// Runs bnkunpack with `args` through /bin/sh, inside `script` (which runs
// it as "$@"), to give it a standard output or limits the tests' runner does
// not.
e2e::RunResult through_shell(const e2e::TempDir& dir, const std::string& script,
                             const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-c", script, "sh", e2e::bnkunpack()};
  all.insert(all.end(), args.begin(), args.end());
  return e2e::run("/bin/sh", all, dir.path());
}

// A sparse file that claims 0xFFFFFFFF entries and holds 20 MiB of zeros
// after its header: 873813 entries fit, each with notes. -l and -t read it
// within 32 MiB of address space, keeping no entry's findings past its own
// line; unpacking refuses it, writing nothing.
TEST(BnkunpackE2e, AHugeCountTakesNoMoreMemoryThanAFewBlocks) {
  if (e2e::windows_tools()) GTEST_SKIP() << "Wine needs more address space than the limit";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  e2e::TempDir dir;
  dir.write("HUGE.SBK", std::string("SBK\x1A", 4) + le32_bytes(0xFFFFFFFFu));
  ASSERT_EQ(::truncate(dir.file("HUGE.SBK").c_str(), 20 << 20), 0);
  const std::string limited = "ulimit -v 32768 && exec \"$@\" | tail -n 3";
  auto r = through_shell(dir, limited, {"-t", "HUGE.SBK"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "      note: more than 2729 entries, which bnkbuild cannot pack\n"
            "      note: duplicate names and overlaps not checked past entry 2729\n"
            "HUGE.SBK: damaged (errors: 1, notes: 1750356)\n");
  r = through_shell(dir, limited, {"-l", "HUGE.SBK"});
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with("         0 bytes in 873813 entries\n")) << r.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d", "out", "HUGE.SBK"}, {"-p", "HUGE.SBK"}}) {
    r = bnkunpack(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "bnkunpack: HUGE.SBK: a directory of 4294967295 entries runs past the end of the "
        "file (room for 873813): nothing unpacked (--salvage unpacks the entries that fit)\n");
    EXPECT_EQ(dir.list(), names({"HUGE.SBK"}));
  }
}

// A sparse library of 10 million entries of no bytes (240 MB, all of it
// zeros after the header): -p and picking a NAME stream the directory and
// keep only what they write, so each runs within 16 MiB of address space,
// says the NAME it did not find and writes nothing (a run that kept the
// directory and its plan took gigabytes).
TEST(BnkunpackE2e, TenMillionEntriesArePickedFromWithinAFewBlocks) {
  if (e2e::windows_tools()) GTEST_SKIP() << "Wine needs more address space than the limit";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
  e2e::TempDir dir;
  const std::uint32_t count = 10000000;
  dir.write("Z.SBK", std::string("SBK\x1A", 4) + le32_bytes(count));
  ASSERT_EQ(::truncate(dir.file("Z.SBK").c_str(), 8 + 24 * off_t{count}), 0);
  const std::string limited = "ulimit -v 16384 && exec \"$@\" >/dev/null";
  auto r = through_shell(dir, limited, {"-p", "Z.SBK", "NAME"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bnkunpack: Z.SBK: no entry named NAME\n");
  r = through_shell(dir, limited, {"-q", "-d", "out", "Z.SBK", "NOSUCH.RAW"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bnkunpack: Z.SBK: no entry named NOSUCH.RAW\n");
  EXPECT_EQ(dir.list(), names({"Z.SBK"}));
}

// A directory that runs past the end is salvaged on request: the entries
// that fit and whose samples lie within the file, and a command file of them.
TEST(BnkunpackE2e, ADirectoryPastTheEndIsSalvagedOnRequest) {
  e2e::TempDir dir;
  // Five entries claimed, room for two; the second's sample is past the end.
  const std::uint32_t data = 8 + 24 * 2;
  dir.write("CUT.SBK", library_bytes(5, {{"A", data, 3}, {"B", data + 3, 90}}, "aaa"));
  auto r = bnkunpack(dir, {"-d", "out", "CUT.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), names({"CUT.SBK"}));
  r = bnkunpack(dir, {"--salvage", "-d", "out", "CUT.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            e2e::expect("   1  A             00000038           3  note: not back to back "
                        "(bnkbuild puts it at 00000080)\n"
                        "   2  B             0000003B          90  error: the sample runs past "
                        "the end of the file  note: not back to back (bnkbuild puts it at "
                        "00000083)\n"
                        "      error: a directory of 5 entries runs past the end of the file "
                        "(room for 2)\n" +
                        e2e::shown_path("out/A\nout/CUT.RSP\n") +
                        "CUT.SBK: damaged (errors: 2, notes: 2)\n"));
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("out")), names({"A", "CUT.RSP"}));
  EXPECT_EQ(dir.read("out/A"), "aaa");
  EXPECT_EQ(dir.read("out/CUT.RSP"), dos_lines({"<SNDBNK>", "CUT", "A"}));
}

// Other writers may pack more than 2729 entries: such a library unpacks
// whole and comes back; duplicate names are found among the first 2729
// entries only, and -t says so.
TEST(BnkunpackE2e, ALibraryOfMoreThan2729EntriesUnpacksWhole) {
  const std::uint32_t count = 3000;
  std::vector<RawEntry> entries;
  std::string data;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entry 2 reuses entry 1's name, and so does entry 2731, past the checks.
    const std::uint32_t n = i == 1 || i == 2730 ? 0 : i;
    entries.push_back({"S" + std::to_string(n), 8 + 24 * count + i, 1});
    data += static_cast<char>(i);
  }
  const std::string library = library_bytes(count, entries, data);
  e2e::TempDir dir;
  dir.write("MANY.SBK", library);
  auto r = bnkunpack(dir, {"-t", "MANY.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::expect("MANY.SBK: 3000 entries, 75008 bytes\n"
                               "   2  S0            00011949           1  note: the same name as "
                               "entry 1\n"
                               "      note: more than 2729 entries, which bnkbuild cannot pack\n"
                               "      note: duplicate names and overlaps not checked past entry "
                               "2729\n"
                               "MANY.SBK: readable, but bnkbuild would not rebuild it byte for "
                               "byte (notes: 3)\n"));
  r = bnkunpack(dir, {"-q", "-d", "out", "MANY.SBK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.read("out/2/S0"), std::string(1, '\x01'));
  EXPECT_EQ(dir.read("out/3/S0"), std::string(1, static_cast<char>(2730 & 0xFF)));
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("out")).size(), count + 3);  // 2, 3 and MANY.RSP
  // bnkbuild packs no more than 2729 entries, so the command file is checked
  // by reading it: every entry in directory order.
  const std::string command = dir.read("out/MANY.RSP").value();
  EXPECT_TRUE(command.starts_with("<SNDBNK>\r\nMANY\r\nS0\r\n2\\S0\r\nS2\r\n")) << command;
  EXPECT_NE(command.find("\r\nS2729\r\n3\\S0\r\nS2731\r\n"), std::string::npos);
}

// Standard output that cannot be written is a failure; a reader that goes
// away ends the run at once, by SIGPIPE and with no message, as cat ends,
// leaving finished files only.
TEST(BnkunpackE2e, StandardOutputThatCannotBeWritten) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: /dev/full and SIGPIPE";
  e2e::TempDir dir;
  dir.write("G.SBK", built({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}}));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-l", "G.SBK"},
                                               {"-t", "G.SBK"},
                                               {"-p", "G.SBK"},
                                               {"--page", "G.SBK"},
                                               {"-d", "full", "G.SBK"}}) {
    SCOPED_TRACE(args[0]);
    auto r = through_shell(dir, "exec \"$@\" >/dev/full", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bnkunpack: standard output: No space left on device\n");
    // A pipe whose reader has gone before the run begins: its first write
    // meets no reader.
    e2e::TempDir fifo;
    r = through_shell(dir,
                      "mkfifo \"" + fifo.file("gone") + "\" && exec 3<>\"" + fifo.file("gone") +
                          "\" 4>\"" + fifo.file("gone") + "\" 3>&- && exec \"$@\" >&4 4>&-",
                      args == std::vector<std::string>{"-d", "full", "G.SBK"}
                          ? std::vector<std::string>{"-d", "gone", "G.SBK"}
                          : args);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
  }
  // The first sample's line could not be written: the run stopped there,
  // that sample whole and nothing else.
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("full")), names({"SHOT.RAW"}));
  EXPECT_EQ(dir.read("full/SHOT.RAW"), kShot);
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("gone")), names({"SHOT.RAW"}));
  EXPECT_EQ(dir.read("gone/SHOT.RAW"), kShot);
  // Quiet and well, unpacking prints nothing, so nothing is lost.
  const auto r = through_shell(dir, "exec \"$@\" >/dev/full", {"-q", "-d", "quiet", "G.SBK"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The help and the version are the whole result, lost to a full disk or a
  // closed standard output alike.
  for (const char* option : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(option);
    auto lost = through_shell(dir, "exec \"$@\" >/dev/full", {option});
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err, "bnkunpack: standard output: No space left on device\n");
    lost = through_shell(dir, "exec \"$@\" >&-", {option});
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err, "bnkunpack: standard output: Bad file descriptor\n");
  }
}

// A run leaves no directory it made for nothing: none when no NAME is
// found, and none made ahead for a sample it never wrote; a directory that
// was there before, or that holds anything, stays.
TEST(BnkunpackE2e, DirectoriesMadeForNothingAreRemoved) {
  e2e::TempDir dir;
  dir.write("G.SBK", built({{"SHOT.RAW", kShot}, {"SND/BOOM.RAW", kBoom}}));
  dir.make_dir("was");
  const std::string none_named = "bnkunpack: G.SBK: no entry named NOPE.RAW\n";
  for (const char* target : {"new", "deep/er/est", "was"}) {
    SCOPED_TRACE(target);
    const auto r = bnkunpack(dir, {"-q", "-d", target, "G.SBK", "NOPE.RAW"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::expect(none_named));
    EXPECT_EQ(dir.list(), names({"G.SBK", "was"}));
  }
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("was")), names({}));
  // Picked into a new directory: the directories on the way to what was
  // written stay, the others were never needed.
  auto r = bnkunpack(dir, {"-q", "-d", "new/pick", "G.SBK", "SND/BOOM.RAW", "NOPE.RAW"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("new")),
            names({"pick", "pick/SND", "pick/SND/BOOM.RAW"}));
  if (e2e::windows_tools()) return;
  // Stopped by standard output after the first sample: the subdirectory
  // made for the later one (a name of the command file's, which no note
  // shows before the samples) goes, the sample written stays, and so does DIR.
  dir.write("F.SBK", built({{"SHOT.RAW", kShot}, {"F.RSP", kBoom}}));
  r = through_shell(dir, "exec \"$@\" >/dev/full", {"-d", "full", "F.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bnkunpack: standard output: No space left on device\n");
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("full")), names({"SHOT.RAW"}));
  // Stopped by the first sample itself: nothing is left, DIR included.
  r = through_shell(dir, "ulimit -f 0 && exec \"$@\"", {"-q", "-d", "limited/dir", "G.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bnkunpack: limited/dir/SHOT.RAW: File too large\n");
  EXPECT_EQ(dir.list(), names({"F.SBK", "G.SBK", "full", "new", "was"}));
}

// Picking entries by name, and -p: every entry of a NAME (any letter case),
// in directory order; bytes 0x0A and 0x1A reach standard output as they are
// on every host.
TEST(BnkunpackE2e, PickingSamplesByName) {
  const std::string shot = std::string("\x0A\x1A\r\n\x80\x0A\x0A", 7) + kShot;
  const std::string again = std::string("\x1A\x0A", 2) + kBoom;
  e2e::TempDir dir;
  dir.write("G.SBK", built({{"SHOT.RAW", shot}, {"BOOM.RAW", kBoom}, {"SHOT.RAW", again}}));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string none_named = "bnkunpack: G.SBK: no entry named NOPE.RAW\n";
  const std::string usage = "usage: bnkunpack [-l | -t] [-q] LIBRARY\n";
  const std::vector<Case> cases = {
      {{"-p", "G.SBK", "SHOT.RAW"}, 0, shot + again, ""},
      {{"-p", "G.SBK", "boom.raw"}, 0, kBoom, ""},
      {{"-p", "G.SBK", "BOOM.RAW", "Shot.Raw"}, 0, shot + kBoom + again, ""},
      {{"-p", "G.SBK"}, 0, shot + kBoom + again, ""},
      {{"-p", "G.SBK", "NOPE.RAW", "BOOM.RAW"}, 1, kBoom, none_named},
      {{"-p", "--", "G.SBK", "SHOT.RAW"}, 0, shot + again, ""},
      {{"-l", "G.SBK", "SHOT.RAW"},
       2,
       "",
       "bnkunpack: -l and -t take no NAME: they show every entry\n"},
      {{"-t", "G.SBK", "SHOT.RAW"},
       2,
       "",
       "bnkunpack: -l and -t take no NAME: they show every entry\n"},
      {{"-p", "-l", "G.SBK"},
       2,
       "",
       "bnkunpack: -p writes to standard output: no -l, -t, -d or -f with it\n"},
      {{"-pt", "G.SBK"},
       2,
       "",
       "bnkunpack: -p writes to standard output: no -l, -t, -d or -f with it\n"},
      {{"-p", "-d", "out", "G.SBK"},
       2,
       "",
       "bnkunpack: -p writes to standard output: no -l, -t, -d or -f with it\n"},
      {{"-pf", "G.SBK"},
       2,
       "",
       "bnkunpack: -p writes to standard output: no -l, -t, -d or -f with it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = bnkunpack(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out == c.out) << "standard output differs: " << r.out.size() << " bytes";
    if (c.status == 2) {
      EXPECT_TRUE(r.err.starts_with(e2e::expect(c.err + usage))) << r.err;
    } else {
      EXPECT_EQ(r.err, e2e::expect(c.err));
    }
    EXPECT_EQ(dir.list(), names({"G.SBK"}));
  }

  // Unpacking picked entries: duplicates into numbered subdirectories as a
  // whole unpacking puts them, and no command file.
  auto r = bnkunpack(dir, {"-d", "out", "G.SBK", "shot.raw", "NOPE.RAW"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, e2e::expect(none_named));
  EXPECT_EQ(r.out, e2e::expect("   3  SHOT.RAW      000001FB         302  note: the same name "
                               "as entry 1\n" +
                               e2e::shown_path("out/SHOT.RAW\nout/2/SHOT.RAW\n") +
                               "G.SBK: as bnkbuild writes it (notes: 1)\n"));
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("out")), names({"2", "2/SHOT.RAW", "SHOT.RAW"}));
  EXPECT_EQ(dir.read("out/SHOT.RAW"), shot);
  EXPECT_EQ(dir.read("out/2/SHOT.RAW"), again);
}

// -q is one rule for -l, -t and unpacking: no heading, no line of what was
// written; of the findings only errors and the notes that keep the library
// from coming back, and the verdict only of a library that will not come
// back. The listing itself always stays.
TEST(BnkunpackE2e, QuietIsOneRule) {
  e2e::TempDir dir;
  // A duplicate name (bnkbuild writes it so) and a lower-case name (it never
  // does).
  dir.write("DUP.SBK", built({{"A", "aa"}, {"A", "bb"}}));
  const std::uint32_t data = 8 + 24;
  dir.write("LOW.SBK", library_bytes(1, {{"a", data, 2}}, "aa"));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"-lq", "DUP.SBK"},
       "   1  A             00000038           2\n"
       "   2  A             0000003A           2\n"
       "           4 bytes in 2 entries\n"},
      {{"-tq", "DUP.SBK"}, ""},
      {{"-q", "-d", "dup", "DUP.SBK"}, ""},
      {{"-lq", "LOW.SBK"},
       "   1  a             00000020           2  note: a lower-case name, which bnkbuild cannot "
       "give\n"
       "           2 bytes in 1 entries\n"},
      {{"-tq", "LOW.SBK"},
       "   1  a             00000020           2  note: a lower-case name, which bnkbuild cannot "
       "give\n"
       "LOW.SBK: readable, but bnkbuild would not rebuild it byte for byte (notes: 1)\n"},
      {{"-q", "-d", "low", "LOW.SBK"},
       "   1  a             00000020           2  note: a lower-case name, which bnkbuild cannot "
       "give\n"
       "LOW.SBK: readable, but bnkbuild would not rebuild it byte for byte (notes: 1)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = bnkunpack(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, e2e::expect(c.out));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(dir.read("dup/2/A"), "bb");
  EXPECT_EQ(dir.read("low/a"), "aa");
  // A damaged library keeps its error and its verdict, whose counts take in
  // the notes -q does not show.
  dir.write("BAD.SBK", library_bytes(2, {{"A", data + 24, 2}, {"A", data + 26, 9}}, "aa"));
  const auto r = bnkunpack(dir, {"-tq", "BAD.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::expect("   2  A             0000003A           9  error: the sample runs "
                               "past the end of the file\n"
                               "BAD.SBK: damaged (errors: 1, notes: 1)\n"));
}

}  // namespace

namespace {

// The C header of -H: a constant an entry, whatever the names hold, each
// line's comment with the entry's number and offset as -l shows them, and
// the CRC of the count and the name fields (zlib's crc32 of those bytes,
// computed apart).
TEST(BnkunpackE2e, HeaderOfHostileNames) {
  e2e::TempDir dir;
  dir.write("G.SBK", built({{"SHOT.RAW", "s"},
                            {"A.B", "a"},
                            {"A_B", "b"},
                            {"A.B", "c"},
                            {"A_B_2", "d"},
                            {"COUNT", "e"},
                            {"NAMES_CRC", "f"},
                            {"SBK_H_", "g"},
                            {"X*/Y", "h"},
                            {"?\?/", "i"},
                            {"END\\", "j"},
                            {"snd/\xE9t\x01", "k"},
                            {"", "l"}}));
  const auto r = bnkunpack(dir, {"-H", "G.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // A text, as the host writes text (CR LF on Windows).
  EXPECT_EQ(
      r.out,
      e2e::expect(
          "/* The entries of the sample library G.SBK, as bnkunpack -H lists them:\n"
          "   each constant is the index that sbk_entry_at takes; NAMES_CRC is what\n"
          "   sbk_names_crc gives for this library. */\n"
          "#ifndef G_SBK_H_\n"
          "#define G_SBK_H_\n"
          "\n"
          "#define G_COUNT 13UL\n"
          "#define G_NAMES_CRC 0x9B4EA2D5UL\n"
          "\n"
          "#define G_SHOT_RAW 0UL /* entry 1: SHOT.RAW, offset 00000140, 1 bytes */\n"
          "#define G_A_B 1UL /* entry 2: A.B, offset 00000141, 1 bytes */\n"
          "#define G_A_B_2 2UL /* entry 3: A_B, offset 00000142, 1 bytes */\n"
          "#define G_A_B_3 3UL /* entry 4: A.B, offset 00000143, 1 bytes */\n"
          "#define G_A_B_2_2 4UL /* entry 5: A_B_2, offset 00000144, 1 bytes */\n"
          "#define G_COUNT_2 5UL /* entry 6: COUNT, offset 00000145, 1 bytes */\n"
          "#define G_NAMES_CRC_2 6UL /* entry 7: NAMES_CRC, offset 00000146, 1 bytes */\n"
          "#define G_SBK_H__2 7UL /* entry 8: SBK_H_, offset 00000147, 1 bytes */\n"
          "#define G_X__Y 8UL /* entry 9: X\\x2A\\x2FY, offset 00000148, 1 bytes */\n"
          "#define G____ 9UL /* entry 10: \\x3F\\x3F\\x2F, offset 00000149, 1 bytes */\n"
          "#define G_END_ 10UL /* entry 11: END\\x5C, offset 0000014A, 1 bytes */\n"
          "#define G_SND__T_ 11UL /* entry 12: snd\\x2F\\xE9t\\x01, offset 0000014B, 1 bytes */\n"
          "#define G_ 12UL /* entry 13: , offset 0000014C, 1 bytes */\n"
          "\n"
          "#endif\n"));
  // The prefix of a stem that does not begin with a letter.
  dir.write("1.SBK", built({{"A", "a"}}));
  EXPECT_NE(bnkunpack(dir, {"-H", "1.SBK"}).out.find("#define SBK_1_A 0UL "), std::string::npos);
}

// The rate pcmstrip shows of each VOC file, its line "VOC sample rate = N".
std::string pcmstrip_rate(const e2e::TempDir& dir, const std::string& voc) {
  const auto r = e2e::run(e2e::pcmstrip(), {voc, "out.raw"}, dir.path());
  const std::string line = "VOC sample rate = ";
  const std::size_t at = r.out.find(line);
  if (at == std::string::npos) return r.out;
  return r.out.substr(at + line.size(), r.out.find_first_of("\r\n", at) - at - line.size());
}

// --rates DIR: each entry's rate from DIR/STEM.VOC (a slash a directory
// under DIR, any letter case, a name without a dot all of it), the rate
// pcmstrip shows of the same file; a repeated name's constant and a name
// whose _RATE would meet another constant get the next suffix.
TEST(BnkunpackE2e, RatesFromTheVocFilesBeside) {
  e2e::TempDir dir;
  dir.make_dir("voc");
  dir.make_dir("voc/snd");
  dir.write("voc/shot.voc", voc_fixture::sound(fixtures::samples(10, 1), 156));
  dir.write("voc/snd/Boom.Voc", voc_fixture::sound(fixtures::samples(10, 2), 165));
  dir.write("voc/BEEP.VOC", voc_fixture::sound(fixtures::samples(10, 3), 131));
  dir.write("voc/X_RATE.VOC", voc_fixture::sound(fixtures::samples(10, 4), 210));
  dir.write("voc/X.VOC", voc_fixture::sound(fixtures::samples(10, 5), 6));
  dir.write("L.SBK", built({{"SHOT.RAW", "s"},
                            {"SND/BOOM.RAW", "b"},
                            {"BEEP", "p"},
                            {"SHOT.RAW", "t"},
                            {"X_RATE", "x"},
                            {"X", "y"}}));
  const auto r = bnkunpack(dir, {"-H", "--rates", "voc", "L.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            e2e::expect(
                "/* The entries of the sample library L.SBK, as bnkunpack -H lists them:\n"
                "   each constant is the index that sbk_entry_at takes; NAMES_CRC is what\n"
                "   sbk_names_crc gives for this library. */\n"
                "#ifndef L_SBK_H_\n"
                "#define L_SBK_H_\n"
                "\n"
                "#define L_COUNT 6UL\n"
                "#define L_NAMES_CRC 0xB7D828CAUL\n"
                "\n"
                "#define L_SHOT_RAW 0UL /* entry 1: SHOT.RAW, offset 00000098, 1 bytes */\n"
                "#define L_SHOT_RAW_RATE 10000UL\n"
                "#define L_SND_BOOM_RAW 1UL /* entry 2: SND\\x2FBOOM.RAW, offset 00000099, 1 bytes "
                "*/\n"
                "#define L_SND_BOOM_RAW_RATE 10989UL\n"
                "#define L_BEEP 2UL /* entry 3: BEEP, offset 0000009A, 1 bytes */\n"
                "#define L_BEEP_RATE 8000UL\n"
                "#define L_SHOT_RAW_2 3UL /* entry 4: SHOT.RAW, offset 0000009B, 1 bytes */\n"
                "#define L_SHOT_RAW_2_RATE 10000UL\n"
                "#define L_X_RATE 4UL /* entry 5: X_RATE, offset 0000009C, 1 bytes */\n"
                "#define L_X_RATE_RATE 21739UL\n"
                "#define L_X_2 5UL /* entry 6: X, offset 0000009D, 1 bytes */\n"
                "#define L_X_2_RATE 4000UL\n"
                "\n"
                "#endif\n"));
  EXPECT_EQ(pcmstrip_rate(dir, "voc/shot.voc"), "10000");
  EXPECT_EQ(pcmstrip_rate(dir, "voc/snd/Boom.Voc"), "10989");
  EXPECT_EQ(pcmstrip_rate(dir, "voc/BEEP.VOC"), "8000");
  EXPECT_EQ(pcmstrip_rate(dir, "voc/X_RATE.VOC"), "21739");
  EXPECT_EQ(pcmstrip_rate(dir, "voc/X.VOC"), "4000");
  // Without --rates, the same names as ever.
  const auto plain = bnkunpack(dir, {"-H", "L.SBK"});
  EXPECT_NE(plain.out.find("#define L_X 5UL "), std::string::npos);
}

// Every entry without its rate is said, with pcmstrip's reason or the
// system's, and then no header is written.
TEST(BnkunpackE2e, AnEntryWithoutItsRateLeavesNoHeader) {
  e2e::TempDir dir;
  dir.make_dir("voc");
  dir.write("voc/GOOD.VOC", voc_fixture::sound(fixtures::samples(10, 1)));
  dir.write("voc/BAD.VOC", "not a VOC file at all, just text");
  dir.write("voc/BIG.VOC", voc_fixture::sound(fixtures::samples(64000, 2)));
  voc_fixture::Voc packed;
  packed.samples = fixtures::samples(10, 3);
  packed.pack_type = 1;
  dir.write("voc/PACKED.VOC", voc_fixture::bytes(packed));
  dir.write("L.SBK", built({{"GOOD.RAW", "g"},
                            {"MISSING.RAW", "m"},
                            {"BAD.RAW", "b"},
                            {"BIG.RAW", "B"},
                            {"PACKED.RAW", "p"},
                            {"../GOOD.RAW", "u"},
                            {"A\\GOOD.RAW", "w"}}));
  const auto r = bnkunpack(dir, {"-H", "--rates", "voc", "L.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string not_voc = "Not a valid VOC file!";
  const std::string too_big = "File too big. Maximum is 64000 bytes!";
  const std::string not_single = "Invalid VOC file format. Must be single block 8-bit Mono PCM!";
  // The system's own words for a missing file are its own on each host.
  const std::string missing = "bnkunpack: MISSING.RAW: " + e2e::shown_path("voc/MISSING.VOC: ");
  ASSERT_TRUE(r.err.starts_with(missing)) << r.err;
  const std::string system =
      r.err.substr(missing.size(), r.err.find_first_of("\r\n") - missing.size());
  if (!e2e::windows_tools()) {
    EXPECT_EQ(system, "No such file or directory");
  }
  EXPECT_EQ(
      r.err,
      missing + system + e2e::expect("\n") +
          e2e::expect(
              "bnkunpack: BAD.RAW: " + e2e::shown_path("voc/BAD.VOC: ") + not_voc +
              "\n"
              "bnkunpack: BIG.RAW: " +
              e2e::shown_path("voc/BIG.VOC: ") + too_big +
              "\n"
              "bnkunpack: PACKED.RAW: " +
              e2e::shown_path("voc/PACKED.VOC: ") + not_single +
              "\n"
              "bnkunpack: ../GOOD.RAW: " +
              e2e::shown_path("voc/../GOOD.VOC") +
              ": a name that unpacking cannot write as it is (a part that is empty, . or ..)\n"
              "bnkunpack: A\\GOOD.RAW: " +
              e2e::shown_path("voc/A\\GOOD.VOC") +
              ": a name that unpacking cannot write as it is (a backslash)\n"));
  // pcmstrip refuses the same files in the same words.
  for (const auto& [voc, reason] : std::vector<std::pair<std::string, std::string>>{
           {"voc/BAD.VOC", not_voc}, {"voc/BIG.VOC", too_big}, {"voc/PACKED.VOC", not_single}}) {
    EXPECT_NE(e2e::run(e2e::pcmstrip(), {voc, "out.raw"}, dir.path()).out.find(reason),
              std::string::npos)
        << voc;
  }
  // A FIFO in DIR is refused, never waited on, and so is a directory.
  if (!e2e::windows_tools()) {
    ASSERT_EQ(::mkfifo(dir.file("voc/FIFO.VOC").c_str(), 0600), 0);
    dir.make_dir("voc/DIR.VOC");
    dir.write("F.SBK", built({{"FIFO.RAW", "f"}, {"DIR.RAW", "d"}}));
    const auto fifo = bnkunpack(dir, {"-H", "--rates", "voc/", "F.SBK"});
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.err,
              "bnkunpack: FIFO.RAW: voc/FIFO.VOC: Not a regular file\n"
              "bnkunpack: DIR.RAW: voc/DIR.VOC: Is a directory\n");
  }
  // --rates goes with -H alone.
  const auto usage = bnkunpack(dir, {"--rates", "voc", "L.SBK"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(
      usage.err.starts_with(e2e::expect("bnkunpack: --rates gives -H's header or --page's page its "
                                        "rates: use it with one of them\nusage: ")))
      << usage.err;
}

// More entries than bnkbuild writes get no header, whatever the file claims
// or holds: 2730 entries, and a sparse file of 3 million empty names, refused
// within 16 MiB of address space (kept macro names took 220 MB).
TEST(BnkunpackE2e, NoHeaderOfMoreThan2729Entries) {
  e2e::TempDir dir;
  const std::string refusal = ": more than 2729 entries, which bnkbuild never writes: no header\n";
  for (const std::uint32_t count : {2730u, 3000000u}) {
    SCOPED_TRACE(count);
    dir.write("MANY.SBK", std::string("SBK\x1A", 4) + le32_bytes(count));
    ASSERT_EQ(::truncate(dir.file("MANY.SBK").c_str(), 8 + 24 * off_t{count}), 0);
    const auto r = bnkunpack(dir, {"-H", "MANY.SBK"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::expect("bnkunpack: MANY.SBK" + refusal));
  }
#if !defined(__SANITIZE_ADDRESS__)
  if (!e2e::windows_tools()) {
    const auto r = through_shell(dir, "ulimit -v 16384 && exec \"$@\"", {"-H", "MANY.SBK"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bnkunpack: MANY.SBK" + refusal);
  }
#endif
  // 2729 are all bnkbuild packs: a header of them all.
  dir.write("MANY.SBK", std::string("SBK\x1A", 4) + le32_bytes(2729));
  ASSERT_EQ(::truncate(dir.file("MANY.SBK").c_str(), 8 + 24 * off_t{2729}), 0);
  const auto r = bnkunpack(dir, {"-H", "MANY.SBK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("#define MANY__2729 2728UL /* entry 2729: , offset 00000000, 0 bytes */"),
            std::string::npos);
}

#if defined(SNDTOOLS_C_COMPILER) && defined(SNDTOOLS_CXX_COMPILER)
// A program that reads every entry of a library by the constants of its
// header, through sbk.h, in directory order, once it has checked the
// header's CRC against the library's (status 6 when they differ); the
// header included after sbk.h, or before it.
std::string program_over(const std::string& header, bool header_first = false) {
  std::string constants;
  std::string prefix;
  for (std::size_t at = header.find("\n#define "); at != std::string::npos;
       at = header.find("\n#define ", at + 1)) {
    const std::size_t begin = at + 9;
    const std::string macro = header.substr(begin, header.find_first_of(" \n", begin) - begin);
    if (macro.ends_with("_SBK_H_")) continue;
    if (macro.ends_with("COUNT") && prefix.empty()) {
      prefix = macro.substr(0, macro.size() - 5);
      continue;
    }
    if (macro == prefix + "NAMES_CRC") continue;
    constants += macro + ", ";
  }
  return "#include <stdio.h>\n"
         "#include <stdlib.h>\n"
         "#define SBK_IMPLEMENTATION\n" +
         std::string(header_first ? "#include \"LIBRARY.H\"\n#include \"library_reader/sbk.h\"\n"
                                  : "#include \"library_reader/sbk.h\"\n#include \"LIBRARY.H\"\n") +
         "\n"
         "static const unsigned long entries[] = {" +
         constants +
         "0};\n"
         "\n"
         "int main(int argc, char** argv) {\n"
         "  FILE* file;\n"
         "  long size;\n"
         "  unsigned char* data;\n"
         "  sbk_library library;\n"
         "  unsigned long i, crc;\n"
         "  if (argc != 2 || (file = fopen(argv[1], \"rb\")) == NULL) return 2;\n"
         "  if (fseek(file, 0L, SEEK_END) != 0 || (size = ftell(file)) < 0) return 2;\n"
         "  data = (unsigned char*)malloc((size_t)size + 1);\n"
         "  rewind(file);\n"
         "  if (data == NULL || fread(data, 1, (size_t)size, file) != (size_t)size) return 2;\n"
         "  if (sbk_open_memory(&library, data, (unsigned long)size) != SBK_OK) return 3;\n"
         "  if (sbk_count(&library) != " +
         prefix +
         "COUNT) return 4;\n"
         "  if (sbk_names_crc(&library, &crc) != SBK_OK || crc != " +
         prefix +
         "NAMES_CRC) return 6;\n"
         "  for (i = 0; i + 1 < sizeof entries / sizeof entries[0]; ++i) {\n"
         "    sbk_entry entry;\n"
         "    unsigned char* bytes;\n"
         "    if (entries[i] != i) return 5;\n"
         "    if (sbk_entry_at(&library, entries[i], &entry) != SBK_OK) continue;\n"
         "    bytes = (unsigned char*)malloc((size_t)entry.length + 1);\n"
         "    if (bytes == NULL) return 2;\n"
         "    if (sbk_read(&library, &entry, 0UL, bytes, (size_t)entry.length) == SBK_OK)\n"
         "      fwrite(bytes, 1, (size_t)entry.length, stdout);\n"
         "    free(bytes);\n"
         "  }\n"
         "  free(data);\n"
         "  fclose(file);\n"
         "  return 0;\n"
         "}\n";
}

// Each library's header compiles as C89 and as C++ with every warning an
// error, and a program that reads its entries by their constants reads
// what -p writes, wherever sbk.h opens the library. -H refuses what -p
// refuses, and --salvage takes what it takes.
TEST(BnkunpackE2e, HeadersCompileAndReadWhatPipingWrites) {
  if (e2e::windows_tools()) GTEST_SKIP() << "the test's compilers build for this host";
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 2729; ++i) {
    many.push_back({"S" + std::to_string(i) + ".RAW", fixtures::samples(i % 5, i)});
  }
  const std::string a = "AAAA";
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> options;
    int status;
    bool opens;  // sbk.h opens it
  } cases[] = {
      {"2729 entries", built(many), {}, 0, true},
      {"hostile names",
       built({{"*/", "1"},
              {"?\?/", "22"},
              {"END\\", "333"},
              {"COUNT", "4"},
              {"A.B", "5"},
              {"A_B", "6"},
              {"A.B", "7"},
              {"SBK_H_", "8"},
              {"#define", "9"},
              {"\x7F\x01", "0"}}),
       {},
       0,
       true},
      {"no entries", built({}), {}, 0, true},
      {"a sample past the end", library_bytes(2, {{"A", 56, 2}, {"B", 58, 9}}, a), {}, 1, true},
      {"no terminator", library_bytes(1, {{"ABCDEFGHIJKLMNOP", 32, 4}}, a), {}, 1, false},
      {"salvaged", library_bytes(3, {{"A", 80, 2}}, a), {"--salvage"}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    dir.write("LIBRARY.SBK", c.bytes);
    std::vector<std::string> args = {"-H"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("LIBRARY.SBK");
    const auto header = bnkunpack(dir, args);
    EXPECT_EQ(header.status, c.status) << header.err;
    args[0] = "-p";
    const auto piped = bnkunpack(dir, args);
    EXPECT_EQ(piped.status, c.status);
    EXPECT_EQ(header.err, piped.err);
    dir.write("LIBRARY.H", header.out);
    dir.write("reads.c", program_over(header.out));
    const std::string include = std::string("-I") + SNDTOOLS_SOURCE_DIR;
    const std::vector<std::string> warnings = {"-Wall", "-Wextra", "-pedantic", "-Werror", include};
    std::vector<std::string> c89 = {"-std=c89", "-o", "reads", "reads.c"};
    c89.insert(c89.begin(), warnings.begin(), warnings.end());
    const auto compiled = e2e::run(SNDTOOLS_C_COMPILER, c89, dir.path());
    ASSERT_EQ(compiled.status, 0) << compiled.out << compiled.err;
    for (const std::string version : {"98", "20"}) {
      std::vector<std::string> cxx = {"-std=c++" + version, "-x",     "c++", "-o",
                                      "reads" + version,    "reads.c"};
      cxx.insert(cxx.begin(), warnings.begin(), warnings.end());
      const auto compiled_cxx = e2e::run(SNDTOOLS_CXX_COMPILER, cxx, dir.path());
      ASSERT_EQ(compiled_cxx.status, 0) << compiled_cxx.out << compiled_cxx.err;
    }
    for (const char* program : {"./reads", "./reads98", "./reads20"}) {
      const auto read = e2e::run(dir.file(program), {"LIBRARY.SBK"}, dir.path());
      EXPECT_EQ(read.status, c.opens ? 0 : 3) << program;
      if (c.opens) {
        EXPECT_EQ(read.out, piped.out) << program;
      }
    }
  }
  // What -p refuses, -H refuses the same way.
  e2e::TempDir dir;
  dir.write("PAST.SBK", library_bytes(3, {{"A", 80, 2}}, a));
  const auto refused = bnkunpack(dir, {"-H", "PAST.SBK"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, bnkunpack(dir, {"-p", "PAST.SBK"}).err);
}

// A library whose stem is the reader's own prefix: no constant takes a
// macro of sbk.h (its guard, its results, its switches) but the next
// suffix instead, and the header compiles beside sbk.h, before it or after,
// into a program that reads what -p writes.
TEST(BnkunpackE2e, HeaderKeepsClearOfTheReadersMacros) {
  if (e2e::windows_tools()) GTEST_SKIP() << "the test's compilers build for this host";
  const struct {
    const char* library;
    std::vector<std::pair<std::string, std::string>> samples;
    std::vector<std::string> lines;
  } cases[] = {
      {"SBK.SBK",
       {{"OK", "1"},
        {"H", "2"},
        {"E_NOT_FOUND", "3"},
        {"STDIO", "4"},
        {"IMPLEMENTATION", "5"},
        {"BLOCK_ENTRIES", "6"},
        {"NULL", "7"},
        {"OK", "8"},
        {"X", "9"}},
       {"#define SBK_COUNT 9UL\n", "#define SBK_OK_2 0UL ", "#define SBK_H_2 1UL ",
        "#define SBK_E_NOT_FOUND_2 2UL ", "#define SBK_STDIO_2 3UL ",
        "#define SBK_IMPLEMENTATION_2 4UL ", "#define SBK_BLOCK_ENTRIES_2 5UL ",
        "#define SBK_NULL_2 6UL ", "#define SBK_OK_3 7UL ", "#define SBK_X 8UL "}},
      {"sbk_e.sbk",
       {{"SEEK", "a"}, {"seek.voc", "b"}, {"OK", "c"}},
       {"#define SBK_E_SEEK_2 0UL ", "#define SBK_E_SEEK_VOC 1UL ", "#define SBK_E_OK 2UL "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    e2e::TempDir dir;
    dir.write(c.library, built(c.samples));
    const auto header = bnkunpack(dir, {"-H", c.library});
    EXPECT_EQ(header.status, 0) << header.err;
    for (const std::string& line : c.lines) {
      EXPECT_NE(header.out.find(line), std::string::npos) << line << header.out;
    }
    const auto piped = bnkunpack(dir, {"-p", c.library});
    dir.write("LIBRARY.H", header.out);
    for (const bool header_first : {false, true}) {
      dir.write("reads.c", program_over(header.out, header_first));
      const auto compiled =
          e2e::run(SNDTOOLS_C_COMPILER,
                   {"-std=c89", "-Wall", "-Wextra", "-pedantic", "-Werror",
                    std::string("-I") + SNDTOOLS_SOURCE_DIR, "-o", "reads", "reads.c"},
                   dir.path());
      ASSERT_EQ(compiled.status, 0) << header_first << compiled.err;
      const auto read = e2e::run(dir.file("reads"), {c.library}, dir.path());
      EXPECT_EQ(read.status, 0);
      EXPECT_EQ(read.out, piped.out);
    }
  }
}

// A header made before two lines of the command file were swapped and the
// library rebuilt no longer matches it: its program's check says so, where
// its constants alone would read the wrong samples without a word.
TEST(BnkunpackE2e, AStaleHeaderIsToldByItsCrc) {
  if (e2e::windows_tools()) GTEST_SKIP() << "the test's compilers build for this host";
  e2e::TempDir dir;
  dir.write("laser.raw", "LLLL");
  dir.write("coin.raw", "CC");
  const auto build = [&](const char* first, const char* second) {
    dir.write("LIBRARY.RSP",
              std::string("<SNDBNK>\r\nLIBRARY\r\n") + first + "\r\n" + second + "\r\n");
    ASSERT_EQ(e2e::run(e2e::bnkbuild(), {"LIBRARY.RSP", "/Q"}, dir.path()).status, 0);
  };
  build("laser.raw", "coin.raw");
  const auto header = bnkunpack(dir, {"-H", "LIBRARY.SBK"});
  ASSERT_EQ(header.status, 0);
  dir.write("LIBRARY.H", header.out);
  dir.write("reads.c", program_over(header.out));
  const auto compiled =
      e2e::run(SNDTOOLS_C_COMPILER,
               {"-std=c89", "-Wall", "-Werror", std::string("-I") + SNDTOOLS_SOURCE_DIR, "-o",
                "reads", "reads.c"},
               dir.path());
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  auto read = e2e::run(dir.file("reads"), {"LIBRARY.SBK"}, dir.path());
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out, "LLLLCC");
  build("coin.raw", "laser.raw");
  read = e2e::run(dir.file("reads"), {"LIBRARY.SBK"}, dir.path());
  EXPECT_EQ(read.status, 6);
  EXPECT_EQ(read.out, "");
  // The new header matches again.
  EXPECT_NE(bnkunpack(dir, {"-H", "LIBRARY.SBK"}).out, header.out);
}
#endif

}  // namespace
