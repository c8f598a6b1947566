// Where a run finds, checks, puts in place and cleans up its files, run by
// root beside another local user (nobody) who shares a sticky directory with
// it (as /tmp), owns a directory root works in, or acts while the run is
// held at a known call. Each case is built so that the system's own guards
// for shared directories (fs.protected_*) cannot decide it, on or off: where
// the other user would need a hard link to a file of root's, which the guard
// for hard links forbids, root makes that link itself, and the run must not
// tell the two apart. The one exception is a symbolic link another user
// planted in a sticky directory: the system's guard for those, where it is
// on, has the tools' own rule and refuses it first.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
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
const std::string kSecret = "root:secret:0:0\n";
// Long enough for a run never held: the safety net of a run that must end
// by itself (it never decides a case, it only keeps a broken run from
// hanging the suite).
constexpr unsigned kSafetyNet = 120;

// Every name under `root`, relative to it, sorted; a link is listed as a
// name, never followed.
std::vector<std::string> tree(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    found.push_back(entry.path().lexically_relative(root).generic_string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Removes `path` and all under it, if there.
void clear(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

class HostilePlacement : public hostile::HostileTest {
 protected:
  void SetUp() override {
    HostileTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Root's own files, readable by root alone.
    ASSERT_EQ(::chmod(in("victim").c_str(), 0700), 0);
    dir_.write("victim/SECRET", kSecret);
    ASSERT_EQ(::chmod(in("victim/SECRET").c_str(), 0600), 0);
    // A sticky directory anyone may write that the other user owns: they
    // may rename or remove any name in it, root's files' too.
    dir_.make_dir("share");
    ASSERT_EQ(::chown(in("share").c_str(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(in("share").c_str(), 01777), 0);
  }

  // The other user's file at `name`, as plant_as_other_user made it.
  void expect_theirs(const std::string& name) const {
    EXPECT_EQ(dir_.read(name), "theirs") << name;
    struct stat info {};
    ASSERT_EQ(::lstat(in(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_uid, kOther) << name;
  }
};

// A set-user-ID program of root's, and the mode bits no new output may
// take over from it.
constexpr mode_t kProgramMode = 07755;
const std::string kProgram = "#!/bin/sh\necho a program of root's\n";

// What stands at the output's name is a second link to a set-user-ID (and
// set-group-ID, and sticky) program of root's in the other user's directory,
// as they would make it where the system lets them: root's run makes a new
// file in its place that carries none of those bits, stays root's, and
// leaves the program as it was. (In a shared sticky directory such a name is
// not the run's to replace at all: see the ways in through a second name.)
TEST_F(HostilePlacement, ANewOutputNeverCarriesSetUserIdBits) {
  dir_.write("evil/evil.voc", voc_fixture::sound(fixtures::samples(500, 2)));
  dir_.write("evil/SHOT.RAW", fixtures::samples(300, 1));
  dir_.write("evil/c", dos_lines({"<SNDBNK>", "evil", "SHOT.RAW"}));
  dir_.write("evil/G.SBK", fixtures::expected_library({{"A.RAW", fixtures::samples(700, 4)}}));
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string output;
    std::string bytes;
  } runs[] = {
      {e2e::pcmstrip(), {"evil.voc"}, "EVIL.RAW", fixtures::samples(500, 2)},
      {e2e::bnkbuild(),
       {"c"},
       "EVIL.SBK",
       fixtures::expected_library({{"SHOT.RAW", fixtures::samples(300, 1)}})},
      {e2e::bnkunpack(), {"-q", "-f", "G.SBK", "A.RAW"}, "A.RAW", fixtures::samples(700, 4)},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.tool);
    write_as_root("evil/prog", kProgram, kProgramMode);
    ASSERT_EQ(::link(in("evil/prog").c_str(), in("evil/" + run.output).c_str()), 0);
    const e2e::RunResult r = e2e::run(run.tool, run.args, in("evil"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(dir_.read("evil/" + run.output), run.bytes);
    const struct stat made = status_of(in("evil/" + run.output));
    EXPECT_EQ(made.st_mode & 07000, 0u) << std::oct << made.st_mode;
    EXPECT_EQ(made.st_uid, 0u);
    EXPECT_EQ(made.st_nlink, 1u);
    const struct stat program = status_of(in("evil/prog"));
    EXPECT_EQ(program.st_mode & 07777, kProgramMode);
    EXPECT_EQ(program.st_nlink, 1u) << "the program's second name is still its";
    EXPECT_EQ(dir_.read("evil/prog"), kProgram);
    clear(in("evil/prog"));
    clear(in("evil/" + run.output));
  }
}

// The old output's owner and group are kept where it had one link alone; a
// file of several links is not taken for its owner's: the new file is the
// run's own. (In the other user's directory, where their file at the name
// may be replaced.)
TEST_F(HostilePlacement, AFileOfSeveralLinksIsNotTakenForItsOwners) {
  dir_.write("s.voc", voc_fixture::sound(fixtures::samples(400, 3)));
  for (const bool second_link : {false, true}) {
    SCOPED_TRACE(second_link ? "two links" : "one link");
    ASSERT_TRUE(plant_as_other_user({"evil/X.RAW"}));
    if (second_link) {
      ASSERT_TRUE(as_other_user([&] { return ::link("evil/X.RAW", "evil/keep") == 0; }));
    }
    const e2e::RunResult r = e2e::run(e2e::pcmstrip(), {"s.voc", "evil/x.raw"}, dir_.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir_.read("evil/X.RAW"), fixtures::samples(400, 3));
    EXPECT_EQ(status_of(in("evil/X.RAW")).st_uid, second_link ? 0u : kOther);
    if (second_link) expect_theirs("evil/keep");
    clear(in("evil/X.RAW"));
    clear(in("evil/keep"));
  }
}

// Root has snd/shot.raw in the sticky directory; the other user makes SND
// there, with SHOT.RAW a second name of a file only root may read (made by
// root here) and GAME.SBK a link to a file of root's outside the directory.
// Root's look-up sets their SND aside, since root's own snd matches it
// without regard to case: the entry SND\SHOT.RAW packs root's shot.raw, and a
// library line of that directory makes the library in root's snd, whether
// typed as the directory is named or in another case. No race is needed.
TEST_F(HostilePlacement, TheDosLookUpSetsAsideAnotherUsersCaseVariant) {
  const std::string shot = fixtures::samples(600, 5);
  dir_.make_dir("tmp/snd");
  dir_.write("tmp/snd/shot.raw", shot);
  dir_.write("tmp/a.raw", fixtures::samples(200, 6));
  write_as_root("victim/PASSWD", kSecret, 0600);
  ASSERT_TRUE(as_other_user([&] {
    return ::mkdir("tmp/SND", 0755) == 0 &&
           ::symlink(in("victim/PASSWD").c_str(), "tmp/SND/GAME.SBK") == 0;
  }));
  ASSERT_EQ(::link(in("victim/SECRET").c_str(), in("tmp/SND/SHOT.RAW").c_str()), 0);

  dir_.write("tmp/c", dos_lines({"<SNDBNK>", "game", "SND\\SHOT.RAW"}));
  e2e::RunResult r = e2e::run(e2e::bnkbuild(), {"c", "/Q"}, in("tmp"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("tmp/GAME.SBK"), fixtures::expected_library({{"SHOT.RAW", shot}}));

  for (const char* line : {"snd\\game", "Snd\\game"}) {
    SCOPED_TRACE(line);
    dir_.write("tmp/c", dos_lines({"<SNDBNK>", line, "a.raw"}));
    r = e2e::run(e2e::bnkbuild(), {"c", "/Q"}, in("tmp"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir_.read("tmp/snd/GAME.SBK"),
              fixtures::expected_library({{"A.RAW", fixtures::samples(200, 6)}}));
    EXPECT_EQ(dir_.read("victim/PASSWD"), kSecret) << "the file outside was replaced";
    EXPECT_TRUE(S_ISLNK(status_of(in("tmp/SND/GAME.SBK")).st_mode));
    clear(in("tmp/snd/GAME.SBK"));
  }
  EXPECT_EQ(tree(in("tmp/SND")), names({"GAME.SBK", "SHOT.RAW"}));
  EXPECT_EQ(tree(in("victim")), names({"PASSWD", "SECRET"}));
  EXPECT_EQ(dir_.read("victim/SECRET"), kSecret);
}

// Inputs that the other user planted in the sticky directory as links to
// files only root may read (a VOC file, a sample a command file lists, a
// library) are not followed: each run ends as it does where the input is
// missing, and makes nothing. Root's own link is followed there, and in a
// sticky directory of the other user's, the directory owner's link. (Where
// fs.protected_symlinks is on, the system refuses those links as well.)
TEST_F(HostilePlacement, InputsThroughAnotherUsersLinkInAStickyDirectoryAreNotFollowed) {
  const std::string sound = fixtures::samples(500, 8);
  const std::string sample = fixtures::samples(300, 9);
  write_as_root("victim/secret.voc", voc_fixture::sound(sound), 0600);
  write_as_root("victim/s.raw", sample, 0600);
  write_as_root("victim/LIB.SBK", fixtures::expected_library({{"A.RAW", sample}}), 0600);
  ASSERT_TRUE(as_other_user([&] {
    return ::symlink(in("victim/secret.voc").c_str(), "tmp/x.voc") == 0 &&
           ::symlink(in("victim/s.raw").c_str(), "tmp/s.raw") == 0 &&
           ::symlink(in("victim/LIB.SBK").c_str(), "tmp/lib.sbk") == 0;
  }));
  // The same runs where the input is missing: what the runs must give.
  dir_.make_dir("missing");
  for (const char* where : {"tmp", "missing"}) {
    dir_.write(std::string(where) + "/c", dos_lines({"<SNDBNK>", "out", "s.raw"}));
  }
  const struct {
    std::string tool;
    std::vector<std::string> args;
  } runs[] = {
      {e2e::pcmstrip(), {"x.voc"}},
      {e2e::bnkbuild(), {"c"}},
      {e2e::bnkunpack(), {"-d", "un", "lib.sbk"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.tool);
    const e2e::RunResult missing = e2e::run(run.tool, run.args, in("missing"));
    ASSERT_NE(missing.status, 0);
    const e2e::RunResult r = e2e::run(run.tool, run.args, in("tmp"));
    EXPECT_EQ(r.status, missing.status) << r.out << r.err;
    EXPECT_EQ(r.out, missing.out);
    if (run.tool == e2e::bnkunpack()) {
      // bnkunpack says why: not necessarily that nothing is there.
      EXPECT_TRUE(r.err.starts_with("bnkunpack: lib.sbk: ")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, missing.err);
    }
  }
  EXPECT_EQ(tree(in("tmp")), names({"c", "lib.sbk", "s.raw", "x.voc"}))
      << "a run made something of an input it should not have opened";
  EXPECT_EQ(tree(in("missing")), names({"c"}));

  // Root's own links in the sticky directory are followed.
  for (const auto& [name, target] :
       {std::pair{"tmp/mine.voc", "victim/secret.voc"}, std::pair{"tmp/t.raw", "victim/s.raw"},
        std::pair{"tmp/r.sbk", "victim/LIB.SBK"}}) {
    ASSERT_EQ(::symlink(in(target).c_str(), in(name).c_str()), 0) << name;
  }
  dir_.write("tmp/d", dos_lines({"<SNDBNK>", "own", "t.raw"}));
  e2e::RunResult r = e2e::run(e2e::pcmstrip(), {"mine.voc"}, in("tmp"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("tmp/MINE.RAW"), sound);
  r = e2e::run(e2e::bnkbuild(), {"d"}, in("tmp"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("tmp/OWN.SBK"), fixtures::expected_library({{"T.RAW", sample}}));
  r = e2e::run(e2e::bnkunpack(), {"-q", "-d", "mine", "r.sbk"}, in("tmp"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir_.read("tmp/mine/A.RAW"), sample);
  // The other user's link in their own sticky directory is theirs to make.
  ASSERT_TRUE(as_other_user(
      [&] { return ::symlink(in("victim/secret.voc").c_str(), "share/x.voc") == 0; }));
  r = e2e::run(e2e::pcmstrip(), {"x.voc"}, in("share"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("share/X.RAW"), sound);
}

// Without -f, a file that appears at a sample's name once bnkunpack has
// found nothing in the way (the other user's own, or a second name of a
// set-user-ID program of root's) is in the way as it would have been
// before: said so, exit 1, and kept. The run is held at the first call that
// makes a name holding the sample's (the private name or the sample's own),
// which comes after every name was looked at and before the sample is in
// place.
TEST_F(HostilePlacement, ASampleSlippedInAfterTheCheckIsInTheWay) {
  dir_.write("G.SBK", fixtures::expected_library({{"A.RAW", fixtures::samples(700, 4)}}));
  // What the run must say: as where the file was there from the start.
  dir_.make_dir("ref");
  dir_.write("ref/A.RAW", "old");
  const e2e::RunResult before = e2e::run(e2e::bnkunpack(), {"-d", "ref", "G.SBK"}, dir_.path());
  ASSERT_EQ(before.status, 1) << before.err;
  ASSERT_EQ(before.err, "bnkunpack: ref/A.RAW: in the way (use -f to replace it)\n");
  for (const bool program : {false, true}) {
    SCOPED_TRACE(program ? "root's set-user-ID program" : "the other user's file");
    const std::string out = program ? "tmp/p" : "tmp/o";
    dir_.make_dir(out);
    ASSERT_EQ(::chmod(in(out).c_str(), 01777), 0);
    if (program) write_as_root("tmp/prog", kProgram, kProgramMode);
    e2e::HeldRun run(e2e::bnkunpack(), {"-d", out, "G.SBK"}, dir_.path(), {"create", "A.RAW"});
    ASSERT_TRUE(run.held()) << run.why();
    if (program) {
      ASSERT_EQ(::link(in("tmp/prog").c_str(), in(out + "/A.RAW").c_str()), 0);
    } else {
      ASSERT_TRUE(plant_as_other_user({out + "/A.RAW"}));
    }
    const e2e::RunResult r = run.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bnkunpack: " + out + "/A.RAW: in the way (use -f to replace it)\n");
    if (program) {
      EXPECT_EQ(status_of(in(out + "/A.RAW")).st_ino, status_of(in("tmp/prog")).st_ino);
      EXPECT_EQ(status_of(in("tmp/prog")).st_mode & 07777, kProgramMode);
      EXPECT_EQ(dir_.read("tmp/prog"), kProgram);
    } else {
      expect_theirs(out + "/A.RAW");
    }
    EXPECT_EQ(tree(in(out)), names({"A.RAW"})) << "nothing of the run's left";
  }
}

// The other user owns the sticky directory the build works in, so they may
// rename any name there. Once the build has found TEMPSBK.TM_ its own and is
// about to take it away (the run is held at the first call that takes that
// name away: at the end, or in the handler of a signal that came while the
// samples were being copied), the other user renames a file of theirs over
// it. What is removed is only ever the run's own: their file stays.
TEST_F(HostilePlacement, TheTemporaryFileIsRemovedOnlyWhileItIsTheRuns) {
  const std::string shot = fixtures::samples(3000, 1);
  dir_.write("share/SHOT.RAW", shot);
  dir_.write("share/c", dos_lines({"<SNDBNK>", "game", "SHOT.RAW"}));
  const e2e::HoldPoint removal{"remove", "TEMPSBK.TM_", 1, false, true};
  for (const bool on_signal : {false, true}) {
    SCOPED_TRACE(on_signal ? "on a signal" : "at the end");
    ASSERT_TRUE(plant_as_other_user({"share/mine"}));
    // On a signal: first held just after the first write of a sample into
    // the temporary file, where the signal comes.
    e2e::HoldPoints points;
    if (on_signal) points.in_turn.push_back({"write", "", 1, true});
    points.in_turn.push_back(removal);
    e2e::HeldRun run(e2e::bnkbuild(), {"c"}, in("share"), points);
    ASSERT_TRUE(run.held()) << run.why();
    if (on_signal) {
      ASSERT_EQ(status_of(in("share/TEMPSBK.TM_")).st_uid, 0u);
      run.signal(SIGTERM);
      run.let_go();  // for a run that holds the signal off there
      ASSERT_TRUE(run.held()) << "the handler never took TEMPSBK.TM_ away";
    }
    ASSERT_EQ(status_of(in("share/TEMPSBK.TM_")).st_uid, 0u);
    ASSERT_TRUE(as_other_user([&] { return ::rename("share/mine", "share/TEMPSBK.TM_") == 0; }));
    const e2e::RunResult r = run.finish();
    if (on_signal) {
      EXPECT_EQ(r.signal, SIGTERM);
      EXPECT_FALSE(dir_.read("share/GAME.SBK"));
    } else {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(dir_.read("share/GAME.SBK"), fixtures::expected_library({{"SHOT.RAW", shot}}));
    }
    expect_theirs("share/TEMPSBK.TM_");
    EXPECT_EQ(tree(in("share")), on_signal ? names({"SHOT.RAW", "TEMPSBK.TM_", "c"})
                                           : names({"GAME.SBK", "SHOT.RAW", "TEMPSBK.TM_", "c"}))
        << "nothing else of the run's left";
    clear(in("share/TEMPSBK.TM_"));
    clear(in("share/GAME.SBK"));
  }
}

// The same for an output not yet in place, in the other user's sticky
// directory: on a signal that comes once the output has a private name and
// before it is put in place (held at the rename to the output's name), and
// at the end of a run that fails once its output has a name (/proc hidden,
// so that no file without a name can be had). The run is held at the first
// call that takes a name of the output's away; the other user renames a
// file of theirs over that name; their file stays.
TEST_F(HostilePlacement, AnUnfinishedOutputIsRemovedOnlyWhileItIsTheRuns) {
  const std::string old = fixtures::samples(100, 3);
  voc_fixture::Voc truncated;
  truncated.samples = fixtures::samples(1200, 7);
  truncated.cut = 500;
  dir_.write("share/s.voc", voc_fixture::sound(fixtures::samples(500, 2)));
  dir_.write("share/bad.voc", voc_fixture::bytes(truncated));
  for (const bool on_signal : {false, true}) {
    SCOPED_TRACE(on_signal ? "on a signal" : "at the end");
    const auto missing = e2e::why_proc_cannot_be_hidden();
    if (!on_signal && missing) {
      std::printf("at the end: skipped (%s)\n", missing->c_str());
      continue;
    }
    dir_.write("share/S.RAW", old);
    ASSERT_TRUE(plant_as_other_user({"share/mine"}));
    const e2e::HoldPoint removal{"remove", "S.RAW"};
    std::unique_ptr<e2e::HeldRun> run;
    if (on_signal) {
      run = std::make_unique<e2e::HeldRun>(
          e2e::pcmstrip(), std::vector<std::string>{"s.voc"}, in("share"),
          e2e::HoldPoints{{{"rename", "S.RAW", 1, false, true}, removal}});
      ASSERT_TRUE(run->held()) << run->why();
      run->signal(SIGTERM);
      // A run that holds the signal off while it puts its output in place
      // takes nothing away afterwards.
      run->let_go();
    } else {
      run = std::make_unique<e2e::HeldRun>(
          e2e::kUnshare, e2e::without_proc(e2e::pcmstrip(), {"bad.voc", "S.RAW"}), in("share"),
          removal, e2e::RunOptions{}, e2e::pcmstrip());
    }
    std::string name;
    if (run->held()) {
      name = run->held_name();
      ASSERT_NE(name, "S.RAW") << "the old output is taken away";
      ASSERT_EQ(status_of(in("share/" + name)).st_uid, 0u) << name;
      ASSERT_TRUE(
          as_other_user([&] { return ::rename("share/mine", ("share/" + name).c_str()) == 0; }));
    } else {
      // A run that takes no name away leaves nothing of its own.
      name = "mine";
    }
    const e2e::RunResult r = run->finish();
    if (on_signal) {
      EXPECT_EQ(r.signal, SIGTERM);
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_NE(r.out.find("Invalid or corrupt VOC header!"), std::string::npos) << r.out;
    }
    expect_theirs("share/" + name);
    if (name == "mine" && on_signal) {
      EXPECT_EQ(dir_.read("share/S.RAW"), fixtures::samples(500, 2)) << "put in place";
    } else {
      EXPECT_EQ(dir_.read("share/S.RAW"), old);
    }
    EXPECT_EQ(tree(in("share")), names({"S.RAW", "bad.voc", name, "s.voc"}))
        << "nothing else of the run's left";
    clear(in("share/" + name));
  }
}

}  // namespace

// Root's own link in the sticky directory leads to a name there at which
// nothing stands when the run looks (a dangling link). Once the run has
// found nothing there and is about to open the input (held at its opening
// of the link's own name), the other user makes that name a link to a file
// only root may read, or a FIFO of theirs: the run neither reads the secret
// into an output the other user can read, nor waits for the FIFO's writer.
// It ends as it does where the input is missing.
TEST_F(HostilePlacement, ALinkToNothingIsNotFollowedToWhatAnotherUserPutsThereMeanwhile) {
  write_as_root("victim/secret.voc", voc_fixture::sound(fixtures::samples(500, 8)), 0600);
  ASSERT_EQ(::symlink("gone.voc", in("tmp/in.voc").c_str()), 0);
  const e2e::RunResult missing = e2e::run(e2e::pcmstrip(), {"in.voc"}, in("tmp"));
  ASSERT_EQ(missing.status, 1) << missing.out;
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO of theirs" : "their link to root's secret");
    e2e::RunOptions options;
    options.alarm_seconds = kSafetyNet;
    e2e::HeldRun run(e2e::pcmstrip(), {"in.voc"}, in("tmp"), {"open", "in.voc", 1, false, true},
                     options);
    if (run.held()) {
      ASSERT_TRUE(as_other_user([&] {
        return fifo ? ::mkfifo("tmp/gone.voc", 0666) == 0
                    : ::symlink(in("victim/secret.voc").c_str(), "tmp/gone.voc") == 0;
      }));
    }
    const e2e::RunResult r = run.finish();
    EXPECT_NE(r.signal, SIGALRM) << "the run waited on the other user's FIFO";
    EXPECT_EQ(r.status, missing.status) << r.out;
    EXPECT_EQ(r.out, missing.out);
    EXPECT_FALSE(dir_.read("tmp/IN.RAW")) << "the secret went into an output";
    clear(in("tmp/gone.voc"));
    clear(in("tmp/IN.RAW"));
  }
}

// Root has snd/shot.raw in the sticky directory; the other user makes files
// there whose names are the DOS paths as written, backslash and all
// (SND\SHOT.RAW, SND\GAME.SBK, SND\X.RAW). The path as written is set aside
// for them as a case variant is, since root's own snd takes it by the DOS
// rules: the entry SND\SHOT.RAW packs root's shot.raw, not their bytes, and
// the library line snd\game and pcmstrip's snd\x.raw write into root's snd,
// leaving their files as they were. No race is needed.
TEST_F(HostilePlacement, TheDosLookUpSetsAsideAnotherUsersNameAsWritten) {
  const std::string shot = fixtures::samples(600, 5);
  dir_.make_dir("tmp/snd");
  dir_.write("tmp/snd/shot.raw", shot);
  dir_.write("tmp/a.raw", fixtures::samples(200, 6));
  dir_.write("tmp/s.voc", voc_fixture::sound(fixtures::samples(300, 7)));
  ASSERT_TRUE(plant_as_other_user({"tmp/SND\\SHOT.RAW", "tmp/SND\\GAME.SBK", "tmp/SND\\X.RAW"}));

  dir_.write("tmp/c", dos_lines({"<SNDBNK>", "game", "SND\\SHOT.RAW"}));
  e2e::RunResult r = e2e::run(e2e::bnkbuild(), {"c", "/Q"}, in("tmp"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("tmp/GAME.SBK"), fixtures::expected_library({{"SHOT.RAW", shot}}));

  dir_.write("tmp/c", dos_lines({"<SNDBNK>", "snd\\game", "a.raw"}));
  r = e2e::run(e2e::bnkbuild(), {"c", "/Q"}, in("tmp"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("tmp/snd/GAME.SBK"),
            fixtures::expected_library({{"A.RAW", fixtures::samples(200, 6)}}));

  r = e2e::run(e2e::pcmstrip(), {"s.voc", "snd\\x.raw"}, in("tmp"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("tmp/snd/X.RAW"), fixtures::samples(300, 7));

  for (const char* name : {"tmp/SND\\SHOT.RAW", "tmp/SND\\GAME.SBK", "tmp/SND\\X.RAW"}) {
    expect_theirs(name);
  }
}

// In the sticky directory the other user owns, root's output goes into its
// own directory there. Once the run has reached that directory and is about
// to put the output in place (held at the rename to its name), the other
// user moves the directory away and puts a link to a directory of root's
// in its place: the output still goes into the directory reached, never
// where the link leads.
TEST_F(HostilePlacement, ADirectorySwappedForALinkAfterTheLookUpRedirectsNothing) {
  dir_.write("share/s.voc", voc_fixture::sound(fixtures::samples(400, 2)));
  dir_.write("share/a.raw", fixtures::samples(200, 6));
  dir_.write("share/c", dos_lines({"<SNDBNK>", "sub\\game", "a.raw"}));
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string output;
    std::string bytes;
  } runs[] = {
      {e2e::pcmstrip(), {"s.voc", "sub/x.raw"}, "X.RAW", fixtures::samples(400, 2)},
      {e2e::bnkbuild(),
       {"c", "/Q"},
       "GAME.SBK",
       fixtures::expected_library({{"A.RAW", fixtures::samples(200, 6)}})},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.tool);
    dir_.make_dir("share/sub");
    e2e::HeldRun held(run.tool, run.args, in("share"), {"rename", run.output, 1, false, true});
    ASSERT_TRUE(held.held()) << held.why();
    ASSERT_TRUE(as_other_user([&] {
      return ::rename("share/sub", "share/moved") == 0 &&
             ::symlink(in("victim").c_str(), "share/sub") == 0;
    }));
    const e2e::RunResult r = held.finish();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir_.read("share/moved/" + run.output), run.bytes);
    EXPECT_EQ(tree(in("victim")), names({"SECRET"}));
    clear(in("share/sub"));
    clear(in("share/moved"));
  }
}

// Root has no snd in the sticky directory; the other user makes SND and OUT
// there, each holding a link to a file of root's outside at the name root's
// output would take. The DOS rules never take another user's directory in
// such a directory for a path that does not name it exactly as written:
// they refuse it, as they refuse a link of theirs on the way. The library
// line snd\game and pcmstrip's out/x.raw fail with their create messages,
// and the file outside stays as it was. No race is needed.
TEST_F(HostilePlacement, TheDosLookUpNeverTakesAnotherUsersDirectoryInAStickyDirectory) {
  write_as_root("victim/PASSWD", kSecret, 0644);
  dir_.write("tmp/a.raw", fixtures::samples(200, 6));
  dir_.write("tmp/s.voc", voc_fixture::sound(fixtures::samples(300, 7)));
  dir_.write("tmp/c", dos_lines({"<SNDBNK>", "snd\\game", "a.raw"}));
  ASSERT_TRUE(as_other_user([&] {
    return ::mkdir("tmp/SND", 0755) == 0 && ::mkdir("tmp/OUT", 0755) == 0 &&
           ::symlink(in("victim/PASSWD").c_str(), "tmp/SND/GAME.SBK") == 0 &&
           ::symlink(in("victim/PASSWD").c_str(), "tmp/OUT/X.RAW") == 0;
  }));
  e2e::RunResult r = e2e::run(e2e::bnkbuild(), {"c", "/Q"}, in("tmp"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Failure to create library file 'SND\\GAME.SBK'"), std::string::npos)
      << r.out;
  r = e2e::run(e2e::pcmstrip(), {"s.voc", "out/x.raw"}, in("tmp"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Failure to open output file"), std::string::npos) << r.out;
  EXPECT_EQ(dir_.read("victim/PASSWD"), kSecret) << "the file outside was replaced";
  EXPECT_EQ(tree(in("tmp/SND")), names({"GAME.SBK"}));
  EXPECT_EQ(tree(in("tmp/OUT")), names({"X.RAW"}));
  EXPECT_EQ(tree(in("tmp")),
            names({"OUT", "OUT/X.RAW", "SND", "SND/GAME.SBK", "a.raw", "c", "s.voc"}));
}

// The other user gives a file only root may read a second name in the
// sticky directory, where the system lets them (a link that root makes
// here). Were root's run to read it as an input, it would write the secret
// into an output of the usual mode, which they may read. As for an
// output's owner, a file of several links in a shared sticky directory is
// not taken for its owner's: the run ends as it does where the input is
// missing.
TEST_F(HostilePlacement, AnInputOfSeveralLinksInAStickyDirectoryIsNotTakenForItsOwners) {
  write_as_root("victim/secret.voc", voc_fixture::sound(fixtures::samples(500, 8)), 0600);
  ASSERT_EQ(::link(in("victim/secret.voc").c_str(), in("tmp/x.voc").c_str()), 0);
  dir_.make_dir("missing");
  const e2e::RunResult missing = e2e::run(e2e::pcmstrip(), {"x.voc"}, in("missing"));
  const e2e::RunResult r = e2e::run(e2e::pcmstrip(), {"x.voc"}, in("tmp"));
  EXPECT_EQ(r.status, missing.status) << r.out;
  EXPECT_EQ(r.out, missing.out);
  EXPECT_FALSE(dir_.read("tmp/X.RAW")) << "the secret went into an output";
}

// A second name in the sticky directory is trusted for nothing, whoever owns
// the entry: the other user gives one of root's own entries a second name
// there (a link that root makes here, as the system lets them where its
// guard for hard links is off). Root's relative link (as /bin -> usr/bin)
// then leads, from the sticky directory, into the other user's own usr/,
// and through their link there to root's files; root's FIFO (a daemon's)
// would be written, or waited on. Each run ends as it does where the entry
// is not the run's to take (the create message, or as for a missing input),
// waits for nothing, and leaves root's files and directories as they were.
TEST_F(HostilePlacement, ASecondNameInAStickyDirectoryIsTrustedForNothing) {
  write_as_root("victim/PASSWD", kSecret, 0644);
  dir_.make_dir("victim/cron.d");
  ASSERT_EQ(::mkfifo(in("victim/daemon").c_str(), 0600), 0);
  // Root's own relative links, and the other user's usr/ they lead to from
  // the sticky directory.
  ASSERT_EQ(::symlink("usr/file", in("victim/to-file").c_str()), 0);
  ASSERT_EQ(::symlink("usr/dir", in("victim/to-dir").c_str()), 0);
  ASSERT_EQ(::symlink("usr/secret", in("victim/to-secret").c_str()), 0);
  ASSERT_TRUE(as_other_user([&] {
    return ::mkdir("tmp/usr", 0755) == 0 &&
           ::symlink(in("victim/PASSWD").c_str(), "tmp/usr/file") == 0 &&
           ::symlink(in("victim/cron.d").c_str(), "tmp/usr/dir") == 0 &&
           ::symlink(in("victim/SECRET").c_str(), "tmp/usr/secret") == 0;
  }));
  dir_.write("tmp/boom.voc", voc_fixture::sound(fixtures::samples(500, 2)));
  dir_.write("tmp/a.raw", fixtures::samples(200, 6));
  dir_.write("tmp/lib.rsp", dos_lines({"<SNDBNK>", "boom", "a.raw"}));
  dir_.write("tmp/snd.rsp", dos_lines({"<SNDBNK>", "snd\\game", "a.raw"}));
  dir_.write("tmp/take.rsp", dos_lines({"<SNDBNK>", "take", "stolen.raw"}));
  dir_.write("tmp/their.sbk", fixtures::expected_library({{"JOB", "* * * * * root evil\n"}}));
  const std::string create_library = "Failure to create library file";
  const struct {
    const char* way;
    std::string root_entry;  // in victim/, given a second name in tmp/
    std::string name;
    std::string tool;
    std::vector<std::string> args;
    std::string says;  // in standard output or error
  } runs[] = {
      {"an output through root's link",
       "to-file",
       "BOOM.RAW",
       e2e::pcmstrip(),
       {"boom.voc"},
       "Failure to open output file"},
      {"a library through root's link",
       "to-file",
       "BOOM.SBK",
       e2e::bnkbuild(),
       {"lib.rsp"},
       create_library},
      {"bnkunpack's directory through root's link",
       "to-dir",
       "out",
       e2e::bnkunpack(),
       {"-q", "-d", "out", "their.sbk"},
       "bnkunpack: out: "},
      {"a library's directory through root's link",
       "to-dir",
       "SND",
       e2e::bnkbuild(),
       {"snd.rsp"},
       create_library + " 'SND\\GAME.SBK'"},
      {"a sample through root's link",
       "to-secret",
       "stolen.raw",
       e2e::bnkbuild(),
       {"take.rsp"},
       "Failure to locate file 'stolen.raw'"},
      {"an output that is root's FIFO",
       "daemon",
       "BOOM.RAW",
       e2e::pcmstrip(),
       {"boom.voc"},
       "Failure to open output file"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.way);
    ASSERT_EQ(::link(in("victim/" + run.root_entry).c_str(), in("tmp/" + run.name).c_str()), 0);
    e2e::RunOptions options;
    options.alarm_seconds = kSafetyNet;
    const e2e::RunResult r = e2e::run(run.tool, run.args, in("tmp"), options);
    EXPECT_NE(r.signal, SIGALRM) << "the run waited on root's FIFO";
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(run.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(dir_.read("victim/PASSWD"), kSecret);
    EXPECT_EQ(tree(in("victim")),
              names({"PASSWD", "SECRET", "cron.d", "daemon", "to-dir", "to-file", "to-secret"}));
    EXPECT_FALSE(dir_.read("tmp/TAKE.SBK")) << "the secret went into a library";
    ASSERT_EQ(::unlink(in("tmp/" + run.name).c_str()), 0);
    EXPECT_EQ(tree(in("tmp")), names({"a.raw", "boom.voc", "lib.rsp", "snd.rsp", "take.rsp",
                                      "their.sbk", "usr", "usr/dir", "usr/file", "usr/secret"}))
        << "a run left something";
  }
}

// Another user's FIFO or device in the sticky directory is not an input:
// it is refused before it is opened, as a missing input is, so that a loop
// over *.voc there never stops at it and nothing they write is taken in. The
// run's own FIFO there is still read as it comes.
TEST_F(HostilePlacement, AnotherUsersFifoOrDeviceIsRefusedAsAnInputAtOnce) {
  ASSERT_TRUE(as_other_user(
      [&] { return ::mkfifo("tmp/a.voc", 0666) == 0 && ::mkfifo("tmp/c.rsp", 0666) == 0; }));
  // A device of theirs: one that reads as endless zeros.
  ASSERT_EQ(::mknod(in("tmp/z.voc").c_str(), S_IFCHR | 0666, ::makedev(1, 5)), 0);
  ASSERT_EQ(::lchown(in("tmp/z.voc").c_str(), kOther, kOther), 0);
  dir_.make_dir("missing");
  const struct {
    std::string tool;
    std::vector<std::string> args;
  } runs[] = {
      {e2e::pcmstrip(), {"a.voc"}},
      {e2e::pcmstrip(), {"z.voc"}},
      {e2e::bnkbuild(), {"c.rsp"}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.args[0]);
    const e2e::RunResult missing = e2e::run(run.tool, run.args, in("missing"));
    e2e::RunOptions options;
    options.alarm_seconds = kSafetyNet;
    const e2e::RunResult r = e2e::run(run.tool, run.args, in("tmp"), options);
    EXPECT_NE(r.signal, SIGALRM) << "the run waited on the other user's FIFO";
    EXPECT_EQ(r.status, missing.status) << r.out;
    EXPECT_EQ(r.out, missing.out);
  }
  EXPECT_EQ(tree(in("tmp")), names({"a.voc", "c.rsp", "z.voc"}));
  // The run's own FIFO is read as its writer writes it: the writer opens
  // its end once the run has opened the other (or gives up once the run has
  // ended without).
  ASSERT_EQ(::mkfifo(in("tmp/mine.voc").c_str(), 0600), 0);
  const std::string sound = voc_fixture::sound(fixtures::samples(300, 4));
  std::atomic<bool> ended{false};
  ::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    int fd = -1;
    while (fd < 0 && !ended) {
      fd = ::open(in("tmp/mine.voc").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::yield();
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    [[maybe_unused]] const ssize_t n = ::write(fd, sound.data(), sound.size());
    ::close(fd);
  });
  const e2e::RunResult r = e2e::run(e2e::pcmstrip(), {"mine.voc"}, in("tmp"));
  ended = true;
  writer.join();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("tmp/MINE.RAW"), fixtures::samples(300, 4));
}

// A process of the other user's holding open a file of theirs that has no
// name any more, with these bytes, until this goes: /proc/PID/fd/N leads to
// it, a file of no name.
class OtherUsersDeletedFile {
 public:
  OtherUsersDeletedFile(const std::string& directory, const std::string& bytes) {
    int ready[2];
    int done[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(done, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      const int fd = ::chdir(directory.c_str()) == 0 && other_user::become()
                         ? ::open(".theirs", O_RDWR | O_CREAT | O_EXCL, 0600)
                         : -1;
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
          ::unlink(".theirs") != 0 || ::write(ready[1], &fd, sizeof fd) != sizeof fd) {
        ::_exit(1);
      }
      char said;
      while (::read(done[0], &said, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    done_ = done[1];
    int fd = -1;
    if (pid_ > 0 && ::read(ready[0], &fd, sizeof fd) == sizeof fd) {
      path_ = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd);
    }
    ::close(ready[0]);
  }
  ~OtherUsersDeletedFile() {
    if (done_ >= 0) ::close(done_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  OtherUsersDeletedFile(const OtherUsersDeletedFile&) = delete;
  OtherUsersDeletedFile& operator=(const OtherUsersDeletedFile&) = delete;

  // Where the file is reached, or empty if it could not be made.
  const std::string& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  std::string path_;
};

// Whether the system follows another user's link in a sticky directory.
bool system_follows_others_links() {
  std::FILE* guard = std::fopen("/proc/sys/fs/protected_symlinks", "r");
  if (guard == nullptr) return false;
  const int on = std::fgetc(guard);
  std::fclose(guard);
  return on == '0';
}

// Root's link in the sticky directory leads to a free name there, or into a
// directory missing there. While the run is held (at its reading of root's
// link, or at an opening of the link by its own name, which only a run that
// hands the link to the system makes), the other user puts a link of theirs
// on its way: to a
// file of theirs that has no name (/proc/PID/fd/N), a command file that
// lists root's secret; or, at the missing directory, to root's directory of
// secrets. Every link is followed by the run's own walk, under the rule for
// links, never by the system: each run ends as it does with nothing there,
// and no secret goes into an output.
TEST_F(HostilePlacement, ALinkToAFreeNameIsFollowedByTheWalkNeverByTheSystem) {
  if (!system_follows_others_links()) {
    GTEST_SKIP() << "fs.protected_symlinks is on: the system refuses the other user's link "
                    "itself (the in-memory host's suite holds the rules to it)";
  }
  write_as_root("victim/gone.voc", voc_fixture::sound(fixtures::samples(500, 8)), 0600);
  OtherUsersDeletedFile theirs(in("tmp"), dos_lines({"<SNDBNK>", "loot", "..\\victim\\SECRET"}));
  ASSERT_FALSE(theirs.path().empty());
  const struct {
    const char* way;
    std::string tool;
    std::string link;
    std::string target;  // of root's link
    std::string their_link;
    std::string their_target;
  } runs[] = {
      {"a command file through root's link to a free name", e2e::bnkbuild(), "game.rsp", "gone.rsp",
       "tmp/gone.rsp", theirs.path()},
      {"a VOC file through root's link into a missing directory", e2e::pcmstrip(), "in.voc",
       "sub/gone.voc", "tmp/sub", in("victim")},
  };
  // Where the other user acts: at the run's reading of root's link (the
  // walk's look at it, before it follows it), or at an open of the link by
  // its own name, which only a run that hands the link to the system makes.
  const char* const calls[] = {"readlink", "open"};
  for (const auto& run : runs) {
    for (const char* call : calls) {
      SCOPED_TRACE(std::string(run.way) + ", their link made at the run's " + call);
      ASSERT_EQ(::symlink(run.target.c_str(), in("tmp/" + run.link).c_str()), 0);
      const e2e::RunResult missing = e2e::run(run.tool, {run.link}, in("tmp"));
      ASSERT_EQ(missing.status, 1) << missing.out;
      e2e::RunOptions options;
      options.alarm_seconds = kSafetyNet;
      e2e::HeldRun held(run.tool, {run.link}, in("tmp"), {call, run.link, 1, false, true}, options);
      const bool reached = held.held();
      if (reached) {
        ASSERT_TRUE(as_other_user(
            [&] { return ::symlink(run.their_target.c_str(), run.their_link.c_str()) == 0; }));
      }
      const e2e::RunResult r = held.finish();
      if (std::string(call) == "readlink") {
        EXPECT_TRUE(reached) << "the walk reads the link";
      }
      EXPECT_EQ(r.status, missing.status) << r.out;
      EXPECT_EQ(r.out, missing.out);
      EXPECT_FALSE(dir_.read("tmp/LOOT.SBK")) << "root's secret was packed";
      EXPECT_FALSE(dir_.read("tmp/IN.RAW")) << "root's secret was converted";
      clear(in("tmp/" + run.link));
      clear(in(run.their_link));
      clear(in("tmp/LOOT.SBK"));
      clear(in("tmp/IN.RAW"));
    }
  }
}

// In root's sticky tmp/, which anyone may write, an output whose name was
// free when the run looked goes in place without replacing anything: a file
// the other user makes at that name before the rename (the run is held
// there) stays theirs, and the run fails as it fails to create its output,
// leaving nothing of its own (as where it cannot write it); one that
// another run of root's made there
// meanwhile is root's to replace, as before.
TEST_F(HostilePlacement, AnOutputAtAFreeNameNeverGoesOverAFileMadeThereMeanwhile) {
  const std::string sound = fixtures::samples(400, 5);
  dir_.write("tmp/s.voc", voc_fixture::sound(sound));
  dir_.write("tmp/SHOT.RAW", fixtures::samples(90, 6));
  dir_.write("tmp/c", dos_lines({"<SNDBNK>", "game", "SHOT.RAW"}));
  const struct {
    std::string tool;
    std::vector<std::string> args;
    std::string output;
    std::string failed;  // how the run ends where it cannot put its output in place
  } runs[] = {
      {e2e::pcmstrip(), {"s.voc"}, "S.RAW", "Failure to write output file\nS.RAW - Not Created!\n"},
      {e2e::bnkbuild(), {"c"}, "GAME.SBK", "\nError writing to file\n"},
  };
  for (const auto& run : runs) {
    for (const bool theirs : {true, false}) {
      SCOPED_TRACE(run.output + (theirs ? ": the other user's file" : ": root's own file"));
      e2e::HeldRun held(run.tool, run.args, in("tmp"), {"rename", run.output, 1, false, true});
      ASSERT_TRUE(held.held()) << held.why();
      if (theirs) {
        ASSERT_TRUE(plant_as_other_user({"tmp/" + run.output}));
      } else {
        dir_.write("tmp/" + run.output, "root's");
      }
      const e2e::RunResult r = held.finish();
      if (theirs) {
        expect_theirs("tmp/" + run.output);
        EXPECT_TRUE(r.out.ends_with(run.failed)) << r.out;
      } else {
        EXPECT_EQ(status_of(in("tmp/" + run.output)).st_uid, 0u);
        EXPECT_NE(dir_.read("tmp/" + run.output), "root's") << r.out;
      }
      EXPECT_EQ(tree(in("tmp")), names({"SHOT.RAW", "c", "s.voc", run.output}))
          << "nothing else of the run's left";
      clear(in("tmp/" + run.output));
    }
  }
}

// Another user's TEMPSBK.TM_ in root's sticky tmp/ (their build's, still
// writing) is never touched by root's builds there, not even moved aside
// for a look: no call of a run that ends early, of one that only shows its
// version, or of a whole build takes that name away, so no one can take the
// name while it is gone.
TEST_F(HostilePlacement, AnotherUsersTemporaryFileIsNeverMovedAside) {
  dir_.write("tmp/SHOT.RAW", fixtures::samples(90, 6));
  dir_.write("tmp/c", dos_lines({"<SNDBNK>", "game", "SHOT.RAW"}));
  ASSERT_TRUE(plant_as_other_user({"tmp/TEMPSBK.TM_"}, 0600));
  const std::vector<std::vector<std::string>> runs = {{"--version"}, {"missing"}, {"c"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    e2e::HeldRun held(e2e::bnkbuild(), args, in("tmp"), {"remove", "TEMPSBK.TM_", 1, false, true});
    EXPECT_FALSE(held.held()) << "the run took TEMPSBK.TM_ away";
    const e2e::RunResult r = held.finish();
    EXPECT_EQ(r.signal, 0) << r.out;
    expect_theirs("tmp/TEMPSBK.TM_");
  }
  EXPECT_FALSE(dir_.read("tmp/GAME.SBK")) << "a library made beside their temporary file";
}

// bnkunpack -f replaces what is in the way, but not another user's FIFO or
// link in root's sticky tmp/: those are theirs, refused as their regular
// file is, and stay; and, found before anything is written, they keep the
// run from writing any sample, the ones before them too.
TEST_F(HostilePlacement, ForceReplacesNoFifoOrLinkOfAnotherUsersInAStickyDirectory) {
  dir_.write("G.SBK", fixtures::expected_library({{"A.RAW", fixtures::samples(60, 3)},
                                                  {"B.RAW", fixtures::samples(70, 1)}}));
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "their FIFO" : "their link");
    ASSERT_TRUE(as_other_user([&] {
      return fifo ? ::mkfifo("tmp/B.RAW", 0644) == 0 : ::symlink("nowhere", "tmp/B.RAW") == 0;
    }));
    const e2e::RunResult r = e2e::run(e2e::bnkunpack(), {"-f", "-d", "tmp", "G.SBK"}, dir_.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "bnkunpack: tmp/B.RAW: Permission denied\n");
    const struct stat info = status_of(in("tmp/B.RAW"));
    EXPECT_EQ(info.st_uid, kOther);
    EXPECT_TRUE(fifo ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
    EXPECT_EQ(tree(in("tmp")), names({"B.RAW"}))
        << "nothing written while anything is in the way, the sample before it neither";
    clear(in("tmp/B.RAW"));
  }
}

// A directory that bnkunpack makes for its outputs (DIR of -d, or a
// numbered level for a name the library holds twice) is never one that the
// other user made first in the sticky tmp/, before the run or while it is
// held at its making (a level on DIR's way too, made meanwhile), however
// DIR is spelled (a trailing dot, two dots): the samples would be in their
// hands there, beside links of theirs. The run ends as where DIR cannot be
// made, writes nothing, and leaves their directory as it was; root's own
// directory there is filled as ever, and so is one of theirs that DIR names
// on its way, as the user asked.
TEST_F(HostilePlacement, AnotherUsersDirectoryIsNeverFilledAsOneTheRunMakes) {
  dir_.write("G.SBK", fixtures::expected_library({{"A.RAW", fixtures::samples(70, 1)},
                                                  {"A.RAW", fixtures::samples(80, 2)}}));
  const struct {
    std::string case_name;
    std::vector<std::string> args;
    std::string theirs;  // the directory the other user makes, under tmp/
    bool meanwhile;      // made while the run is held at its making, else before it
    std::string err;
  } cases[] = {
      {"DIR, before",
       {"-d", "tmp/out", "G.SBK"},
       "out",
       false,
       "bnkunpack: tmp/out: Permission denied\n"},
      {"DIR, meanwhile",
       {"-d", "tmp/out", "G.SBK"},
       "out",
       true,
       "bnkunpack: tmp/out: Permission denied\n"},
      {"DIR with a trailing dot, before",
       {"-d", "tmp/out/.", "G.SBK"},
       "out",
       false,
       "bnkunpack: tmp/out/.: Permission denied\n"},
      {"DIR by two dots, before",
       {"-d", "tmp/out/x/..", "G.SBK"},
       "out",
       false,
       "bnkunpack: tmp/out/x/..: Permission denied\n"},
      {"a level of DIR, meanwhile",
       {"-d", "tmp/out/in", "G.SBK"},
       "out",
       true,
       "bnkunpack: tmp/out/in: Permission denied\n"},
      {"a numbered level, before",
       {"-d", "tmp", "G.SBK"},
       "2",
       false,
       "bnkunpack: tmp/2: Permission denied\n"},
      {"a numbered level, meanwhile",
       {"-d", "tmp", "G.SBK"},
       "2",
       true,
       "bnkunpack: tmp/2: Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_name);
    const auto make_theirs = [&] {
      return as_other_user([&] { return ::mkdir(("tmp/" + c.theirs).c_str(), 0777) == 0; });
    };
    e2e::RunResult r;
    if (c.meanwhile) {
      e2e::HeldRun held(e2e::bnkunpack(), c.args, dir_.path(),
                        {"create", c.theirs, 1, false, true});
      ASSERT_TRUE(held.held()) << held.why();
      ASSERT_TRUE(make_theirs());
      r = held.finish();
    } else {
      ASSERT_TRUE(make_theirs());
      r = e2e::run(e2e::bnkunpack(), c.args, dir_.path());
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "   2  A.RAW         0000007E          80  note: the same name as entry 1\n");
    EXPECT_EQ(status_of(in("tmp/" + c.theirs)).st_uid, kOther);
    EXPECT_EQ(tree(in("tmp")), names({c.theirs})) << "nothing of the run's in their hands";
    clear(in("tmp/" + c.theirs));
  }
  // Root's own.
  dir_.make_dir("tmp/out");
  const e2e::RunResult r =
      e2e::run(e2e::bnkunpack(), {"-q", "-d", "tmp/out", "G.SBK"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree(in("tmp/out")), names({"2", "2/A.RAW", "A.RAW", "G.RSP"}));
  clear(in("tmp/out"));
  // Theirs, named on DIR's way.
  ASSERT_TRUE(as_other_user([] { return ::mkdir("tmp/shared", 0777) == 0; }));
  const e2e::RunResult on_the_way =
      e2e::run(e2e::bnkunpack(), {"-q", "-d", "tmp/shared/out", "G.SBK"}, dir_.path());
  EXPECT_EQ(on_the_way.status, 0) << on_the_way.err;
  EXPECT_EQ(tree(in("tmp/shared")),
            names({"out", "out/2", "out/2/A.RAW", "out/A.RAW", "out/G.RSP"}));
}

// An output formed from its input's path is never written through the
// other user's link, in a directory of theirs as anywhere: root converts
// their VOC file naming only the input, and their link at the raw file's
// name leads to a free name in root's own directory, or to root's file;
// also where a dot in a directory's name forms the output's name there
// (v1.0/intro gives V1.RAW), and through a second name they gave one of
// root's own links (a hard link that root makes here, as the system lets
// them where its guard for hard links is off). The run ends with its
// create message, and root's files are as they were; root's own link there
// is written through as ever.
TEST_F(HostilePlacement, AnOutputFormedFromItsInputIsNeverWrittenThroughAnotherUsersLink) {
  write_as_root("victim/PASSWD", kSecret, 0644);
  ASSERT_TRUE(as_other_user([] {
    const std::string voc = voc_fixture::sound(fixtures::samples(200, 9));
    const auto put = [&](const char* name) {
      FILE* file = std::fopen(name, "wb");
      return file != nullptr && std::fwrite(voc.data(), 1, voc.size(), file) == voc.size() &&
             std::fclose(file) == 0;
    };
    return put("evil/song.voc") && ::mkdir("evil/v1.0", 0755) == 0 && put("evil/v1.0/intro");
  }));
  const struct {
    std::string case_name;
    std::string tool;
    std::vector<std::string> args;
    std::string directory;  // where the run starts, under the test's directory
    std::string link;       // the other user's link, and where it leads
    std::string target;
    std::string failed;    // what the run's output ends with
    std::string err = "";  // and its standard error
  } cases[] = {
      // clang-format off
      {"beside their input, to a free name", e2e::pcmstrip(), {"evil/song.voc"}, "",
       "evil/SONG.RAW", "victim/NEW.RAW", "Failure to open output file\n"},
      {"beside their input, to root's file", e2e::pcmstrip(), {"evil/song.voc"}, "",
       "evil/SONG.RAW", "victim/PASSWD", "Failure to open output file\n"},
      {"formed at a dot in a directory's name", e2e::pcmstrip(), {"evil/v1.0/intro"}, "",
       "evil/V1.RAW", "victim/NEW.RAW", "Failure to open output file\n"},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_name);
    ASSERT_TRUE(
        as_other_user([&] { return ::symlink(in(c.target).c_str(), c.link.c_str()) == 0; }));
    const e2e::RunResult r =
        e2e::run(c.tool, c.args, c.directory.empty() ? dir_.path() : in(c.directory));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(r.out.ends_with(e2e::expect(c.failed))) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(dir_.read("victim/PASSWD"), kSecret);
    EXPECT_FALSE(dir_.read("victim/NEW.RAW"));
    EXPECT_EQ(tree(in("victim")), names({"PASSWD", "SECRET"}));
    EXPECT_TRUE(S_ISLNK(status_of(in(c.link)).st_mode)) << "their link stays";
    clear(in(c.link));
  }
  // A second name of root's own link.
  ASSERT_EQ(::symlink(in("victim/PASSWD").c_str(), in("victim/link").c_str()), 0);
  ASSERT_EQ(::link(in("victim/link").c_str(), in("evil/SONG.RAW").c_str()), 0);
  const e2e::RunResult second = e2e::run(e2e::pcmstrip(), {"evil/song.voc"}, dir_.path());
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_TRUE(second.out.ends_with(e2e::expect("Failure to open output file\n"))) << second.out;
  EXPECT_EQ(dir_.read("victim/PASSWD"), kSecret);
  clear(in("evil/SONG.RAW"));
  clear(in("victim/link"));
  // Root's own link there.
  ASSERT_EQ(::symlink(in("victim/NEW.RAW").c_str(), in("evil/SONG.RAW").c_str()), 0);
  const e2e::RunResult r = e2e::run(e2e::pcmstrip(), {"evil/song.voc"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir_.read("victim/NEW.RAW"), fixtures::samples(200, 9));
}
