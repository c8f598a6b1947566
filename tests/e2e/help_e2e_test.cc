// The help and version texts of the three tools as users meet them: on a
// terminal's 80 columns, and where standard output cannot take them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "library_builder/library_builder.h"
#include "library_unpacker/library_unpacker.h"
#include "tests/support/e2e.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"
#include "voc_converter/voc_converter.h"

namespace {

struct Tool {
  const char* name;
  std::string path;
  std::string head;      // what --help prints before its ending
  std::string end;       // the ending where manuals are read with man
  std::string end_html;  // the ending where they are HTML pages (Windows)
  std::string help() const { return head + (e2e::windows_tools() ? end_html : end); }
};

std::vector<Tool> tools() {
  return {
      {"pcmstrip", e2e::pcmstrip(),
       std::string(voc_converter::kBanner) + voc_converter::kUsage + voc_converter::kHelp,
       voc_converter::kHelpEnd, voc_converter::kHelpEndHtml},
      {"bnkbuild", e2e::bnkbuild(),
       std::string(library_builder::kBanner) + library_builder::kUsage + library_builder::kHelp,
       library_builder::kHelpEnd, library_builder::kHelpEndHtml},
      {"bnkunpack", e2e::bnkunpack(), library_unpacker::kHelp, library_unpacker::kHelpEnd,
       library_unpacker::kHelpEndHtml},
  };
}

// The tool run by /bin/sh -c `script` with the tool and `option` as "$@".
e2e::RunResult through_shell(const e2e::TempDir& dir, const std::string& script, const Tool& tool,
                             const std::string& option) {
  return e2e::run("/bin/sh", {"-c", script, "sh", tool.path, option}, dir.path());
}

// Each help fits a terminal: 80 columns, and pcmstrip's (the longest, with
// its recipes) 40 lines. It names the manual as the host has it: man NAME,
// or on Windows manual\NAME.html, where no ./-h is offered.
TEST(HelpE2e, EveryHelpFitsATerminalAndNamesItsManual) {
  for (const Tool& tool : tools()) {
    for (const char* option : {"--help", "-h", "/?"}) {
      SCOPED_TRACE(std::string(tool.name) + " " + option);
      e2e::TempDir dir;
      const e2e::RunResult r = e2e::run(tool.path, {option}, dir.path());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, e2e::expect(tool.help()));
      EXPECT_EQ(dir.list(), e2e::names({}));
    }
    const std::string name = tool.name;
    EXPECT_NE(tool.end.find("Manual: man " + name + ";"), std::string::npos) << tool.end;
    EXPECT_NE(tool.end_html.find("\nManual: manual\\" + name + ".html,"), std::string::npos)
        << tool.end_html;
    // Nothing of a Unix shell or its players where the manuals are HTML.
    for (const char* unix_only : {"./", "man ", "aplay", "$"}) {
      EXPECT_EQ(tool.end_html.find(unix_only), std::string::npos) << unix_only << tool.end_html;
    }
    for (const std::string& help : {tool.head + tool.end, tool.head + tool.end_html}) {
      std::istringstream lines(help);
      std::size_t count = 0;
      for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_LE(line.size(), 80u) << name << ": " << line;
      }
      if (name == "pcmstrip") {
        EXPECT_LE(count, 40u) << help;
      }
    }
  }
}

// pcmstrip converts one file a run; the loop its help shows, copied into
// the shell as it stands, converts every VOC file of the directory, one
// whose name has a space too, and nothing else.
TEST(HelpE2e, PcmstripsLoopConvertsEveryVocFileOfADirectory) {
  if (e2e::windows_tools()) GTEST_SKIP() << "cmd's loop is run under Wine by scripts/test-windows";
  const std::filesystem::path tool = e2e::pcmstrip();
  ASSERT_EQ(tool.filename(), "pcmstrip") << "the loop names the tool as installed";
  e2e::TempDir dir;
  const std::string help = e2e::run(tool, {"--help"}, dir.path()).out;
  const std::string intro = "Every VOC file of a directory: ";
  const std::size_t at = help.find(intro);
  ASSERT_NE(at, std::string::npos) << help;
  const std::size_t from = at + intro.size();
  const std::string loop = help.substr(from, help.find('\n', from) - from);
  const std::string shot = fixtures::samples(1200, 7);
  const std::string boom = fixtures::samples(900, 3);
  dir.write("shot.voc", voc_fixture::sound(shot));
  dir.write("big boom.voc", voc_fixture::sound(boom));
  dir.write("notes.txt", "not a sound");
  const e2e::RunResult r = e2e::run(
      "/bin/sh", {"-c", "PATH=\"$1:$PATH\"; " + loop, "sh", tool.parent_path()}, dir.path());
  EXPECT_EQ(r.status, 0) << loop << "\n" << r.out << r.err;
  EXPECT_EQ(dir.list(),
            e2e::names({"BIG BOOM.RAW", "SHOT.RAW", "big boom.voc", "notes.txt", "shot.voc"}));
  EXPECT_EQ(dir.read("SHOT.RAW"), shot);
  EXPECT_EQ(dir.read("BIG BOOM.RAW"), boom);
}

