// bnkbuild as users run it: the real executable in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "library_builder/library_builder.h"
#include "tests/support/e2e.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fixtures.h"

namespace {

using fixtures::dos_lines;

using texts::bnkbuild::kBanner;
using texts::bnkbuild::kPreparing;
using texts::bnkbuild::kUsage;
// These sizes are written out in the expected messages: `Length 120`, `Length 300`, and BOOM's
// offset 00000078, which is 120 in hex. Changing one means changing those texts and the totals
// worked out from them.
const std::string kShot = fixtures::samples(120, 1);
const std::string kBoom = fixtures::samples(300, 2);

// Runs the tool to its end in `dir`. The check on standard error is non-fatal, so the caller still
// gets the result to compare; tests that start the tool through e2e::run or a HeldRun go without
// this check unless they make it themselves.
e2e::RunResult bnkbuild(const e2e::TempDir& dir, const std::vector<std::string>& args,
                        const e2e::RunOptions& options = {}) {
  auto result = e2e::run(e2e::bnkbuild(), args, dir.path(), options);
  EXPECT_EQ(result.err, "") << "nothing goes to standard error";
  return result;
}

// Starts quiet builds of the command files c0, c1, ... all at once in `dir`
// and waits for every one of them.
std::vector<e2e::RunResult> builds_at_once(const e2e::TempDir& dir, int count) {
  // Sized before any thread starts: each thread writes only its own element, so no lock is needed,
  // and the vector must not grow while they hold a reference to it.
  std::vector<e2e::RunResult> results(static_cast<std::size_t>(count));
  std::vector<std::thread> runs;
  for (int b = 0; b < count; ++b) {
    // `b` is captured by value because the loop goes on changing it while the thread runs; by
    // reference, two threads could build the same command file and write the same result.
    runs.emplace_back([&, b] {
      results[static_cast<std::size_t>(b)] =
          e2e::run(e2e::bnkbuild(), {"c" + std::to_string(b), "/Q"}, dir.path());
    });
  }
  for (auto& t : runs) t.join();
  return results;
}

using e2e::names;

// One plain build from end to end: text after the identifier is ignored, `gamesnd` is upper-cased
// and given its extension, and the samples go in by the order of their lines, not of their names.
TEST(BnkbuildE2e, WorkedExample) {
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("BOOM.RAW", kBoom);
  dir.write("GAME.CMD", dos_lines({"<SNDBNK> Level one", "gamesnd", "SHOT.RAW", "BOOM.RAW"}));
  const auto r = bnkbuild(dir, {"GAME.CMD"});
  EXPECT_EQ(r.status, 0);
  // The offsets shown count from the first sample, not from the start of the file: BOOM.RAW shows
  // 00000078 (120, the length of SHOT.RAW), while its directory entry holds 8 + 2 * 24 + 120 =
  // 176.
  EXPECT_EQ(r.out, e2e::expect(kBanner + kPreparing +
                               "\nAdding SHOT.RAW     Offset 00000000 Length 120       "
                               "\nAdding BOOM.RAW     Offset 00000078 Length 300       "
                               "\n\nLibrary 'GAMESND.SBK' Created, 2 entries\n"));
  const auto library = dir.read("GAMESND.SBK").value_or("");
  // 8 bytes of header, 2 * 24 of directory, then 120 + 300 of samples: 476.
  EXPECT_EQ(library.size(), 476u);
  EXPECT_EQ(library, fixtures::expected_library({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}}));
  EXPECT_EQ(dir.list(), names({"BOOM.RAW", "GAME.CMD", "GAMESND.SBK", "SHOT.RAW"}));
}

// The paths given differ from the disk in letter case and use backslashes, so each part must be
// found without regard to case. The byte 0x1A ends the text as on DOS: read past it, the garbage
// line would be taken for a sample and fail the build.
TEST(BnkbuildE2e, CommandFileWrittenOnDosWorksUnchanged) {
  e2e::TempDir dir;
  dir.make_dir("snd/fx");
  dir.make_dir("out");
  dir.write("snd/fx/shot.raw", kShot);
  dir.write("snd/Boom.Raw", kBoom);
  dir.write("snd/game.cmd",
            dos_lines({"<SNDBNK>", "OUT\\GAME", ";Effects", "SND\\FX\\SHOT.RAW", "snd\\boom.raw"}) +
                "\x1a" + "garbage after the end of the text\r\n");
  const auto r = bnkbuild(dir, {"SND\\GAME.CMD", "/QUIET"});
  EXPECT_EQ(r.status, 0);
  // A comment line is shown without its `;`, and even under /QUIET; only the preparing and adding
  // lines are left out. The library is shown as formed, `OUT\GAME.SBK`, though it is written into
  // `out`.
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nEffects" +
                               "\n\nLibrary 'OUT\\GAME.SBK' Created, 2 entries\n"));
  EXPECT_EQ(dir.read("out/GAME.SBK"),
            fixtures::expected_library({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}}));
  EXPECT_EQ(dir.list(), names({"out", "snd"}));
}

// What counts is a second argument that begins with `/q` in either case: `/qx` is quiet. Others,
// such as `-q` or `QUIET`, are no error; they are ignored and the build shows its progress.
TEST(BnkbuildE2e, QuietOptionOnlyAsSecondArgument) {
  const struct {
    std::vector<std::string> args;
    bool quiet;
  } cases[] = {
      {{"c", "/Q"}, true},  {{"c", "/quiet"}, true}, {{"c", "/qx"}, true},
      {{"c", "-q"}, false}, {{"c", "QUIET"}, false}, {{"c"}, false},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
    const auto r = bnkbuild(dir, c.args);
    const std::string shown =
        c.quiet ? "" : kPreparing + "\nAdding SHOT.RAW     Offset 00000000 Length 120       ";
    EXPECT_EQ(r.out, e2e::expect(kBanner + shown + "\n\nLibrary 'LIB.SBK' Created, 1 entries\n"))
        << c.args.back();
  }
}

// Wrong arguments, a command file that does not open and one without its identifier all end in
// status 1. A leading `/Q` is no option but a file name, and the identifier must match in case:
// `<sndbnk>` is refused.
TEST(BnkbuildE2e, StartUpFailuresExitWithOneAndRemoveALeftOverTemporaryFile) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, kUsage},
      {{"c", "/Q", "x"}, kUsage},
      {{"/Q", "c"}, "\nFailure to open response file '/Q'\n"},
      {{"missing.cmd"}, "\nFailure to open response file 'missing.cmd'\n"},
      {{"adir"}, "\nFailure to open response file 'adir'\n"},
      {{"bad"}, "\nInvalid response file, <SNDBNK> identifier not found!\n"},
      {{"garbage"}, "\nInvalid response file, <SNDBNK> identifier not found!\n"},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    dir.write("c", dos_lines({"<SNDBNK>", "lib"}));
    dir.make_dir("adir");
    dir.write("bad", dos_lines({"<sndbnk>", "lib"}));
    dir.write("garbage", fixtures::samples(5000, 9));
    // Put there afresh for each case and absent from the list expected below, so every one of
    // these failures must remove it, even the run with no arguments.
    dir.write("TEMPSBK.TM_", "left behind by a run that died");
    const auto r = bnkbuild(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, e2e::expect(kBanner + c.out));
    EXPECT_EQ(dir.list(), names({"adir", "bad", "c", "garbage"})) << c.out;
  }
}

// Files called `--help` and `-h` hold valid command text here. If the tool took the lone argument
// for a file name, LIB.SBK would be built and show up in the listing.
TEST(BnkbuildE2e, HelpAndVersionAloneSucceedAndTouchNothing) {
  const std::string help =
      kBanner + kUsage + library_builder::kHelp +
      (e2e::windows_tools() ? library_builder::kHelpEndHtml : library_builder::kHelpEnd);
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, help},
      {{"-h"}, help},
      {{"/?"}, help},
      {{"--version"}, "bnkbuild (sndtools) 1.0.0\n"},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    dir.write("--help", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
    dir.write("-h", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
    const auto r = bnkbuild(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, e2e::expect(c.out));
    EXPECT_EQ(dir.list(), names({"--help", "-h", "SHOT.RAW"})) << c.args[0];
  }
}

