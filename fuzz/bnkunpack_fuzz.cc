// The whole unpacker, run in memory on a fuzzed library: the verdict of -t
// agrees with a plain model of the format's errors, the exit statuses with
// it, and unpacking writes only inside DIR, each sample file holding bytes
// of the library, the library unchanged. Reads outside the file are caught
// by the sanitizers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "host/memory_host.h"
#include "library_unpacker/library_unpacker.h"

namespace {

std::uint32_t le32(const std::string& bytes, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Whether the library has an error: too short, no magic, a directory past
// the end, a sample past the end, or a name without its terminator.
bool model_has_error(const std::string& bytes) {
  if (bytes.size() < 8 || bytes.compare(0, 4, std::string("SBK\x1A", 4)) != 0) return true;
  const std::uint64_t count = le32(bytes, 4);
  if (8 + 24 * count > bytes.size()) return true;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = 8 + 24 * i;
    if (bytes.substr(at, 16).find('\0') == std::string::npos) return true;
    if (std::uint64_t{le32(bytes, at + 16)} + le32(bytes, at + 20) > bytes.size()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string library(reinterpret_cast<const char*>(data), size);
  const bool error = model_has_error(library);
  {
    host::MemoryHost memory;
    memory.put("X.SBK", library);
    const int status = library_unpacker::unpack_library({"-t", "X.SBK"}, memory.host());
    FUZZ_CHECK(status == (error ? 1 : 0), "-t's status is the model's");
    const bool damaged = memory.output().find("X.SBK: damaged (") != std::string::npos;
    FUZZ_CHECK(damaged == error, "-t's verdict is the model's");
    FUZZ_CHECK(memory.errors().empty(), "nothing goes wrong in the run itself");
  }
  host::MemoryHost memory;
  memory.put("X.SBK", library);
  const int status = library_unpacker::unpack_library({"-d", "out", "X.SBK"}, memory.host());
  FUZZ_CHECK(status == (error ? 1 : 0), "unpacking's status is the model's");
  FUZZ_CHECK(memory.get("X.SBK") == library, "the library is unchanged");
  for (const std::string& name : memory.names()) {
    if (name == "X.SBK") continue;
    FUZZ_CHECK(name.starts_with("out/"), "everything written is inside DIR");
    FUZZ_CHECK(("/" + name + "/").find("/../") == std::string::npos, "no name climbs out of DIR");
    FUZZ_CHECK(name.find('\\') == std::string::npos, "no backslash in a path written");
    const std::string bytes = memory.get(name).value();
    if (name != "out/X.CMD") {
      FUZZ_CHECK(bytes.empty() || library.find(bytes) != std::string::npos,
                 "a sample file holds bytes of the library");
    }
  }
  FUZZ_CHECK(memory.exists("out/X.CMD"), "the command file is written");
  return 0;
}
