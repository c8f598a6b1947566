// The whole builder, run in memory on a fuzzed command file, twice: without
// and with the quiet option. The entries it can name are a fixed set of
// sample files. Checked: one final status, the exit status, a library that
// parses back to exactly the directory its "Adding" lines reported and holds
// the samples' bytes, no file left or changed on failure, and quiet mode
// differing only in the lines it hides.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "common/little_endian.h"
#include "fuzz/check.h"
#include "host/text/ascii_case.h"
#include "library_builder/library_builder.h"
#include "tests/support/fixtures.h"
#include "tests/support/memory_host.h"

namespace {

namespace lb = library_builder;
namespace sl = sample_library;
using Files = std::map<std::string, std::string>;

constexpr char kCommandPath[] = "cmd.txt";

// The samples a command file can name, by path, and their names in a library.
struct Sample {
  const char* path;
  const char* name;
  std::string bytes;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = {
      {"a.raw", "A.RAW", ""},
      {"b.raw", "B.RAW", fixtures::samples(100, 1)},
      {"C:\\SND\\SHOT.RAW", "SHOT.RAW", fixtures::samples(65600, 2)},  // more than one copy buffer
      {"snd/boom.raw", "SND/BOOM.RAW", fixtures::samples(300, 3)},
      {"longfilename.raw", "LONGFILENAME.RAW", fixtures::samples(10, 4)},  // a name too long
      {"x\\", "", fixtures::samples(5, 5)},                                // an empty name
      {"q", "Q", fixtures::samples(1, 6)},
  };
  return all;
}

class RecordingConsole final : public host::Console {
 public:
  void print(std::string_view text) override { prints.emplace_back(text); }
  void set_binary() override {}
  bool flush() override { return true; }
  std::string write_error() override { return {}; }
  std::vector<std::string> prints;
};

struct Outcome {
  int status = -1;
  std::vector<std::string> prints;
  Files files;
  bool armed = false;
  // The path that a success message names, and where it leads now (the
  // name under which the host keeps that file, where it is found).
  std::optional<std::string> reported;
  std::optional<std::string> reported_stored;
};

constexpr std::string_view kCreatedStart = "\n\nLibrary '";
constexpr std::string_view kCreatedEnd = "' Created, ";

// The library's path as a success message prints it.
// A path's components, upper-cased, either separator parting them, "."
// and empty ones left out.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : host::ascii_upper(path) + "/") {
    if (c != '/' && c != '\\') {
      part += c;
      continue;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    part.clear();
  }
  return parts;
}

// Whether two paths name the same file once letter case and the kind of
// separator are set aside.
bool same_path(const std::string& a, const std::string& b) {
  return components(a) == components(b);
}

std::optional<std::string> reported_path(const std::string& text) {
  const std::size_t end = text.rfind(kCreatedEnd);
  if (text.compare(0, kCreatedStart.size(), kCreatedStart) != 0 || end == std::string::npos ||
      end < kCreatedStart.size()) {
    return std::nullopt;
  }
  return text.substr(kCreatedStart.size(), end - kCreatedStart.size());
}