// The special meaning holds only for a lone argument spelled exactly so. With a path before it or
// a second argument after it, the same word names a command file, which is built or not found like
// any other.
TEST(BnkbuildE2e, HelpAndVersionElsewhereKeepTheirMeaning) {
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("--help", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
  auto r = bnkbuild(dir, {"./--help", "/Q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\n\nLibrary 'LIB.SBK' Created, 1 entries\n"));
  r = bnkbuild(dir, {"--version", "/Q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to open response file '--version'\n"));
  // Two arguments, so `--help` is the file again, and `--version`, being no `/Q` option, does not
  // silence the progress lines.
  r = bnkbuild(dir, {"--help", "--version"});
  EXPECT_EQ(r.status, 0) << "a second argument that is no /Q option is ignored";
  EXPECT_EQ(r.out, e2e::expect(kBanner + kPreparing +
                               "\nAdding SHOT.RAW     Offset 00000000 Length 120       "
                               "\n\nLibrary 'LIB.SBK' Created, 1 entries\n"));
  // The DOS and Unix words for help, given with a second argument.
  r = bnkbuild(dir, {"/?", "/Q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to open response file '/?'\n"));
  dir.write("-h", dos_lines({"<SNDBNK>", "two", "SHOT.RAW"}));
  r = bnkbuild(dir, {"-h", "/Q"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\n\nLibrary 'TWO.SBK' Created, 1 entries\n"));
  EXPECT_EQ(dir.list(), names({"--help", "-h", "LIB.SBK", "SHOT.RAW", "TWO.SBK"}));
}

// Three ways for the library to be the file being read: the same name, a link given as the command
// file, and a library name that is itself a link to it. Comparing names would catch the first
// alone; the files behind them have to be compared.
TEST(BnkbuildE2e, LibraryThatWouldOverwriteTheCommandFileIsRefused) {
  e2e::TempDir dir;
  const std::string text = dos_lines({"<SNDBNK>", "cmd"});
  const std::string real = dos_lines({"<SNDBNK>", "alias"});
  dir.write("CMD.SBK", text);
  dir.write("real.cmd", real);
  ASSERT_EQ(::symlink("CMD.SBK", dir.file("LINK.SBK").c_str()), 0);
  ASSERT_EQ(::symlink("real.cmd", dir.file("ALIAS.SBK").c_str()), 0);
  const struct {
    const char* command_file;
    const char* library;
  } cases[] = {{"CMD.SBK", "CMD.SBK"}, {"LINK.SBK", "CMD.SBK"}, {"real.cmd", "ALIAS.SBK"}};
  // One directory serves all three runs, since a refused run changes nothing. The output has no
  // preparing line although /Q is not given: the refusal comes before the build begins.
  for (const auto& c : cases) {
    const auto r = bnkbuild(dir, {c.command_file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              e2e::expect(kBanner + "\nFailure to create library file '" + c.library + "'\n"));
  }
  EXPECT_EQ(dir.read("CMD.SBK"), text);
  EXPECT_EQ(dir.read("real.cmd"), real);
}

// Where the library's path names nothing, the one entry of its name in
// another letter case is the library, as on DOS: an old one is replaced,
// the command file refused.
TEST(BnkbuildE2e, TheLibraryIsFoundAsDosFindsIt) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: Windows finds a name in any case itself";
  const std::string command = dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"});
  const std::string old = "an older library";
  const std::string library = fixtures::expected_library({{"SHOT.RAW", kShot}});
  const std::string created = kPreparing +
                              "\nAdding SHOT.RAW     Offset 00000000 Length 120       "
                              "\n\nLibrary 'LIB.SBK' Created, 1 entries\n";
  const std::string refused = "\nFailure to create library file 'LIB.SBK'\n";
  // `left` pairs each file that must remain with its bytes, which tells a library that was
  // replaced from one left alone. With both lib.sbk and Lib.Sbk there, no single entry matches, so
  // LIB.SBK is made beside them and both keep their old text.
  const struct {
    const char* what;
    std::string command_file;
    std::vector<std::string> old_files;
    bool directory;  // a directory lib.sbk
    std::string out;
    int status;
    std::vector<std::pair<std::string, std::string>> left;  // beside SHOT.RAW
  } cases[] = {
      {"an old library in lower case is replaced",
       "c",
       {"lib.sbk"},
       false,
       created,
       0,
       {{"c", command}, {"lib.sbk", library}}},
      {"the command file in another case is refused",
       "lib.sbk",
       {},
       false,
       refused,
       1,
       {{"lib.sbk", command}}},
      {"two variants: created as formed",
       "c",
       {"lib.sbk", "Lib.Sbk"},
       false,
       created,
       0,
       {{"LIB.SBK", library}, {"Lib.Sbk", old}, {"c", command}, {"lib.sbk", old}}},
      {"a variant that is a directory", "c", {}, true, refused, 1, {{"c", command}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    for (const auto& f : c.old_files) dir.write(f, old);
    if (c.directory) dir.make_dir("lib.sbk");
    dir.write(c.command_file, command);
    const auto r = bnkbuild(dir, {c.command_file});
    EXPECT_EQ(r.out, e2e::expect(kBanner + c.out));
    EXPECT_EQ(r.status, c.status);
    std::vector<std::string> listed = {"SHOT.RAW"};
    for (const auto& [name, bytes] : c.left) {
      listed.push_back(name);
      EXPECT_EQ(dir.read(name), bytes) << name;
    }
    if (c.directory) listed.push_back("lib.sbk");
    // dir.list() comes in byte order, where upper case precedes lower: LIB.SBK, Lib.Sbk, SHOT.RAW,
    // c, lib.sbk. The names gathered above need the same order to compare equal.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(dir.list(), listed);
  }
}

// Each directory of the library line is taken as typed where it is there
// so, else as formed (upper-cased), else as the one entry matching it
// without regard to case; the library's own name as before. The name is
// shown as formed.
TEST(BnkbuildE2e, TheLibrarysDirectoriesAreTakenAsTyped) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: names that differ in case alone";
  const std::string library = fixtures::expected_library({{"SHOT.RAW", kShot}});
  // For `snd\game` with Snd and SND there, the typed `snd` is missing and two entries match it,
  // but the formed `SND` exists and is taken; with Snd alone, the one match is. Each level is
  // resolved by itself, so `snd\fx\g` goes into snd/fx although SND exists too.
  const struct {
    const char* what;
    std::vector<std::string> dirs;
    std::vector<std::string> old_files;
    std::string line;  // as typed
    std::string made;
  } cases[] = {
      {"typed as it is there, beside its upper-case variant",
       {"snd", "SND"},
       {},
       "snd\\game",
       "snd/GAME.SBK"},
      {"typed as it is there, beside its lower-case variant",
       {"Out", "out"},
       {},
       "Out\\game",
       "Out/GAME.SBK"},
      {"each level as typed", {"snd/fx", "SND"}, {}, "snd\\fx\\g", "snd/fx/G.SBK"},
      {"as formed where the typed one is not there",
       {"Snd", "SND"},
       {},
       "snd\\game",
       "SND/GAME.SBK"},
      {"the one match where neither is there", {"Snd"}, {}, "snd\\game", "Snd/GAME.SBK"},
      {"the library's name found as before",
       {"snd", "SND"},
       {"snd/game.sbk"},
       "snd\\game",
       "snd/game.sbk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    for (const auto& d : c.dirs) dir.make_dir(d);
    for (const auto& f : c.old_files) dir.write(f, "an older library");
    dir.write("c", dos_lines({"<SNDBNK>", c.line, "SHOT.RAW"}));
    const auto r = bnkbuild(dir, {"c", "/Q"});
    // The message shows the whole line upper-cased, whichever directory was used: `snd\game` gives
    // `SND\GAME.SBK` even when the file made is snd/GAME.SBK.
    std::string shown = c.line;
    std::transform(shown.begin(), shown.end(), shown.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    EXPECT_EQ(r.out, kBanner + "\n\nLibrary '" + shown + ".SBK' Created, 1 entries\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read(c.made), library);
    std::vector<std::string> files;
    // dir.list() would not show what lies inside the directories. Walking the tree finds a library
    // made under the wrong spelling, or a temporary file left at any level; the directories
    // themselves are not collected.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file()) {
        files.push_back(entry.path().lexically_relative(dir.path()).generic_string());
      }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected = {"SHOT.RAW", "c", c.made};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected) << "nothing else made or left";
  }
}

// A missing file and a directory named as a sample fail the same way, after samples that were
// good. The two rounds share one directory: the first shows that a failed build makes no library,
// the second that it leaves an existing one alone.
TEST(BnkbuildE2e, FailureAfterGoodEntriesLeavesTheOldLibraryAsItWas) {
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("BOOM.RAW", kBoom);
  dir.make_dir("snd");
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "BOOM.RAW", "MISSING.RAW", "SHOT.RAW"}));
  dir.write("d", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "snd"}));
  for (const bool old_library : {false, true}) {
    if (old_library) dir.write("LIB.SBK", "an older library");
    auto r = bnkbuild(dir, {"c", "/Q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to locate file 'MISSING.RAW'\n"));
    r = bnkbuild(dir, {"d", "/Q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to locate file 'snd'\n"));
    if (old_library) {
      EXPECT_EQ(dir.list(), names({"BOOM.RAW", "LIB.SBK", "SHOT.RAW", "c", "d", "snd"}));
      EXPECT_EQ(dir.read("LIB.SBK"), "an older library");
    } else {
      EXPECT_EQ(dir.list(), names({"BOOM.RAW", "SHOT.RAW", "c", "d", "snd"}));
    }
  }
}

