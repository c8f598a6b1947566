// The builder's run, in process, on the in-memory host.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "common/format.h"
#include "library_builder/library_builder.h"
#include "tests/faults/traced_host.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_host.h"

namespace {

using namespace library_builder;
using fixtures::dos_lines;
using host::MemoryHost;

// The exit status and the whole console text of one build, taken together so that a test can check
// both after a single run.
struct Outcome {
  int status;
  std::string out;
};

// Builds in process and then runs the host's exit actions by hand, since no real process ends
// here. The output is fetched after them, so text printed while cleaning up would show in the
// comparison too. The caller keeps the MemoryHost and can go on to look at the files left in it.
Outcome run(MemoryHost& memory, const std::vector<std::string>& args) {
  const int status = build_library(args, memory.host());
  memory.run_exit_actions();
  return {status, memory.output()};
}

// Makes the expected progress line from the builder's own format. The offset counts from the start
// of the sample data, not of the library, so the first sample stands at 0.
std::string adding(const char* name, unsigned offset, unsigned length) {
  return common::format(kAdding, name, offset, length);
}

const std::string kShot = fixtures::samples(120, 1);
const std::string kBoom = fixtures::samples(300, 2);

TEST(BuildDriver, WorkedExample) {
  MemoryHost memory;
  memory.put("SHOT.RAW", kShot);
  memory.put("BOOM.RAW", kBoom);
  memory.put("game.cmd", dos_lines({"<SNDBNK>", "gamesnd", "SHOT.RAW", "BOOM.RAW"}));
  const Outcome r = run(memory, {"game.cmd"});
  EXPECT_EQ(r.status, 0);
  // The offset is printed in hexadecimal and the length in decimal: the second sample starts after
  // the 120 bytes of the first, which is 00000078. The text is spelled out here instead of being
  // made from kAdding, so a change of that format shows up in this test.
  EXPECT_EQ(r.out, std::string(kBanner) + kPreparing +
                       "\nAdding SHOT.RAW     Offset 00000000 Length 120       "
                       "\nAdding BOOM.RAW     Offset 00000078 Length 300       "
                       "\n\nLibrary 'GAMESND.SBK' Created, 2 entries\n");
  const std::string library = memory.get("GAMESND.SBK").value();
  // 8 bytes of header, two directory entries of 24 bytes and the samples of 120 and 300 bytes: 8 +
  // 48 + 420 = 476.
  EXPECT_EQ(library.size(), 476u);
  EXPECT_EQ(library, fixtures::expected_library({{"SHOT.RAW", kShot}, {"BOOM.RAW", kBoom}}));
  EXPECT_FALSE(memory.exists(sample_library::kTemporaryName));
  EXPECT_TRUE(memory.armed_for_signal().empty());
}

// The files there are whenever a text is shown.
class FilesAtEachText final : public host::Console {
 public:
  explicit FilesAtEachText(MemoryHost& memory) : memory_(memory) {}
  // Passes the text on first and then takes one snapshot of the file names and of LIB.SBK, so
  // index i in both vectors belongs to the i-th text printed. A LIB.SBK that is not there is
  // recorded as an empty string.
  void print(std::string_view text) override {
    memory_.print(text);
    files.push_back(memory_.names());
    old.push_back(memory_.get("LIB.SBK").value_or(""));
  }
  void set_binary() override { memory_.set_binary(); }
  bool flush() override { return memory_.flush(); }
  std::string write_error() override { return memory_.write_error(); }
  std::vector<std::vector<std::string>> files;
  std::vector<std::string> old;

