// The tools run by root beside another local user (nobody) who may write the
// directories they work in, or shares a sticky directory with them (as
// /tmp), and who swaps names while a run goes on: each swap is made while
// the run is held at the call between its look at a name and its use of it.
// The system's own guards for shared directories (fs.protected_*) are not
// relied on: each case holds where they are off. Each victim file is left
// exactly as it was, and the run is refused or confined.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/fixtures.h"
#include "tests/support/hostile.h"
#include "tests/support/other_user.h"
#include "tests/support/voc_fixture.h"

namespace {

using e2e::names;
using fixtures::dos_lines;

constexpr uid_t kOther = other_user::kUid;
const std::string kVictim = "root:x:0:0:root:/root:/bin/sh\n";

class Hostile : public hostile::HostileTest {
 protected:
  void SetUp() override {
    HostileTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Root's own file, which the other user wants written.
    dir_.write("victim/PASSWD", kVictim);
    dir_.write("SHOT.RAW", fixtures::samples(3000, 1));
    dir_.write("s1.voc", voc_fixture::sound(fixtures::samples(500, 2)));
  }

  // The victim as it was, and nothing added beside it.
  void expect_victim_untouched() const {
    EXPECT_EQ(e2e::TempDir::list_tree(dir_.file("victim")), names({"PASSWD"}));
    EXPECT_EQ(dir_.read("victim/PASSWD"), kVictim);
    struct stat info;
    ASSERT_EQ(::stat(dir_.file("victim/PASSWD").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_nlink, 1u) << "a link to it is left";
  }

  // bnkbuild making tmp/G.SBK and pcmstrip making tmp/S1.RAW are each
  // refused with their create message.
  void expect_outputs_in_tmp_refused() {
    dir_.write("c", dos_lines({"<SNDBNK>", "tmp\\g", "SHOT.RAW"}));
    e2e::RunResult r = e2e::run(e2e::bnkbuild(), {"c"}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(e2e::expect("Failure to create library file 'TMP\\G.SBK'\n")))
        << r.out;
    r = e2e::run(e2e::pcmstrip(), {"s1.voc", "tmp/S1.RAW"}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Failure to open output file\n"), std::string::npos) << r.out;
  }
};

// The other user owns DIR: once bnkunpack has looked at DIR/SND and made it,
// the other user puts a link to root's directory there. The sample meant
// for DIR/SND/PASSWD is never written through it.
TEST_F(Hostile, UnpackingIntoAnotherUsersDirectoryNeverWritesOutsideIt) {
  dir_.write("G.SBK", fixtures::expected_library(
                          {{"A.RAW", fixtures::samples(5000, 3)}, {"SND/PASSWD", "owned\n"}}));
  e2e::HeldRun run(e2e::bnkunpack(), {"-f", "-d", "evil", "G.SBK"}, dir_.path(), {"write"});
  ASSERT_TRUE(run.held()) << run.why();
  ASSERT_TRUE(as_other_user([&] {
    return ::rename("evil/SND", "evil/SND.made") == 0 &&
           ::symlink(in("victim").c_str(), "evil/SND") == 0;
  }));
  const e2e::RunResult r = run.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bnkunpack: evil/SND/PASSWD: Not a directory\n");
  EXPECT_EQ(r.out,
            "   2  SND/PASSWD    000013C0           6  note: the name holds a slash, which "
            "bnkbuild does not take as a directory separator\n"
            "evil/A.RAW\n");
  expect_victim_untouched();
}

// A link that the other user put in a sticky directory anyone may write is
// not followed on the way to an output, by any tool; the same link made by
// root itself is.
TEST_F(Hostile, ALinkOnTheWayInASharedStickyDirectoryIsNotFollowed) {
  ASSERT_TRUE(as_other_user([&] { return ::symlink(in("victim").c_str(), "tmp/o") == 0; }));
  // A library's name has eight characters at most, its directories included.
  dir_.write("c", dos_lines({"<SNDBNK>", "tmp\\o\\p", "SHOT.RAW"}));
  dir_.write("G.SBK", fixtures::expected_library({{"PASSWD", "owned\n"}}));
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } runs[] = {
      {e2e::pcmstrip(), {"s1.voc", "tmp/o/PASSWD"}, "Failure to open output file\n", ""},
      {e2e::bnkbuild(), {"c"}, "Failure to create library file 'TMP\\O\\P.SBK'\n", ""},
      {e2e::bnkunpack(),
       {"-f", "-d", "tmp/o", "G.SBK"},
       "",
       "bnkunpack: tmp/o: Permission denied\n"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.tool);
    const e2e::RunResult r = e2e::run(run.tool, run.args, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(run.out), std::string::npos) << r.out;
    EXPECT_EQ(r.err, run.err);
    expect_victim_untouched();
  }
  // Root's own link there leads where it says.
  dir_.make_dir("mine");
  ASSERT_EQ(::symlink(in("mine").c_str(), in("tmp/own").c_str()), 0);
  EXPECT_EQ(e2e::run(e2e::pcmstrip(), {"s1.voc", "tmp/own/S1.RAW"}, dir_.path()).status, 0);
  EXPECT_EQ(dir_.read("mine/S1.RAW"), fixtures::samples(500, 2));
}

// A FIFO that the other user put in the sticky directory under the
// output's name is refused at once, never opened: the run neither waits for
// a reader nor hands its output to that user.
TEST_F(Hostile, AnotherUsersFifoInASharedStickyDirectoryIsRefused) {
  ASSERT_TRUE(as_other_user(
      [&] { return ::mkfifo("tmp/G.SBK", 0666) == 0 && ::mkfifo("tmp/S1.RAW", 0666) == 0; }));
  expect_outputs_in_tmp_refused();
  for (const char* name : {"tmp/G.SBK", "tmp/S1.RAW"}) {
    struct stat info;
    ASSERT_EQ(::lstat(in(name).c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << name;
  }
  EXPECT_EQ(dir_.list(), names({"SHOT.RAW", "c", "evil", "s1.voc", "tmp", "victim"}))
      << "no temporary file left";
  EXPECT_EQ(e2e::TempDir::list_tree(in("tmp")), names({"G.SBK", "S1.RAW"}));
}

// A file that the other user put in the sticky directory under the
// output's name, writable by anyone, is neither written in place nor
// replaced: the run is refused, and the file stays theirs and as it was.
TEST_F(Hostile, AnotherUsersFileInASharedStickyDirectoryIsRefused) {
  ASSERT_TRUE(plant_as_other_user({"tmp/G.SBK", "tmp/S1.RAW", "tmp/shot.raw"}, 0666));
  dir_.write("tmp/shot.voc", voc_fixture::sound(fixtures::samples(500, 2)));
  expect_outputs_in_tmp_refused();
  // Found in another letter case, as DOS finds it.
  const e2e::RunResult r = e2e::run(e2e::pcmstrip(), {"shot.voc"}, in("tmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Failure to open output file\n"), std::string::npos) << r.out;
  for (const char* name : {"tmp/G.SBK", "tmp/S1.RAW", "tmp/shot.raw"}) {
    EXPECT_EQ(dir_.read(name), "theirs") << name;
    struct stat info;
    ASSERT_EQ(::lstat(in(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_uid, kOther) << name;
  }
  EXPECT_EQ(e2e::TempDir::list_tree(in("tmp")), names({"G.SBK", "S1.RAW", "shot.raw", "shot.voc"}))
      << "nothing of the runs' own left";
}

// Names of the form a run gives its private files beside `output`
// (.NAME.<16 hex digits>.tmp), drawn at random as anyone may draw them.
std::vector<std::string> private_like_names(const std::string& output, int how_many) {
  std::vector<std::string> drawn;
  std::FILE* random = std::fopen("/dev/urandom", "rb");
  for (int i = 0; random != nullptr && i < how_many; ++i) {
    unsigned char bytes[8];
    if (std::fread(bytes, 1, sizeof bytes, random) != sizeof bytes) break;
    char hex[17];
    for (int b = 0; b < 8; ++b) std::snprintf(hex + 2 * b, 3, "%02x", bytes[b]);
    drawn.push_back("." + output + "." + hex + ".tmp");
  }
  if (random != nullptr) std::fclose(random);
  return drawn;
}

// The other user puts files under names of the form of the outputs' private
// ones in the sticky directory ahead of the runs (files that are no run's and
// that no one else may remove there), and gives a file of root's more such
// names (links that root makes here): whatever names they draw, each run
// makes its own under a name of its own, never opens one of theirs (held at
// such an open: a run held there has failed), waits for nothing, succeeds,
// and leaves every one of those names as it was.
TEST_F(Hostile, PrivateNamesTakenAheadByAnotherUserStopNoRun) {
  std::vector<std::string> planted;
  std::vector<std::string> linked;
  for (const char* output : {"S1.RAW", "GAMESND.SBK", "TEMPSBK.TM_", "A.RAW"}) {
    for (const std::string& name : private_like_names(output, 8)) planted.push_back(name);
    for (const std::string& name : private_like_names(output, 4)) linked.push_back(name);
  }
  ASSERT_EQ(planted.size(), 32u);
  std::vector<std::string> in_tmp;
  for (const std::string& name : planted) in_tmp.push_back("tmp/" + name);
  ASSERT_TRUE(plant_as_other_user(in_tmp, 0644));
  dir_.write("tmp/held", "root's\n");
  for (const std::string& name : linked) {
    ASSERT_EQ(::link(in("tmp/held").c_str(), in("tmp/" + name).c_str()), 0) << name;
  }
  const std::string tmp = in("tmp");
  dir_.write("tmp/c", dos_lines({"<SNDBNK>", "gamesnd", "SHOT.RAW"}));
  dir_.write("tmp/SHOT.RAW", fixtures::samples(3000, 1));
  dir_.write("tmp/s1.voc", voc_fixture::sound(fixtures::samples(500, 2)));
  dir_.write("tmp/G.SBK", fixtures::expected_library({{"A.RAW", fixtures::samples(700, 4)}}));
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string theirs;  // one of the names taken ahead, which the run must never open
  } runs[] = {
      {e2e::pcmstrip(), {"s1.voc"}, linked[0]},
      {e2e::bnkbuild(), {"c"}, linked[4]},
      {e2e::bnkbuild(), {"c"}, linked[8]},
      {e2e::bnkunpack(), {"-q", "G.SBK", "A.RAW"}, linked[12]},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.theirs);
    e2e::RunOptions options;
    options.alarm_seconds = 120;  // a safety net only: a run it ends has failed
    e2e::HeldRun held(run.tool, run.args, tmp, {"open", run.theirs, 1, false, true}, options);
    if (held.held()) ADD_FAILURE() << "the run opens " << run.theirs << ", a file it did not make";
    const e2e::RunResult r = held.finish();
    EXPECT_NE(r.signal, SIGALRM) << "the run waited until the safety net ended it";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  EXPECT_EQ(dir_.read("tmp/S1.RAW"), fixtures::samples(500, 2));
  EXPECT_EQ(dir_.read("tmp/GAMESND.SBK"),
            fixtures::expected_library({{"SHOT.RAW", fixtures::samples(3000, 1)}}));
  EXPECT_EQ(dir_.read("tmp/A.RAW"), fixtures::samples(700, 4));
  for (const std::string& name : planted) EXPECT_EQ(dir_.read("tmp/" + name), "theirs") << name;
  for (const std::string& name : linked) EXPECT_EQ(dir_.read("tmp/" + name), "root's\n") << name;
  struct stat held {};
  ASSERT_EQ(::stat(in("tmp/held").c_str(), &held), 0);
  EXPECT_EQ(held.st_nlink, 1 + linked.size()) << "a name of root's file was removed";
  std::vector<std::string> expected = planted;
  expected.insert(expected.end(), linked.begin(), linked.end());
  for (const char* name :
       {"A.RAW", "G.SBK", "GAMESND.SBK", "S1.RAW", "SHOT.RAW", "c", "held", "s1.voc"}) {
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(e2e::TempDir::list_tree(tmp), expected) << "nothing of the runs' own left";
}

// The other user owns the directory and its FIFO at the output's name, which
// a run may write directly. Once the run has looked at it, the other user
// puts a hard link to root's file (or a symbolic link) in its place: what
// the run opens is not what it looked at, and nothing is written.
TEST_F(Hostile, AFileSwappedInAtTheOutputIsNeverWritten) {
  dir_.write("c", dos_lines({"<SNDBNK>", "evil\\g", "SHOT.RAW"}));
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string name;
  } runs[] = {
      {e2e::pcmstrip(), {"s1.voc", "evil/S1.RAW"}, "S1.RAW"},
      {e2e::bnkbuild(), {"c"}, "G.SBK"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.tool);
    const std::string theirs = "evil/" + run.name;  // as the other user names it
    const std::string output = in(theirs);
    ASSERT_TRUE(as_other_user([&] { return ::mkfifo(theirs.c_str(), 0666) == 0; }));
    e2e::HeldRun held(run.tool, run.args, dir_.path(), {"open", run.name});
    ASSERT_TRUE(held.held()) << held.why();
    bool hard = false;
    ASSERT_TRUE(as_other_user([&] {
      if (::rename(theirs.c_str(), (theirs + ".fifo").c_str()) != 0) return false;
      return ::link("victim/PASSWD", theirs.c_str()) == 0 ||
             ::symlink(in("victim/PASSWD").c_str(), theirs.c_str()) == 0;
    }));
    struct stat info;
    hard = ::lstat(output.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    const e2e::RunResult r = held.finish();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(dir_.read("victim/PASSWD"), kVictim) << (hard ? "a hard link" : "a symbolic link");
    ASSERT_EQ(::unlink(output.c_str()), 0);
    ASSERT_EQ(::unlink((output + ".fifo").c_str()), 0);
  }
  expect_victim_untouched();
}

// TEMPSBK.TM_ is only ever this run's own: a special file there, or another
// user's file in a sticky directory anyone may write, is refused and left as
// it was, and no run removes another user's leftovers there, root's included.
TEST_F(Hostile, OnlyTheRunsOwnTemporaryAndPrivateFilesAreReplacedOrRemoved) {
  const std::string refused = "\nFailure to create temporary file 'TEMPSBK.TM_'\n";
  for (const char* where : {".", "tmp"}) {
    dir_.write(std::string(where) + "/c", dos_lines({"<SNDBNK>", "gamesnd", "SHOT.RAW"}));
    dir_.write(std::string(where) + "/SHOT.RAW", fixtures::samples(3000, 1));
  }
  // A FIFO at the name, anywhere.
  ASSERT_EQ(::mkfifo(in("TEMPSBK.TM_").c_str(), 0600), 0);
  e2e::RunResult r = e2e::run(e2e::bnkbuild(), {"c"}, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(e2e::expect(refused))) << r.out;
  struct stat info;
  ASSERT_EQ(::lstat(in("TEMPSBK.TM_").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_FALSE(dir_.read("GAMESND.SBK"));

  // The other user's files in the sticky directory: a temporary file and
  // private files of the library and of the temporary file, none of them
  // locked, as a killed run of theirs leaves them.
  ASSERT_TRUE(plant_as_other_user(
      {"tmp/TEMPSBK.TM_", "tmp/.GAMESND.SBK.1.tmp", "tmp/.TEMPSBK.TM_.1.tmp"}, 0644));
  const std::string tmp = in("tmp");
  r = e2e::run(e2e::bnkbuild(), {"--version"}, tmp);
  EXPECT_EQ(r.status, 0);
  r = e2e::run(e2e::bnkbuild(), {"c"}, tmp);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(e2e::expect(refused))) << r.out;
  for (const char* name : {"tmp/TEMPSBK.TM_", "tmp/.GAMESND.SBK.1.tmp", "tmp/.TEMPSBK.TM_.1.tmp"}) {
    EXPECT_EQ(dir_.read(name), "theirs") << name;
  }
  // Once their temporary file is gone, root's build works beside their
  // private files, and leaves them.
  ASSERT_TRUE(as_other_user([&] { return ::unlink("tmp/TEMPSBK.TM_") == 0; }));
  r = e2e::run(e2e::bnkbuild(), {"c"}, tmp);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("tmp/GAMESND.SBK"),
            fixtures::expected_library({{"SHOT.RAW", fixtures::samples(3000, 1)}}));
  EXPECT_EQ(e2e::TempDir::list_tree(tmp),
            names({".GAMESND.SBK.1.tmp", ".TEMPSBK.TM_.1.tmp", "GAMESND.SBK", "SHOT.RAW", "c"}));
}

// More builds of one library at once than there are private names for it,
// each holding its private file under a name for the whole build (/proc
// hidden, so no file without a name can be had): every one succeeds, and
// the library is whole.
TEST(HostileLoad, MoreBuildsAtOnceThanPrivateNamesAllSucceed) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only";
  if (const auto missing = e2e::why_proc_cannot_be_hidden()) GTEST_SKIP() << *missing;
  constexpr int kBuilds = 16;
  e2e::TempDir dir;
  const std::string bytes = fixtures::samples(1 << 20, 9);
  dir.write("S.RAW", bytes);
  dir.write("c", dos_lines({"<SNDBNK>", "lib", "S.RAW", "S.RAW", "S.RAW"}));
  std::vector<e2e::RunResult> results(kBuilds);
  std::vector<std::thread> builds;
  for (int b = 0; b < kBuilds; ++b) {
    builds.emplace_back([&, b] {
      results[b] =
          e2e::run(e2e::kUnshare, e2e::without_proc(e2e::bnkbuild(), {"c", "/Q"}), dir.path());
    });
  }
  for (auto& build : builds) build.join();
  for (int b = 0; b < kBuilds; ++b) {
    EXPECT_EQ(results[b].status, 0) << b << ": " << results[b].out << results[b].err;
  }
  EXPECT_EQ(dir.read("LIB.SBK"),
            fixtures::expected_library({{"S.RAW", bytes}, {"S.RAW", bytes}, {"S.RAW", bytes}}));
  EXPECT_EQ(dir.list(), names({"LIB.SBK", "S.RAW", "c"}));
}

// Several unpackings at once into one new DIR with missing levels: each
// makes what is missing, or takes what another made meanwhile.
TEST(HostileLoad, UnpackingsAtOnceIntoANewDirectoryAllSucceed) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: runs at once under Wine";
  constexpr int kRuns = 6;
  e2e::TempDir dir;
  const auto samples = std::vector<std::pair<std::string, std::string>>{
      {"A.RAW", fixtures::samples(20000, 4)}, {"SND/B.RAW", fixtures::samples(300, 5)}};
  dir.write("LIB.SBK", fixtures::expected_library(samples));
  for (int round = 0; round < 3; ++round) {
    const std::string out = "out" + std::to_string(round) + "/a/b";
    std::vector<e2e::RunResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int r = 0; r < kRuns; ++r) {
      runs.emplace_back([&, r] {
        results[r] = e2e::run(e2e::bnkunpack(), {"-q", "-f", "-d", out, "LIB.SBK"}, dir.path());
      });
    }
    for (auto& run : runs) run.join();
    for (int r = 0; r < kRuns; ++r) EXPECT_EQ(results[r].status, 0) << results[r].err;
    EXPECT_EQ(dir.read(out + "/A.RAW"), samples[0].second);
    EXPECT_EQ(dir.read(out + "/SND/B.RAW"), samples[1].second);
    EXPECT_EQ(e2e::TempDir::list_tree(dir.file(out)),
              names({"A.RAW", "LIB.RSP", "SND", "SND/B.RAW"}));
  }
}

// The same race held at its narrowest: a run has found a level of DIR
// missing when another makes it, before the run looks at the name again.
TEST(HostileLoad, ALevelMadeMeanwhileIsTakenAsItIs) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: a run held at a system call";
  e2e::TempDir dir;
  const std::string sample = fixtures::samples(300, 6);
  dir.write("LIB.SBK", fixtures::expected_library({{"A.RAW", sample}}));
  e2e::HeldRun run(e2e::bnkunpack(), {"-q", "-d", "out/a", "LIB.SBK"}, dir.path(),
                   {"open", "out", 1, true});
  ASSERT_TRUE(run.held()) << run.why();
  EXPECT_EQ(dir.list(), names({"LIB.SBK"})) << "the run has found out missing";
  dir.make_dir("out");
  const auto r = run.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("out/a/A.RAW"), sample);
  EXPECT_EQ(e2e::TempDir::list_tree(dir.file("out")), names({"a", "a/A.RAW", "a/LIB.RSP"}));
}

// No file bnkunpack writes is the library it reads, under any name: its own
// name as an entry's, the command file's name, a hard link in DIR.
TEST(HostileLibrary, TheLibraryIsNeverUnpackedOverItself) {
  e2e::TempDir dir;
  const std::string sounds = fixtures::expected_library({{"SOUNDS.DAT", "a sample\n"}});
  const std::string commands = fixtures::expected_library({{"X.RAW", "a sample\n"}});
  dir.write("SOUNDS.DAT", sounds);
  dir.write("LIB.RSP", commands);
  dir.make_dir("out");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"-f", "SOUNDS.DAT"}, "bnkunpack: SOUNDS.DAT: is the library being unpacked\n"},
      {{"-f", "LIB.RSP"}, "bnkunpack: LIB.RSP: is the library being unpacked\n"},
  };
  if (!e2e::windows_tools()) {
    ASSERT_EQ(::link(dir.file("LIB.RSP").c_str(), dir.file("out/X.RAW").c_str()), 0);
    cases.push_back(
        {{"-f", "-d", "out", "LIB.RSP"}, "bnkunpack: out/X.RAW: is the library being unpacked\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const e2e::RunResult r = e2e::run(e2e::bnkunpack(), c.args, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, e2e::expect(c.err));
    EXPECT_EQ(dir.read("SOUNDS.DAT"), sounds);
    EXPECT_EQ(dir.read("LIB.RSP"), commands);
  }
  EXPECT_EQ(dir.list(), names({"LIB.RSP", "SOUNDS.DAT", "out"}));
}

}  // namespace