TEST(BnkbuildE2e, SourceThatIsNotARegularFileIsNotLocated) {
  // None of them is even opened: a FIFO that nobody writes to never keeps
  // the build waiting, and a device is never read.
  std::vector<std::string> sources = {"NUL"};
  if (!e2e::windows_tools()) sources = {"fifo.raw", "sock.raw", "/dev/null", "/dev/zero"};
  for (const std::string& source : sources) {
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", source}));
    std::vector<std::string> left = {"SHOT.RAW", "c"};
    int socket_fd = -1;
    if (source == "fifo.raw") {
      ASSERT_EQ(::mkfifo(dir.file(source).c_str(), 0600), 0);
    }
    if (source == "sock.raw") {
      socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = dir.file(source);
      // The address is zero-filled and copy() adds no terminator, so the path must be shorter than
      // sun_path for a zero to stay after it.
      ASSERT_LT(path.size(), sizeof address.sun_path);
      path.copy(address.sun_path, path.size());
      ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // Only the FIFO and the socket are entries of the scratch directory; /dev/null and /dev/zero
    // lie elsewhere, and no file is made for NUL.
    if (source.find('/') == std::string::npos && source != "NUL") left.push_back(source);
    std::sort(left.begin(), left.end());
    const auto r = bnkbuild(dir, {"c"});
    if (socket_fd >= 0) ::close(socket_fd);
    EXPECT_EQ(r.out, e2e::expect(kBanner + kPreparing +
                                 "\nAdding SHOT.RAW     Offset 00000000 Length 120       " +
                                 "\nFailure to locate file '" + source + "'\n"));
    EXPECT_EQ(dir.list(), left) << source;
  }
}

TEST(BnkbuildE2e, CommandFileThatIsAPipe) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: /dev/stdin";
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  e2e::RunOptions options;
  // The command file comes through standard input, and a pipe can be read once and not rewound, so
  // this build works only if reading the text takes a single pass.
  options.input = dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"});
  const auto r = bnkbuild(dir, {"/dev/stdin", "/Q"}, options);
  EXPECT_EQ(r.out, kBanner + "\n\nLibrary 'LIB.SBK' Created, 1 entries\n");
  EXPECT_EQ(dir.read("LIB.SBK"), fixtures::expected_library({{"SHOT.RAW", kShot}}));
}

// One source is a byte short of 64 KiB and two are far larger. In the library the directory ends
// at 8 + 3 * 24 = 80 and the third sample starts at 80 + 65535 + 716803 = 782418; a piece lost or
// repeated in copying would shift all that follows.
TEST(BnkbuildE2e, LargeSourcesAreCopiedWhole) {
  e2e::TempDir dir;
  const std::string just_under = fixtures::samples(65535, 3);
  const std::string large = fixtures::samples(700 * 1024 + 3, 4);
  // More than the host moves in one go, at an offset aligned with nothing.
  const std::string larger = fixtures::samples(2560 * 1024 + 1, 7);
  dir.write("a.raw", just_under);
  dir.write("b.raw", large);
  dir.write("d.raw", larger);
  dir.write("c", dos_lines({"<SNDBNK>", "big", "a.raw", "b.raw", "d.raw"}));
  const auto r = bnkbuild(dir, {"c", "/Q"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\n\nLibrary 'BIG.SBK' Created, 3 entries\n"));
  EXPECT_EQ(dir.read("BIG.SBK"), fixtures::expected_library(
                                     {{"A.RAW", just_under}, {"B.RAW", large}, {"D.RAW", larger}}));
}

// The limits stop the build at different places. Up to 150000 the temporary file cannot take the
// 204800 bytes of samples; at 204800 it can, but the library, longer by 8 + 2 * 24 = 56, cannot;
// 204855 is one byte short, and 204856 just enough.
TEST(BnkbuildE2e, FullDiskFailsTheBuildAndLeavesTheOldLibrary) {
  // 200 KiB of samples pass through the temporary file, then into a library
  // of 204856 bytes; the limit is on the size of any one file.
  for (unsigned long long limit : {1ull, 65536ull, 150000ull, 204800ull, 204855ull, 204856ull}) {
    e2e::TempDir dir;
    dir.write("a.raw", fixtures::samples(100 * 1024, 5));
    dir.write("b.raw", fixtures::samples(100 * 1024, 6));
    dir.write("c", dos_lines({"<SNDBNK>", "lib", "a.raw", "b.raw"}));
    dir.write("LIB.SBK", "an older library");
    e2e::RunOptions options;
    options.file_size_limit = limit;
    const auto r = bnkbuild(dir, {"c", "/Q"}, options);
    if (limit == 204856) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, e2e::expect(kBanner + "\n\nLibrary 'LIB.SBK' Created, 2 entries\n"));
      EXPECT_EQ(dir.read("LIB.SBK").value_or("").size(), 204856u);
      continue;
    }
    EXPECT_EQ(r.status, 1) << limit;
    EXPECT_EQ(r.out, e2e::expect(kBanner + "\nError writing to file\n")) << limit;
    EXPECT_EQ(dir.list(), names({"LIB.SBK", "a.raw", "b.raw", "c"})) << limit;
    EXPECT_EQ(dir.read("LIB.SBK"), "an older library") << limit;
  }
}

TEST(BnkbuildE2e, LibraryPast4GiBIsRefusedBeforeItsEntryStarts) {
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  // Sparse: no disk space is used.
  dir.write("huge.raw", "");
  // One byte more than 4 GiB: 4294967297, over the maximum of 4294967295 on its own. Its size
  // alone must decide, since no `Adding` line for it appears before the message.
  ASSERT_EQ(::truncate(dir.file("huge.raw").c_str(), (1ll << 32) + 1), 0);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "huge.raw"}));
  const auto r = bnkbuild(dir, {"c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::expect(kBanner + kPreparing +
                               "\nAdding SHOT.RAW     Offset 00000000 Length 120       " +
                               "\nLibrary too big. Maximum is 4294967295 bytes!\n"));
  EXPECT_EQ(dir.list(), names({"SHOT.RAW", "c", "huge.raw"}));
}

