// The unpacker's parts on the in-memory host: which names are safe to write,
// the plan of files and command-file lines, what stands in the way, and the
// memory a hostile count costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "library_unpacker/c_header.h"
#include "library_unpacker/examiner.h"
#include "library_unpacker/library_unpacker.h"
#include "library_unpacker/options.h"
#include "library_unpacker/plan.h"
#include "library_unpacker/unsafe_name.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_host.h"

namespace {

namespace lu = library_unpacker;
using fixtures::le32_bytes;

std::string library_of(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> samples;
  for (std::size_t i = 0; i < names.size(); ++i) samples.push_back({names[i], std::string(i, 'x')});
  std::string bytes = fixtures::expected_library(samples);
  return bytes;
}

// The entries of a library's directory, and the plan of its unpacking.
std::vector<sample_library::LibraryEntry> entries_of(const std::string& bytes) {
  std::vector<sample_library::LibraryEntry> entries;
  const auto* start = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < fixtures::le32(bytes, 4); ++i) {
    entries.push_back(sample_library::load_entry(start + 8 + 24 * i));
  }
  return entries;
}

// The plan of a whole unpacking, as the run makes it.
std::unique_ptr<lu::Plan> plan_of(const std::string& library,
                                  const std::vector<sample_library::LibraryEntry>& entries) {
  auto plan = std::make_unique<lu::Plan>(library);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    plan->count_number(entries[i]);
    plan->add(i, entries[i], true);
  }
  for (const auto& entry : entries) plan->block_number(entry);
  plan->finish();
  return plan;
}

std::unique_ptr<lu::Plan> plan_of(const std::string& library, const std::string& bytes) {
  return plan_of(library, entries_of(bytes));
}

