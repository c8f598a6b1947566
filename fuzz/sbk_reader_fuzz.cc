// The C reader (library_reader/sbk.h) on a fuzzed library, both ways in:
// its verdicts are a plain model's, the callbacks are never asked for a byte
// outside the library (and the sanitizers see every byte read from memory),
// each call seeks before it reads (the stream is moved between any two
// calls), a sample in memory is given in place where it lies, every entry of
// a name is found from the one before, and it agrees with bnkunpack, run in
// memory on the same bytes: a library the reader refuses, -t calls damaged
// for the same reason; one it opens, -l lists with the same entries, each
// entry the reader refuses is one that -l finds out of bounds, and each
// sample the reader reads holds the bytes that unpacking writes for it, and
// -p for its name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "host/text/ascii_case.h"
#include "library_unpacker/library_unpacker.h"
#include "tests/support/memory_host.h"

#define SBK_IMPLEMENTATION
#include "library_reader/sbk.h"

namespace {

namespace lu = library_unpacker;

// ---- The model ------------------------------------------------------------------------

std::uint64_t le32(std::string_view bytes, std::uint64_t at) {
  std::uint64_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

int model_open(std::string_view bytes) {
  if (bytes.size() < 8) return SBK_E_SHORT;
  if (bytes.substr(0, 4) != std::string_view("SBK\x1A", 4)) return SBK_E_MAGIC;
  const std::uint64_t count = le32(bytes, 4);
  if (8 + 24 * count > bytes.size()) return SBK_E_DIRECTORY;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (bytes.substr(8 + 24 * i, 16).find('\0') == std::string_view::npos) return SBK_E_NAME;
  }
  return SBK_OK;
}

int model_entry(std::string_view bytes, std::uint64_t i) {
  const std::uint64_t end = le32(bytes, 8 + 24 * i + 16) + le32(bytes, 8 + 24 * i + 20);
  if (end > 0xFFFFFFFFu) return SBK_E_PAST_32_BITS;
  if (end > bytes.size()) return SBK_E_PAST_END;
  return SBK_OK;
}

std::string folded(std::string_view name) {
  return host::ascii_upper(name.substr(0, name.find('\0')));
}

// ---- The callbacks: every request checked against the library -------------------------

// `placed`: the stream was placed by a seek of the reader's call under way.
struct Source {
  std::string_view bytes;
  std::uint64_t position = 0;
  bool placed = false;
};

// The program moves the stream between two of the reader's calls.
void moved(Source& source) {
  source.position = source.bytes.size() / 2;
  source.placed = false;
}

std::size_t source_read(void* user, void* buffer, std::size_t count) {
  auto& source = *static_cast<Source*>(user);
  FUZZ_CHECK(source.placed, "each call seeks before it reads");
  FUZZ_CHECK(count > 0 && count <= source.bytes.size() - source.position,
             "the reader asks only for bytes of the library");
  source.bytes.copy(static_cast<char*>(buffer), count, source.position);
  source.position += count;
  return count;
}

int source_seek(void* user, unsigned long offset) {
  auto& source = *static_cast<Source*>(user);
  FUZZ_CHECK(offset < source.bytes.size(), "the reader seeks only into the library");
  source.position = offset;
  source.placed = true;
  return 0;
}

const sbk_io source_io = {source_read, source_seek};

// ---- What bnkunpack says ----------------------------------------------------------------

struct Unpacker {
  int status;
  std::string out;
  std::vector<std::string> lines;
};

// Runs bnkunpack on `library` as X.SBK; only -p and -H say anything on
// standard error (the errors of the library, their standard output holding
// the bytes or the header).
Unpacker run_unpacker(const std::string& library, const std::vector<std::string>& args,
                      host::MemoryHost& memory) {
  memory.put("X.SBK", library);
  Unpacker run;
  run.status = lu::unpack_library(args, memory.host());
  run.out = memory.output();
  FUZZ_CHECK(args[0] == "-p" || args[0] == "-H" || memory.errors().empty(),
             "nothing goes wrong in bnkunpack's run itself");
  for (std::size_t at = 0; at < run.out.size();) {
    const std::size_t end = run.out.find('\n', at);
    run.lines.push_back(run.out.substr(at, end - at));
    at = end == std::string::npos ? run.out.size() : end + 1;
  }
  return run;
}

// The text bnkunpack gives a reason the reader refuses a library for, up to
// its first placeholder.
std::string unpacker_error(int code) {
  std::string text = lu::kErrorPrefix;
  switch (code) {
    case SBK_E_SHORT:
      return text + lu::kShortFile;
    case SBK_E_MAGIC:
      return text + lu::kBadMagic;
    case SBK_E_DIRECTORY: {
      const std::string_view past(lu::kDirectoryPastEnd);
      return text + std::string(past.substr(0, past.find('%')));
    }
    case SBK_E_NAME:
      return text + lu::kNoTerminator;
    case SBK_E_PAST_END:
      return text + lu::kSamplePastEnd;
    case SBK_E_PAST_32_BITS:
      return text + lu::kSamplePast32Bits;
    default:
      FUZZ_CHECK(false, "a reason the unpacker has a text for");
      return text;
  }
}

// An entry's line in the listing, up to its findings.
std::string listed(unsigned long index, const sbk_entry& entry) {
  std::string name;
  for (const char c : std::string_view(entry.name)) {
    const auto byte = static_cast<unsigned char>(c);
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned{byte});
    name += byte < 0x20 || byte >= 0x7F ? std::string(escaped) : std::string(1, c);
  }
  char line[128];
  std::snprintf(line, sizeof line, "%4lu  %-12s  %08lX%12lu", index + 1, name.c_str(), entry.offset,
                entry.length);
  return line;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string library(reinterpret_cast<const char*>(data), size);
  const std::string_view bytes(library);

