// The rules for putting outputs and the temporary file in place, over the
// in-memory host's primitives: each branch the real hosts take, reached by
// setting up what other runs and users left.
#include "host/rules/outputs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/memory_host.h"

namespace host {
namespace {

using Names = std::vector<std::string>;

bool write_and_commit(MemoryHost& memory, const std::string& path, const std::string& bytes) {
  auto output = memory.files().create_output(path);
  return output && output->write(bytes.data(), bytes.size()) && output->commit();
}

// The one private name beside `output` among `names`, or "".
std::string private_of(const std::string& output, const std::set<std::string>& names) {
  std::string found;
  for (const std::string& name : names) {
    const auto cut = output.rfind('/');
    const std::string directory = cut == std::string::npos ? "" : output.substr(0, cut + 1);
    const std::string base = output.substr(directory.size());
    if (MemoryHost::is_private_name(name) && name.starts_with(directory + "." + base + ".")) {
      if (!found.empty()) return "";
      found = name;
    }
  }
  return found;
}

TEST(OutputRules, APrivateNameIsFreshAndWhatOthersLeftIsNeverTouched) {
  MemoryHost memory;
  memory.put("OUT.RAW", "old");
  memory.put(".OUT.RAW.1.tmp", "left by a killed run, or another run's");
  std::string taken;
  {
    auto output = memory.files().create_output("OUT.RAW");
    ASSERT_TRUE(output);
    taken = private_of("OUT.RAW", memory.armed_for_signal());
    ASSERT_FALSE(taken.empty());
    EXPECT_NE(taken, ".OUT.RAW.1.tmp");
    EXPECT_EQ(taken.size(), std::string(".OUT.RAW.0123456789abcdef.tmp").size());
    ASSERT_TRUE(output->write("new", 3));
    EXPECT_EQ(memory.get("OUT.RAW"), "old") << "the old file is whole until the commit";
    ASSERT_TRUE(output->commit());
  }
  EXPECT_EQ(memory.get("OUT.RAW"), "new");
  EXPECT_EQ(memory.names(), (Names{".OUT.RAW.1.tmp", "OUT.RAW"}));
  EXPECT_TRUE(memory.armed_for_signal().empty());
  // Another output draws another name.
  auto next = memory.files().create_output("OUT.RAW");
  ASSERT_TRUE(next);
  EXPECT_NE(private_of("OUT.RAW", memory.armed_for_signal()), taken);
  next.reset();
  EXPECT_EQ(memory.names(), (Names{".OUT.RAW.1.tmp", "OUT.RAW"})) << "an uncommitted one goes";
}

TEST(OutputRules, AFileWithoutANameIsNamedOnlyAtTheCommit) {
  MemoryHost memory;
  memory.allow_unnamed(true);
  memory.put("OUT.RAW", "old");
  auto output = memory.files().create_output("OUT.RAW");
  ASSERT_TRUE(output && output->write("new", 3));
  EXPECT_EQ(memory.names(), (Names{"OUT.RAW"})) << "nothing named yet";
  EXPECT_TRUE(memory.armed_for_signal().empty());
  ASSERT_TRUE(output->commit());
  EXPECT_EQ(memory.get("OUT.RAW"), "new");
  EXPECT_EQ(memory.names(), (Names{"OUT.RAW"}));
  EXPECT_TRUE(memory.armed_for_signal().empty());
}

TEST(OutputRules, AnOutputThatMayNotReplaceLeavesWhatCameMeanwhile) {
  for (const bool unnamed : {false, true}) {
    MemoryHost memory;
    memory.allow_unnamed(unnamed);
    memory.add_directory("out");
    auto directory = memory.files().open_directory("out", false);
    ASSERT_TRUE(directory);
    EXPECT_EQ((*directory).create_output("OLD.RAW", false).error, Error()) << "nothing there yet";
    memory.put("out/OLD.RAW", "there before");
    EXPECT_EQ((*directory).create_output("OLD.RAW", false).error, std::errc::file_exists);
    auto output = (*directory).create_output("A.RAW", false);
    ASSERT_TRUE(output && output->write("new", 3));
    memory.put("out/A.RAW", "came meanwhile");
    EXPECT_FALSE(output->commit());
    EXPECT_EQ(output->error(), std::errc::file_exists);
    output.reset();
    EXPECT_EQ(memory.get("out/A.RAW"), "came meanwhile");
    EXPECT_EQ(memory.names(), (Names{"out/A.RAW", "out/OLD.RAW"}));
  }
}

TEST(OutputRules, WhereNoPrivateFileCanBeMadeAnOldOutputIsWrittenInPlace) {
  MemoryHost memory;
  memory.add_directory("ro");
  memory.deny_creating_in("ro");
  memory.put("ro/OUT.RAW", "old");
  {
    auto output = memory.files().create_output("ro/OUT.RAW");
    ASSERT_TRUE(output);
    EXPECT_EQ(memory.get("ro/OUT.RAW"), "") << "emptied, the very file looked at";
    EXPECT_EQ(memory.armed_for_signal(), (std::set<std::string>{"ro/OUT.RAW"}));
    ASSERT_TRUE(output->write("new", 3));
    ASSERT_TRUE(output->commit());
  }
  EXPECT_EQ(memory.get("ro/OUT.RAW"), "new");
  {
    auto output = memory.files().create_output("ro/OUT.RAW");
    ASSERT_TRUE(output && output->write("half", 4));
  }
  EXPECT_FALSE(memory.exists("ro/OUT.RAW")) << "a failed run deletes what it emptied";
  // A new output there cannot be made at all.
  const auto refused = memory.files().create_output("ro/NEW.RAW");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error, std::errc::permission_denied);
  EXPECT_TRUE(memory.names().empty());
}

TEST(OutputRules, ASpecialFileIsWrittenDirectlyOnlyWhereItMayBe) {
  MemoryHost memory;
  memory.put_special("PIPE", "");
  ASSERT_TRUE(write_and_commit(memory, "PIPE", "bytes"));
  EXPECT_EQ(memory.get("PIPE"), "bytes") << "written into, not replaced";
  EXPECT_EQ(memory.names(), Names{"PIPE"});
  // At its name, a special file is itself replaced by a new regular file.
  {
    auto directory = memory.files().open_directory(".", false);
    ASSERT_TRUE(directory);
    auto output = (*directory).create_output("PIPE", true);
    ASSERT_TRUE(output && output->write("file", 4) && output->commit());
  }
  EXPECT_EQ(memory.get("PIPE"), "file");
  // Another user's in a shared sticky directory is refused, never opened.
  memory.make_shared_sticky("tmp");
  memory.put_special("tmp/FIFO", "");
  memory.give_to_other_user("tmp/FIFO");
  const auto refused = memory.files().create_output("tmp/FIFO");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error, std::errc::permission_denied);
  EXPECT_EQ(memory.get("tmp/FIFO"), "");
}

