// bnkbuild as users run it: the real executable in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "library_builder/library_builder.h"
#include "tests/support/e2e.h"
#include "tests/support/fixtures.h"

namespace {

using fixtures::dos_lines;

const std::string kBanner = "\n             BNKBUILD v1.0  Raw Sample Library Maker\n";
const std::string kPreparing = "\n\nPreparing raw library...";
const std::string kShot = fixtures::samples(120, 1);
const std::string kBoom = fixtures::samples(300, 2);

e2e::RunResult bnkbuild(const e2e::TempDir& dir, const std::vector<std::string>& args,
                        const e2e::RunOptions& options = {}) {
  auto result = e2e::run(e2e::bnkbuild(), args, dir.path(), options);
  EXPECT_EQ(result.err, "") << "nothing goes to standard error";
  return result;
}

using e2e::names;

TEST(BnkbuildE2e, WorkedExample) {
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("BOOM.RAW", kBoom);
  dir.write("GAME.CMD", dos_lines({"<SNDBNK> Level one", "gamesnd", "SHOT.RAW", "BOOM.RAW"}));
  const auto r = bnkbuild(dir, {"GAME.CMD"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::expect(kBanner + kPreparing +
                               "\nAdding SHOT.RAW     Offset 00000000 Length 120       "
                               "\nAdding BOOM.RAW     Offset 00000078 Length 300       "
                               "\n\nLibrary 'GAMESND.SBK' Created, 2 entries\n"));
  const auto library = dir.read("GAMESND.SBK").value_or("");
  EXPECT_EQ(library.size(), 476u);
  EXPECT_EQ(library, fixtures::expected_library({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}}));
  EXPECT_EQ(dir.list(), names({"BOOM.RAW", "GAME.CMD", "GAMESND.SBK", "SHOT.RAW"}));
}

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
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nEffects" +
                               "\n\nLibrary 'OUT\\GAME.SBK' Created, 2 entries\n"));
  EXPECT_EQ(dir.read("out/GAME.SBK"),
            fixtures::expected_library({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}}));
  EXPECT_EQ(dir.list(), names({"out", "snd"}));
}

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

TEST(BnkbuildE2e, StartUpFailuresExitWithOneAndRemoveALeftOverTemporaryFile) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, "\nUsage:  BNKBUILD  <command file>  [/QUIET]\n"},
      {{"c", "/Q", "x"}, "\nUsage:  BNKBUILD  <command file>  [/QUIET]\n"},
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
    dir.write("TEMPSBK.TM_", "left behind by a run that died");
    const auto r = bnkbuild(dir, c.args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, e2e::expect(kBanner + c.out));
    EXPECT_EQ(dir.list(), names({"adir", "bad", "c", "garbage"})) << c.out;
  }
}

TEST(BnkbuildE2e, HelpAndVersionAloneSucceedAndTouchNothing) {
  const std::string usage = "\nUsage:  BNKBUILD  <command file>  [/QUIET]\n";
  // "bnkbuild (sndtools) " and a version of digits and dots, on a line of its own.
  const std::string version = library_builder::kVersion;
  const std::string head = "bnkbuild (sndtools) ";
  ASSERT_EQ(version.substr(0, head.size()), head);
  ASSERT_EQ(version.find_first_not_of("0123456789.", head.size()), version.size() - 1);
  ASSERT_EQ(version.back(), '\n');
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--help"}, kBanner + usage + library_builder::kHelp},
      {{"--version"}, library_builder::kVersion},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    dir.write("--help", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
    const auto r = bnkbuild(dir, c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_EQ(r.out, e2e::expect(c.out));
    EXPECT_EQ(dir.list(), names({"--help", "SHOT.RAW"})) << c.args[0];
  }
}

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
  r = bnkbuild(dir, {"--help", "--version"});
  EXPECT_EQ(r.status, 0) << "a second argument that is no /Q option is ignored";
  EXPECT_EQ(r.out, e2e::expect(kBanner + kPreparing +
                               "\nAdding SHOT.RAW     Offset 00000000 Length 120       "
                               "\n\nLibrary 'LIB.SBK' Created, 1 entries\n"));
  EXPECT_EQ(dir.list(), names({"--help", "LIB.SBK", "SHOT.RAW"}));
}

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
  for (const auto& c : cases) {
    const auto r = bnkbuild(dir, {c.command_file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              e2e::expect(kBanner + "\nFailure to create library file '" + c.library + "'\n"));
  }
  EXPECT_EQ(dir.read("CMD.SBK"), text);
  EXPECT_EQ(dir.read("real.cmd"), real);
}