  // The reader, both ways in; the two agree on everything. Through the
  // callbacks, every other library is opened with room for its directory
  // (the whole file's size, which any directory fits), held there.
  sbk_library memory_way;
  sbk_library callback_way;
  Source source{bytes};
  const int verdict = model_open(bytes);
  std::vector<unsigned char> room(size % 2 == 1 ? size : 0);
  FUZZ_CHECK(sbk_open_memory(&memory_way, data, size) == verdict, "opening is the model's");
  FUZZ_CHECK(sbk_open_io_held(&callback_way, &source_io, &source, size,
                              room.empty() ? nullptr : room.data(), room.size()) == verdict,
             "opening through the callbacks is the model's");
  moved(source);
  const unsigned long count = sbk_count(&memory_way);
  FUZZ_CHECK(sbk_count(&callback_way) == count, "the count is the same both ways");
  FUZZ_CHECK(verdict == SBK_OK ? count == le32(bytes, 4) : count == 0, "the count");

  std::vector<sbk_entry> entries(count);
  std::vector<int> codes(count);
  std::vector<std::string> samples(count);
  for (unsigned long i = 0; i < count; ++i) {
    sbk_entry& entry = entries[i];
    sbk_entry again;
    codes[i] = sbk_entry_at(&memory_way, i, &entry);
    FUZZ_CHECK(codes[i] == model_entry(bytes, i), "an entry's verdict is the model's");
    FUZZ_CHECK(sbk_entry_at(&callback_way, i, &again) == codes[i],
               "an entry's verdict is the same both ways");
    moved(source);
    FUZZ_CHECK(std::string_view(entry.name) == std::string_view(again.name) &&
                   entry.offset == again.offset && entry.length == again.length,
               "an entry is the same both ways");
    const std::string_view record = bytes.substr(8 + 24 * i, 16);
    FUZZ_CHECK(std::string_view(entry.name) == record.substr(0, record.find('\0')) &&
                   entry.offset == le32(bytes, 8 + 24 * i + 16) &&
                   entry.length == le32(bytes, 8 + 24 * i + 20),
               "an entry is its record");
    const unsigned char* in_place = data;
    unsigned long length = 1;
    const int code = sbk_sample(&memory_way, &entry, &in_place, &length);
    FUZZ_CHECK(code == codes[i] &&
                   (code == SBK_OK ? in_place == data + entry.offset && length == entry.length
                                   : in_place == nullptr && length == 0),
               "a sample in memory is given in place, with the entry's verdict");
    FUZZ_CHECK(sbk_sample(&callback_way, &entry, &in_place, &length) == SBK_E_NOT_IN_MEMORY &&
                   in_place == nullptr,
               "no sample in place through callbacks");
    if (codes[i] != SBK_OK) continue;
    std::string& sample = samples[i];
    sample.resize(entry.length);
    FUZZ_CHECK(sbk_read(&memory_way, &entry, 0, sample.data(), sample.size()) == SBK_OK,
               "a sample in bounds is read");
    FUZZ_CHECK(sample == bytes.substr(entry.offset, entry.length), "a sample is its bytes");
    std::string through(entry.length, '\0');
    FUZZ_CHECK(sbk_read(&callback_way, &entry, 0, through.data(), through.size()) == SBK_OK &&
                   through == sample,
               "a sample is the same both ways");
    moved(source);
    FUZZ_CHECK(sbk_read(&memory_way, &entry, entry.length, nullptr, 1) == SBK_E_ARGUMENT &&
                   sbk_read(&memory_way, &entry, entry.length, sample.data(), 1) == SBK_E_RANGE,
               "nothing is read past a sample");
  }
  // Each name, looked up in lower case, finds the first entry of that name;
  // from the entry after it, the next one of the name, both ways, to the
  // last (for each name once).
  std::set<std::string> followed;
  for (unsigned long i = 0; i < count; ++i) {
    const std::string lower = host::ascii_lower(entries[i].name);
    unsigned long first = 0;
    while (folded(entries[first].name) != folded(entries[i].name)) ++first;
    unsigned long index = 0;
    sbk_entry found;
    FUZZ_CHECK(
        sbk_find(&memory_way, lower.c_str(), &index, &found) == codes[first] && index == first,
        "a name finds the first entry of that name");
    FUZZ_CHECK(
        sbk_find(&callback_way, lower.c_str(), &index, &found) == codes[first] && index == first,
        "a name finds the same entry both ways");
    moved(source);
    if (!followed.insert(folded(entries[i].name)).second) continue;
    for (unsigned long from = first + 1;; ++from) {
      unsigned long next = from;
      while (next < count && folded(entries[next].name) != folded(entries[i].name)) ++next;
      unsigned long in_memory = 0;
      unsigned long through = 0;
      const int want = next < count ? codes[next] : SBK_E_NOT_FOUND;
      FUZZ_CHECK(sbk_find_from(&memory_way, lower.c_str(), from, &in_memory, nullptr) == want &&
                     (next == count || in_memory == next),
                 "the next entry of a name is found from the one after the last");
      FUZZ_CHECK(sbk_find_from(&callback_way, lower.c_str(), from, &through, nullptr) == want &&
                     (next == count || through == next),
                 "the next entry of a name is the same both ways");
      moved(source);
      if (next == count) break;
      from = next;
    }
  }
  FUZZ_CHECK(verdict != SBK_OK ||
                 (sbk_find_from(&memory_way, "", count, nullptr, nullptr) == SBK_E_NOT_FOUND &&
                  sbk_find_from(&callback_way, "", count + 1, nullptr, nullptr) == SBK_E_NO_ENTRY),
             "a find from the count finds nothing, and from past it there is no entry");