// The command line as Unix tools read theirs, parsed many times in one
// process: each parse starts afresh.
TEST(ParseOptions, BundlesAbbreviationsOperandsAndErrors) {
  using Mode = lu::Options::Mode;
  struct Case {
    std::vector<std::string> args;
    bool posixly_correct;
    std::string error;  // empty: parsed
    Mode mode;
    std::string shown;  // d=DIR f q s(alvage) h(elp) v(ersion), then |LIBRARY|NAME...
  };
  const Case cases[] = {
      {{"-fq", "-dout", "L.SBK", "A"}, false, "", Mode::unpack, "d=out fq|L.SBK|A"},
      {{"-d", "-l", "L.SBK"}, false, "", Mode::unpack, "d=-l|L.SBK"},
      {{"-qdx", "L.SBK"}, false, "", Mode::unpack, "d=x q|L.SBK"},
      {{"--sal", "-p", "L.SBK"}, false, "", Mode::pipe, "d=. s|L.SBK"},
      {{"L.SBK", "-l", "-q"}, false, "", Mode::list, "d=. q|L.SBK"},
      {{"L.SBK", "A", "-q"}, true, "", Mode::unpack, "d=.|L.SBK|A|-q"},
      {{"-t", "--", "-l"}, false, "", Mode::check, "d=.|-l"},
      {{"-", "--", "-q"}, false, "", Mode::unpack, "d=.|-|-q"},
      {{"-lh", "L.SBK"}, false, "", Mode::unpack, "d=. h|"},
      {{"--he"}, false, "", Mode::unpack, "d=. h|"},
      {{"--v", "-x"}, false, "unknown option '-x'", Mode::unpack, ""},
      {{"--ver"}, false, "", Mode::unpack, "d=. v|"},
      {{"-lx", "L.SBK"}, false, "unknown option '-x'", Mode::unpack, ""},
      {{"-l\xE9", "L.SBK"}, false, "unknown option '-\xE9'", Mode::unpack, ""},
      {{"--nope", "L.SBK"}, false, "unknown option '--nope'", Mode::unpack, ""},
      {{"--salvage=1", "L.SBK"}, false, "unknown option '--salvage=1'", Mode::unpack, ""},
      {{"--help=x"}, false, "unknown option '--help=x'", Mode::unpack, ""},
      {{"L.SBK", "-d"}, false, "option '-d' needs a directory", Mode::unpack, ""},
      {{"-d", "", "L.SBK"}, false, "option '-d' needs a directory", Mode::unpack, ""},
      {{"-lt", "L.SBK"}, false, "-l and -t exclude each other", Mode::unpack, ""},
      {{"-H", "L.SBK", "A"},
       false,
       "-H writes a header to standard output: no NAME, -l, -t, -p, -d, -f or -q with it",
       Mode::unpack,
       ""},
      {{"-q"}, false, "one library, please", Mode::unpack, ""},
      {{"-H", "--rates", "voc", "L.SBK"}, false, "", Mode::header, "d=.|L.SBK|r=voc"},
      {{"--rates=v/w", "L.SBK", "-H"}, false, "", Mode::header, "d=.|L.SBK|r=v/w"},
      {{"--pa", "--rates", "voc", "L.SBK"}, false, "", Mode::page, "d=.|L.SBK|r=voc"},
      {{"L.SBK", "--rate=8000", "--page"}, false, "", Mode::page, "d=.|L.SBK"},
      // --rat could be --rate or --rates.
      {{"--rat=v/w", "L.SBK", "--page"}, false, "unknown option '--rat=v/w'", Mode::unpack, ""},
      {{"--rates", "voc", "L.SBK"},
       false,
       "--rates gives -H's header or --page's page its rates: use it with one of them",
       Mode::unpack,
       ""},
      {{"-p", "--rates", "voc", "L.SBK"},
       false,
       "--rates gives -H's header or --page's page its rates: use it with one of them",
       Mode::unpack,
       ""},
      {{"-H", "L.SBK", "--rates"}, false, "option '--rates' needs a directory", Mode::unpack, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += " " + arg;
    if (c.posixly_correct) ::setenv("POSIXLY_CORRECT", "1", 1);
    lu::Options options;
    std::string error;
    const bool parsed = lu::parse_options(c.args, options, error);
    ::unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(parsed, c.error.empty()) << joined;
    EXPECT_EQ(error, c.error) << joined;
    if (!parsed) continue;
    EXPECT_EQ(options.mode, c.mode) << joined;
    std::string shown = "d=" + options.directory + " ";
    if (options.force) shown += "f";
    if (options.quiet) shown += "q";
    if (options.salvage) shown += "s";
    if (options.help) shown += "h";
    if (options.version) shown += "v";
    if (shown.back() == ' ') shown.pop_back();
    shown += "|" + options.library;
    for (const std::string& name : options.names) shown += "|" + name;
    if (options.rates) shown += "|r=" + *options.rates;
    EXPECT_EQ(shown, c.shown) << joined;
  }
}

TEST(SafeToWrite, RefusesWhatCouldLeaveTheDirectoryOrTrapAHost) {
  for (const char* name :
       {"SHOT.RAW", "SND/SHOT.RAW", "A/B/C", "a b", "~X", "X..Y", ";A", "\xE9T\xE9"}) {
    EXPECT_TRUE(lu::safe_to_write(name)) << name;
  }
  for (const char* name :
       {"",    "..",   ".",      "../X",     "X/..",  "X/./Y", "/X",      "X/",  "X//Y",
        "C:X", "C:",   "A\\B",   "X\x01",    "X\x7F", "CON",   "con.txt", "Nul", "AUX.RAW",
        "PRN", "COM1", "LPT9.X", "SND/COM3", "X.",    "X ",    "SND./X"}) {
    EXPECT_FALSE(lu::safe_to_write(name)) << name;
  }
  EXPECT_TRUE(lu::safe_to_write("COM0"));
  EXPECT_TRUE(lu::safe_to_write("CONSOLE"));
}

struct PlanCase {
  std::vector<std::string> names;
  std::vector<std::string> paths;        // per entry, under DIR
  std::vector<std::string> lines;        // per entry, in the command file
  std::vector<std::string> directories;  // made, parents first
};

// Each later use of a name points at the name's first entry, whichever of
// the name's 16 bytes tell it from others, whether or not the examiner knew
// the count to expect (a library without its header is examined as salvaged).
TEST(Examiner, EachDuplicatePointsAtTheNamesFirstEntry) {
  for (const bool has_header : {true, false}) {
    lu::Shape shape;
    shape.size = 1u << 30;
    shape.has_header = has_header;
    shape.count = shape.held = has_header ? 2000 : 0;
    lu::Examiner examiner(shape);
    const auto name_of = [](std::size_t i) {
      // Names alike in their first 8 bytes, then apart.
      return i % 2 == 0 ? "N" + std::to_string(i) : "ABCDEFGH" + std::to_string(i);
    };
    std::vector<std::size_t> news;  // the entries whose names are new, in order
    for (std::size_t i = 0; i < 2000; ++i) {
      // Every third entry uses an earlier name again, from all along.
      const bool again = i % 3 == 2;
      const std::size_t named = again ? news[(i * 7) % news.size()] : i;
      if (!again) news.push_back(i);
      sample_library::LibraryEntry entry{};
      const std::string name = name_of(named);
      std::copy(name.begin(), name.end(), entry.name);
      const lu::EntryFindings found = examiner.examine(entry);
      const auto duplicate =
          std::find_if(found.found, found.found + found.count,
                       [](const auto& f) { return f.what == lu::Finding::duplicate; });
      if (!again) {
        EXPECT_EQ(duplicate, found.found + found.count) << has_header << " entry " << i;
      } else {
        ASSERT_NE(duplicate, found.found + found.count) << has_header << " entry " << i;
        EXPECT_EQ(duplicate->number, named + 1) << has_header << " entry " << i;
      }
    }
  }
}

TEST(PlanUnpacking, NamesLinesAndDirectories) {
  const std::vector<PlanCase> cases = {
      {{"A", "B"}, {"A", "B"}, {"A", "B"}, {}},
      {{"A", "A", "A"}, {"A", "2/A", "3/A"}, {"A", "2\\A", "3\\A"}, {"2", "3"}},
      // Numbers that begin a name in the library are not used.
      {{"A", "2", "A"}, {"A", "2", "3/A"}, {"A", "2", "3\\A"}, {"3"}},
      {{"2/A", "A", "A"}, {"2/A", "A", "3/A"}, {"2/A", "A", "3\\A"}, {"2", "3"}},
      // bnkbuild's own files.
      {{"G.RSP", "G.SBK", "TEMPSBK.TM_"},
       {"2/G.RSP", "2/G.SBK", "2/TEMPSBK.TM_"},
       {"2\\G.RSP", "2\\G.SBK", "2\\TEMPSBK.TM_"},
       {"2"}},
      // The name the command file once had is an ordinary one.
      {{"G.CMD"}, {"G.CMD"}, {"G.CMD"}, {}},
      // A file in the way of a directory, and a directory in the way of a file.
      {{"SND", "SND/X"}, {"SND", "2/SND/X"}, {"SND", "2\\SND/X"}, {"2", "2/SND"}},
      {{"SND/X", "SND"}, {"SND/X", "2/SND"}, {"SND/X", "2\\SND"}, {"SND", "2"}},
      // Names that compare alike without regard to case.
      {{"a", "A"}, {"a", "2/A"}, {"a", "2\\A"}, {"2"}},
      // Comment-like names.
      {{";A", "*B"}, {";A", "*B"}, {".\\;A", ".\\*B"}, {}},
      // Substitutes, which may meet real names.
      {{"../X", "ENTRY001.RAW"},
       {"ENTRY001.RAW", "2/ENTRY001.RAW"},
       {"ENTRY001.RAW", "2\\ENTRY001.RAW"},
       {"2"}},
  };
  for (const auto& c : cases) {
    const auto plan = plan_of("dir/G.SBK", library_of(c.names));
    std::vector<std::string> paths, lines, directories;
    for (std::size_t i = 0; i < plan->size(); ++i) {
      paths.push_back(plan->sample(i).path);
      lines.push_back(plan->sample(i).entry_line);
    }
    plan->each_directory([&](const std::string& d) { directories.push_back(d); });
    const std::string what = ::testing::PrintToString(c.names);
    EXPECT_EQ(paths, c.paths) << what;
    EXPECT_EQ(lines, c.lines) << what;
    EXPECT_EQ(directories, c.directories) << what;
    EXPECT_EQ(plan->command_file(), "G.RSP");
    std::string text = "<SNDBNK>\r\nG\r\n";
    for (const auto& line : c.lines) text += line + "\r\n";
    std::string written;
    std::size_t next = 0;
    while (plan->command_text(next, written, 1)) {
    }
    EXPECT_EQ(written, text) << what;
  }
}

TEST(PlanUnpacking, CommandFileNamedAfterTheLibrary) {
  for (const auto& [library, command, line] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"GAMESND.SBK", "GAMESND.RSP", "GAMESND"},
           {"snd/effects.sbk", "EFFECTS.RSP", "effects"},
           {"C:\\GAMES\\LEVEL1.SBK", "LEVEL1.RSP", "LEVEL1"},
           {"noext", "NOEXT.RSP", "noext"},
           {"CON.SBK", "LIBRARY.RSP", "LIBRARY"}}) {
    const auto plan = plan_of(library, library_of({"A"}));
    EXPECT_EQ(plan->command_file(), command) << library;
    std::size_t next = 0;
    std::string text;
    EXPECT_FALSE(plan->command_text(next, text, 1 << 16));
    EXPECT_EQ(text, "<SNDBNK>\r\n" + line + "\r\nA\r\n") << library;
  }
}