// 2729 is kMaxEntries. A one-byte sample named 2729 times keeps the library small: 8 + 24 * 2729 +
// 2729 = 68233 bytes. One line more must fail the build, not merely be dropped.
TEST(BnkbuildE2e, AtMost2729Entries) {
  e2e::TempDir dir;
  dir.write("s", "x");
  std::string text = dos_lines({"<SNDBNK>", "many"});
  for (int i = 0; i < 2729; ++i) text += "s\r\n";
  dir.write("full", text);
  dir.write("over", text + "s\r\n");
  auto r = bnkbuild(dir, {"full", "/Q"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\n\nLibrary 'MANY.SBK' Created, 2729 entries\n"));
  EXPECT_EQ(dir.read("MANY.SBK").value_or("").size(), 8u + 24u * 2729u + 2729u);
  const auto full = dir.read("MANY.SBK");
  r = bnkbuild(dir, {"over", "/Q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nToo many files. Maximum is 2729 entries!\n"));
  EXPECT_EQ(dir.list(), names({"MANY.SBK", "full", "over", "s"}));
  EXPECT_TRUE(dir.read("MANY.SBK") == full) << "the failed build leaves the library it found";
}

// All the builds use the one name TEMPSBK.TM_ in the same directory, so each may find, and remove,
// another's temporary file. Data mixed between builds would show, because no two sources are
// alike.
TEST(BnkbuildE2e, ParallelBuildsInOneDirectoryKeepTheirOwnData) {
  constexpr int kBuilds = 16;
  e2e::TempDir dir;
  std::vector<std::vector<std::pair<std::string, std::string>>> expected(kBuilds);
  for (int b = 0; b < kBuilds; ++b) {
    std::string text = dos_lines({"<SNDBNK>", "lib" + std::to_string(b)});
    for (int s = 0; s < 3; ++s) {
      const std::string name = "s" + std::to_string(b) + "_" + std::to_string(s) + ".raw";
      // Build 2, sample 1 is 300000 + 70000 + 2000 = 372000 bytes, with 2 * 7 + 1 = 15 as the
      // second argument. With `s` below 3 and `b` below 16, no length and no second argument
      // occurs twice.
      const std::string bytes =
          fixtures::samples(static_cast<std::size_t>(300000 + 70000 * s + 1000 * b), b * 7 + s);
      dir.write(name, bytes);
      text += name + "\r\n";
      expected[b].emplace_back(name.substr(0, name.size() - 4) + ".RAW", bytes);
    }
    dir.write("c" + std::to_string(b), text);
  }
  const std::vector<e2e::RunResult> results = builds_at_once(dir, kBuilds);
  int built = 0;
  for (int b = 0; b < kBuilds; ++b) {
    const std::string library = "LIB" + std::to_string(b) + ".SBK";
    if (e2e::windows_tools() && results[b].status == 1) {
      // Windows cannot delete a temporary file that another run holds open:
      // this run stops cleanly instead, before it has started its library.
      EXPECT_EQ(results[b].out,
                e2e::expect(kBanner + "\nFailure to create temporary file 'TEMPSBK.TM_'\n"));
      EXPECT_FALSE(dir.read(library)) << library;
      continue;
    }
    ++built;
    EXPECT_EQ(results[b].status, 0);
    EXPECT_EQ(results[b].out,
              e2e::expect(kBanner + "\n\nLibrary '" + library + "' Created, 3 entries\n"));
    for (auto& [name, bytes] : expected[b]) {
      for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Compared whole, but not printed whole: the libraries are megabytes.
    EXPECT_TRUE(dir.read(library) == fixtures::expected_library(expected[b])) << library;
  }
  EXPECT_GE(built, 1) << "the first run to start is never refused";
  EXPECT_FALSE(dir.read("TEMPSBK.TM_")) << "no temporary file is left";
}

// Good builds and runs that fail at start-up go on side by side, 8 * 20 = 160 of the first and 7 *
// 20 = 140 of the second. A failing run removes the temporary file it finds, so a good build may
// lose its file's name while still using it.
TEST(BnkbuildE2e, RunsEndingEarlyNeverFailAGoodBuildBesideThem) {
  if (e2e::windows_tools()) {
    GTEST_SKIP() << "POSIX only: on Windows a build may be refused while another run holds the "
                    "temporary file, as documented";
  }
  constexpr int kGoodLoops = 8;
  constexpr int kBadLoops = 7;
  constexpr int kRuns = 20;
  e2e::TempDir dir;
  const std::string sample = fixtures::samples(20000, 5);
  dir.write("S.RAW", sample);
  dir.write("bad", dos_lines({"<sndbnk>", "lib"}));
  for (int g = 0; g < kGoodLoops; ++g) {
    dir.write("c" + std::to_string(g),
              dos_lines({"<SNDBNK>", "lib" + std::to_string(g), "S.RAW", "S.RAW"}));
  }
  const std::string library = fixtures::expected_library({{"S.RAW", sample}, {"S.RAW", sample}});
  // The threads only count; the expectations come after the join, so one message gives the total
  // of failures instead of one for each run.
  std::atomic<int> good_failed{0};
  std::atomic<int> bad_wrong{0};
  std::vector<std::thread> loops;
  for (int g = 0; g < kGoodLoops; ++g) {
    loops.emplace_back([&, g] {
      const std::string name = "LIB" + std::to_string(g) + ".SBK";
      for (int i = 0; i < kRuns; ++i) {
        const auto r = e2e::run(e2e::bnkbuild(), {"c" + std::to_string(g), "/Q"}, dir.path());
        if (r.status != 0 || r.out != kBanner + "\n\nLibrary '" + name + "' Created, 2 entries\n" ||
            dir.read(name) != library) {
          ++good_failed;
        }
      }
    });
  }
  for (int b = 0; b < kBadLoops; ++b) {
    loops.emplace_back([&, b] {
      for (int i = 0; i < kRuns; ++i) {
        // Even loops give no arguments and fail on usage, odd ones give a command file with a bad
        // identifier. Both come to the removal of the temporary file, by different paths.
        const auto r = e2e::run(
            e2e::bnkbuild(),
            b % 2 == 0 ? std::vector<std::string>{} : std::vector<std::string>{"bad"}, dir.path());
        if (r.status != 1) ++bad_wrong;
      }
    });
  }
  for (auto& loop : loops) loop.join();
  EXPECT_EQ(good_failed, 0) << "of " << kGoodLoops * kRuns << " good builds";
  EXPECT_EQ(bad_wrong, 0);
  std::vector<std::string> left = {"S.RAW", "bad"};
  for (int g = 0; g < kGoodLoops; ++g) {
    left.push_back("LIB" + std::to_string(g) + ".SBK");
    left.push_back("c" + std::to_string(g));
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(dir.list(), left) << "no temporary file is left, under any name";
}

// Runs bnkbuild held at `point` (see e2e::HeldRun), where /proc is hidden
// if `hidden_proc`.
std::unique_ptr<e2e::HeldRun> held_bnkbuild(const e2e::TempDir& dir,
                                            const std::vector<std::string>& args,
                                            const e2e::HoldPoint& point, bool hidden_proc = false) {
  // With /proc hidden the program started is kUnshare, with arguments that make it run bnkbuild in
  // turn, so the last argument passes bnkbuild's own path as well; otherwise it is empty. The
  // caller owns the run and lets it go on with finish().
  return std::make_unique<e2e::HeldRun>(
      hidden_proc ? e2e::kUnshare : e2e::bnkbuild(),
      hidden_proc ? e2e::without_proc(e2e::bnkbuild(), args) : args, dir.path(), point,
      e2e::RunOptions{}, hidden_proc ? e2e::bnkbuild() : "");
}

// A run that ends early removes the temporary file it finds, this user's,
// even while another build still writes it: that build keeps its data
// through its open file, finishes whole, and nothing is left.
TEST(BnkbuildE2e, ARunEndingEarlyNeverFailsABuildWhoseTemporaryFileItRemoves) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: a run held at a system call";
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
  // Held just after its temporary file is under its name, before a sample
  // is copied into it.
  auto run = held_bnkbuild(dir, {"c", "/Q"}, {"rename", "TEMPSBK.TM_", 1, true});
  // The fourth value of the hold point, true, puts the hold after the call. Without it the run
  // stops before the call: at the same rename, signal_at_each expects a name beginning
  // `.TEMPSBK.TM_.`, where here the final name is already listed.
  ASSERT_TRUE(run->held()) << run->why();
  EXPECT_EQ(dir.list(), names({"SHOT.RAW", "TEMPSBK.TM_", "c"}));
  const auto ending = e2e::run(e2e::bnkbuild(), {}, dir.path());
  EXPECT_EQ(ending.status, 1);
  EXPECT_EQ(dir.list(), names({"SHOT.RAW", "c"})) << "the ending run removed the name";
  // Let go, the first build copies its sample into a file that no longer has a name. POSIX keeps
  // the data of an open file until its last descriptor is closed, so the build can still read it
  // back into the library.
  const auto r = run->finish();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.read("LIB.SBK"), fixtures::expected_library({{"SHOT.RAW", kShot}}));
  EXPECT_EQ(dir.list(), names({"LIB.SBK", "SHOT.RAW", "c"}));
}

// The temporary file named as a sample, by its name or by another link to
// it, holds the samples accepted before it, however they were gathered.
TEST(BnkbuildE2e, TheTemporaryFileAsASampleHoldsTheSamplesBeforeIt) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: a second link to the temporary file";
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("BOOM.RAW", kBoom);
  const std::string big = fixtures::samples(70000, 3);
  dir.write("BIG.RAW", big);
  // SHOT and BOOM gather; the link, made once the temporary file is, is it.
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "tempsbk.tm_", "BOOM.RAW", "BIG.RAW",
                            "BOOM.RAW", "again.raw"}));
  // Held at its read of SHOT.RAW, the build has made the temporary file but copied nothing, so the
  // link can be made before `again.raw` is looked up. The link is the same file and shows all that
  // is added later.
  auto run = held_bnkbuild(dir, {"c", "/Q"}, {"read", "SHOT.RAW"});
  ASSERT_TRUE(run->held()) << run->why();
  ASSERT_EQ(::link(dir.file("TEMPSBK.TM_").c_str(), dir.file("again.raw").c_str()), 0);
  const auto r = run->finish();
  EXPECT_EQ(r.status, 0) << r.out;
  // What the temporary file holds when BIG.RAW comes: SHOT, then the copy of itself, which was
  // SHOT alone, then BOOM. `again.raw` comes after BIG and another BOOM: 540 + 70000 + 300 = 70840
  // bytes. Samples gathered but not yet written must therefore reach the file before such a source
  // is read.
  const std::string before_big = kShot + kShot + kBoom;
  EXPECT_EQ(dir.read("LIB.SBK"),
            fixtures::expected_library({{"SHOT.RAW", kShot},
                                        {"TEMPSBK.TM_", kShot},
                                        {"BOOM.RAW", kBoom},
                                        {"BIG.RAW", big},
                                        {"BOOM.RAW", kBoom},
                                        {"AGAIN.RAW", before_big + big + kBoom}}));
}