Outcome run(const std::string& command, bool quiet) {
  host::MemoryHost memory;
  memory.put(kCommandPath, command);
  for (const Sample& sample : samples()) memory.put(sample.path, sample.bytes);
  memory.add_directory("DIR.SBK");
  RecordingConsole console;
  host::Host host{memory.files(), console, memory.host().exit, memory, console};
  std::vector<std::string> args = {kCommandPath};
  if (quiet) args.emplace_back("/QUIET");
  Outcome outcome;
  outcome.status = lb::build_library(args, host);
  memory.run_exit_actions();
  outcome.prints = console.prints;
  for (const auto& name : memory.names()) outcome.files[name] = *memory.get(name);
  outcome.armed = !memory.armed_for_signal().empty();
  if (const auto path =
          outcome.prints.empty() ? std::nullopt : reported_path(outcome.prints.back())) {
    outcome.reported = *path;
    outcome.reported_stored = memory.stored_name(*path);
  }
  return outcome;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_failure(const std::string& text) {
  for (const char* fixed :
       {lb::kNoIdentifier, lb::kReadError, lb::kWriteError, lb::kTooManyFiles, lb::kTooBig}) {
    if (text == fixed) return true;
  }
  return text == common::format(lb::kTemporaryFailure, sample_library::kTemporaryName) ||
         text == common::format(lb::kOpenFailure, kCommandPath) ||
         (starts_with(text, "\nFailure to create library file '") && ends_with(text, ".SBK'\n")) ||
         (starts_with(text, "\nFailure to locate file '") && ends_with(text, "'\n")) ||
         (starts_with(text, "\nFile name too long ('") && ends_with(text, "')\n"));
}

bool is_success(const std::string& text) {
  return starts_with(text, kCreatedStart) && ends_with(text, " entries\n");
}

// A name that reaches a file through "." and ".." parts of its own (a slash
// is no separator of an entry's name, but of the path the builder opened):
// the file's name from the current directory, which has no directory above
// it here.
std::string without_dots(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
  return joined;
}

// The part of a name after its last slash: the samples' are all unlike, so
// an entry named so (a path the DOS rules read with a backslash, snd/\boom.raw
// giving BOOM.RAW) holds that sample.
std::string last_part(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The bytes an entry of this name must hold. Besides the samples, an entry
// can name the command file or the temporary file (the samples accepted
// before it); the library's private name is drawn at random, so no entry
// names it.
std::string expected_bytes(const std::string& name, const std::string& command,
                           const std::string& library, std::uint64_t data_start,
                           std::uint64_t offset) {
  for (const Sample& sample : samples()) {
    if (name == sample.name || last_part(without_dots(name)) == last_part(sample.name)) {
      return sample.bytes;
    }
  }
  if (name == "CMD.TXT") return command;
  FUZZ_CHECK(name == sample_library::kTemporaryName,
             "an entry is one of the files that can be named");
  return library.substr(data_start, offset - data_start);
}

// Checks a finished library against the "Adding" lines; returns them.
std::vector<std::string> check_library(const std::string& library, const std::string& command) {
  FUZZ_CHECK(library.size() >= sl::kHeaderSize, "the library holds its header");
  const auto* bytes = reinterpret_cast<const unsigned char*>(library.data());
  FUZZ_CHECK(library.compare(0, 4, "SBK\x1a") == 0, "the library starts with its magic");
  const std::uint32_t count = common::get_le32(bytes + 4);
  FUZZ_CHECK(count <= sl::kMaxEntries, "the directory fits its block");
  const std::uint64_t data_start = sl::kHeaderSize + sl::kEntrySize * std::uint64_t{count};
  FUZZ_CHECK(library.size() >= data_start, "the library holds its directory");
  std::vector<std::string> adding;
  std::uint64_t offset = data_start;
  for (std::uint32_t i = 0; i < count; ++i) {
    const sl::LibraryEntry entry = sl::load_entry(bytes + sl::kHeaderSize + sl::kEntrySize * i);
    const std::size_t length = ::strnlen(entry.name, sl::kNameField);
    FUZZ_CHECK(length <= sl::kMaxNameLength, "a name is at most 12 characters and terminated");
    for (std::size_t j = length; j < sl::kNameField; ++j) {
      FUZZ_CHECK(entry.name[j] == '\0', "the bytes after a name are zero");
    }
    FUZZ_CHECK(entry.offset == offset, "the samples lie back to back in directory order");
    const std::string bytes_expected =
        expected_bytes(entry.name, command, library, data_start, offset);
    FUZZ_CHECK(entry.length == bytes_expected.size(), "an entry's length is its file's size");
    FUZZ_CHECK(library.compare(entry.offset, entry.length, bytes_expected) == 0,
               "an entry's bytes are its file's bytes");
    adding.push_back(common::format(lb::kAdding, entry.name,
                                    static_cast<unsigned>(entry.offset - data_start),
                                    static_cast<unsigned>(entry.length)));
    offset += entry.length;
  }
  FUZZ_CHECK(library.size() == offset, "the library ends with its last sample");
  return adding;
}

// Each entry naming the temporary file doubles it; a few such entries are
// enough, and more would only fill the memory that holds the files.
bool too_costly(const std::string& command) {
  int temporaries = 0;
  for (std::size_t at = command.find(sample_library::kTemporaryName); at != std::string::npos;
       at = command.find(sample_library::kTemporaryName, at + 1)) {
    ++temporaries;
  }
  return temporaries > 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string command(reinterpret_cast<const char*>(data), size);
  if (too_costly(command)) return 0;
  Files inputs = {{kCommandPath, command}};
  for (const Sample& sample : samples()) inputs[sample.path] = sample.bytes;

  const Outcome loud = run(command, false);
  const Outcome quiet = run(command, true);

  // Quiet mode hides "Preparing raw library..." and the "Adding" lines only.
  std::vector<std::string> hidden;
  std::size_t q = 0;
  for (const std::string& text : loud.prints) {
    if (q < quiet.prints.size() && quiet.prints[q] == text) {
      ++q;
    } else {
      hidden.push_back(text);
    }
  }
  FUZZ_CHECK(q == quiet.prints.size(), "quiet mode prints nothing of its own");
  FUZZ_CHECK(quiet.status == loud.status, "quiet mode ends alike");
  FUZZ_CHECK(quiet.files == loud.files, "quiet mode leaves the same files");

  const std::vector<std::string>& prints = loud.prints;
  FUZZ_CHECK(prints.size() >= 2 && prints[0] == lb::kBanner, "the banner comes first");
  const std::string& last = prints.back();
  FUZZ_CHECK(is_failure(last) || is_success(last), "the run ends with its final status");
  for (std::size_t i = 1; i + 1 < prints.size(); ++i) {
    // Comments (but the empty one), "Preparing" and "Adding" lines never end
    // in a line end; every final status does.
    FUZZ_CHECK(prints[i] == "\n" || !ends_with(prints[i], "\n"), "exactly one final status");
  }
  FUZZ_CHECK(!loud.armed && !quiet.armed, "nothing stays marked for removal");
  FUZZ_CHECK(loud.files.count(sample_library::kTemporaryName) == 0, "no temporary file is left");

  FUZZ_CHECK(loud.status == (is_success(last) ? 0 : 1), "exit status 0 exactly when created");
  for (std::size_t i = 1; i < hidden.size(); ++i) {
    FUZZ_CHECK(starts_with(hidden[i], "\nAdding "), "quiet hides only the Adding lines");
  }

  Files left = loud.files;
  if (is_success(last)) {
    std::string library_name;
    for (const auto& [name, bytes] : left) {
      if (inputs.count(name) == 0) {
        FUZZ_CHECK(library_name.empty(), "a build makes one file");
        library_name = name;
      }
    }
    FUZZ_CHECK(!library_name.empty(), "a library that is reported exists");
    const std::vector<std::string> adding = check_library(left.at(library_name), command);
    FUZZ_CHECK(std::vector<std::string>(hidden.begin() + 1, hidden.end()) == adding,
               "the Adding lines report exactly the library's directory");
    // The message shows the path as formed; the library is where the DOS
    // rules found that path's directories and name, as typed or in any case.
    FUZZ_CHECK(loud.reported && (loud.reported_stored == library_name ||
                                 same_path(*loud.reported, library_name)),
               "the success message names the library");
    FUZZ_CHECK(last == common::format(lb::kCreated, reported_path(last)->c_str(),
                                      static_cast<unsigned>(adding.size())),
               "the success message counts the library's entries");
    left.erase(library_name);
  }
  FUZZ_CHECK(left == inputs, "a failed build leaves no file, and no input is changed");
  return 0;
}