// A memory that remembers the largest buffer asked of it.
class MeasuredMemory final : public host::Memory {
 public:
  host::Buffer allocate(std::size_t size) override {
    largest = std::max(largest, size);
    return host::Buffer(new unsigned char[size]);
  }
  std::size_t largest = 0;
};

// The directory is read a block at a time, whatever the count claims and
// however much of it the file holds.
TEST(UnpackLibrary, AHugeCountCostsOneBlock) {
  for (const std::size_t size : {8u, 100u, 70000u, 300000u}) {
    host::MemoryHost memory;
    std::string bytes = std::string("SBK\x1A", 4) + le32_bytes(4000000000u);
    bytes.resize(size, '\0');
    memory.put("X.SBK", bytes);
    MeasuredMemory measured;
    host::Host host = memory.host();
    host::Host counted{host.files, host.console, host.exit, measured, host.errors};
    EXPECT_EQ(lu::unpack_library({"-t", "X.SBK"}, counted), 1);
    EXPECT_LE(measured.largest, lu::kDirectoryBlockEntries * sample_library::kEntrySize) << size;
    EXPECT_NE(memory.output().find("runs past the end of the file"), std::string::npos);
  }
}

TEST(UnpackLibrary, LinksAndSpecialFilesInTheWay) {
  const std::string library = fixtures::expected_library({{"A", "aa"}, {"A", "bb"}});
  {
    host::MemoryHost memory;
    memory.put("G.SBK", library);
    memory.add_link("A", "sounds/A");
    memory.put_special("G.RSP", "");
    EXPECT_EQ(lu::unpack_library({"G.SBK"}, memory.host()), 1);
    EXPECT_EQ(memory.errors(),
              "bnkunpack: A: in the way (use -f to replace it)\n"
              "bnkunpack: G.RSP: in the way (use -f to replace it)\n");
    EXPECT_EQ(memory.names(), (std::vector<std::string>{"G.RSP", "G.SBK"})) << "nothing written";
    EXPECT_EQ(lu::unpack_library({"-f", "-q", "G.SBK"}, memory.host()), 0);
    EXPECT_FALSE(memory.is_link("A"));
    EXPECT_EQ(memory.get("A"), "aa");
    EXPECT_EQ(memory.get("2/A"), "bb");
  }
  {
    host::MemoryHost memory;
    memory.put("G.SBK", library);
    memory.add_link("out/2", "elsewhere");
    EXPECT_EQ(lu::unpack_library({"-f", "-d", "out", "G.SBK"}, memory.host()), 1);
    EXPECT_EQ(memory.errors(), "bnkunpack: out/2: in the way of a directory\n");
    EXPECT_EQ(memory.names(), std::vector<std::string>{"G.SBK"});
  }
  {
    host::MemoryHost memory;
    memory.put("G.SBK", library);
    memory.add_directory("A");
    EXPECT_EQ(lu::unpack_library({"-f", "G.SBK"}, memory.host()), 1);
    EXPECT_EQ(memory.errors(), "bnkunpack: A: in the way of a directory\n");
  }
}