TEST(OutputRules, TheTemporaryFileIsOnlyEverTheRunsOwn) {
  const char kName[] = "TEMPSBK.TM_";
  {
    // A special file there is refused and kept.
    MemoryHost memory;
    memory.put_special(kName, "a FIFO");
    memory.host().exit.remove_temporary_at_exit(kName);
    EXPECT_FALSE(memory.files().create_temporary(kName));
    memory.run_exit_actions();
    EXPECT_EQ(memory.get(kName), "a FIFO");
  }
  {
    // Another user's in a shared sticky directory: refused, and kept by
    // the exit action too.
    MemoryHost memory;
    memory.make_shared_sticky("tmp");
    memory.put("tmp/TEMPSBK.TM_", "theirs");
    memory.give_to_other_user("tmp/TEMPSBK.TM_");
    memory.host().exit.remove_temporary_at_exit("tmp/TEMPSBK.TM_");
    EXPECT_FALSE(memory.files().create_temporary("tmp/TEMPSBK.TM_"));
    memory.run_exit_actions();
    EXPECT_EQ(memory.get("tmp/TEMPSBK.TM_"), "theirs");
  }
  {
    // Elsewhere one left behind is replaced, and the run's own removed at
    // its exit.
    MemoryHost memory;
    memory.put(kName, "stale");
    memory.host().exit.remove_temporary_at_exit(kName);
    auto temporary = memory.files().create_temporary(kName);
    ASSERT_TRUE(temporary && temporary->write("data", 4));
    EXPECT_EQ(memory.get(kName), "data");
    EXPECT_EQ(memory.armed_for_signal(), (std::set<std::string>{kName}));
    temporary.reset();
    memory.run_exit_actions();
    EXPECT_TRUE(memory.names().empty());
    EXPECT_TRUE(memory.armed_for_signal().empty());
  }
  {
    // A run that made none removes at its exit one this user left, never
    // another user's.
    for (const bool others : {false, true}) {
      MemoryHost memory;
      memory.put(kName, "left");
      if (others) memory.give_to_other_user(kName);
      memory.host().exit.remove_temporary_at_exit(kName);
      memory.run_exit_actions();
      EXPECT_EQ(memory.exists(kName), others);
      EXPECT_EQ(memory.names().size(), others ? 1u : 0u) << "nothing moved aside is left";
    }
  }
}