// The Makefile rule bnkunpack's help shows, copied into a Makefile as it
// stands, makes the header with the rates, and again only once a VOC file
// changed; a run that fails leaves no header for make to take as made.
TEST(HelpE2e, BnkunpacksMakefileRuleMakesTheHeader) {
  if (e2e::windows_tools()) GTEST_SKIP() << "make and sh are the host's";
  const std::filesystem::path tool = e2e::bnkunpack();
  ASSERT_EQ(tool.filename(), "bnkunpack") << "the rule names the tool as installed";
  e2e::TempDir dir;
  const std::string help = e2e::run(tool, {"--help"}, dir.path()).out;
  const std::size_t at = help.find("  gamesnd.h: ");
  ASSERT_NE(at, std::string::npos) << help;
  const std::size_t end = help.find('\n', help.find('\n', at) + 1) + 1;
  dir.write("Makefile", help.substr(at, end - at));
  dir.make_dir("sounds");
  dir.write("sounds/shot.voc", voc_fixture::sound(fixtures::samples(100, 1), 131));
  dir.write("GAMESND.SBK", fixtures::expected_library({{"SHOT.RAW", "s"}}));
  const std::string make = "PATH=\"$1:$PATH\" && make";
  auto r = e2e::run("/bin/sh", {"-c", make, "sh", tool.parent_path()}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string header = dir.read("gamesnd.h").value_or("");
  EXPECT_NE(header.find("#define GAMESND_SHOT_RAW_RATE 8000UL\n"), std::string::npos) << header;
  r = e2e::run("/bin/sh", {"-c", make, "sh", tool.parent_path()}, dir.path());
  EXPECT_NE(r.out.find("up to date"), std::string::npos) << r.out;
  // A VOC file that pcmstrip refuses: make fails, and the old header goes
  // only where a new one is made.
  dir.write("sounds/shot.voc", "no longer a VOC file");
  // Newer than the header, whatever the clock's grain.
  std::filesystem::last_write_time(
      dir.file("sounds/shot.voc"),
      std::filesystem::last_write_time(dir.file("gamesnd.h")) + std::chrono::seconds(2));
  r = e2e::run("/bin/sh", {"-c", make, "sh", tool.parent_path()}, dir.path());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("bnkunpack: SHOT.RAW: sounds/SHOT.VOC: Not a valid VOC file!"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.read("gamesnd.h"), header);
}

// A help or version text that standard output cannot take fails the run
// with one line on standard error: a full device, a closed descriptor, a
// pipe whose reader has gone where whoever started the tool ignores
// SIGPIPE. Where SIGPIPE is not ignored, a reader that has gone ends the
// run by it, with no message, as it ends any listing.
TEST(HelpE2e, HelpAndVersionThatCannotBeWritten) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: /dev/full and SIGPIPE";
  e2e::TempDir dir;
  // A pipe whose only reader is closed before the tool starts: its first
  // write meets no reader, whenever it comes.
  const std::string gone = "mkfifo gone && exec 3<>gone 4>gone 3>&- && rm gone && ";
  for (const Tool& tool : tools()) {
    const std::string lost = std::string(tool.name) + ": standard output: ";
    for (const char* option : {"--help", "-h", "/?", "--version"}) {
      SCOPED_TRACE(std::string(tool.name) + " " + option);
      auto r = through_shell(dir, "exec \"$@\" >/dev/full", tool, option);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, lost + "No space left on device\n");
      r = through_shell(dir, "exec \"$@\" >&-", tool, option);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, lost + "Bad file descriptor\n");
      r = through_shell(dir, gone + "trap '' PIPE && exec \"$@\" >&4 4>&-", tool, option);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, lost + "Broken pipe\n");
      r = through_shell(dir, gone + "exec \"$@\" >&4 4>&-", tool, option);
      EXPECT_EQ(r.signal, SIGPIPE);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dir.list(), e2e::names({}));
    }
  }
}

}  // namespace