TEST(UnpackLibrary, DamagedLibraryUnpacksWhatItCanAndSaysWhy) {
  // Entry 2 runs past the end; entries 1 and 3 are written, and the command
  // file names only them.
  std::string bytes = std::string("SBK\x1A", 4) + le32_bytes(3);
  const auto entry = [](const std::string& name, std::uint32_t offset, std::uint32_t length) {
    std::string field = name;
    field.resize(16, '\0');
    return field + le32_bytes(offset) + le32_bytes(length);
  };
  bytes += entry("A", 80, 2) + entry("B", 82, 100) + entry("c", 82, 1) + "aab";
  host::MemoryHost memory;
  memory.put("G.SBK", bytes);
  EXPECT_EQ(lu::unpack_library({"-q", "G.SBK"}, memory.host()), 1);
  EXPECT_EQ(
      memory.output(),
      "   2  B             00000052         100  error: the sample runs past the end of the file\n"
      "   3  c             00000052           1  note: a lower-case name, which bnkbuild cannot "
      "give  note: not back to back (bnkbuild puts it at 000000B6)\n"
      "G.SBK: damaged (errors: 1, notes: 2)\n");
  EXPECT_EQ(memory.get("A"), "aa");
  EXPECT_FALSE(memory.exists("B"));
  EXPECT_EQ(memory.get("c"), "b");
  EXPECT_EQ(memory.get("G.RSP"), "<SNDBNK>\r\nG\r\nA\r\nc\r\n");
}