// A directory to unpack into is made with every missing level, however
// many, as mkdir -p makes them: what bounds the walk is its links and the
// tries at one level that another run makes or takes away meanwhile.
TEST(OutputRules, EveryMissingLevelOfADirectoryIsMade) {
  MemoryHost memory;
  std::string path = "out";
  for (int level = 0; level < 60; ++level) path += "/d";
  auto directory = memory.files().open_directory(path, true);
  ASSERT_TRUE(directory) << directory.error.message();
  EXPECT_TRUE(memory.is_directory(path));
}

// An output through a symbolic link replaces the file the link leads to
// (in another directory, by a relative target) and keeps the link; with any
// one call failing, either that or nothing: the old file whole, the link
// kept, nothing of the run's left.
TEST(OutputRules, AnOutputThroughALinkReplacesWhatItLeadsToOrNothing) {
  const auto set_up = [](MemoryHost& memory) {
    memory.put("sounds/REAL.RAW", "old");
    memory.add_link("OUT.RAW", "sounds/REAL.RAW");
  };
  MemoryHost clean;
  set_up(clean);
  ASSERT_TRUE(write_and_commit(clean, "OUT.RAW", "new"));
  EXPECT_EQ(clean.get("sounds/REAL.RAW"), "new");
  EXPECT_EQ(clean.names(), (Names{"sounds/REAL.RAW"}));
  EXPECT_TRUE(clean.is_link("OUT.RAW")) << "the link is kept";
  for (int k = 1; k <= clean.calls(); ++k) {
    SCOPED_TRACE("call " + std::to_string(k) + " failing");
    MemoryHost memory;
    set_up(memory);
    memory.inject(k, MemoryHost::Fault::fail);
    const bool done = write_and_commit(memory, "OUT.RAW", "new");
    EXPECT_EQ(memory.get("sounds/REAL.RAW"), done ? "new" : "old");
    EXPECT_EQ(memory.lasting_names(), (Names{"sounds/REAL.RAW"}));
    EXPECT_TRUE(memory.is_link("OUT.RAW"));
  }
}

// In a shared sticky directory another user's link is followed neither to
// an input nor to an output; this user's own link is, both ways.
TEST(OutputRules, AnotherUsersLinkInASharedStickyDirectoryIsNotFollowed) {
  for (const bool others : {false, true}) {
    SCOPED_TRACE(others ? "another user's link" : "this user's link");
    MemoryHost memory;
    memory.make_shared_sticky("tmp");
    memory.put("/home/secret", "root's");
    memory.add_link("tmp/in.voc", "/home/secret");
    memory.add_link("tmp/OUT.RAW", "/home/secret");
    if (others) {
      memory.give_to_other_user("tmp/in.voc");
      memory.give_to_other_user("tmp/OUT.RAW");
    }
    const auto input = memory.files().open_read("tmp/in.voc", {Special::refuse});
    EXPECT_EQ(static_cast<bool>(input), !others);
    EXPECT_EQ(write_and_commit(memory, "tmp/OUT.RAW", "new"), !others);
    EXPECT_EQ(memory.get("/home/secret"), others ? "root's" : "new");
    EXPECT_EQ(memory.names(), (Names{"/home/secret"}));
  }
}

