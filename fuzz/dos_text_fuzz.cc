// The command-file reader against a plain model of DOS text mode.
//
// Input: three control bytes (the size of each buffer fill, a limit on what
// each binary read delivers, and a read that fails), then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "library_builder/dos_text.h"
#include "tests/support/memory_host.h"

namespace {

using library_builder::DosTextReader;

// What one read of a line takes from the text (the file up to its first
// Ctrl-Z): up to and including an LF, at most kMaxRead bytes, CR LF taken as
// LF. `at_end` says whether the read ran into the end of the text.
struct ModelRead {
  std::string bytes;
  bool at_end = false;
};

ModelRead model_read(const std::string& text, std::size_t& position) {
  ModelRead read;
  while (read.bytes.size() < DosTextReader::kMaxRead) {
    if (position == text.size()) {
      read.at_end = true;
      break;
    }
    char byte = text[position++];
    if (byte == '\r') {
      if (position == text.size()) {
        read.at_end = true;  // looking for an LF after the CR found the end
      } else if (text[position] == '\n') {
        ++position;
        byte = '\n';
      }
    }
    read.bytes += byte;
    if (byte == '\n') break;
  }
  return read;
}

std::size_t fill_size(std::uint8_t control) {
  // Mostly tiny fills, where CR LF and the 254-byte limit meet buffer edges.
  if (control < 128) return 1 + control % 8;
  return 200 + (control - 128);  // 200 to 327, around the line limit
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t fill = fill_size(data[0]);
  const std::size_t read_limit = data[1] % 4 == 0 ? 0 : 1 + data[1] % 5;
  const int failing_read = data[2];  // 0: none; else that binary read fails
  const bool failures_persist = failing_read > 128;
  const std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string text = bytes.substr(0, bytes.find('\x1a'));

  host::MemoryHost memory;
  memory.put("f", bytes);
  memory.limit_reads(read_limit);
  auto file = memory.files().open_read("f", {host::Special::stream});
  FUZZ_CHECK(file != nullptr, "the file opens");
  if (failing_read != 0) {
    memory.inject(memory.calls() + failing_read % 128 + 1, host::MemoryHost::Fault::fail,
                  failures_persist);
  }
  DosTextReader reader(*file, fill);

  std::size_t position = 0;
  bool model_at_end = false;
  bool failed = false;
  // Each read takes at least one byte or runs into the end, so this bounds
  // the reads a correct reader needs.
  for (std::size_t reads = 0; reads <= text.size() + 3; ++reads) {
    // A buffer of exactly the line buffer's size: a write past it shows.
    std::vector<char> line(DosTextReader::kLineBuffer, '\x55');
    const std::vector<char> before = line;
    const int calls_before = memory.calls();
    const auto result = reader.read_line(line.data());

    if (failed) {
      FUZZ_CHECK(result == DosTextReader::Result::error, "a read error stays");
      break;
    }
    if (result == DosTextReader::Result::error) {
      FUZZ_CHECK(failing_read != 0, "a read error only where a read failed");
      FUZZ_CHECK(!model_at_end, "no file read after the end of the text");
      failed = true;
      continue;
    }
    if (model_at_end) {
      FUZZ_CHECK(line == before, "a read after the end stores nothing");
      FUZZ_CHECK(reader.at_end(), "the end stays");
      FUZZ_CHECK(memory.calls() == calls_before, "no file read after the end of the text");
      break;
    }

    const ModelRead expected = model_read(text, position);
    if (expected.bytes.empty()) {
      FUZZ_CHECK(line == before, "a read that finds nothing stores nothing");
    } else {
      // C-string semantics: what the program sees ends at the first zero.
      const std::string seen(line.data(), ::strnlen(line.data(), line.size()));
      FUZZ_CHECK(seen.size() < line.size(), "the line is terminated within its buffer");
      FUZZ_CHECK(seen == expected.bytes.substr(0, expected.bytes.find('\0')),
                 "the line is what DOS text mode delivers");
    }
    FUZZ_CHECK(reader.at_end() == expected.at_end, "the end is noticed exactly when run into");
    model_at_end = expected.at_end;
  }
  FUZZ_CHECK(failed || model_at_end, "the reads come to the end of the text");
  return 0;
}
