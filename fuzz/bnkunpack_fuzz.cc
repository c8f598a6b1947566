// The whole unpacker, run in memory on a fuzzed library: the verdict of -t
// agrees with a plain model of the format's errors and of what the builder
// writes, the exit statuses with it, and unpacking writes only inside DIR,
// each sample file holding bytes of the library, the library unchanged;
// a library damaged at its root is unpacked only when salvaged; -H's header
// defines each entry once, under an identifier of its own, with nothing
// that could end a comment early, make a trigraph or continue a line. Reads
// outside the file are caught by the sanitizers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/check.h"
#include "library_unpacker/library_unpacker.h"
#include "library_unpacker/unsafe_name.h"
#include "tests/support/memory_host.h"

namespace {

std::uint32_t le32(const std::string& bytes, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Model {
  bool error = false;  // too short, no magic, a directory or a sample past the end, no terminator
  bool root = false;   // too short, no magic, a directory past the end
  bool as_built = false;  // no error, and as the builder writes a library
};

// Whether the builder could give this name and have it back: 1 to 12 bytes,
// no lower-case letter, backslash or line end, a last slash-separated part
// that names a file, and safe to write.
bool builder_name(const std::string& name) {
  if (name.empty() || name.size() > 12) return false;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || c == '\\' || c == '\n' || c == '\x1A') return false;
  }
  if (name.back() == '\r') return false;
  const std::string last = name.substr(name.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..") return false;
  // And a name unpacking writes as it is, else it does not come back.
  return library_unpacker::safe_to_write(name);
}

Model model(const std::string& bytes) {
  Model m;
  if (bytes.size() < 8 || bytes.compare(0, 4, std::string("SBK\x1A", 4)) != 0) {
    m.error = m.root = true;
    return m;
  }
  const std::uint64_t count = le32(bytes, 4);
  if (8 + 24 * count > bytes.size()) {
    m.error = m.root = true;
    return m;
  }
  m.as_built = count <= 2729;
  std::uint64_t expected = 8 + 24 * count;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = 8 + 24 * i;
    const std::string field = bytes.substr(at, 16);
    const std::size_t end = field.find('\0');
    if (end == std::string::npos) {
      m.error = true;
      continue;
    }
    const std::uint64_t offset = le32(bytes, at + 16);
    const std::uint64_t length = le32(bytes, at + 20);
    if (offset + length > bytes.size()) m.error = true;
    if (offset != expected || !builder_name(field.substr(0, end)) ||
        field.find_first_not_of('\0', end) != std::string::npos) {
      m.as_built = false;
    }
    expected += length;
  }
  if (m.error || expected != bytes.size()) m.as_built = false;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string library(reinterpret_cast<const char*>(data), size);
  const Model m = model(library);
  {
    host::MemoryHost memory;
    memory.put("X.SBK", library);
    const int status = library_unpacker::unpack_library({"-t", "X.SBK"}, memory.host());
    FUZZ_CHECK(status == (m.error ? 1 : 0), "-t's status is the model's");
    const std::string& out = memory.output();
    FUZZ_CHECK((out.find("X.SBK: damaged (") != std::string::npos) == m.error,
               "-t's verdict of damage is the model's");
    FUZZ_CHECK((out.find("X.SBK: as bnkbuild writes it (") != std::string::npos) == m.as_built,
               "-t's verdict of a library as built is the model's");
    FUZZ_CHECK(memory.errors().empty(), "nothing goes wrong in the run itself");
  }
  {
    host::MemoryHost memory;
    memory.put("X.SBK", library);
    const int status = library_unpacker::unpack_library({"-d", "out", "X.SBK"}, memory.host());
    FUZZ_CHECK(status == (m.error ? 1 : 0), "unpacking's status is the model's");
    FUZZ_CHECK(!m.root || memory.names().size() == 1, "a library damaged at its root is refused");
    FUZZ_CHECK(m.root == !memory.errors().empty(), "only a refusal is said on standard error");
  }
  {
    host::MemoryHost memory;
    memory.put("X.SBK", library);
    const int status =
        library_unpacker::unpack_library({"-H", "--salvage", "X.SBK"}, memory.host());
    const std::string& header = memory.output();
    const bool headed = size >= 8 && library.compare(0, 4, std::string("SBK\x1A", 4)) == 0;
    // No header of more entries than the builder writes.
    const bool refused =
        headed && std::min<std::uint64_t>(le32(library, 4), (size - 8) / 24) > 2729;
    FUZZ_CHECK(status == (m.error || refused ? 1 : 0), "-H's status is the model's");
    FUZZ_CHECK(header.empty() != (headed && !refused), "a header for a library with one");
    std::set<std::string> macros;
    std::size_t entries = 0;
    for (std::size_t at = 0; at < header.size();) {
      const std::size_t end = header.find('\n', at);
      FUZZ_CHECK(end != std::string::npos, "every line ends");
      const std::string line = header.substr(at, end - at);
      at = end + 1;
      FUZZ_CHECK(line.empty() || line.back() != '\\', "no line is continued");
      FUZZ_CHECK(line.find("??") == std::string::npos, "no trigraph");
      const std::size_t open = line.find("/*");
      const std::size_t close = line.find("*/");
      FUZZ_CHECK(close == std::string::npos || close + 2 == line.size(), "a comment ends its line");
      if (!line.starts_with("#define ")) continue;
      const std::string macro = line.substr(8, line.find_first_of(" ", 8) - 8);
      FUZZ_CHECK(
          !macro.empty() && macro[0] >= 'A' && macro[0] <= 'Z' &&
              macro.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos,
          "a macro's name is an identifier of capitals, digits and _");
      FUZZ_CHECK(macros.insert(macro).second, "each macro once");
      if (open != std::string::npos) {
        FUZZ_CHECK(close != std::string::npos, "an entry's comment closes on its line");
        FUZZ_CHECK(line.substr(8 + macro.size() + 1, open - 10 - macro.size()) ==
                       std::to_string(entries) + "UL",
                   "each entry's value is its index");
        ++entries;
      }
    }
  }
  host::MemoryHost memory;
  memory.put("X.SBK", library);
  const int status =
      library_unpacker::unpack_library({"--salvage", "-d", "out", "X.SBK"}, memory.host());
  FUZZ_CHECK(status == (m.error ? 1 : 0), "salvaging's status is the model's");
  FUZZ_CHECK(memory.get("X.SBK") == library, "the library is unchanged");
  for (const std::string& name : memory.names()) {
    if (name == "X.SBK") continue;
    FUZZ_CHECK(name.starts_with("out/"), "everything written is inside DIR");
    FUZZ_CHECK(("/" + name + "/").find("/../") == std::string::npos, "no name climbs out of DIR");
    FUZZ_CHECK(name.find('\\') == std::string::npos, "no backslash in a path written");
    const std::string bytes = memory.get(name).value();
    if (name != "out/X.RSP") {
      FUZZ_CHECK(bytes.empty() || library.find(bytes) != std::string::npos,
                 "a sample file holds bytes of the library");
    }
  }
  const bool headed = size >= 8 && library.compare(0, 4, std::string("SBK\x1A", 4)) == 0;
  FUZZ_CHECK(memory.exists("out/X.RSP") == headed, "the command file is written when salvaged");
  return 0;
}