// An output formed from its input's path, where the user named none, is
// written through a link at its name only where the link is this user's or
// the superuser's, and has one name, in any directory: another user's, or a
// second name they gave one of those, would choose where it goes. The same
// link at an output the user names is followed.
TEST(OutputRules, AnOutputFormedFromItsInputIsNeverWrittenThroughAnotherUsersLink) {
  const struct {
    const char* link;
    bool refused;
  } cases[] = {
      {"this user's", false},
      {"the superuser's", false},
      {"another user's", true},
      {"a second name of the superuser's", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("the link is ") + c.link);
    const std::string link = c.link;
    MemoryHost memory;
    memory.put("theirs/song.voc", "a sound");
    memory.put("/home/secret", "root's");
    memory.add_link("theirs/SONG.RAW", "/home/secret");
    if (link.ends_with("superuser's")) memory.give_to_superuser("theirs/SONG.RAW");
    if (link == "another user's") memory.give_to_other_user("theirs/SONG.RAW");
    if (link.starts_with("a second name")) memory.set_names("theirs/SONG.RAW", 2);
    Location found;
    ASSERT_TRUE(memory.files().open_read("theirs/song.voc", {Special::refuse}, &found));
    auto target = memory.files().place_output({"THEIRS/SONG.RAW", "", &found, true});
    auto output = target ? target->create() : Opened<Output>(target.error);
    const bool written = output && output->write("new", 3) && output->commit();
    EXPECT_EQ(written, !c.refused);
    EXPECT_EQ(memory.get("/home/secret"), c.refused ? "root's" : "new");
    EXPECT_TRUE(memory.is_link("theirs/SONG.RAW"));
    EXPECT_EQ(write_and_commit(memory, "theirs/SONG.RAW", "named"), true)
        << "named, it is followed";
  }
}

// ".." in an output's path is the directory above the one reached.
TEST(OutputRules, TwoDotsAreTheDirectoryAbove) {
  MemoryHost memory;
  memory.add_directory("a");
  memory.add_directory("a/b");
  ASSERT_TRUE(write_and_commit(memory, "a/b/../OUT.RAW", "new"));
  EXPECT_EQ(memory.names(), (Names{"a/OUT.RAW"}));
}

// Root's link in a shared sticky directory leads to a free name there, or
// into a directory missing there; before any one call of the run's opening
// of it, the other user puts a link of theirs on the way: at the free name,
// to a file of theirs that no name leads to (another process's descriptor,
// /proc/PID/fd/N) or to a secret of root's; at the missing directory, to
// root's directory of secrets. However the run and the act fall, it reads
// nothing: the walk follows every link under the rule for links, and hands
// none to the system.
TEST(OutputRules, ALinkToAFreeNameIsFollowedOnlyByTheWalkWhateverComesMeanwhile) {
  const struct {
    const char* way;
    const char* input;
    const char* target;      // of root's link
    const char* their_link;  // made before the call
    const char* their_target;
  } cases[] = {
      {"their descriptor", "tmp/game.rsp", "gone.rsp", "tmp/gone.rsp", "/proc/77/fd/3"},
      {"root's secret", "tmp/game.rsp", "gone.rsp", "tmp/gone.rsp", "/root/secret"},
      {"a missing directory", "tmp/in.voc", "sub/secret", "tmp/sub", "/root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    const auto set_up = [&](MemoryHost& memory) {
      memory.make_shared_sticky("tmp");
      memory.put("/root/secret", "root's secret");
      memory.put("/proc/77/fd/.keep", "");
      memory.add_link("/proc/77/fd/3", "pipe:[9]");  // another process's pipe
      memory.add_link(c.input, c.target);
    };
    int calls = 0;
    {
      MemoryHost clean;
      set_up(clean);
      EXPECT_FALSE(clean.files().open_read(c.input, {Special::stream}));
      calls = clean.calls();
    }
    for (int k = 1; k <= calls + 1; ++k) {
      SCOPED_TRACE("before call " + std::to_string(k));
      MemoryHost memory;
      set_up(memory);
      memory.before_call(k, [&] {
        memory.add_link(c.their_link, c.their_target);
        memory.give_to_other_user(c.their_link);
      });
      auto input = memory.files().open_read(c.input, {Special::stream});
      EXPECT_FALSE(input);
    }
  }
}