 private:
  // Not owned: the MemoryHost has to outlive this console.
  MemoryHost& memory_;
};

TEST(BuildDriver, TheOldLibraryStaysWholeUntilTheNewOneIsPutInPlace) {
  // The same build twice, first with two good entries, then with a second entry that names a file
  // that is not there, so that it breaks off after one sample has been taken.
  for (const bool fails : {false, true}) {
    MemoryHost memory;
    memory.put("SHOT.RAW", kShot);
    memory.put("LIB.SBK", "an older library");
    memory.put("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", fails ? "none.raw" : "SHOT.RAW"}));
    FilesAtEachText console(memory);
    // Files, exit and the rest come from the memory host; the recording console stands in for its
    // console in both places, so that texts sent through either are recorded.
    host::Host host{memory.files(), console, memory.host().exit, memory, console};
    EXPECT_EQ(build_library({"c"}, host), fails ? 1 : 0);
    memory.run_exit_actions();
    // Banner, "Preparing", the Adding lines, the final message.
    ASSERT_EQ(console.files.size(), fails ? 4u : 5u);
    // The first text is left out because the banner comes before the working files are made, and
    // the last because the outcome is settled by then. Written as i + 1 < size, the bound cannot
    // wrap around as size - 1 would for an empty vector.
    for (std::size_t i = 1; i + 1 < console.files.size(); ++i) {
      // The library's private file sorts first.
      ASSERT_FALSE(console.files[i].empty());
      EXPECT_TRUE(console.files[i][0].starts_with(".LIB.SBK.") &&
                  MemoryHost::is_private_name(console.files[i][0]));
      // The names come sorted by byte value, capitals before small letters, which puts "c" last.
      // Skipping the first name with begin() + 1 needs the check above that the list is not empty.
      EXPECT_EQ(std::vector<std::string>(console.files[i].begin() + 1, console.files[i].end()),
                (std::vector<std::string>{"LIB.SBK", "SHOT.RAW",
                                          std::string(sample_library::kTemporaryName), "c"}));
      EXPECT_EQ(console.old[i], "an older library");
    }
    EXPECT_EQ(memory.names(), (std::vector<std::string>{"LIB.SBK", "SHOT.RAW", "c"}));
    if (fails) {
      EXPECT_EQ(memory.get("LIB.SBK"), "an older library");
    } else {
      // The last snapshot was taken while the success message was printed, so its equality with
      // the final file shows that the new library was already in place when the user was told.
      EXPECT_EQ(console.old.back(), memory.get("LIB.SBK")) << "in place before the message";
      EXPECT_EQ(memory.get("LIB.SBK"),
                fixtures::expected_library({{"SHOT.RAW", kShot}, {"SHOT.RAW", kShot}}));
    }
  }
}

// The switch is given in lower case here and as /Q elsewhere; both work. What drops out is the
// "Preparing" text and the "Adding" line of SHOT.RAW, while the comment appears without its
// semicolon.
TEST(BuildDriver, QuietShowsCommentsFailuresAndSuccessOnly) {
  MemoryHost memory;
  memory.put("SHOT.RAW", kShot);
  memory.put("c", dos_lines({"<SNDBNK>", "lib", ";Weapons", "SHOT.RAW"}));
  EXPECT_EQ(run(memory, {"c", "/quiet"}).out,
            std::string(kBanner) + "\nWeapons" + "\n\nLibrary 'LIB.SBK' Created, 1 entries\n");
}

// Three texts with the same result: words after the identifier are ignored, the name line may lack
// its line end, and a Ctrl-Z (0x1A) ends the text. The shot.raw after the Ctrl-Z does not exist on
// the host, so reading on would turn the third case into a failure.
TEST(BuildDriver, OnlyTheTwoFirstLinesGiveAnEmptyLibrary) {
  for (const std::string& text :
       {dos_lines({"<SNDBNK> title", "empty"}), std::string("<SNDBNK>\r\nempty"),
        std::string("<SNDBNK>\r\nempty\r\n\x1a\r\nshot.raw\r\n")}) {
    MemoryHost memory;
    memory.put("c", text);
    const Outcome r = run(memory, {"c"});
    EXPECT_EQ(r.out,
              std::string(kBanner) + kPreparing + "\n\nLibrary 'EMPTY.SBK' Created, 0 entries\n");
    // The length 8 is passed because the string holds zero bytes; without it the expected value
    // would stop after the 0x1A.
    EXPECT_EQ(memory.get("EMPTY.SBK"), std::string("SBK\x1a\0\0\0\0", 8));
  }
}

