// pcmstrip as users run it: the real executable in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "tests/support/e2e.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"
#include "voc_converter/voc_converter.h"

namespace {

using texts::pcmstrip::kBanner;
using texts::pcmstrip::kTooBig;
using texts::pcmstrip::kUsage;
const std::string kShown = texts::pcmstrip::found("1.10", 10000);
const std::string kShot = fixtures::samples(1200, 7);

e2e::RunResult pcmstrip(const e2e::TempDir& dir, const std::vector<std::string>& args,
                        const e2e::RunOptions& options = {}) {
  auto result = e2e::run(e2e::pcmstrip(), args, dir.path(), options);
  EXPECT_EQ(result.err, "") << "nothing goes to standard error";
  EXPECT_EQ(result.signal, 0) << "ended by a signal";
  const bool asked_for_text = args.size() == 1 && (args[0] == "--help" || args[0] == "-h" ||
                                                   args[0] == "/?" || args[0] == "--version");
  EXPECT_EQ(result.status,
            asked_for_text || result.out.ends_with(e2e::expect(" - Created!\n")) ? 0 : 1)
      << "0 only for a raw file created, or for --help and --version";
  return result;
}

using e2e::names;

TEST(PcmstripE2e, WorkedExample) {
  e2e::TempDir dir;
  voc_fixture::Voc voc;
  voc.version = 0x010A;
  voc.time_constant = 156;
  voc.samples = kShot;
  dir.write("shot.voc", voc_fixture::bytes(voc));
  const auto r = pcmstrip(dir, {"shot.voc"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + kShown + "SHOT.RAW - Created!\n"));
  EXPECT_EQ(dir.read("SHOT.RAW"), kShot);
  EXPECT_EQ(dir.list(), names({"SHOT.RAW", "shot.voc"}));
}

TEST(PcmstripE2e, OutputNamedAfterTheInput) {
  // On this host a backslash is an ordinary character of a file's name.
  const std::pair<std::string, std::string> table[] = {
      {"shot", "SHOT.RAW"},         {"shot.", "SHOT.RAW"}, {"Boom.Voc", "BOOM.RAW"},
      {"snd.v2\\shot", "SND.RAW"},  {".\\shot", ".RAW"},   {"..\\snd\\shot", "..RAW"},
      {"take.1.voc", "TAKE.1.RAW"},
  };
  for (const auto& [input, output] : table) {
    // Names that exist only on POSIX: on Windows a backslash separates
    // directories and a trailing dot is dropped from a name.
    if (e2e::windows_tools() && (input.find('\\') != std::string::npos || input.back() == '.')) {
      continue;
    }
    e2e::TempDir dir;
    dir.write(input, voc_fixture::sound(kShot));
    const auto r = pcmstrip(dir, {input});
    EXPECT_EQ(r.out, e2e::expect(kBanner + kShown + output + " - Created!\n")) << input;
    EXPECT_EQ(dir.read(output), kShot) << input;
    EXPECT_EQ(dir.list(), names({input, output})) << input;
  }
}

TEST(PcmstripE2e, NamedOutput) {
  e2e::TempDir dir;
  dir.write("in.voc", voc_fixture::sound(kShot));
  const auto r = pcmstrip(dir, {"in.voc", "out.pcm"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + kShown + "OUT.PCM - Created!\n"));
  EXPECT_EQ(dir.read("OUT.PCM"), kShot);
  EXPECT_EQ(dir.list(), names({"OUT.PCM", "in.voc"}));
}

TEST(PcmstripE2e, NamedOutputInADosDirectory) {
  // The directory is found whatever its case and separators; the new file is
  // created under the name as formed, and shown so.
  e2e::TempDir dir;
  dir.make_dir("Snd/Raw");
  dir.write("snd.voc", voc_fixture::sound(kShot, 131));
  const auto r = pcmstrip(dir, {"snd.voc", "snd\\raw\\shot.raw"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + texts::pcmstrip::found("1.10", 8000) +
                               "SND\\RAW\\SHOT.RAW - Created!\n"));
  EXPECT_EQ(dir.read("Snd/Raw/SHOT.RAW"), kShot);
}

TEST(PcmstripE2e, AnOutputNamedAfterTheInputGoesIntoTheDirectoryTheInputWasFoundIn) {
  const struct {
    std::vector<std::string> dirs;
    std::string input;  // a file "v.voc" in the first directory
    std::string shown;
    std::string created;
    bool posix_only;
  } cases[] = {
      {{"snd", "Snd"}, "snd/v.voc", "SND/V.RAW", "snd/V.RAW", true},
      {{"Snd", "snd"}, "Snd/v.voc", "SND/V.RAW", "Snd/V.RAW", true},
      {{"Snd", "SND"}, "Snd/v.voc", "SND/V.RAW", "Snd/V.RAW", true},
      {{"snd"}, "snd\\v.voc", "SND\\V.RAW", "snd/V.RAW", false},
      {{"Snd"}, "SND\\V.VOC", "SND\\V.RAW", "Snd/V.RAW", false},
      {{"Snd/Fx"}, "snd/fx\\v.voc", "SND/FX\\V.RAW", "Snd/Fx/V.RAW", false},
  };
  for (const auto& c : cases) {
    if (c.posix_only && e2e::windows_tools()) continue;  // no two names differing in case only
    e2e::TempDir dir;
    for (const auto& d : c.dirs) dir.make_dir(d);
    dir.write(c.dirs[0] + "/v.voc", voc_fixture::sound(kShot));
    const auto r = pcmstrip(dir, {c.input});
    EXPECT_EQ(r.out, e2e::expect(kBanner + kShown + c.shown + " - Created!\n")) << c.input;
    EXPECT_EQ(dir.read(c.created), kShot) << c.input;
    if (!e2e::windows_tools()) {
      // Nothing else was made: the directories hold the input and the output.
      std::size_t entries = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        entries += entry.is_regular_file() ? 1 : 0;
      }
      EXPECT_EQ(entries, 2u) << c.input;
    }
  }
}