  // bnkunpack -t: damaged for the reader's reason, and only for an entry's
  // when the reader opens the library.
  bool entry_errors = false;
  for (const int code : codes) entry_errors = entry_errors || code != SBK_OK;
  {
    host::MemoryHost memory;
    const Unpacker check = run_unpacker(library, {"-t", "X.SBK"}, memory);
    const bool damaged = has(check.out, "X.SBK: damaged (");
    if (verdict != SBK_OK) {
      FUZZ_CHECK(damaged && check.status == 1 && has(check.out, unpacker_error(verdict)),
                 "-t calls a library the reader refuses damaged for the same reason");
    } else {
      for (const int code : {SBK_E_SHORT, SBK_E_MAGIC, SBK_E_DIRECTORY, SBK_E_NAME}) {
        FUZZ_CHECK(!has(check.out, unpacker_error(code)),
                   "-t finds no reason to refuse a library the reader opens");
      }
      FUZZ_CHECK(damaged == entry_errors, "-t calls it damaged for an entry the reader refuses");
    }
  }
  if (verdict != SBK_OK) return 0;

  // bnkunpack -l: the same entries, the same ones out of bounds.
  {
    host::MemoryHost memory;
    const Unpacker list = run_unpacker(library, {"-l", "X.SBK"}, memory);
    FUZZ_CHECK(list.lines.size() > count, "-l lists every entry");
    for (unsigned long i = 0; i < count; ++i) {
      const std::string& line = list.lines[1 + i];
      FUZZ_CHECK(line.starts_with(listed(i, entries[i])), "-l lists the reader's entry");
      for (const int code : {SBK_E_PAST_END, SBK_E_PAST_32_BITS}) {
        FUZZ_CHECK(has(line, unpacker_error(code)) == (codes[i] == code),
                   "-l finds out of bounds the entries the reader refuses");
      }
    }
  }