// -p writes the samples' bytes alone, in binary; a standard output that
// fails stops the run, said once.
TEST(UnpackLibrary, SamplesToStandardOutput) {
  const std::string shot = std::string("\n\x1A\r\n", 4);
  const std::string library = fixtures::expected_library({{"SHOT.RAW", shot}, {"BOOM.RAW", "b"}});
  {
    host::MemoryHost memory;
    memory.put("G.SBK", library);
    EXPECT_EQ(lu::unpack_library({"-p", "G.SBK"}, memory.host()), 0);
    EXPECT_EQ(memory.output(), shot + "b");
    EXPECT_TRUE(memory.binary());
    EXPECT_EQ(memory.errors(), "");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", "G.SBK"}, {"-l", "G.SBK"}, {"-d", "out", "G.SBK"}}) {
    host::MemoryHost memory;
    memory.put("G.SBK", library);
    memory.fail_console("No space left on device");
    EXPECT_EQ(lu::unpack_library(args, memory.host()), 1) << args[0];
    EXPECT_EQ(memory.errors(), "bnkunpack: standard output: No space left on device\n") << args[0];
  }
}

}  // namespace

namespace {

// The library that made planning quadratic: k names 2/X ... k+1/X, each a
// number that a later use of a name must pass over, and k names used twice.
std::vector<sample_library::LibraryEntry> numbers_and_repeats(std::size_t k) {
  std::vector<sample_library::LibraryEntry> entries;
  const auto add = [&](const std::string& name) {
    sample_library::LibraryEntry entry{};
    std::copy(name.begin(), name.end(), entry.name);
    entries.push_back(entry);
  };
  for (std::size_t i = 0; i < k; ++i) add(std::to_string(i + 2) + "/X");
  for (std::size_t i = 0; i < k; ++i) add("R" + std::to_string(i));
  for (std::size_t i = 0; i < k; ++i) add("R" + std::to_string(i));
  return entries;
}

// Planning counts what it does: on that library its walks take a few steps
// a sample, linear in the entries, and its sort about n log2 n comparisons,
// never n squared of either.
TEST(PlanUnpacking, StepsGrowAsTheEntriesDo) {
  for (const std::size_t k : {4000u, 32000u}) {
    const auto entries = numbers_and_repeats(k);
    const auto plan = plan_of("G.SBK", entries);
    const double n = static_cast<double>(entries.size());
    EXPECT_LE(static_cast<double>(plan->steps()), 8 * n) << k;
    EXPECT_LE(static_cast<double>(plan->comparisons()), 2 * n * std::log2(n)) << k;
    // Each repeat goes to the first number no name begins with.
    EXPECT_EQ(plan->sample(k).path, "R0");
    EXPECT_EQ(plan->sample(2 * k).path, std::to_string(k + 2) + "/R0");
    EXPECT_EQ(plan->sample(3 * k - 1).path, std::to_string(k + 2) + "/R" + std::to_string(k - 1));
  }
}

}  // namespace