// Every regular file under `root` and what it holds, by its path from there.
std::map<std::string, std::string> regular_files(const e2e::TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
    files[name] = dir.read(name).value_or("");
  }
  return files;
}

// Where the output's path names nothing, the one entry of its last component
// in another letter case is the output, as on DOS, so that no second file
// beside it takes a name that DOS would take for the same.
TEST(PcmstripE2e, TheOutputIsFoundAsDosFindsIt) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: Windows finds a name in any case itself";
  const std::string voc = voc_fixture::sound(kShot);
  const std::string old = "left from an earlier run";
  const std::string same = "Output and input are the same file!\n";
  const std::string cannot = "Failure to open output file\n";
  const struct {
    const char* what;
    std::vector<std::string> dirs;
    std::vector<std::string> old_files;
    std::string input;  // the VOC file
    std::vector<std::string> args;
    std::string out;  // after the banner
    std::map<std::string, std::string> left;
  } cases[] = {
      {"a formed output replaces a lower-case file",
       {},
       {"shot.raw"},
       "shot.voc",
       {"shot.voc"},
       kShown + "SHOT.RAW - Created!\n",
       {{"shot.raw", kShot}, {"shot.voc", voc}}},
      {"a named output replaces a file in another case",
       {},
       {"Take1.raw"},
       "shot.voc",
       {"shot.voc", "take1.raw"},
       kShown + "TAKE1.RAW - Created!\n",
       {{"Take1.raw", kShot}, {"shot.voc", voc}}},
      {"a named output in a directory found in another case",
       {"Out"},
       {"Out/take.raw"},
       "shot.voc",
       {"shot.voc", "out\\TAKE.RAW"},
       kShown + "OUT\\TAKE.RAW - Created!\n",
       {{"Out/take.raw", kShot}, {"shot.voc", voc}}},
      {"formed into the input's directory found in another case",
       {"Snd"},
       {"Snd/v.raw"},
       "Snd/v.voc",
       {"SND\\V.VOC"},
       kShown + "SND\\V.RAW - Created!\n",
       {{"Snd/v.raw", kShot}, {"Snd/v.voc", voc}}},
      {"the same name twice is the input",
       {},
       {},
       "beep.voc",
       {"beep.voc", "beep.voc"},
       same,
       {{"beep.voc", voc}}},
      {"a raw input alone is the output",
       {},
       {},
       "shot.raw",
       {"shot.raw"},
       same,
       {{"shot.raw", voc}}},
      {"two variants: created as formed",
       {},
       {"shot.raw", "Shot.raw"},
       "shot.voc",
       {"shot.voc"},
       kShown + "SHOT.RAW - Created!\n",
       {{"SHOT.RAW", kShot}, {"Shot.raw", old}, {"shot.raw", old}, {"shot.voc", voc}}},
      {"a variant that is a directory",
       {"shot.raw"},
       {},
       "shot.voc",
       {"shot.voc"},
       cannot,
       {{"shot.voc", voc}}},
      // A name ending in a backslash has no last component: a directory.
      {"a named output ending in a backslash",
       {"a", "a/b"},
       {},
       "a/b/s.voc",
       {"A\\B\\S.VOC", "A\\B\\"},
       cannot,
       {{"a/b/s.voc", voc}}},
      {"a named output ending in a backslash that names nothing",
       {},
       {},
       "s.voc",
       {"s.voc", "NOPE\\"},
       cannot,
       {{"s.voc", voc}}},
      {"a file of the literal name of the directory part is no directory",
       {"a", "a/b"},
       {"A\\B\\", "a/b/new.raw"},
       "a/b/s.voc",
       {"a/b/s.voc", "A\\B\\NEW.RAW"},
       kShown + "A\\B\\NEW.RAW - Created!\n",
       {{"A\\B\\", old}, {"a/b/new.raw", kShot}, {"a/b/s.voc", voc}}},
      {"a named output ending in a slash",
       {},
       {},
       "s.voc",
       {"s.voc", "./"},
       cannot,
       {{"s.voc", voc}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    for (const auto& d : c.dirs) dir.make_dir(d);
    for (const auto& f : c.old_files) dir.write(f, old);
    dir.write(c.input, voc);
    const auto r = pcmstrip(dir, c.args);
    EXPECT_EQ(r.out, kBanner + c.out);
    EXPECT_EQ(r.status, c.out == cannot || c.out == same ? 1 : 0);
    EXPECT_EQ(regular_files(dir), c.left);
  }
}

// Each directory of a named output is taken as typed where it is there so,
// else as formed (upper-cased), else as the one entry matching it without
// regard to case; the last component as before. The path is shown as
// formed.
TEST(PcmstripE2e, AnOutputsDirectoriesAreTakenAsTyped) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: names that differ in case alone";
  const std::string voc = voc_fixture::sound(kShot);
  const std::string old = "left from an earlier run";
  const struct {
    const char* what;
    std::vector<std::string> dirs;
    std::vector<std::string> old_files;
    std::string output;  // as typed
    std::string shown;
    std::map<std::string, std::string> left;  // beside s.voc
  } cases[] = {
      {"typed as it is there, beside its upper-case variant",
       {"snd", "SND"},
       {},
       "snd/x.raw",
       "SND/X.RAW",
       {{"snd/X.RAW", kShot}}},
      {"typed as it is there, beside its lower-case variant",
       {"Out", "out"},
       {},
       "Out/x.raw",
       "OUT/X.RAW",
       {{"Out/X.RAW", kShot}}},
      {"each level as typed",
       {"snd/fx", "SND"},
       {},
       "snd/fx/x.raw",
       "SND/FX/X.RAW",
       {{"snd/fx/X.RAW", kShot}}},
      {"as formed where the typed one is not there",
       {"Snd", "SND"},
       {},
       "snd/x.raw",
       "SND/X.RAW",
       {{"SND/X.RAW", kShot}}},
      {"the one match where neither is there",
       {"Snd"},
       {},
       "snd/x.raw",
       "SND/X.RAW",
       {{"Snd/X.RAW", kShot}}},
      {"the last component found as before",
       {"snd", "SND"},
       {"snd/x.raw"},
       "snd/x.raw",
       "SND/X.RAW",
       {{"snd/x.raw", kShot}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    for (const auto& d : c.dirs) dir.make_dir(d);
    for (const auto& f : c.old_files) dir.write(f, old);
    dir.write("s.voc", voc);
    const auto r = pcmstrip(dir, {"s.voc", c.output});
    EXPECT_EQ(r.out, kBanner + kShown + c.shown + " - Created!\n");
    auto left = c.left;
    left["s.voc"] = voc;
    EXPECT_EQ(regular_files(dir), left);
  }
}

// A device found so is written as devices are, never replaced: the names
// upper-cased, /DEV/NULL is /dev/null, as on DOS NUL is. (A FIFO: see
// FifoAsTheOutputIsWrittenAndNeverRemoved.) Run as the unprivileged user
// where the tests run as root, so that a run that did replace it could not
// take the machine's /dev/null away.
TEST(PcmstripE2e, ADeviceFoundInAnotherCaseIsWrittenDirectly) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: devices";
  e2e::TempDir dir;
  dir.write("shot.voc", voc_fixture::sound(kShot));
  dir.open_to_everyone();
  e2e::RunOptions options;
  options.unprivileged = true;
  const auto r = pcmstrip(dir, {"shot.voc", "/dev/null"}, options);
  EXPECT_EQ(r.out, kBanner + kShown + "/DEV/NULL - Created!\n");
  EXPECT_FALSE(std::filesystem::exists("/dev/NULL")) << "a regular file /dev/NULL was made";
  std::filesystem::remove("/dev/NULL");
  EXPECT_EQ(dir.list(), names({"shot.voc"}));
}

TEST(PcmstripE2e, AnInputThatCannotBeOpenedGetsTheUsage) {
  e2e::TempDir dir;
  dir.make_dir("snd.voc");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"missing.voc"}, {"snd.voc"}, {"a.voc", "b.raw", "c.raw"}}) {
    const auto r = pcmstrip(dir, args);
    EXPECT_EQ(r.out, e2e::expect(kBanner + kUsage)) << args.size();
  }
  EXPECT_EQ(dir.list(), names({"snd.voc"}));
}