  // The CRC of the names: the same both ways in, and the NAMES_CRC of -H's
  // header of the same bytes (a library of no more than 2729 entries has
  // one).
  {
    unsigned long in_memory = 0, through = 0;
    FUZZ_CHECK(sbk_names_crc(&memory_way, &in_memory) == SBK_OK &&
                   sbk_names_crc(&callback_way, &through) == SBK_OK && in_memory == through,
               "the CRC of the names is the same both ways");
    moved(source);
    host::MemoryHost memory;
    const Unpacker header = run_unpacker(library, {"-H", "X.SBK"}, memory);
    char line[40];
    std::snprintf(line, sizeof line, "#define X_NAMES_CRC 0x%08lXUL", in_memory);
    FUZZ_CHECK(count > 2729 || std::find(header.lines.begin(), header.lines.end(),
                                         std::string(line)) != header.lines.end(),
               "-H's NAMES_CRC is the reader's CRC of the names");
  }

  // bnkunpack -p NAME: every sample of the name that the reader reads, in
  // directory order, the first of them the one the reader finds (for the
  // first few names, each in lower case).
  std::set<std::string> picked;
  for (unsigned long i = 0; i < count && picked.size() < 4; ++i) {
    const std::string name = folded(entries[i].name);
    if (!picked.insert(name).second) continue;
    const std::string lower = host::ascii_lower(name);
    std::string expected;
    for (unsigned long j = i; j < count; ++j) {
      if (codes[j] == SBK_OK && folded(entries[j].name) == name) expected += samples[j];
    }
    host::MemoryHost memory;
    const Unpacker pick = run_unpacker(library, {"-p", "--", "X.SBK", lower}, memory);
    FUZZ_CHECK(pick.out == expected, "-p writes the samples of the name that the reader reads");
    FUZZ_CHECK(codes[i] != SBK_OK || pick.out.starts_with(samples[i]),
               "-p writes first the sample that the reader finds");
  }

  // Unpacking: the samples the reader reads, in directory order, are the
  // files written (each path a line of standard output, the command file
  // last).
  host::MemoryHost memory;
  const Unpacker unpack = run_unpacker(library, {"-d", "out", "X.SBK"}, memory);
  std::vector<std::string> written;
  for (const std::string& line : unpack.lines) {
    if (line.starts_with("out/") && line != "out/X.RSP") written.push_back(line);
  }
  std::size_t k = 0;
  for (unsigned long i = 0; i < count; ++i) {
    if (codes[i] != SBK_OK) continue;
    FUZZ_CHECK(k < written.size(), "bnkunpack writes each sample the reader reads");
    FUZZ_CHECK(memory.get(written[k]) == samples[i], "it writes the bytes the reader reads");
    ++k;
  }
  FUZZ_CHECK(k == written.size(), "bnkunpack writes no sample the reader refuses");
  return 0;
}