// With no second line the library name is empty, and the extension is still added to it, which
// gives a file called just ".SBK".
TEST(BuildDriver, FileEndingAfterTheIdentifierGivesDotSbk) {
  MemoryHost memory;
  memory.put("c", "<SNDBNK>\r\n");
  EXPECT_EQ(run(memory, {"c"}).out,
            std::string(kBanner) + kPreparing + "\n\nLibrary '.SBK' Created, 0 entries\n");
  EXPECT_TRUE(memory.exists(".SBK"));
}

// Failures before the entry loop: status 1, and no library left.
TEST(BuildDriver, StartUpFailures) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    // No value means that no command file is stored at all, which is a different case from an
    // empty one.
    std::optional<std::string> command_file;  // stored as "c"
    std::string out;
  } cases[] = {
      {"no argument", {}, "x", kUsage},
      {"three arguments", {"c", "/Q", "x"}, "x", kUsage},
      {"missing command file", {"nope.cmd"}, {}, "\nFailure to open response file 'nope.cmd'\n"},
      {"empty command file", {"c"}, "", kNoIdentifier},
      {"identifier in lower case", {"c"}, dos_lines({"<sndbnk>", "lib"}), kNoIdentifier},
      {"/Q first is the command file", {"/Q", "c"}, "x", "\nFailure to open response file '/Q'\n"},
  };
  for (const auto& c : cases) {
    MemoryHost memory;
    if (c.command_file) memory.put("c", *c.command_file);
    // A temporary file from an earlier run is planted before the build. It has to be gone
    // afterwards even when the arguments are already refused, so the command file, if there was
    // one, is the single name left.
    memory.put(sample_library::kTemporaryName, "left over");
    const Outcome r = run(memory, c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, std::string(kBanner) + c.out) << c.what;
    EXPECT_FALSE(memory.exists(sample_library::kTemporaryName)) << c.what;
    EXPECT_EQ(memory.names().size(), c.command_file ? 1u : 0u) << c.what;
  }
}