TEST(PcmstripE2e, HelpAndVersionAlone) {
  const std::string help =
      kBanner + kUsage + voc_converter::kHelp +
      (e2e::windows_tools() ? voc_converter::kHelpEndHtml : voc_converter::kHelpEnd);
  const struct {
    std::string arg;
    std::string out;
  } cases[] = {
      {"--help", help},
      {"-h", help},
      {"/?", help},
      {"--version", "pcmstrip (sndtools) 1.0.0\n"},
  };
  for (const auto& c : cases) {
    e2e::TempDir dir;
    auto r = pcmstrip(dir, {c.arg});
    EXPECT_EQ(r.out, e2e::expect(c.out));
    EXPECT_EQ(dir.list(), names({}));
    if (c.arg.find('/') != std::string::npos) continue;  // no file of that name
    dir.write(c.arg, voc_fixture::sound(kShot));
    r = pcmstrip(dir, {c.arg});
    EXPECT_EQ(r.out, e2e::expect(c.out)) << "help or version even where a file is so named";
    EXPECT_EQ(dir.list(), names({c.arg}));
    // An input of that name is reached by its path, or with an output named.
    r = pcmstrip(dir, {"./" + c.arg, "out.raw"});
    EXPECT_EQ(r.out, e2e::expect(kBanner + kShown + "OUT.RAW - Created!\n")) << c.arg;
    r = pcmstrip(dir, {c.arg, "two.raw"});
    EXPECT_EQ(r.out, e2e::expect(kBanner + kShown + "TWO.RAW - Created!\n")) << c.arg;
    EXPECT_EQ(dir.list(), names({c.arg, "OUT.RAW", "TWO.RAW"}));
  }
}