TEST(BnkbuildE2e, HeldBuildLeavesTheOldLibraryInPlaceUntilItIsWhole) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: a run held at a system call";
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the build fails" : "the build succeeds");
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    dir.write("LIB.SBK", "an older library");
    dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", fails ? "missing.raw" : "SHOT.RAW"}));
    // Mid-way, reading the first sample: the temporary file is there, the
    // old library still whole and alone under its name, and whatever
    // appears meanwhile is not the run's.
    auto run = held_bnkbuild(dir, {"c", "/Q"}, {"read", "SHOT.RAW"});
    ASSERT_TRUE(run->held()) << run->why();
    EXPECT_EQ(dir.list(), names({"LIB.SBK", "SHOT.RAW", "TEMPSBK.TM_", "c"}));
    EXPECT_EQ(dir.read("LIB.SBK"), "an older library");
    // Matches LIB.SBK but for its case. It appears while the build is under way, so neither the
    // success nor the clean-up after the failure may replace or remove it.
    dir.write("lib.sbk", "somebody else's file");
    const auto r = run->finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("lib.sbk"), "somebody else's file");
    EXPECT_EQ(dir.list(), names({"LIB.SBK", "SHOT.RAW", "c", "lib.sbk"}));
    if (fails) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to locate file 'missing.raw'\n"));
      EXPECT_EQ(dir.read("LIB.SBK"), "an older library");
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(dir.read("LIB.SBK"),
                fixtures::expected_library({{"SHOT.RAW", kShot}, {"SHOT.RAW", kShot}}));
    }
  }
}

// A point of a build at which a signal finds it, and what is then on disk
// besides the inputs: names that start so (sorted), and whether the
// library's private file is open without a name.
struct HeldPoint {
  const char* what;
  e2e::HoldPoint at;
  // Beginnings only, because a private file's name goes on with a part that is not known
  // beforehand, as in `.LIB.SBK.0123456789abcdef.tmp`. Keep them in byte order: they are matched
  // by index with the sorted listing.
  std::vector<std::string> seen;
  bool unnamed = false;
};

// A build held at each of `points`, by each signal that ends a run (and by
// none, to show the hold changes nothing): the old library stays as it was
// until the new one is whole, and the library's private file and the
// temporary file, however far they got, go with the run.
void signal_at_each(const std::vector<HeldPoint>& points, bool hidden_proc) {
  const std::string library =
      fixtures::expected_library({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}});
  for (const HeldPoint& point : points) {
    for (const int signal_number : e2e::ending_signals_and_none()) {
      SCOPED_TRACE(testing::Message() << point.what << ", signal " << signal_number);
      e2e::TempDir dir;
      dir.write("SHOT.RAW", kShot);
      dir.write("BOOM.RAW", kBoom);
      dir.write("LIB.SBK", "an older library");
      dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "BOOM.RAW"}));
      auto run = held_bnkbuild(dir, {"c", "/Q"}, point.at, hidden_proc);
      // ASSERT_TRUE returns from this function only, so a point that is never reached drops the
      // points after it, while the calling test goes on.
      ASSERT_TRUE(run->held()) << run->why() << ": " << run->finish().err;

      EXPECT_EQ(dir.read("LIB.SBK"), "an older library");
      std::vector<std::string> own;
      for (const auto& name : dir.list()) {
        if (name != "LIB.SBK" && name != "SHOT.RAW" && name != "BOOM.RAW" && name != "c") {
          own.push_back(name);
        }
      }
      EXPECT_EQ(own.size(), point.seen.size()) << testing::PrintToString(own);
      for (std::size_t i = 0; i < std::min(own.size(), point.seen.size()); ++i) {
        EXPECT_TRUE(own[i].starts_with(point.seen[i])) << own[i] << " for " << point.seen[i];
        struct stat info {};
        // While they are written, only their owner may read them.
        if (own[i].starts_with(".") && ::stat(dir.file(own[i]).c_str(), &info) == 0 &&
            point.at.call != "rename") {
          // The names that begin with a dot are the private files. At a hold on a rename the mode
          // is not looked at; at the other points it has to be exactly 0600, whatever the mode of
          // the library to be replaced.
          EXPECT_EQ(info.st_mode & 07777, 0600u) << own[i];
        }
      }
      // (Once linked to its name, an unnamed file still shows as deleted.)
      if (point.unnamed || point.at.name != "LIB.SBK") {
        // With `unnamed` false this demands that no such file is open, as when /proc is hidden and
        // the private file is named from the start.
        EXPECT_EQ(run->has_unnamed_file_in(dir.path()), point.unnamed)
            << testing::PrintToString(run->open_files());
      }

      if (signal_number != 0) run->signal(signal_number);
      const auto r = run->finish();
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dir.list(), names({"BOOM.RAW", "LIB.SBK", "SHOT.RAW", "c"}));
      if (signal_number == 0) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.read("LIB.SBK"), library);
      } else {
        // The run must end by the signal itself, not by an exit status of its own, so that whoever
        // started it sees what stopped it.
        EXPECT_EQ(r.signal, signal_number);
        EXPECT_EQ(dir.read("LIB.SBK"), "an older library");
      }
    }
  }
}