TEST(BnkbuildE2e, FailureAfterGoodEntriesLeavesNoLibrary) {
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  dir.write("BOOM.RAW", kBoom);
  dir.make_dir("snd");
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "BOOM.RAW", "MISSING.RAW", "SHOT.RAW"}));
  dir.write("d", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "snd"}));
  auto r = bnkbuild(dir, {"c", "/Q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to locate file 'MISSING.RAW'"));
  r = bnkbuild(dir, {"d", "/Q"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to locate file 'snd'"));
  EXPECT_EQ(dir.list(), names({"BOOM.RAW", "SHOT.RAW", "c", "d", "snd"}));
}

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

TEST(BnkbuildE2e, FullDiskFailsTheBuildAndLeavesNothing) {
  // 200 KiB of samples pass through the temporary file, then into a library
  // of 204856 bytes; the limit is on the size of any one file.
  for (unsigned long long limit : {1ull, 65536ull, 150000ull, 204800ull, 204855ull, 204856ull}) {
    e2e::TempDir dir;
    dir.write("a.raw", fixtures::samples(100 * 1024, 5));
    dir.write("b.raw", fixtures::samples(100 * 1024, 6));
    dir.write("c", dos_lines({"<SNDBNK>", "lib", "a.raw", "b.raw"}));
    e2e::RunOptions options;
    options.file_size_limit = limit;
    const auto r = bnkbuild(dir, {"c", "/Q"}, options);
    EXPECT_EQ(r.status, 0) << limit;
    if (limit == 204856) {
      EXPECT_EQ(r.out, e2e::expect(kBanner + "\n\nLibrary 'LIB.SBK' Created, 2 entries\n"));
      EXPECT_EQ(dir.read("LIB.SBK").value_or("").size(), 204856u);
      continue;
    }
    EXPECT_EQ(r.out, e2e::expect(kBanner + "\nError writing to file\n")) << limit;
    EXPECT_EQ(dir.list(), names({"a.raw", "b.raw", "c"})) << limit;
  }
}

TEST(BnkbuildE2e, LibraryPast4GiBIsRefusedBeforeItsEntryStarts) {
  e2e::TempDir dir;
  dir.write("SHOT.RAW", kShot);
  // Sparse: no disk space is used.
  dir.write("huge.raw", "");
  ASSERT_EQ(::truncate(dir.file("huge.raw").c_str(), (1ll << 32) + 1), 0);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "huge.raw"}));
  const auto r = bnkbuild(dir, {"c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, e2e::expect(kBanner + kPreparing +
                               "\nAdding SHOT.RAW     Offset 00000000 Length 120       " +
                               "\nLibrary too big. Maximum is 4294967295 bytes!\n"));
  EXPECT_EQ(dir.list(), names({"SHOT.RAW", "c", "huge.raw"}));
}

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
  r = bnkbuild(dir, {"over", "/Q"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nToo many files. Maximum is 2729 entries!\n"));
  EXPECT_EQ(dir.list(), names({"full", "over", "s"}));
}

TEST(BnkbuildE2e, ParallelBuildsInOneDirectoryKeepTheirOwnData) {
  constexpr int kBuilds = 16;
  e2e::TempDir dir;
  std::vector<std::vector<std::pair<std::string, std::string>>> expected(kBuilds);
  for (int b = 0; b < kBuilds; ++b) {
    std::string text = dos_lines({"<SNDBNK>", "lib" + std::to_string(b)});
    for (int s = 0; s < 3; ++s) {
      const std::string name = "s" + std::to_string(b) + "_" + std::to_string(s) + ".raw";
      const std::string bytes =
          fixtures::samples(static_cast<std::size_t>(300000 + 70000 * s + 1000 * b), b * 7 + s);
      dir.write(name, bytes);
      text += name + "\r\n";
      expected[b].emplace_back(name.substr(0, name.size() - 4) + ".RAW", bytes);
    }
    dir.write("c" + std::to_string(b), text);
  }
  std::vector<e2e::RunResult> results(kBuilds);
  std::vector<std::thread> runs;
  for (int b = 0; b < kBuilds; ++b) {
    runs.emplace_back([&, b] {
      results[b] = e2e::run(e2e::bnkbuild(), {"c" + std::to_string(b), "/Q"}, dir.path());
    });
  }
  for (auto& t : runs) t.join();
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

TEST(BnkbuildE2e, SignalRemovesTheTemporaryFileAndTheUnfinishedLibrary) {
  if (e2e::windows_tools()) {
    GTEST_SKIP() << "POSIX only: Windows has no SIGHUP and no SIGTERM sent by another process, "
                    "and under Wine a FIFO does not keep the build waiting";
  }
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    e2e::TempDir dir;
    dir.write("SHOT.RAW", kShot);
    // Opening a pipe that nobody writes to keeps the build waiting mid-way.
    ASSERT_EQ(::mkfifo(dir.file("wait.raw").c_str(), 0600), 0);
    dir.write("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "wait.raw"}));
    e2e::RunOptions options;
    options.signal = signal_number;
    options.signal_after_ms = 300;
    const auto r = bnkbuild(dir, {"c"}, options);
    EXPECT_EQ(r.signal, signal_number);
    EXPECT_EQ(dir.list(), names({"SHOT.RAW", "c", "wait.raw"})) << signal_number;
  }
}

TEST(BnkbuildE2e, FailedBuildDeletesOnlyTheLibraryItCreated) {
  if (e2e::windows_tools()) {
    GTEST_SKIP() << "POSIX only: under Wine a FIFO does not keep the build waiting, and Windows "
                    "has no two files whose names differ only in letter case";
  }
  e2e::TempDir dir;
  // The source is a pipe with a name too long for the directory: the build
  // waits in its open until the test has swapped the library for another
  // file whose name differs only in case, then fails on the name.
  ASSERT_EQ(::mkfifo(dir.file("longfilename.raw").c_str(), 0600), 0);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "longfilename.raw"}));
  std::thread swap([&] {
    for (int i = 0; i < 500 && !dir.read("LIB.SBK"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::remove(dir.file("LIB.SBK"));
    dir.write("lib.sbk", "somebody else's file");
    // Opening the pipe's other end lets the build's open go on; never block here.
    for (int i = 0; i < 500; ++i) {
      const int fd = ::open(dir.file("longfilename.raw").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto r = bnkbuild(dir, {"c", "/Q"});
  swap.join();
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFile name too long ('longfilename.raw')\n"));
  EXPECT_EQ(dir.read("lib.sbk"), "somebody else's file");
  EXPECT_EQ(dir.list(), names({"c", "lib.sbk", "longfilename.raw"}));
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
    if (::chdir(dir.path().c_str()) == 0) {
      ::execl(executable.c_str(), "bnkbuild", "c", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Enough "Adding" lines to fill the console's buffer while the library is open.
std::vector<std::pair<std::string, std::string>> many_entries(const e2e::TempDir& dir) {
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

TEST(BnkbuildE2e, FailedBuildThroughALinkDeletesTheFileItMade) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: symbolic links";
  e2e::TempDir dir;
  ASSERT_EQ(::symlink("made.bin", dir.file("LIB.SBK").c_str()), 0);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "missing.raw"}));
  const auto r = bnkbuild(dir, {"c", "/Q"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "\nFailure to locate file 'missing.raw'"));
  EXPECT_EQ(dir.list(), names({"LIB.SBK", "c"})) << "the link stays, as it was";
  EXPECT_FALSE(dir.read("made.bin"));
}

}  // namespace