TEST(PcmstripE2e, SizeLimit) {
  // The largest file: the header, the block's 6 bytes, 63968 samples.
  const std::string most = fixtures::samples(63968, 3);
  voc_fixture::Voc voc;
  voc.samples = most;
  voc.after.clear();
  const std::string largest = voc_fixture::bytes(voc);
  ASSERT_EQ(largest.size(), 64000u);
  {
    e2e::TempDir dir;
    dir.write("big.voc", largest);
    const auto r = pcmstrip(dir, {"big.voc"});
    EXPECT_EQ(r.out, e2e::expect(kBanner + kShown + "BIG.RAW - Created!\n"));
    EXPECT_EQ(dir.read("BIG.RAW"), most);
  }
  for (const std::string& too_big :
       {largest + std::string(1, '\0'),
        voc_fixture::sound(fixtures::samples(60000, 4)) + std::string(400 * 1024, '\x80')}) {
    e2e::TempDir dir;
    dir.write("big.voc", too_big);
    const auto r = pcmstrip(dir, {"big.voc"});
    EXPECT_EQ(r.out, e2e::expect(kBanner + kTooBig));
    EXPECT_EQ(dir.list(), names({"big.voc"})) << too_big.size();
  }
}

TEST(PcmstripE2e, AnInputThatIsNotARegularFileIsHeldThenConverted) {
  voc_fixture::Voc largest;
  largest.samples = fixtures::samples(63968, 3);
  largest.after.clear();
  const std::string most = voc_fixture::bytes(largest);
  const std::string too_big = kBanner + kTooBig;
  if (!e2e::windows_tools()) {
    const struct {
      std::string input;
      std::string out;
      std::optional<std::string> raw;
    } piped[] = {
        {voc_fixture::sound(kShot), kBanner + kShown + "OUT.RAW - Created!\n", kShot},
        {most, kBanner + kShown + "OUT.RAW - Created!\n", largest.samples},
        {most + "x", too_big, {}},
        {std::string(1 << 20, '\x80'), too_big, {}},
    };
    for (const auto& p : piped) {
      e2e::TempDir dir;
      e2e::RunOptions options;
      options.input = p.input;
      const auto r = pcmstrip(dir, {"/dev/stdin", "out.raw"}, options);
      EXPECT_EQ(r.out, p.out) << p.input.size();
      EXPECT_EQ(dir.read("OUT.RAW"), p.raw) << p.input.size();
    }
    // A FIFO: its writer comes after the run has started and is waiting.
    e2e::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("shot.voc").c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(dir.file("shot.voc").c_str(), O_WRONLY | O_CLOEXEC);
      const std::string voc = voc_fixture::sound(kShot);
      if (fd >= 0 && ::write(fd, voc.data(), voc.size()) == static_cast<ssize_t>(voc.size())) {
        ::close(fd);
      }
    });
    const auto r = pcmstrip(dir, {"shot.voc"});
    writer.join();
    EXPECT_EQ(r.out, kBanner + kShown + "SHOT.RAW - Created!\n");
    EXPECT_EQ(dir.read("SHOT.RAW"), kShot);
    EXPECT_EQ(dir.list(), names({"SHOT.RAW", "shot.voc"}));
  }
  // A device that delivers nothing is held as an empty file.
  e2e::TempDir dir;
  const auto r = pcmstrip(dir, {e2e::windows_tools() ? "NUL" : "/dev/null", "out.raw"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "Not a valid VOC file!\nOUT.RAW - Not Created!\n"));
  EXPECT_EQ(dir.list(), names({}));
}

// An input that is no file of the directory its path names (a pipe, a
// FIFO, or what a link into the process's own descriptors leads to, a file
// too) has its output formed from the path's last component and made in the
// current directory, never beside a device or a FIFO elsewhere. The runs are
// the unprivileged user's where the tests run as root, so that a run that
// went wrong could not write into /dev.
TEST(PcmstripE2e, AnInputThatIsNoFileOfItsDirectoryHasItsOutputMadeHere) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: /dev/stdin, /dev/fd, FIFOs";
  enum class Input { pipe, file, fifo };
  const struct {
    std::string arg;
    Input input;
    int also_at;  // the input's descriptor as well, for a process substitution
    std::string raw;
  } cases[] = {
      {"/dev/stdin", Input::pipe, -1, "STDIN.RAW"},
      {"/dev/stdin", Input::file, -1, "STDIN.RAW"},
      {"/proc/self/fd/0", Input::file, -1, "0.RAW"},
      {"/dev/fd/63", Input::pipe, 63, "63.RAW"},  // <(cat shot.voc)
      {"sub/in.voc", Input::pipe, -1, "IN.RAW"},  // a link to /dev/stdin
      {"sub/in.voc", Input::file, -1, "IN.RAW"},
      {"elsewhere/fifo.voc", Input::fifo, -1, "FIFO.RAW"},
      {"./fifo.voc", Input::fifo, -1, "FIFO.RAW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg + (c.input == Input::file ? " from a file" : ""));
    e2e::TempDir dir;
    dir.open_to_everyone();
    // Where only root may write: what a run made beside the input would be
    // refused there, or seen.
    dir.make_dir("elsewhere");
    dir.write("elsewhere/shot.voc", voc_fixture::sound(kShot));
    dir.make_dir("sub");
    ASSERT_EQ(::symlink("/dev/stdin", dir.file("sub/in.voc").c_str()), 0);
    e2e::RunOptions options;
    options.unprivileged = true;
    options.alarm_seconds = 60;
    options.input_also_at = c.also_at;
    if (c.input == Input::pipe) options.input = voc_fixture::sound(kShot);
    if (c.input == Input::file) options.input_file = dir.file("elsewhere/shot.voc");
    const std::string fifo = dir.file(c.arg);
    std::thread writer;
    if (c.input == Input::fifo) {
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
      writer = std::thread([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        const std::string voc = voc_fixture::sound(kShot);
        if (fd >= 0) {
          EXPECT_EQ(::write(fd, voc.data(), voc.size()), static_cast<ssize_t>(voc.size()));
          ::close(fd);
        }
      });
    }
    const auto r = pcmstrip(dir, {c.arg}, options);
    if (writer.joinable()) {
      // A run that never opened the FIFO leaves the writer waiting for it.
      const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      writer.join();
      if (reader >= 0) ::close(reader);
    }
    EXPECT_EQ(r.out, kBanner + kShown + c.raw + " - Created!\n");
    EXPECT_EQ(dir.read(c.raw), kShot);
    std::vector<std::string> left = {c.raw, "elsewhere", "sub"};
    if (c.arg == "./fifo.voc") left.push_back("fifo.voc");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(dir.list(), left);
    std::vector<std::string> beside = {"shot.voc"};
    if (c.arg == "elsewhere/fifo.voc") beside.push_back("fifo.voc");
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(e2e::TempDir::list_tree(dir.file("elsewhere")), beside);
    std::vector<std::string> in_sub;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("sub"))) {
      in_sub.push_back(entry.path().filename());
    }
    EXPECT_EQ(in_sub, names({"in.voc"}));
    EXPECT_NE(::access(("/dev/" + c.raw).c_str(), F_OK), 0) << "made in /dev";
    EXPECT_NE(::access(("/dev/fd/" + c.raw).c_str(), F_OK), 0) << "made in /dev/fd";
  }
}