TEST(BnkbuildE2e, SignalAtEachPointLeavesTheOldLibraryAndNothingOfItsOwn) {
  if (e2e::windows_tools()) {
    GTEST_SKIP() << "POSIX only: a run held at a system call, and SIGHUP and SIGTERM sent by "
                    "another process";
  }
  // The points follow the build in order: command file read, temporary file made under a private
  // name and renamed, samples read and written to it, library written to a file without a name,
  // that file named and then renamed over LIB.SBK. At the last point both files have names, hence
  // two entries, the dotted one first.
  signal_at_each(
      {
          {"before the library exists, reading the command file", {"read"}, {}},
          {"while the temporary file is made", {"rename", "TEMPSBK.TM_"}, {".TEMPSBK.TM_."}, true},
          {"the temporary file just named",
           {"rename", "TEMPSBK.TM_", 1, true, true},
           {"TEMPSBK.TM_"},
           true},
          {"reading a sample", {"read", "SHOT.RAW"}, {"TEMPSBK.TM_"}, true},
          {"reading a later sample", {"read", "BOOM.RAW"}, {"TEMPSBK.TM_"}, true},
          {"writing the samples to the temporary file", {"write"}, {"TEMPSBK.TM_"}, true},
          {"writing the library, its header written",
           {"write", "SBK\x1A", 1, true},
           {"TEMPSBK.TM_"},
           true},
          {"between naming the library's private file and renaming it",
           {"rename", "LIB.SBK"},
           {".LIB.SBK.", "TEMPSBK.TM_"}},
      },
      false);
}

// A signal that comes as the build's end removes its temporary file, just
// after the file was moved aside for its removal: the removal goes on, the
// new library stays, and the signal then ends the run.
TEST(BnkbuildE2e, ASignalAtTheTemporaryFilesRemovalLeavesNothingOfIt) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: a run held at a system call";
  const std::string library = fixtures::expected_library({{"SHOT.RAW", kShot}});
  for (const int signal_number : e2e::ending_signals_and_none()) {
    if (signal_number == 0) continue;
    SCOPED_TRACE(testing::Message() << "signal " << signal_number);
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
    // Renaming the temporary file to a private name is the first step of its removal, and the run
    // is held just after it. By then the library is in place, which is why the new one is expected
    // although a signal ends the run.
    auto run = held_bnkbuild(dir, {"c", "/Q"}, {"rename", ".TEMPSBK.TM_.", 1, true});
    ASSERT_TRUE(run->held()) << run->why() << ": " << run->finish().err;
    run->signal(signal_number);
    const auto r = run->finish();
    EXPECT_EQ(r.signal, signal_number);
    EXPECT_EQ(dir.read("LIB.SBK"), library);
    EXPECT_EQ(dir.list(), names({"LIB.SBK", "SHOT.RAW", "c"}));
  }
}

// On Linux an unnamed file can be given its name through its entry in /proc. With /proc hidden
// that way is closed, and the library has to be written under a private name from the start; what
// becomes of the old library must be the same.
TEST(BnkbuildE2e, NamedPrivateFileWhereUnnamedOnesCannotBeNamed) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: unnamed files";
  if (const auto why = e2e::why_proc_cannot_be_hidden()) GTEST_SKIP() << *why;
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("LIB.SBK", "an older library");
  dir.write("bad", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "missing.raw"}));
  // This run also tests the means of hiding: status 126 or a mount error is taken to mean that
  // /proc could not be hidden, and the test is skipped. e2e::run is called directly so that such
  // an error text does not fail the test first.
  auto r = e2e::run(e2e::kUnshare, e2e::without_proc(e2e::bnkbuild(), {"bad", "/Q"}), dir.path());
  if (r.status == 126 || r.err.find("mount") != std::string::npos) {
    GTEST_SKIP() << "cannot hide /proc here: " << r.err;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), names({"LIB.SBK", "SHOT.RAW", "bad"}));
  EXPECT_EQ(dir.read("LIB.SBK"), "an older library");

  dir.write("good", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
  r = e2e::run(e2e::kUnshare, e2e::without_proc(e2e::bnkbuild(), {"good", "/Q"}), dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("LIB.SBK"), fixtures::expected_library({{"SHOT.RAW", kShot}}));
  EXPECT_EQ(dir.list(), names({"LIB.SBK", "SHOT.RAW", "bad", "good"}));

  // Held on the way, the library's private file has its name from the start,
  // and a signal removes it.
  signal_at_each(
      {
          {"while the temporary file is made",
           {"rename", "TEMPSBK.TM_"},
           {".LIB.SBK.", ".TEMPSBK.TM_."}},
          {"reading a sample", {"read", "SHOT.RAW"}, {".LIB.SBK.", "TEMPSBK.TM_"}},
          {"writing the samples to the temporary file", {"write"}, {".LIB.SBK.", "TEMPSBK.TM_"}},
          {"writing the library, its header written",
           {"write", "SBK\x1A", 1, true},
           {".LIB.SBK.", "TEMPSBK.TM_"}},
          {"renaming the library's private file",
           {"rename", "LIB.SBK"},
           {".LIB.SBK.", "TEMPSBK.TM_"}},
      },
      true);
}

// A build killed outright (SIGKILL, which no handler sees) at each point:
// the old library is whole; the next build removes the temporary file it
// left, and leaves alone the private file it may have left (of the
// library's or of the temporary file's, killed between its naming and its
// rename), which no run can tell from a live run's.
TEST(BnkbuildE2e, KilledBuildLeavesTheOldLibraryWholeAndTheNextRunRemovesItsTemporaryFile) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: SIGKILL, and a run held at a system call";
  const std::string library =
      fixtures::expected_library({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}});
  // `left` is what the kill leaves, `for_good` the part that also survives the next build. The
  // name TEMPSBK.TM_ appears in `left` only; names beginning with a dot are in both.
  const struct {
    const char* what;
    e2e::HoldPoint at;
    std::vector<std::string> left;      // names that start so, sorted
    std::vector<std::string> for_good;  // of those, the ones the next run leaves
  } points[] = {
      {"reading the command file", {"read"}, {}, {}},
      {"while the temporary file is made",
       {"rename", "TEMPSBK.TM_"},
       {".TEMPSBK.TM_."},
       {".TEMPSBK.TM_."}},
      {"the temporary file just made", {"rename", "TEMPSBK.TM_", 1, true}, {"TEMPSBK.TM_"}, {}},
      {"reading a sample", {"read", "SHOT.RAW"}, {"TEMPSBK.TM_"}, {}},
      {"writing the samples to the temporary file", {"write"}, {"TEMPSBK.TM_"}, {}},
      {"writing the library, its header written",
       {"write", "SBK\x1A", 1, true},
       {"TEMPSBK.TM_"},
       {}},
      {"between naming the library's private file and renaming it",
       {"rename", "LIB.SBK"},
       {".LIB.SBK.", "TEMPSBK.TM_"},
       {".LIB.SBK."}},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(point.what);
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    dir.write("BOOM.RAW", kBoom);
    dir.write("LIB.SBK", "an older library");
    dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "BOOM.RAW"}));
    // The run's own files beside the inputs and the library: names that
    // start so, sorted.
    const auto expect_own = [&](const std::vector<std::string>& more) {
      std::vector<std::string> own;
      for (const auto& name : dir.list()) {
        if (name != "LIB.SBK" && name != "SHOT.RAW" && name != "BOOM.RAW" && name != "c") {
          own.push_back(name);
        }
      }
      EXPECT_EQ(own.size(), more.size()) << testing::PrintToString(own);
      for (std::size_t i = 0; i < std::min(own.size(), more.size()); ++i) {
        EXPECT_TRUE(own[i].starts_with(more[i])) << own[i] << " for " << more[i];
      }
    };
    {
      auto run = held_bnkbuild(dir, {"c", "/Q"}, point.at);
      ASSERT_TRUE(run->held()) << run->why();
      run->signal(SIGKILL);
      EXPECT_EQ(run->finish().signal, SIGKILL);
    }
    // Holds even at the last point, where the new library already has its private name: the rename
    // that would have replaced the old one has not happened.
    EXPECT_EQ(dir.read("LIB.SBK"), "an older library");
    expect_own(point.left);
    const auto r = bnkbuild(dir, {"c", "/Q"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("LIB.SBK"), library);
    expect_own(point.for_good);
  }
}

