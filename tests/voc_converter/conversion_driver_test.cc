/*
 * Checks the VOC to raw conversion from its arguments to its printed text, exit status and files,
 * all on a host in memory. Most tests fill a MemoryHost, run the tool once through convert() and
 * compare what the host then holds. Each run has a host of its own, because files, printed text
 * and call counts stay in it. The fault tests first make a clean run to learn its calls, then
 * repeat it with a fault at a chosen call, which works only because equal runs make equal calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/memory_host.h"
#include "tests/support/voc_fixture.h"
#include "voc_converter/voc_converter.h"

namespace voc_converter {
namespace {

using Fault = host::MemoryHost::Fault;

std::string line(const std::string& text) { return text + "\n"; }

const std::string kSamples = fixtures::samples(300);
const std::string kBannerLine = kBanner;
// What voc_fixture::sound leads to by default: version 0x010A is 1.10, and time constant 156 gives
// 1000000 / (256 - 156) = 10000.
const std::string kShown = "VOC version     = 1.10\nVOC sample rate = 10000\n";
// Built from the strings above, so it must stay below them: globals of one file are initialised in
// the order they are written.
const std::string kConverted = kBannerLine + kShown + line("SHOT.RAW - Created!");

TEST(OutputPath, FormedFromTheInputOrAsNamed) {
  struct Named {
    std::vector<std::string> args;
    std::string output;
  };
  // With one argument the name is cut at its last dot, wherever that is, then put in capitals and
  // given .RAW. In "snd.v2\shot" that dot is in the directory, so only "SND" is left; in
  // "..\snd\shot" it is the second dot, which leaves "." and so "..RAW".
  const Named table[] = {
      {{"shot.voc"}, "SHOT.RAW"},
      {{"shot"}, "SHOT.RAW"},
      {{"shot."}, "SHOT.RAW"},
      {{"Shot.Voc.Old"}, "SHOT.VOC.RAW"},
      {{"snd.v2\\shot"}, "SND.RAW"},
      {{".\\shot"}, ".RAW"},
      {{"..\\snd\\shot"}, "..RAW"},
      {{"snd/shot.voc"}, "SND/SHOT.RAW"},
      {{"caf\xC3\xA9.voc"}, "CAF\xC3\xA9.RAW"},  // only ASCII letters change
      {{"in.voc", "out.pcm"}, "OUT.PCM"},
      {{"in.voc", "out"}, "OUT"},  // a named output gets no extension
      {{"in.voc", "c:\\snd\\Boom.raw"}, "C:\\SND\\BOOM.RAW"},
      {{std::string(300, 'a') + ".voc"}, std::string(300, 'A') + ".RAW"},
  };
  for (const Named& n : table) EXPECT_EQ(output_path(n.args), n.output) << n.args[0];
}

struct Outcome {
  std::string console;
  int status;
};

Outcome convert(host::MemoryHost& memory, const std::vector<std::string>& args) {
  const int status = convert_voc(args, memory.host());
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
  EXPECT_TRUE(memory.armed_for_signal().empty()) << "a finished run leaves nothing armed";
  return {memory.output(), status};
}

TEST(ConvertVoc, RunsThatEndEarly) {
  const std::string voc = voc_fixture::sound(kSamples);
  const std::string usage = kBannerLine + kUsage;
  struct Early {
    const char* what;
    std::vector<std::string> args;
    std::string console;
  };
  // Output names are put in capitals before they are compared: "shot.voc" as output becomes
  // SHOT.VOC, the input of that row, and SHOT.RAW alone forms its own name again.
  const Early table[] = {
      {"no argument", {}, usage},
      {"three arguments", {"shot.voc", "a.raw", "b.raw"}, usage},
      {"missing input", {"none.voc"}, usage},
      {"a directory as input", {"snd"}, usage},
      {"the input named as output", {"SHOT.VOC", "shot.voc"}, kBannerLine + kSameFile},
      {"a raw input alone", {"SHOT.RAW"}, kBannerLine + kSameFile},
      {"an empty output name", {"shot.voc", ""}, kBannerLine + kOpenFailure},
  };
  for (const Early& e : table) {
    host::MemoryHost memory;
    // All three files hold a valid VOC, so no row can end early because of what its input
    // contains.
    memory.put("shot.voc", voc);
    memory.put("SHOT.VOC", voc);
    memory.put("SHOT.RAW", voc);
    memory.add_directory("snd");
    const Outcome run = convert(memory, e.args);
    EXPECT_EQ(run.console, e.console) << e.what;
    EXPECT_EQ(run.status, 1) << e.what;
    // Sorted by byte value, capitals come before small letters.
    EXPECT_EQ(memory.names(), (std::vector<std::string>{"SHOT.RAW", "SHOT.VOC", "shot.voc"}))
        << e.what;
    EXPECT_EQ(memory.get("SHOT.RAW"), voc) << e.what;
  }
}

TEST(ConvertVoc, MemoryFailureComesBeforeTheInput) {
  host::MemoryHost memory;
  // The input does not exist either, which alone would print the usage text. The memory message
  // and a count of 0 calls show that the buffer is asked for before any file is touched.
  memory.fail_allocation(1);
  EXPECT_EQ(convert(memory, {"none.voc"}).status, 1);
  EXPECT_EQ(memory.output(), kBannerLine + kMemoryFailure);
  EXPECT_EQ(memory.calls(), 0);
}

TEST(ConvertVoc, SizeCheckComesBeforeTheSameFileCheck) {
  host::MemoryHost memory;
  // Both refusals apply here: BIG.RAW forms its own name as output, and 70000 samples make a file
  // of 70033 bytes, over the limit of 64000.
  memory.put("BIG.RAW", voc_fixture::sound(fixtures::samples(70000)));
  EXPECT_EQ(convert(memory, {"BIG.RAW"}).status, 1);
  EXPECT_EQ(memory.output(), kBannerLine + kTooBig);
  EXPECT_EQ(memory.names(), std::vector<std::string>{"BIG.RAW"});
}

TEST(ConvertVoc, ConvertsAndReplacesAnOldOutput) {
  host::MemoryHost memory;
  memory.put("shot.voc", voc_fixture::sound(kSamples));
  // Longer than the 300 new samples, so a tail left from the old file would show.
  memory.put("SHOT.RAW", std::string(5000, 'x'));
  const Outcome run = convert(memory, {"shot.voc"});
  EXPECT_EQ(run.console, kConverted);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(memory.get("SHOT.RAW"), kSamples);
}

TEST(ConvertVoc, ReadingFailureKeepsTheOldOutput) {
  host::MemoryHost memory;
  memory.put("shot.voc", "plain text, not a sound\r\n");
  memory.put("SHOT.RAW", "an older raw file");
  const Outcome run = convert(memory, {"shot.voc"});
  EXPECT_EQ(run.console, kBannerLine + kNotVoc + line("SHOT.RAW - Not Created!"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(memory.names(), (std::vector<std::string>{"SHOT.RAW", "shot.voc"}));
  EXPECT_EQ(memory.get("SHOT.RAW"), "an older raw file");
}

TEST(ConvertVoc, ReadOnlyOutputIsRefused) {
  host::MemoryHost memory;
  memory.put("shot.voc", voc_fixture::sound(kSamples));
  memory.put("SHOT.RAW", "kept");
  memory.make_read_only("SHOT.RAW");
  const Outcome run = convert(memory, {"shot.voc"});
  // The version and rate lines are absent: the refusal comes before the sound is described.
  EXPECT_EQ(run.console, kBannerLine + kOpenFailure);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(memory.get("SHOT.RAW"), "kept");
}

// Whatever fails, and however: the input survives, "Created!" means every
// sample is there, and anything else leaves the old output as it was.
TEST(ConvertVoc, AnyFaultLeavesAWholeRawFileOrNone) {
  const std::string voc = voc_fixture::sound(kSamples);
  int calls = 0;
  {
    host::MemoryHost memory;
    memory.put("shot.voc", voc);
    memory.put("SHOT.RAW", "old");
    convert(memory, {"shot.voc"});
    // The number of calls in a run without faults bounds the loop below.
    calls = memory.calls();
  }
  for (const Fault fault : {Fault::fail, Fault::short_io}) {
    for (const bool from_then_on : {false, true}) {
      // The last two values of k lie past the end of the run, so the fault is never met there and
      // the same checks hold for a clean run.
      for (int k = 1; k <= calls + 2; ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + (fault == Fault::fail ? " fails" : " is short") +
                     (from_then_on ? " from then on" : ""));
        host::MemoryHost memory;
        memory.put("shot.voc", voc);
        memory.put("SHOT.RAW", "old");
        memory.inject(k, fault, from_then_on);
        const Outcome run = convert(memory, {"shot.voc"});
        EXPECT_EQ(run.console.rfind(kBannerLine, 0), 0u);
        EXPECT_EQ(memory.get("shot.voc"), voc);
        // Status and closing text must agree, whichever way the run went.
        EXPECT_EQ(run.status, run.console.ends_with(line("SHOT.RAW - Created!")) ? 0 : 1);
        // Not names(): when the removal itself is made to fail, a file under a private name may
        // rightly stay behind.
        EXPECT_EQ(memory.lasting_names(), (std::vector<std::string>{"SHOT.RAW", "shot.voc"}));
        // A short read is no error, so such a run may still succeed, but then it must have gone on
        // reading until all 300 samples were there.
        EXPECT_EQ(memory.get("SHOT.RAW"),
                  run.console.ends_with(line("SHOT.RAW - Created!")) ? kSamples : "old");
      }
    }
  }
}

// What is armed for removal on a signal whenever a text is shown.
class ArmedAtEachText final : public host::Console {
 public:
  explicit ArmedAtEachText(host::MemoryHost& memory) : memory_(memory) {}
  void print(std::string_view text) override {
    memory_.print(text);
    // One entry for each print, so armed[i] is what a signal would have removed when the i-th text
    // appeared.
    armed.push_back(memory_.armed_for_signal());
  }
  void set_binary() override { memory_.set_binary(); }
  bool flush() override { return memory_.flush(); }
  std::string write_error() override { return memory_.write_error(); }
  std::vector<std::set<std::string>> armed;

 private:
  host::MemoryHost& memory_;
};

TEST(ConvertVoc, HalfMadeOutputIsArmedForSignals) {
  host::MemoryHost memory;
  memory.put("shot.voc", voc_fixture::sound(kSamples));
  ArmedAtEachText console(memory);
  // The recorder takes both console places, so a text sent to either adds an entry. The files stay
  // those of `memory`, whose armed names it reads.
  host::Host host{memory.files(), console, memory.host().exit, memory, console};
  convert_voc({"shot.voc"}, host);
  ASSERT_EQ(memory.output(), kConverted);
  // Banner, version and rate lines, status line.
  ASSERT_EQ(console.armed.size(), 3u);
  EXPECT_TRUE(console.armed[0].empty());
  // By the time the version and rate are shown, the output exists under its private name and is
  // already armed.
  ASSERT_EQ(console.armed[1].size(), 1u);
  EXPECT_TRUE(host::MemoryHost::is_private_name(*console.armed[1].begin()));
  EXPECT_TRUE(console.armed[1].begin()->starts_with(".SHOT.RAW."));
  // Before "Created!" is shown the output must be disarmed, or a signal could remove a finished
  // file.
  EXPECT_TRUE(console.armed[2].empty());
}

TEST(ConvertVoc, AnInputThatIsNotARegularFileIsHeldThenConvertedOrRefused) {
  voc_fixture::Voc largest;
  // The largest input accepted: 26 bytes of header, 4 of block type and length, 2 of time constant
  // and pack type, and 63968 samples make 64000. The terminator is left out to make room for
  // samples.
  largest.samples = fixtures::samples(63968, 3);
  largest.after.clear();
  const std::string most = voc_fixture::bytes(largest);
  ASSERT_EQ(most.size(), kMaxInputBytes);
  const std::string too_big = kTooBig;
  // A pipe's size reads as 0, so only reading it can show that it is too big: one byte over the
  // limit must be refused just as 200000 are. An empty `raw` means that no output may exist at
  // all.
  const struct {
    std::string bytes;
    bool failing_read;  // the pipe's first read fails
    std::string shown;
    std::optional<std::string> raw;
  } cases[] = {
      {voc_fixture::sound(kSamples), false, kShown + line("SHOT.RAW - Created!"), kSamples},
      {most, false, kShown + line("SHOT.RAW - Created!"), largest.samples},
      {most + "x", false, too_big, {}},
      {std::string(200000, 'x'), false, too_big, {}},
      // A pipe that fails on the way cannot be shown to fit.
      {voc_fixture::sound(kSamples), true, too_big, {}},
      {"", false, kNotVoc + line("SHOT.RAW - Not Created!"), {}},
  };
  int first_read = 0;
  {
    host::MemoryHost memory;
    memory.put_special("pipe", voc_fixture::sound(kSamples));
    convert(memory, {"pipe", "shot.raw"});
    const auto log = memory.call_log();
    // Calls count from 1 and the log from 0, hence the 1 added. With no "read" in the log the
    // result would be one past its size, which the next check catches.
    first_read = static_cast<int>(std::find(log.begin(), log.end(), "read") - log.begin()) + 1;
    ASSERT_LE(first_read, static_cast<int>(log.size()));
  }
  for (const auto& c : cases) {
    host::MemoryHost memory;
    memory.put_special("pipe", c.bytes);
    // The 64000-byte case then takes at least 64 reads, so a short read must not be taken for the
    // end of the input.
    memory.limit_reads(1000);  // a pipe delivers what has arrived
    if (c.failing_read) memory.inject(first_read, Fault::fail);
    const Outcome r = convert(memory, {"pipe", "shot.raw"});
    EXPECT_EQ(r.console, kBannerLine + c.shown) << c.bytes.size();
    EXPECT_EQ(memory.get("SHOT.RAW"), c.raw) << c.bytes.size();
  }
}

TEST(ConvertVoc, AnOutputNamedAfterTheInputGoesIntoTheInputsDirectory) {
  host::MemoryHost memory;
  memory.put("snd/shot.voc", voc_fixture::sound(kSamples));
  EXPECT_EQ(convert(memory, {"snd/shot.voc"}).console,
            kBannerLine + kShown + line("SND/SHOT.RAW - Created!"));
  // The text shows the name in capitals, but the file goes into the existing directory `snd`,
  // found whatever the case of its letters; no second directory `SND` appears.
  EXPECT_EQ(memory.get("snd/SHOT.RAW"), kSamples);
  EXPECT_FALSE(memory.exists("SND/SHOT.RAW"));
}

// A device or pipe is no file of the directory its path names: the output
// formed from its path is that path's last component alone, by the
// separators it was found with, made in the current directory. An output
// named on the command line goes where it is named.
TEST(ConvertVoc, AnInputThatIsNotARegularFileHasItsOutputMadeHere) {
  // `device` is the name the host keeps, `args` what is typed, `shown` the output name printed and
  // `made` where the file must be. The last two differ only when the output is named in a
  // directory: DEV/OUT.RAW is printed, dev/OUT.RAW is made.
  const struct {
    std::string device;
    std::vector<std::string> args;
    std::string shown;
    std::string made;
  } cases[] = {
      {"dev/tape.voc", {"dev/tape.voc"}, "TAPE.RAW", "TAPE.RAW"},
      // Found by the DOS rules, where the backslash separates too.
      {"dev/tape.voc", {"DEV\\TAPE.VOC"}, "TAPE.RAW", "TAPE.RAW"},
      {"dev/tape", {"dev/tape"}, "TAPE.RAW", "TAPE.RAW"},
      // The last dot is in a directory's name: nothing of the path is left
      // after it but RAW.
      {"dev.d/tape", {"dev.d/tape"}, "DEV.RAW", "DEV.RAW"},
      {"dev/tape.voc", {"dev/tape.voc", "dev/out.raw"}, "DEV/OUT.RAW", "dev/OUT.RAW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    host::MemoryHost memory;
    memory.put_special(c.device, voc_fixture::sound(kSamples));
    EXPECT_EQ(convert(memory, c.args).console,
              kBannerLine + kShown + line(c.shown + " - Created!"));
    EXPECT_EQ(memory.get(c.made), kSamples);
  }
}

}  // namespace
}  // namespace voc_converter