TEST(PcmstripE2e, FailuresLeaveTheOldOutputAsItWas) {
  voc_fixture::Voc packed;
  packed.samples = kShot;
  packed.pack_type = 1;
  voc_fixture::Voc truncated;
  truncated.samples = kShot;
  truncated.cut = 500;
  voc_fixture::Voc tiny;
  tiny.block_length = 1;
  voc_fixture::Voc continued;  // a continuation block, then silence
  continued.samples = kShot;
  continued.after =
      voc_fixture::continuation("\x80\x81") + std::string("\x03\x03\0\0\x10\0\x83\0", 8);
  const std::pair<std::string, std::string> table[] = {
      {"not a sound at all\r\n", "Not a valid VOC file!"},
      {voc_fixture::sound(kShot).substr(0, 26),
       "Invalid VOC file format. Must be single block "
       "8-bit Mono PCM!"},
      {voc_fixture::bytes(packed), "Invalid VOC file format. Must be single block 8-bit Mono PCM!"},
      {voc_fixture::bytes(continued),
       "Invalid VOC file format. Must be single block 8-bit Mono PCM!"},
      {voc_fixture::bytes(truncated), "Invalid or corrupt VOC header!"},
      {voc_fixture::bytes(tiny), "Invalid or corrupt VOC header!"},
  };
  for (const auto& [file, message] : table) {
    e2e::TempDir dir;
    dir.write("shot.voc", file);
    dir.write("SHOT.RAW", "left from an earlier run");
    const auto r = pcmstrip(dir, {"shot.voc"});
    EXPECT_EQ(r.out, e2e::expect(kBanner + message + "\nSHOT.RAW - Not Created!\n"));
    EXPECT_EQ(dir.list(), names({"SHOT.RAW", "shot.voc"})) << message;
    EXPECT_EQ(dir.read("SHOT.RAW"), "left from an earlier run") << message;
    EXPECT_EQ(dir.read("shot.voc"), file);
  }
}

TEST(PcmstripE2e, NeverWritesOverTheInput) {
  const std::string voc = voc_fixture::sound(kShot);
  const std::string refused = e2e::expect(kBanner + "Output and input are the same file!\n");
  {
    e2e::TempDir dir;  // a raw-named input given alone
    dir.write("SHOT.RAW", voc);
    EXPECT_EQ(pcmstrip(dir, {"SHOT.RAW"}).out, refused);
    EXPECT_EQ(dir.read("SHOT.RAW"), voc);
    EXPECT_EQ(dir.list(), names({"SHOT.RAW"}));
  }
  {
    e2e::TempDir dir;  // the same name twice
    dir.write("SHOT.VOC", voc);
    EXPECT_EQ(pcmstrip(dir, {"SHOT.VOC", "shot.voc"}).out, refused);
    EXPECT_EQ(dir.read("SHOT.VOC"), voc);
  }
  {
    e2e::TempDir dir;  // a symbolic link and a hard link to the input
    dir.write("shot.voc", voc);
    ASSERT_EQ(::symlink("shot.voc", dir.file("LINK.RAW").c_str()), 0);
    ASSERT_EQ(::link(dir.file("shot.voc").c_str(), dir.file("HARD.RAW").c_str()), 0);
    EXPECT_EQ(pcmstrip(dir, {"shot.voc", "link.raw"}).out, refused);
    EXPECT_EQ(pcmstrip(dir, {"shot.voc", "hard.raw"}).out, refused);
    EXPECT_EQ(dir.read("shot.voc"), voc);
    EXPECT_EQ(dir.list(), names({"HARD.RAW", "LINK.RAW", "shot.voc"}));
  }
  {
    e2e::TempDir dir;  // the size check comes first
    const std::string big = voc + std::string(70000, '\0');
    dir.write("BIG.RAW", big);
    EXPECT_EQ(pcmstrip(dir, {"BIG.RAW"}).out, e2e::expect(kBanner + kTooBig));
    EXPECT_EQ(dir.read("BIG.RAW"), big);
  }
}