TEST(BnkbuildE2e, PrivateFilesLeftBesideTheLibraryAreNeverTouched) {
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
  // Files under names of the form of a run's private ones: left by runs
  // killed outright, or still being written by live ones. No run can tell
  // which, so none opens, waits for or removes them.
  const std::vector<std::string> left = {
      ".LIB.SBK.0123456789abcdef.tmp", ".LIB.SBK.fedcba9876543210.tmp",
      ".TEMPSBK.TM_.00000000deadbeef.tmp", ".OTHER.SBK.0123456789abcdef.tmp"};
  for (const auto& name : left) dir.write(name, "left");
  EXPECT_EQ(bnkbuild(dir, {"c", "/Q"}).status, 0);
  std::vector<std::string> expected = left;
  for (const char* name : {"LIB.SBK", "SHOT.RAW", "c"}) expected.emplace_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.list(), expected);
  for (const auto& name : left) EXPECT_EQ(dir.read(name), "left") << name;
}

// All six command files name the library `lib`, and each lists its own source twice, so each whole
// library is 8 + 2 * 24 + 2 * 2097152 = 4194360 bytes. Whichever build comes last decides what
// stays; bytes of two builds in one file would match none of the six.
TEST(BnkbuildE2e, TwoBuildsOfOneLibraryAtOnceEachMakeAWholeOne) {
  constexpr int kBuilds = 6;
  e2e::TempDir dir;
  std::vector<std::string> libraries;
  for (int b = 0; b < kBuilds; ++b) {
    const std::string source = "s" + std::to_string(b) + ".raw";
    const std::string bytes = fixtures::samples(2u << 20, 40 + b);
    dir.write(source, bytes);
    dir.write("c" + std::to_string(b), dos_lines({"<SNDBNK>", "lib", source, source}));
    const std::string entry = "S" + std::to_string(b) + ".RAW";
    libraries.push_back(fixtures::expected_library({{entry, bytes}, {entry, bytes}}));
  }
  // From the second round on, a library is already there, so both making one and replacing one are
  // tried with other builds running.
  for (int round = 0; round < 3; ++round) {
    const std::vector<e2e::RunResult> results = builds_at_once(dir, kBuilds);
    int built = 0;
    for (int b = 0; b < kBuilds; ++b) {
      if (e2e::windows_tools() && results[b].status == 1) {
        // As in the test above: Windows may refuse a second run cleanly.
        EXPECT_EQ(results[b].out,
                  e2e::expect(kBanner + "\nFailure to create temporary file 'TEMPSBK.TM_'\n"));
        continue;
      }
      ++built;
      EXPECT_EQ(results[b].status, 0);
      EXPECT_EQ(results[b].out,
                e2e::expect(kBanner + "\n\nLibrary 'LIB.SBK' Created, 2 entries\n"));
    }
    EXPECT_GE(built, 1);
    const auto survivor = dir.read("LIB.SBK");
    EXPECT_TRUE(survivor &&
                std::find(libraries.begin(), libraries.end(), *survivor) != libraries.end())
        << "the library left is one of the builds' whole";
    const auto left = dir.list();
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& n) { return n[0] == '.' || n == "TEMPSBK.TM_"; }),
              0);
  }
}

TEST(BnkbuildE2e, LibraryBehindALinkIsReplacedAndTheLinkKept) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: symbolic links";
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.make_dir("keep");
  dir.write("keep/real.sbk", "an older library");
  // The name LIB.SBK is a link into another directory. Renaming the new library over it would
  // destroy the link and leave keep/real.sbk old; the build has to follow the link and replace the
  // file behind it.
  ASSERT_EQ(::symlink("keep/real.sbk", dir.file("LIB.SBK").c_str()), 0);
  dir.write("bad", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "missing.raw"}));
  dir.write("good", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
  EXPECT_EQ(bnkbuild(dir, {"bad", "/Q"}).status, 1);
  EXPECT_EQ(dir.read("keep/real.sbk"), "an older library");
  EXPECT_EQ(bnkbuild(dir, {"good", "/Q"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("LIB.SBK")));
  EXPECT_EQ(std::filesystem::read_symlink(dir.file("LIB.SBK")), "keep/real.sbk");
  EXPECT_EQ(dir.read("keep/real.sbk"), fixtures::expected_library({{"SHOT.RAW", kShot}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("keep")),
                          std::filesystem::directory_iterator()),
            1)
      << "nothing else is left beside the file replaced";
}

TEST(BnkbuildE2e, FifoAsTheLibraryIsWrittenAndNeverRemoved) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: a FIFO stands in for a device";
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  ASSERT_EQ(::mkfifo(dir.file("LIB.SBK").c_str(), 0600), 0);
  // Opened for both reading and writing, the FIFO has a reader throughout, so the build's open
  // does not wait, and the bytes written stay until read here. O_NONBLOCK makes a read of the
  // empty FIFO return -1 instead of hanging the test.
  const int fifo = ::open(dir.file("LIB.SBK").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  dir.write("bad", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "missing.raw"}));
  dir.write("good", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
  EXPECT_EQ(bnkbuild(dir, {"bad", "/Q"}).status, 1);
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("LIB.SBK")));
  std::string got(4096, '\0');
  const ssize_t n = ::read(fifo, got.data(), got.size());
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_EQ(got, "") << "a failed build writes nothing: the library is written at the end";
  EXPECT_EQ(bnkbuild(dir, {"good", "/Q"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("LIB.SBK")));
  got.assign(4096, '\0');
  // The library is 8 + 24 + 120 = 152 bytes, within what a FIFO holds and within the 4096 asked
  // for, so the build can finish before anything is read and one read gets it whole.
  const ssize_t m = ::read(fifo, got.data(), got.size());
  got.resize(m > 0 ? static_cast<std::size_t>(m) : 0);
  EXPECT_EQ(got, fixtures::expected_library({{"SHOT.RAW", kShot}}));
  ::close(fifo);
  EXPECT_EQ(dir.list(), names({"LIB.SBK", "SHOT.RAW", "bad", "good"}));
}

// Gives the permission bits with set-user-ID, set-group-ID and sticky, without the file type. If
// stat fails, the test is marked failed and 0 comes back from the zero-filled struct.
mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The old library's permission bits, less set-user-ID, set-group-ID and
// sticky; its owner only where it had no other name.
TEST(BnkbuildE2e, ReplacedLibraryKeepsItsModeOwnerAndOtherLinks) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: modes, owners and hard links";
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
  // umask can only be read by setting it, so it is set to 0 and put back at once. The tool
  // inherits it, and the first library's mode depends on it: 0666 with mask 022 gives 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(bnkbuild(dir, {"c", "/Q"}).status, 0);
  EXPECT_EQ(mode_of(dir.file("LIB.SBK")), 0666 & ~mask) << "a new library";

  const bool root = e2e::can_drop_privileges();
  for (const bool linked : {false, true}) {
    ::unlink(dir.file("OLD.SBK").c_str());
    dir.write("LIB.SBK", "an older library");
    // 06704 is set-user-ID and set-group-ID on top of 0704. The replaced library has to come out
    // as 0704 exactly, neither with the special bits nor with the mode of a new file.
    ASSERT_EQ(::chmod(dir.file("LIB.SBK").c_str(), 06704), 0);
    if (linked) {
      // A second name for the old file. Were the library written in place, OLD.SBK would show the
      // new bytes; replacing the name leaves it with the old ones.
      ASSERT_EQ(::link(dir.file("LIB.SBK").c_str(), dir.file("OLD.SBK").c_str()), 0);
    }
    if (root) {
      ASSERT_EQ(::chown(dir.file("LIB.SBK").c_str(), 65534, 65534), 0);
      // Set again because changing the owner may clear the set-user-ID and set-group-ID bits, and
      // the case would then show nothing about them.
      ASSERT_EQ(::chmod(dir.file("LIB.SBK").c_str(), 06704), 0);
    }
    EXPECT_EQ(bnkbuild(dir, {"c", "/Q"}).status, 0);
    EXPECT_EQ(dir.read("LIB.SBK"), fixtures::expected_library({{"SHOT.RAW", kShot}}));
    EXPECT_EQ(mode_of(dir.file("LIB.SBK")), 0704u) << "never set-user-ID or set-group-ID";
    if (linked) {
      EXPECT_EQ(dir.read("OLD.SBK"), "an older library") << "another link keeps the old contents";
    }
    if (root) {
      struct stat info {};
      ASSERT_EQ(::stat(dir.file("LIB.SBK").c_str(), &info), 0);
      const unsigned owner = linked ? ::geteuid() : 65534u;
      EXPECT_EQ(info.st_uid, owner) << "a file of several links is not taken for its owner's";
      EXPECT_EQ(info.st_gid, linked ? ::getegid() : 65534u);
    }
  }
}