// The command file named here does not exist. Had the builder tried to open it before taking its
// memory, the output would be the response file failure, so the message proves the order for each
// of the three allocations.
TEST(BuildDriver, MemoryFailureComesBeforeTheCommandFile) {
  for (int n = 1; n <= 3; ++n) {
    MemoryHost memory;
    memory.fail_allocation(n);
    const Outcome r = run(memory, {"missing.cmd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kBanner) + kMemoryFailure);
  }
}

// The name "cmd" becomes CMD.SBK, which is the command file itself. The build stops before the
// "Preparing" text and leaves the file's bytes as they were.
TEST(BuildDriver, LibraryNeverOverwritesTheCommandFile) {
  MemoryHost memory;
  const std::string text = dos_lines({"<SNDBNK>", "cmd"});
  memory.put("CMD.SBK", text);
  const Outcome r = run(memory, {"CMD.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nFailure to create library file 'CMD.SBK'\n");
  EXPECT_EQ(memory.get("CMD.SBK"), text);
}

TEST(BuildDriver, DirectoryAsCommandFileOrSource) {
  // Both hosts get the same files, so the two halves differ just in how "dir" is used: as the
  // argument, or as the second entry of the list, where one sample has been added before the
  // failure.
  const auto setup = [](MemoryHost& memory) {
    memory.put("dir", "");
    memory.add_directory("dir");
    memory.put("SHOT.RAW", kShot);
    memory.put("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "dir", "SHOT.RAW"}));
  };
  MemoryHost as_command_file;
  setup(as_command_file);
  Outcome r = run(as_command_file, {"dir"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nFailure to open response file 'dir'\n");

  MemoryHost as_source;
  setup(as_source);
  r = run(as_source, {"c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kBanner) + kPreparing + adding("SHOT.RAW", 0, 120) +
                       "\nFailure to locate file 'dir'\n");
  EXPECT_EQ(as_source.names(), (std::vector<std::string>{"SHOT.RAW", "c", "dir"}));
}

// Failures in the loop: status 1, nothing further read, no library left.
TEST(BuildDriver, LoopFailures) {
  // Each bad line sits between two good entries and is followed by a comment. If the builder read
  // on after the failure, a second "Adding" line or the comment text would appear in the output.
  const struct {
    const char* what;
    std::string line;  // the failing entry line, after one good entry
    std::string out;   // after the good entry's "Adding" line
  } cases[] = {
      {"blank line", "", "\nFailure to locate file ''\n"},
      {"missing file", "c:\\snd\\none.raw", "\nFailure to locate file 'c:\\snd\\none.raw'\n"},
      {"missing file with a long name", "longfilename.raw",
       "\nFailure to locate file 'longfilename.raw'\n"},
      {"name too long", "snd\\LongFileName.raw", "\nFile name too long ('LongFileName.raw')\n"},
      {"line starting with a space", " ;x", "\nFailure to locate file ' ;x'\n"},
  };
  for (const auto& c : cases) {
    MemoryHost memory;
    memory.put("SHOT.RAW", kShot);
    // This long name exists, so the build gets as far as the check of the name's length and
    // reports the name without its directory. The case "longfilename.raw" is just as long but
    // missing, and is reported as not found: the file is looked for first.
    memory.put("snd\\LongFileName.raw", "1");
    memory.put("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", c.line, "SHOT.RAW", ";after"}));
    memory.put("LIB.SBK", "an older library");
    const Outcome r = run(memory, {"c"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, std::string(kBanner) + kPreparing + adding("SHOT.RAW", 0, 120) + c.out)
        << c.what;
    EXPECT_EQ(memory.names(),
              (std::vector<std::string>{"LIB.SBK", "SHOT.RAW", "c", "snd\\LongFileName.raw"}))
        << c.what;
    EXPECT_EQ(memory.get("LIB.SBK"), "an older library") << c.what;
    EXPECT_TRUE(memory.armed_for_signal().empty()) << c.what;
  }
}

// The entry name is what follows the last backslash, in capitals. A drive letter with its colon
// and a forward slash are no separators and stay in the name, as in C:BOOM.RAW and SND/X.RAW. A
// file listed twice gives two entries, each with its own copy of the data.
TEST(BuildDriver, EntryNamesAndOffsets) {
  MemoryHost memory;
  memory.put("c:\\snd\\shot.raw", kShot);
  memory.put("c:boom.raw", kBoom);
  memory.put("snd/x.raw", "abc");
  memory.put("empty.raw", "");
  memory.put("c", dos_lines({"<SNDBNK>", "names", "c:\\snd\\shot.raw", "c:boom.raw", "snd/x.raw",
                             "empty.raw", "c:\\snd\\shot.raw"}));
  const Outcome r = run(memory, {"c", "/q"});
  EXPECT_EQ(r.out, std::string(kBanner) + "\n\nLibrary 'NAMES.SBK' Created, 5 entries\n");
  EXPECT_EQ(memory.get("NAMES.SBK"), fixtures::expected_library({{"SHOT.RAW", kShot},
                                                                 {"C:BOOM.RAW", kBoom},
                                                                 {"SND/X.RAW", "abc"},
                                                                 {"EMPTY.RAW", ""},
                                                                 {"SHOT.RAW", kShot}}));
}

// One read delivers at most 254 characters, here the semicolon and the 253 letters. The rest of
// the same line, ";tail", comes with the next read and, as it starts with a semicolon, is shown as
// a second comment.
TEST(BuildDriver, LongCommentIsReadInPieces) {
  MemoryHost memory;
  memory.put("c", dos_lines({"<SNDBNK>", "lib", ";" + std::string(253, 'a') + ";tail"}));
  EXPECT_EQ(run(memory, {"c", "/Q"}).out, std::string(kBanner) + "\n" + std::string(253, 'a') +
                                              "\ntail" +
                                              "\n\nLibrary 'LIB.SBK' Created, 0 entries\n");
}

// The name fills a read completely, so its line end is left for the next read. That comes out as
// an empty line, which the entry loop takes for a path, and the build fails without a library.
TEST(BuildDriver, LibraryNameLineOf254CharactersIsFollowedByAnEmptyPath) {
  MemoryHost memory;
  memory.put("c", dos_lines({"<SNDBNK>", std::string(254, 'n')}));
  const Outcome r = run(memory, {"c", "/Q"});
  EXPECT_EQ(r.out, std::string(kBanner) + "\nFailure to locate file ''\n");
  EXPECT_FALSE(memory.exists("NNNNNNNN.SBK"));
}

// The first call of a traced clean run that served this step of the build
// on this file.
int first_call(const faults::Run& clean, const std::string& operation, const std::string& path) {
  for (int k = 1; k <= clean.calls(); ++k) {
    if (clean.step(k).operation == operation && clean.step(k).path == path) return k;
  }
  ADD_FAILURE() << "no " << operation << " of " << path;
  return 0;
}

TEST(BuildDriver, ReadFailureAfterTheAddingLine) {
  const faults::Files inputs = {{"SHOT.RAW", kShot},
                                {"c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"})}};
  const faults::Run clean = faults::run(build_library, inputs, {"c"}, {.trace = true});
  // The failing call is the first read of the sample's data. The "Adding" line is printed before
  // that read, so it appears although the sample is not copied.
  const faults::Run r = faults::run(build_library, inputs, {"c"},
                                    {.failing_call = first_call(clean, "read", "SHOT.RAW")});
  EXPECT_EQ(r.output, std::string(kBanner) + kPreparing + adding("SHOT.RAW", 0, 120) + kReadError);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.files, inputs);
}

TEST(BuildDriver, TemporaryFileFailureLeavesNoLibrary) {
  const faults::Files inputs = {{"c", dos_lines({"<SNDBNK>", "lib"})}};
  const faults::Run clean = faults::run(build_library, inputs, {"c"}, {.trace = true});
  // Nothing the temporary file's making tries can be had.
  const faults::Run r = faults::run(
      build_library, inputs, {"c"},
      {.failing_call = first_call(clean, "create_temporary", sample_library::kTemporaryName),
       .from_then_on = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, std::string(kBanner) + "\nFailure to create temporary file 'TEMPSBK.TM_'\n");
  EXPECT_EQ(r.files, inputs);
}

// The limit is noticed at the next entry line, not when the last place is filled: a comment after
// entry 2729 is still shown. The file "missing" does not exist, so the message about too many
// files shows that the limit is checked before the source is opened.
TEST(BuildDriver, FullDirectoryStopsBeforeOpeningTheNextSource) {
  MemoryHost memory;
  memory.put("s", "x");
  std::string text = dos_lines({"<SNDBNK>", "many"});
  for (std::size_t i = 0; i < sample_library::kMaxEntries; ++i) text += "s\r\n";
  memory.put("c", text + dos_lines({";still shown", "missing"}));
  Outcome r = run(memory, {"c", "/Q"});
  EXPECT_EQ(r.out, std::string(kBanner) + "\nstill shown" + kTooManyFiles);
  EXPECT_FALSE(memory.exists("MANY.SBK"));

  // The same list without the extra lines fills the directory exactly, and that is a success.
  MemoryHost exact;
  exact.put("s", "x");
  exact.put("c", text);
  r = run(exact, {"c", "/Q"});
  EXPECT_EQ(r.out, std::string(kBanner) + "\n\nLibrary 'MANY.SBK' Created, 2729 entries\n");
  EXPECT_EQ(fixtures::parse_library(exact.get("MANY.SBK").value()).size(),
            sample_library::kMaxEntries);
}

TEST(BuildDriver, OnlyARegularFileIsASampleWhileTheCommandFileMayBeAPipe) {
  MemoryHost memory;
  memory.put("SHOT.RAW", kShot);
  memory.put_special("FIFO.RAW", "bytes a pipe would deliver");
  memory.put_special("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW", "FIFO.RAW"}));
  const Outcome r = run(memory, {"c", "/Q"});
  EXPECT_EQ(r.out, std::string(kBanner) + "\nFailure to locate file 'FIFO.RAW'\n");
  EXPECT_FALSE(memory.exists("LIB.SBK"));

  // The second run uses the same host with FIFO.RAW taken off the list. A special file still
  // serves as the command file, and the build now succeeds.
  memory.put_special("c", dos_lines({"<SNDBNK>", "lib", "SHOT.RAW"}));
  EXPECT_EQ(run(memory, {"c", "/Q"}).status, 0);
  EXPECT_EQ(memory.get("LIB.SBK"), fixtures::expected_library({{"SHOT.RAW", kShot}}));
}

}  // namespace