TEST(PcmstripE2e, FailedWriteLeavesNoOutputAndTheOldOneAsItWas) {
  for (const bool old_output : {false, true}) {
    e2e::TempDir dir;
    dir.write("shot.voc", voc_fixture::sound(kShot));
    if (old_output) dir.write("SHOT.RAW", "left from an earlier run");
    e2e::RunOptions options;
    options.file_size_limit = 512;  // fewer bytes than the samples
    const auto r = pcmstrip(dir, {"shot.voc"}, options);
    EXPECT_EQ(r.out, e2e::expect(kBanner + kShown + "Failure to write output file\n" +
                                 "SHOT.RAW - Not Created!\n"));
    if (old_output) {
      EXPECT_EQ(dir.list(), names({"SHOT.RAW", "shot.voc"}));
      EXPECT_EQ(dir.read("SHOT.RAW"), "left from an earlier run");
    } else {
      EXPECT_EQ(dir.list(), names({"shot.voc"}));
    }
  }
}

TEST(PcmstripE2e, OutputThatCannotBeCreated) {
  e2e::TempDir dir;
  dir.write("shot.voc", voc_fixture::sound(kShot));
  dir.make_dir("SHOT.RAW");
  auto r = pcmstrip(dir, {"shot.voc"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "Failure to open output file\n"));
  EXPECT_EQ(dir.list(), names({"SHOT.RAW", "shot.voc"}));
  // An empty name names no file: refused where the output is created,
  // before the sound is read (no version lines).
  r = pcmstrip(dir, {"shot.voc", ""});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "Failure to open output file\n"));
  EXPECT_EQ(dir.list(), names({"SHOT.RAW", "shot.voc"}));
}

// The names in `listing` that are private files of the output.
std::vector<std::string> private_files(const std::vector<std::string>& listing) {
  std::vector<std::string> found;
  for (const auto& name : listing) {
    if (name.starts_with(".SHOT.RAW.")) found.push_back(name);
  }
  return found;
}

struct HeldPoint {
  const char* what;
  e2e::HoldPoint at;
  bool begun;  // the output's private file is made
};

// A run held at each of `points`, by each signal that ends a run (and by
// none, to show the hold changes nothing): the old raw file stays as it was
// until the new one is whole, and whatever the run made of its own goes with
// it. Where /proc is hidden the private file has a name from the start, so
// the clean-up is seen to remove it.
void signal_at_each(std::initializer_list<HeldPoint> points, bool hidden_proc) {
  const std::string old = "left from an earlier run";
  const std::string full = kBanner + kShown + "SHOT.RAW - Created!\n";
  for (const HeldPoint& point : points) {
    for (const int signal_number : e2e::ending_signals_and_none()) {
      SCOPED_TRACE(testing::Message() << point.what << ", signal " << signal_number);
      e2e::TempDir dir;
      dir.write("shot.voc", voc_fixture::sound(kShot));
      dir.write("SHOT.RAW", old);
      const std::vector<std::string> args = {"shot.voc"};
      e2e::HeldRun run(hidden_proc ? e2e::kUnshare : e2e::pcmstrip(),
                       hidden_proc ? e2e::without_proc(e2e::pcmstrip(), args) : args, dir.path(),
                       point.at, {}, hidden_proc ? e2e::pcmstrip() : "");
      ASSERT_TRUE(run.held()) << run.why() << ": " << run.finish().err;

      // At the point: the old output whole under its name, and the run's
      // private file, unnamed or named, only once the output is begun.
      EXPECT_EQ(dir.read("SHOT.RAW"), old);
      const auto listing = dir.list();
      const auto own = private_files(listing);
      const bool named = hidden_proc || point.at.call == "rename";
      EXPECT_EQ(own.size(), point.begun && named ? 1u : 0u) << testing::PrintToString(listing);
      EXPECT_EQ(listing.size(), 2 + own.size()) << testing::PrintToString(listing);
      // (Once linked to its name, an unnamed file still shows as deleted.)
      if (point.at.call != "rename") {
        EXPECT_EQ(run.has_unnamed_file_in(dir.path()), point.begun && !named);
      }
      // Until it is put in place, only its owner may read it.
      for (const auto& name : own) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.file(name).c_str(), &info), 0);
        if (point.at.call != "rename") {
          EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
        }
      }

      if (signal_number != 0) run.signal(signal_number);
      const auto r = run.finish();
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dir.list(), names({"SHOT.RAW", "shot.voc"}));
      if (signal_number == 0) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, e2e::expect(full));
        EXPECT_EQ(dir.read("SHOT.RAW"), kShot);
      } else {
        EXPECT_EQ(r.signal, signal_number);
        EXPECT_TRUE(e2e::expect(full).starts_with(r.out)) << r.out;
        EXPECT_EQ(dir.read("SHOT.RAW"), old);
      }
    }
  }
}