TEST(BnkbuildE2e, ReadOnlyLibraryIsReplacedOnlyByWhoMayWriteIt) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: users";
  if (!e2e::can_drop_privileges()) GTEST_SKIP() << "needs root to run a build as another user";
  e2e::TempDir dir;
  // Anyone may create and rename files here, so the directory would allow the replacement; what
  // has to stop it is the mode 0444 of the library itself.
  dir.open_to_everyone();
  dir.write("SHOT.RAW", kShot);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
  dir.write("LIB.SBK", "an older library");
  ASSERT_EQ(::chmod(dir.file("LIB.SBK").c_str(), 0444), 0);
  e2e::RunOptions nobody;
  nobody.unprivileged = true;
  auto r = bnkbuild(dir, {"c", "/Q"}, nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to create library file 'LIB.SBK'\n"));
  EXPECT_EQ(dir.read("LIB.SBK"), "an older library");
  EXPECT_EQ(dir.list(), names({"LIB.SBK", "SHOT.RAW", "c"}));
  // Root may write it, so root replaces it, keeping its mode.
  r = bnkbuild(dir, {"c", "/Q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.read("LIB.SBK"), fixtures::expected_library({{"SHOT.RAW", kShot}}));
  EXPECT_EQ(mode_of(dir.file("LIB.SBK")), 0444u);
}

TEST(BnkbuildE2e, WritableLibraryInAReadOnlyDirectoryIsWrittenInPlace) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: users";
  if (!e2e::can_drop_privileges()) GTEST_SKIP() << "needs root to run a build as another user";
  e2e::TempDir dir;
  dir.open_to_everyone();
  dir.write("SHOT.RAW", kShot);
  // The library goes into `ro`, while the temporary file goes into the directory the tool runs in,
  // which stays writable. Only the private file beside the library cannot be made.
  dir.write("c", dos_lines({"<SNDBNK>", "ro/lib", "SHOT.RAW"}));
  dir.make_dir("ro");
  dir.write("ro/LIB.SBK", "an older library");
  ASSERT_EQ(::chown(dir.file("ro/LIB.SBK").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(dir.file("ro").c_str(), 65534, 65534), 0);
  // With 0555 the unprivileged run can neither add nor rename a name in `ro`, though it can write
  // LIB.SBK itself. Replacing by rename is impossible, so the library is overwritten where it is.
  ASSERT_EQ(::chmod(dir.file("ro").c_str(), 0555), 0);
  e2e::RunOptions nobody;
  nobody.unprivileged = true;
  const auto r = bnkbuild(dir, {"c", "/Q"}, nobody);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\n\nLibrary 'RO/LIB.SBK' Created, 1 entries\n"));
  EXPECT_EQ(dir.read("ro/LIB.SBK"), fixtures::expected_library({{"SHOT.RAW", kShot}}));
  ::chmod(dir.file("ro").c_str(), 0755);
}

// Runs bnkbuild on the command file "c" in `dir` with standard input and
// output as `setup` leaves them in the child; returns the exit status, or
// 128 + the signal that ended it.
template <typename Setup>
int run_with_streams(const e2e::TempDir& dir, Setup setup) {
  const std::string executable = e2e::bnkbuild();
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    setup();
    // If the directory change or the exec fails, the child leaves with 127 through _exit, which
    // skips the exit handlers and the flushing of buffers copied from the test.
    if (::chdir(dir.path().c_str()) == 0) {
      ::execl(executable.c_str(), "bnkbuild", "c", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  // A run ended by SIGPIPE, signal 13, gives 141, which no expectation of 0 can mistake for
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Enough "Adding" lines to fill the console's buffer while the library is open.
std::vector<std::pair<std::string, std::string>> many_entries(const e2e::TempDir& dir) {
  // The command file is run without /Q, so 200 lines of 54 characters come to some 10800 bytes of
  // output. One small sample is listed 200 times; the library is 8 + 200 * 24 + 200 * 120 = 28808
  // bytes.
  dir.write("SHOT.RAW", kShot);
  std::string text = dos_lines({"<SNDBNK>", "lib"});
  std::vector<std::pair<std::string, std::string>> expected;
  for (int i = 0; i < 200; ++i) {
    text += dos_lines({"SHOT.RAW"});
    expected.emplace_back("SHOT.RAW", kShot);
  }
  dir.write("c", text);
  return expected;
}

TEST(BnkbuildE2e, ClosedStandardStreamsNeverReachTheLibrary) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: descriptors closed before exec";
  e2e::TempDir dir;
  const auto expected = many_entries(dir);
  // A new descriptor takes the lowest free number. With 0 and 1 closed, a file the tool opens
  // could become its standard output, and the progress lines would land in the library or the
  // temporary file; comparing the whole library would show it.
  EXPECT_EQ(run_with_streams(dir,
                             [] {
                               ::close(0);
                               ::close(1);
                             }),
            0);
  const std::string library = dir.read("LIB.SBK").value_or("");
  EXPECT_TRUE(library == fixtures::expected_library(expected))
      << "library of " << library.size() << " bytes";
}

TEST(BnkbuildE2e, AReaderThatGoesAwayCostsTheMessagesNotTheLibrary) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: no SIGPIPE on Windows";
  e2e::TempDir dir;
  const auto expected = many_entries(dir);
  EXPECT_EQ(run_with_streams(dir,
                             [] {
                               // The pipe is made in the child, and closing its read end leaves no
                               // reader, so writes to it fail. SIGPIPE is put back to its default
                               // because an ignored signal stays ignored across exec, which would
                               // hide a tool that dies of it.
                               int ends[2];
                               if (::pipe(ends) != 0) ::_exit(126);
                               ::close(ends[0]);  // nobody will read
                               ::dup2(ends[1], 1);
                               ::signal(SIGPIPE, SIG_DFL);
                             }),
            0);
  EXPECT_TRUE(dir.read("LIB.SBK") == fixtures::expected_library(expected));
  EXPECT_EQ(dir.list(), names({"LIB.SBK", "SHOT.RAW", "c"}));
}

TEST(BnkbuildE2e, FailedBuildThroughADanglingLinkMakesNothing) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: symbolic links";
  e2e::TempDir dir;
  // `made.bin` does not exist. Opening the library for writing through the link at the start would
  // create it, and a failed build could then leave an empty file behind.
  ASSERT_EQ(::symlink("made.bin", dir.file("LIB.SBK").c_str()), 0);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "missing.raw"}));
  const auto r = bnkbuild(dir, {"c", "/Q"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to locate file 'missing.raw'\n"));
  EXPECT_EQ(dir.list(), names({"LIB.SBK", "c"})) << "the link stays, as it was";
  EXPECT_FALSE(dir.read("made.bin"));
}

}  // namespace