namespace {

// Where a sample goes depends only on its group and the numbers names begin
// with: picking a name writes each of its samples where the whole unpacking
// writes it, on random libraries of names that meet in every way (the same
// name in two cases, a name that is another's directory, numbers, a
// builder's file, an unsafe name and the substitute it meets).
TEST(UnpackLibrary, PickingWritesWhereTheWholeUnpackingDoes) {
  const std::vector<std::string> pool = {"A",     "a",   "A/B",  "a/b/C",       "B",
                                         "2",     "2/A", "3",    "G.RSP",       "snd/X",
                                         "SND/Y", "SND", "../X", "ENTRY004.RAW"};
  std::mt19937 random(29);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<std::string, std::string>> samples;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      samples.push_back({pool[random() % pool.size()], std::string(1, static_cast<char>('a' + i))});
    }
    host::MemoryHost memory;
    memory.put("G.SBK", fixtures::expected_library(samples));
    ASSERT_EQ(lu::unpack_library({"-q", "-d", "whole", "G.SBK"}, memory.host()), 0)
        << memory.errors();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::string into = "pick" + std::to_string(i);
      ASSERT_EQ(lu::unpack_library({"-q", "-d", into, "G.SBK", samples[i].first}, memory.host()), 0)
          << memory.errors();
      for (const std::string& written : memory.names()) {
        if (!written.starts_with(into + "/")) continue;
        const std::string path = "whole/" + written.substr(into.size() + 1);
        EXPECT_EQ(memory.get(written), memory.get(path)) << written << " in round " << round;
      }
    }
  }
}

// The macros -H keeps clear of are all those sbk.h defines or looks for,
// as its preprocessor lines name them, so that a macro added to sbk.h
// cannot be left out; and none of them ends as the count's, the CRC's or
// the guard's macro does, which keep their names whatever the prefix.
TEST(CHeader, ReservesEveryMacroOfTheReader) {
  std::ifstream file(std::string(SNDTOOLS_SOURCE_DIR) + "/library_reader/sbk.h");
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  const std::string reader = text.str();
  // The name after each define, undef, ifdef, ifndef and defined of a
  // preprocessor line.
  std::set<std::string> in_reader;
  std::istringstream lines(reader);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') continue;
    std::string previous;
    for (std::size_t at = hash + 1; at < line.size();) {
      const auto is_word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      };
      if (!is_word(line[at])) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < line.size() && is_word(line[end])) ++end;
      const std::string word = line.substr(at, end - at);
      if (word.starts_with("SBK") &&
          (previous == "define" || previous == "undef" || previous == "ifdef" ||
           previous == "ifndef" || previous == "defined")) {
        in_reader.insert(word);
      }
      previous = word;
      at = end;
    }
  }
  std::set<std::string> reserved;
  for (const std::string_view macro : lu::reader_macros()) {
    reserved.emplace(macro);
    for (const char* fixed : {"_COUNT", "_NAMES_CRC", "_SBK_H_"}) {
      EXPECT_FALSE(macro.ends_with(fixed)) << macro;
    }
  }
  EXPECT_TRUE(in_reader.count("SBK_H") && in_reader.count("SBK_OK"));
  EXPECT_EQ(reserved, in_reader);
}

}  // namespace