// A link into this process's own descriptors that names no path (standard
// input's pipe, as /dev/stdin leads there) is read as that descriptor;
// another process's leads nowhere.
TEST(OutputRules, OnlyThisProcesssOwnDescriptorIsReadThroughALinkToNoPath) {
  MemoryHost memory;
  memory.put("/proc/9/fd/.keep", "");
  memory.put("/proc/77/fd/.keep", "");
  memory.add_own_descriptor("/proc/9/fd/0", "piped bytes");
  memory.add_link("/proc/77/fd/0", "pipe:[2]");
  memory.add_link("/dev/stdin", "/proc/9/fd/0");
  memory.add_link("/dev/theirs", "/proc/77/fd/0");
  Location where;
  auto input = memory.files().open_read("/dev/stdin", {Special::stream}, &where);
  ASSERT_TRUE(input);
  std::string bytes(32, '\0');
  bytes.resize(input->read(bytes.data(), bytes.size()).value_or(0));
  EXPECT_EQ(bytes, "piped bytes");
  EXPECT_TRUE(where.own_descriptor);
  EXPECT_EQ(where.kind, NameKind::other);
  EXPECT_FALSE(memory.files().open_read("/dev/theirs", {Special::stream}));
  EXPECT_FALSE(memory.files().open_read("/proc/77/fd/0", {Special::stream}));
}

// An output through a link to a free name is made there at once,
// exclusively: a file that another user puts at that name before any one
// call of the run is never written, replaced or taken; the run either made
// its output first or fails to make it.
TEST(OutputRules, AnOutputThroughALinkToAFreeNameIsMadeExclusively) {
  const auto set_up = [](MemoryHost& memory) {
    memory.make_shared_sticky("tmp");
    memory.add_link("tmp/OUT.RAW", "gone.raw");
  };
  int calls = 0;
  {
    MemoryHost clean;
    set_up(clean);
    ASSERT_TRUE(write_and_commit(clean, "tmp/OUT.RAW", "new"));
    EXPECT_EQ(clean.get("tmp/gone.raw"), "new");
    calls = clean.calls();
  }
  for (const bool unnamed : {false, true}) {
    for (int k = 1; k <= calls + 1; ++k) {
      SCOPED_TRACE("before call " + std::to_string(k));
      MemoryHost memory;
      set_up(memory);
      memory.allow_unnamed(unnamed);
      bool theirs = false;
      memory.before_call(k, [&] {
        if (memory.exists("tmp/gone.raw")) return;  // made exclusively: theirs fails
        memory.put("tmp/gone.raw", "theirs");
        memory.give_to_other_user("tmp/gone.raw");
        theirs = true;
      });
      auto output = memory.files().create_output("tmp/OUT.RAW");
      const bool made = output && output->write("new", 3) && output->commit();
      EXPECT_EQ(memory.get("tmp/gone.raw"), made ? "new" : "theirs");
      EXPECT_NE(made, theirs);
      EXPECT_EQ(memory.names(), (Names{"tmp/gone.raw"}));
    }
  }
}

}  // namespace
}  // namespace host