TEST(PcmstripE2e, SignalAtEachPointKeepsTheOldOutputAndLeavesNothingOfItsOwn) {
  if (e2e::windows_tools()) {
    GTEST_SKIP() << "POSIX only: a run held at a system call, and signals another process sends";
  }
  signal_at_each(
      {{"before the output exists, opening the input", {"open", "shot.voc"}, false},
       // (The first read looks at the old output: a VOC file is never replaced.)
       {"reading the input, the unnamed private file made", {"read", "", 2}, true},
       {"writing the samples to the unnamed private file", {"write"}, true},
       {"between naming the private file and renaming it", {"rename", "SHOT.RAW"}, true}},
      false);
}

TEST(PcmstripE2e, SignalRemovesTheNamedPrivateFileWhereUnnamedOnesCannotBeNamed) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: unnamed files";
  if (const auto why = e2e::why_proc_cannot_be_hidden()) GTEST_SKIP() << *why;
  signal_at_each({{"reading the input, the named private file made", {"read", "", 2}, true},
                  {"writing the samples to the named private file", {"write"}, true},
                  {"renaming the named private file", {"rename", "SHOT.RAW"}, true}},
                 true);
}

TEST(PcmstripE2e, OutputBehindALinkIsReplacedAndTheLinkKept) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: symbolic links";
  e2e::TempDir dir;
  dir.write("shot.voc", voc_fixture::sound(kShot));
  dir.write("bad.voc", "not a sound at all");
  dir.make_dir("keep");
  dir.write("keep/real.raw", "left from an earlier run");
  ASSERT_EQ(::symlink("keep/real.raw", dir.file("OUT.RAW").c_str()), 0);
  pcmstrip(dir, {"bad.voc", "out.raw"});
  EXPECT_EQ(dir.read("keep/real.raw"), "left from an earlier run");
  EXPECT_EQ(pcmstrip(dir, {"shot.voc", "out.raw"}).out,
            e2e::expect(kBanner + kShown + "OUT.RAW - Created!\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("OUT.RAW")));
  EXPECT_EQ(dir.read("keep/real.raw"), kShot);
  EXPECT_EQ(dir.list(), names({"OUT.RAW", "bad.voc", "keep", "shot.voc"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("keep")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(PcmstripE2e, FifoAsTheOutputIsWrittenAndNeverRemoved) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: a FIFO stands in for a device";
  // Named as formed, and in another case, found as DOS finds it.
  for (const std::string fifo_name : {"OUT.RAW", "out.raw"}) {
    SCOPED_TRACE(fifo_name);
    e2e::TempDir dir;
    dir.write("shot.voc", voc_fixture::sound(kShot));
    dir.write("bad.voc", "not a sound at all");
    ASSERT_EQ(::mkfifo(dir.file(fifo_name).c_str(), 0600), 0);
    // Open for reading and writing: the run's open never blocks, and the
    // samples fit in the pipe.
    const int fifo = ::open(dir.file(fifo_name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    EXPECT_EQ(pcmstrip(dir, {"bad.voc", "out.raw"}).out,
              e2e::expect(kBanner + "Not a valid VOC file!\nOUT.RAW - Not Created!\n"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file(fifo_name)));
    EXPECT_EQ(pcmstrip(dir, {"shot.voc", "out.raw"}).out,
              e2e::expect(kBanner + kShown + "OUT.RAW - Created!\n"));
    std::string got(65536, '\0');
    const ssize_t n = ::read(fifo, got.data(), got.size());
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(fifo);
    EXPECT_EQ(got, kShot);
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file(fifo_name)));
    EXPECT_EQ(dir.list(), names({fifo_name, "bad.voc", "shot.voc"}));
  }
}

// Raw samples are never written over a VOC file: an existing output that
// begins with the VOC signature is refused when the output is made (no
// output was made, so no status line follows), in the spelling asked for
// or the one the DOS look-up finds, and kept. A file that only resembles
// one is replaced as before; a FIFO at the output is never read for this.
TEST(PcmstripE2e, AnExistingVocFileIsNeverTheOutput) {
  const std::string voc = voc_fixture::sound(kShot);
  const std::string other = voc_fixture::sound(fixtures::samples(900, 5));
  ASSERT_EQ(other.substr(0, 20), std::string("Creative Voice File\x1A"));
  std::string near = other;
  near[19] = '\x1B';
  const std::string refused = kBanner + "Output file is a VOC file!\n";
  const struct {
    const char* what;
    std::string existing;  // holding `bytes`
    std::string bytes;
    std::vector<std::string> args;  // the input is shot.voc
    std::string out;
    bool posix_only;
  } cases[] = {
      {"named as formed", "OUT.RAW", other, {"shot.voc", "out.raw"}, refused, false},
      {"found in another case", "out.raw", other, {"shot.voc", "OUT.RAW"}, refused, true},
      {"pcmstrip *.voc", "take.voc", other, {"shot.voc", "take.voc"}, refused, true},
      {"resembling one",
       "OUT.RAW",
       near,
       {"shot.voc", "out.raw"},
       kBanner + kShown + "OUT.RAW - Created!\n",
       false},
  };
  for (const auto& c : cases) {
    if (c.posix_only && e2e::windows_tools()) continue;  // no two names differing in case only
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    dir.write("shot.voc", voc);
    dir.write(c.existing, c.bytes);
    const auto r = pcmstrip(dir, c.args);
    EXPECT_EQ(r.out, e2e::expect(c.out));
    EXPECT_EQ(r.status, c.out == refused ? 1 : 0);
    EXPECT_EQ(dir.read(c.existing), c.out == refused ? c.bytes : kShot);
    EXPECT_EQ(dir.list(), names({c.existing, "shot.voc"}));
  }
  if (e2e::windows_tools()) return;
  // A FIFO whose first bytes are the signature: written to, never read.
  e2e::TempDir dir;
  dir.write("shot.voc", voc);
  ASSERT_EQ(::mkfifo(dir.file("OUT.RAW").c_str(), 0600), 0);
  const int fifo = ::open(dir.file("OUT.RAW").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(::write(fifo, other.data(), 20), 20);
  EXPECT_EQ(pcmstrip(dir, {"shot.voc", "out.raw"}).out,
            e2e::expect(kBanner + kShown + "OUT.RAW - Created!\n"));
  std::string got(65536, '\0');
  const ssize_t n = ::read(fifo, got.data(), got.size());
  got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  ::close(fifo);
  EXPECT_EQ(got, other.substr(0, 20) + kShot) << "the FIFO was read";
  EXPECT_EQ(dir.list(), names({"OUT.RAW", "shot.voc"}));
}

// A link that another user planted in a sticky directory that anyone may
// write (/tmp) is not followed, as the kernel would not follow it either: the
// run must not become a writer of that user's choosing.
TEST(PcmstripE2e, ALinkAnotherUserPlantedInAStickyDirectoryIsNotFollowed) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: sticky directories";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant a link of another user";
  e2e::TempDir dir;
  dir.write("shot.voc", voc_fixture::sound(kShot));
  dir.write("victim", "precious");
  dir.make_dir("PUB");
  ASSERT_EQ(::chmod(dir.file("PUB").c_str(), 01777), 0);
  ASSERT_EQ(::symlink("../victim", dir.file("PUB/EVIL.RAW").c_str()), 0);
  ASSERT_EQ(::lchown(dir.file("PUB/EVIL.RAW").c_str(), 65534, 65534), 0);
  auto r = pcmstrip(dir, {"shot.voc", "PUB/EVIL.RAW"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + "Failure to open output file\n"));
  EXPECT_EQ(dir.read("victim"), "precious");
  // The same link of the directory's owner, or the user's own, is followed.
  ASSERT_EQ(::lchown(dir.file("PUB/EVIL.RAW").c_str(), 0, 0), 0);
  r = pcmstrip(dir, {"shot.voc", "PUB/EVIL.RAW"});
  EXPECT_EQ(r.out, e2e::expect(kBanner + kShown + "PUB/EVIL.RAW - Created!\n"));
  EXPECT_EQ(dir.read("victim"), kShot);
}

// Where no private file can be made for want of room (no inode left), the run
// fails before it touches the old output, instead of emptying it in place.
TEST(PcmstripE2e, NoRoomForAPrivateFileKeepsTheOldOutput) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: a small file system of its own";
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/unshare")) {
    GTEST_SKIP() << "needs root and unshare(1) to mount a small file system";
  }
  e2e::TempDir dir;
  dir.write("bad.voc", "not a sound at all");
  dir.write("old.raw", "an older raw file");
  dir.make_dir("full");
  // The mount lives as long as the namespace, so the check runs inside it.
  const std::string script =
      "mount -t tmpfs -o size=1m,nr_inodes=8 tmpfs full || exit 126; cp bad.voc old.raw full/ && "
      "cd full && mv old.raw OUT.RAW && i=0; while (: >f$i) 2>/dev/null; do i=$((i+1)); done; "
      "\"$0\" bad.voc OUT.RAW; s=$?; cmp -s OUT.RAW ../old.raw && echo KEPT; exit $s";
  const auto r =
      e2e::run("/usr/bin/unshare", {"-m", "sh", "-c", script, e2e::pcmstrip()}, dir.path());
  if (r.status == 126) GTEST_SKIP() << "cannot mount here: " << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, e2e::expect(kBanner + "Failure to open output file\n") + "KEPT\n");
}

TEST(PcmstripE2e, ReplacedOutputKeepsItsModeAndAReadOnlyOneIsRefused) {
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: modes and users";
  e2e::TempDir dir;
  dir.open_to_everyone();
  dir.write("shot.voc", voc_fixture::sound(kShot));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  pcmstrip(dir, {"shot.voc"});
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("SHOT.RAW").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << "a new output";
  dir.write("SHOT.RAW", "left from an earlier run");
  ASSERT_EQ(::chmod(dir.file("SHOT.RAW").c_str(), 0444), 0);
  if (e2e::can_drop_privileges()) {
    e2e::RunOptions nobody;
    nobody.unprivileged = true;
    EXPECT_EQ(pcmstrip(dir, {"shot.voc"}, nobody).out,
              e2e::expect(kBanner + "Failure to open output file\n"));
    EXPECT_EQ(dir.read("SHOT.RAW"), "left from an earlier run");
    EXPECT_EQ(dir.list(), names({"SHOT.RAW", "shot.voc"}));
    // Root may write it, so root replaces it.
    EXPECT_EQ(pcmstrip(dir, {"shot.voc"}).out,
              e2e::expect(kBanner + kShown + "SHOT.RAW - Created!\n"));
    EXPECT_EQ(dir.read("SHOT.RAW"), kShot);
  } else {
    EXPECT_EQ(pcmstrip(dir, {"shot.voc"}).out,
              e2e::expect(kBanner + "Failure to open output file\n"));
  }
  ASSERT_EQ(::stat(dir.file("SHOT.RAW").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u) << "an old output's mode is kept";
}

}  // namespace
