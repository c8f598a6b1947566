/*
 * Checks how VOC input is read: which files read_sound accepts, which message each refusal gets,
 * what found_lines shows and which sizes size_fits lets through. A test describes a file as a Voc,
 * starting from valid() and changing single fields through with(), then turns it into bytes.
 * read() puts those bytes in a memory host, runs read_sound on a guarded buffer and hands back
 * copies of the outcome, so a test compares plain strings. Small read limits and failing bytes are
 * injected there too. The size tests bypass this path and use a stub file that knows only its
 * size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/memory_host.h"
#include "tests/support/voc_fixture.h"
#include "voc_converter/voc_converter.h"

namespace voc_converter {
namespace {

using voc_fixture::continuation;
using voc_fixture::Voc;

// The length matters beyond this line: 40 samples make a body of 42 bytes with the time constant
// and the pack type, and the byte offsets in EndsAndReadErrorsByByteOffset and the L of 42 in the
// third-length-byte case rest on it.
const std::string kSamples = fixtures::samples(40);

// Sets only the samples; the other fields keep the fixture's defaults, which must describe an
// accepted file that shows kShown110.
Voc valid() {
  Voc voc;
  voc.samples = kSamples;
  return voc;
}

// The change gets a fresh valid file by reference, so cases cannot affect each other. The result
// is still a description; voc_fixture::bytes makes the file of it.
template <typename Change>
Voc with(Change change) {
  Voc voc = valid();
  change(voc);
  return voc;
}

// Owns its strings because Sound::samples points into a buffer that is gone once read() returns.
// On a failure, console and samples stay empty.
struct Reading {
  const char* failure;
  std::string console;
  std::string samples;
};

// Reads `file` as the converter does, from a buffer with guard bytes behind
// it; its reads deliver at most `read_limit` bytes, and `bad_byte` has a
// fault (MemoryHost::fail_byte).
Reading read(const std::string& file, std::size_t read_limit = 0,
             std::optional<std::size_t> bad_byte = std::nullopt) {
  host::MemoryHost memory;
  memory.put("in.voc", file);
  memory.limit_reads(read_limit);
  if (bad_byte) memory.fail_byte("in.voc", *bad_byte);
  auto input = memory.files().open_read("in.voc", {host::Special::stream});
  // The 64 bytes past kBufferBytes are not announced to read_sound; their known value 0xEE shows
  // whether it wrote beyond its bound.
  std::vector<unsigned char> buffer(kBufferBytes + 64, 0xEE);
  const Sound sound = read_sound(*input, buffer.data());
  EXPECT_EQ(memory.output(), "") << "the reading shows nothing";
  // Done before the failure is looked at, so that refused files are held to the buffer's bound as
  // well as accepted ones.
  for (std::size_t i = kBufferBytes; i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], 0xEE) << "written past the buffer at " << i;
  }
  Reading reading{sound.failure, {}, {}};
  if (sound.failure == nullptr) {
    reading.console = found_lines(sound);
    EXPECT_GE(sound.samples, buffer.data());
    // Equality is allowed: the samples may end exactly at the buffer's end.
    EXPECT_LE(sound.samples + sound.sample_count, buffer.data() + kBufferBytes);
    reading.samples.assign(reinterpret_cast<const char*>(sound.samples), sound.sample_count);
  }
  return reading;
}

// Version 0x010A and time constant 156 give these lines: major 1, minor 10, and 1000000 / (256 -
// 156) = 10000.
const char kShown110[] = "VOC version     = 1.10\nVOC sample rate = 10000\n";

// The samples are compared only where failure is nullptr; their default serves every accepted case
// that adds no continuation samples.
struct Case {
  const char* what;
  std::string file;
  const char* failure;  // nullptr: the sound is read, kShown110 found
  std::string samples = kSamples;
};

// The valid file, the block followed by `after`.
std::string followed_by(const std::string& after) {
  // Replaces the fixture's own ending rather than adding to it, so a caller that wants a
  // terminator has to put the zero byte in itself.
  return voc_fixture::bytes(with([&](Voc& v) { v.after = after; }));
}

// The cases go roughly by the stage at which reading stops: signature, block type and packing,
// following blocks, lengths. Those with two faults pin which test comes first. Literals with zero
// bytes inside are given an explicit length, since a string made from a bare literal would end at
// the first zero.
std::vector<Case> cases() {
  // With nothing after the body the file has 26 + 4 + 42 = 72 bytes and ends where a next block's
  // type would be, which counts as a proper end.
  std::string body_to_end = voc_fixture::bytes(with([](Voc& v) { v.after.clear(); }));
  std::string bad_last = voc_fixture::bytes(valid());
  // Index 19 is the signature's last byte, 0x1A in a good file, so this shows that all 20 bytes
  // are compared and not just the text.
  bad_last[19] = 0x1B;
  std::string lower = voc_fixture::bytes(valid());
  lower[0] = 'c';
  return {
      {"valid, with a terminator", voc_fixture::bytes(valid()), nullptr},
      {"body running to the file's end", body_to_end, nullptr},
      {"data offset not 26 is not consulted",
       voc_fixture::bytes(with([](Voc& v) { v.data_offset = 0x200; })), nullptr},
      {"third length byte ignored",
       voc_fixture::bytes(with([](Voc& v) { v.block_length = 0x7F0000 + 42; })), nullptr},
      {"nothing after the terminator is read", followed_by(std::string("\0\x02\xFF\xFF\xFF", 5)),
       nullptr},

      {"empty file", "", kNotVoc},
      {"25 bytes of a good header", voc_fixture::bytes(valid()).substr(0, 25), kNotVoc},
      {"signature ends in 0x1B", bad_last, kNotVoc},
      {"signature in other case", lower, kNotVoc},
      {"bad signature decides before a bad block type", voc_fixture::bytes(with([](Voc& v) {
         // Both faults are present, and the expected kNotVoc holds only while the signature is
         // tested before the block type.
         v.signature[0] = 'X';
         v.block_type = 9;
       })),
       kNotVoc},

      {"header alone, 26 bytes", voc_fixture::bytes(with([](Voc& v) { v.cut = 26; })),
       kNotSingleBlock},
      {"terminator first", voc_fixture::bytes(with([](Voc& v) { v.block_type = 0; })),
       kNotSingleBlock},
      {"extended block first", voc_fixture::bytes(with([](Voc& v) { v.block_type = 8; })),
       kNotSingleBlock},
      {"continuation block first", voc_fixture::bytes(with([](Voc& v) { v.block_type = 2; })),
       kNotSingleBlock},
      {"packed 4-bit", voc_fixture::bytes(with([](Voc& v) { v.pack_type = 1; })), kNotSingleBlock},
      {"packed, and a continuation after it", voc_fixture::bytes(with([](Voc& v) {
         v.pack_type = 1;
         // A well-formed continuation of three samples, so that the refusal can come only from the
         // pack type.
         v.after = std::string("\x02\x03\x00\x00\x10\x20\x30", 7);
       })),
       kNotSingleBlock},
      // Continuation blocks: more samples of the sound, appended in order;
      // after them the file's end or a terminator.
      {"a continuation after the block", followed_by(continuation("\x10\x20\x30") + '\0'), nullptr,
       kSamples + "\x10\x20\x30"},
      {"two continuations, zero bytes among their samples, junk after the terminator",
       followed_by(continuation(std::string("\0\x01", 2)) + continuation(std::string(1, '\0')) +
                   std::string("\0\x09\xFF", 3)),
       nullptr, kSamples + std::string("\0\x01\0", 3)},
      {"an empty continuation", followed_by(continuation("") + '\0'), nullptr},
      {"a continuation running to the file's end", followed_by(continuation("ab")), nullptr,
       kSamples + "ab"},
      {"an empty continuation at the file's end", followed_by(continuation("")), nullptr},
      {"a continuation cut short in its length", followed_by(std::string("\x02\x05\x00", 3)),
       kCorrupt},
      {"a continuation's type at the file's end", followed_by("\x02"), kCorrupt},
      {"a continuation cut short in its bytes", followed_by(std::string("\x02\x05\0\0", 4) + "abc"),
       kCorrupt},
      {"a continuation's third length byte counts",
       followed_by(std::string("\x02\x02\0\x01", 4) + "ab" + '\0'), kCorrupt},
      {"silence after a continuation",
       followed_by(continuation("a") + std::string("\x03\x03\0\0\x10\0\x83\0", 8)),
       kNotSingleBlock},
      {"text after a continuation",
       followed_by(continuation("a") + std::string("\x05\x03\0\0hi\0\0", 8)), kNotSingleBlock},
      {"a second sound block after a continuation",
       followed_by(continuation("a") + std::string("\x01\x03\0\0\x83\0\x10\0", 8)),
       kNotSingleBlock},
      {"a cut-short continuation decides before a later block",
       followed_by(std::string("\x02\x09\0\0", 4) + "a" + std::string("\x05\x03\0\0", 4)),
       kCorrupt},
      {"a second sound block",
       followed_by(std::string("\x01\x05\x00\x00\x83\x00\x10\x20\x30\x00", 10)), kNotSingleBlock},
      {"silence after the block", followed_by(std::string("\x03\x03\x00\x00\x10\x00\x83\x00", 8)),
       kNotSingleBlock},
      {"text after the block", followed_by(std::string("\x05\x03\x00\x00hi\0\0", 8)),
       kNotSingleBlock},
      {"a junk byte after the block", followed_by("\xFF"), kNotSingleBlock},
      {"pack type 0x80", voc_fixture::bytes(with([](Voc& v) { v.pack_type = 0x80; })),
       kNotSingleBlock},

      {"ends after the block type", voc_fixture::bytes(with([](Voc& v) { v.cut = 27; })), kCorrupt},
      {"ends after one length byte", voc_fixture::bytes(with([](Voc& v) { v.cut = 28; })),
       kCorrupt},
      {"ends before the high length byte", voc_fixture::bytes(with([](Voc& v) { v.cut = 29; })),
       kCorrupt},
      {"L is 0", voc_fixture::bytes(with([](Voc& v) { v.block_length = 0; })), kCorrupt},
      {"L is 1", voc_fixture::bytes(with([](Voc& v) { v.block_length = 1; })), kCorrupt},
      {"L is 0 in its low bits, the high byte set",
       voc_fixture::bytes(with([](Voc& v) { v.block_length = 0x010000; })), kCorrupt},
      {"L one past the file's end", voc_fixture::bytes(with([](Voc& v) {
         // The ending must go, or its terminator byte would supply the missing one. L is then 43
         // where the body has 42 bytes: the block would need 73 bytes of a 72-byte file.
         v.after.clear();
         v.block_length = static_cast<std::uint32_t>(kSamples.size() + 3);
       })),
       kCorrupt},
      {"L far past the file's end",
       voc_fixture::bytes(with([](Voc& v) { v.block_length = 0xFFFF; })), kCorrupt},
      {"truncated body decides before a bad pack type", voc_fixture::bytes(with([](Voc& v) {
         // The cut at 40 leaves 10 of the body's 42 bytes, the pack type at offset 31 among them.
         // The bad value is thus in the file, yet the missing bytes must decide.
         v.pack_type = 1;
         v.cut = 40;
       })),
       kCorrupt},
  };
}

TEST(ReadSound, EachTestInOrder) {
  // Every case must give the same result however its bytes arrive. One byte per read splits every
  // multi-byte field; five leaves reads straddling the end of the 26-byte header.
  for (const std::size_t read_limit : {0, 1, 5}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.what) + ", reads of at most " + std::to_string(read_limit));
      const Reading reading = read(c.file, read_limit);
      if (c.failure == nullptr) {
        // The message is streamed only when the check fails, and then the pointer is not null.
        EXPECT_EQ(reading.failure, nullptr) << reading.failure;
        EXPECT_EQ(reading.console, kShown110);
        EXPECT_EQ(reading.samples, c.samples);
      } else {
        // Compares the text, not the pointer; a null failure, meaning the file was wrongly
        // accepted, fails the check without being dereferenced.
        EXPECT_STREQ(reading.failure, c.failure);
        EXPECT_EQ(reading.console, "") << "version and rate are shown only for a good file";
      }
    }
  }
}

// The version's high byte is the major and its low byte the minor number, both printed as plain
// decimals without padding: 0x0105 shows 1.5, while 0x010A shows 1.10.
TEST(ReadSound, VersionAndRateLines) {
  struct Shown {
    std::uint16_t version;
    unsigned char time_constant;
    const char* console;
  };
  // The rate is cut down, not rounded: 1000000 / 128 is 7812.5 and shows 7812. Time constant 255
  // divides by 1, and 1000000 kept to 16 bits is 1000000 - 15 * 65536 = 16960. Time constant 0
  // divides by 256, so no value divides by zero.
  const Shown table[] = {
      {0x010A, 156, "VOC version     = 1.10\nVOC sample rate = 10000\n"},
      {0x0114, 131, "VOC version     = 1.20\nVOC sample rate = 8000\n"},
      {0x0105, 0, "VOC version     = 1.5\nVOC sample rate = 3906\n"},
      {0xFF00, 255, "VOC version     = 255.0\nVOC sample rate = 16960\n"},
      {0x0000, 210, "VOC version     = 0.0\nVOC sample rate = 21739\n"},
      {0x0A63, 128, "VOC version     = 10.99\nVOC sample rate = 7812\n"},
  };
  for (const Shown& s : table) {
    const Reading reading = read(voc_fixture::bytes(with([&](Voc& v) {
      v.version = s.version;
      v.time_constant = s.time_constant;
    })));
    EXPECT_EQ(reading.failure, nullptr);
    EXPECT_EQ(reading.console, s.console);
  }
}

TEST(ReadSound, EmptyAndLargestBodies) {
  // L = 2: a block with no samples is a good one.
  Reading empty = read(voc_fixture::sound(""));
  EXPECT_EQ(empty.failure, nullptr);
  EXPECT_EQ(empty.samples, "");

  // The largest body a file within the size limit can hold.
  const std::string most = fixtures::samples(kMaxInputBytes - 32);
  // Header 26, type and length 4, time constant and pack type 2: these 32 bytes leave 63968 for
  // samples. A terminator would make the file 64001 bytes, hence the cleared ending.
  const std::string file = voc_fixture::bytes(with([&](Voc& v) {
    v.samples = most;
    v.after.clear();
  }));
  // Stops the test if the layout is off, since the reading would then no longer be at the limit.
  ASSERT_EQ(file.size(), kMaxInputBytes);
  EXPECT_EQ(read(file).samples, most);

  // As many samples in an empty first block and continuations of growing
  // sizes, the last one filling the file to the limit.
  std::string continued = voc_fixture::bytes(with([](Voc& v) {
    v.samples.clear();
    v.after.clear();
  }));
  std::string sound;
  // The first block takes 32 bytes and each continuation 4 more than its samples. Pieces of 1, 4,
  // 16 and so on up to 16384 bring the file to 21909 bytes; the next would be 65536 and is cut to
  // 64000 - 21909 - 4 = 42087, which fills the file exactly and ends the loop.
  for (std::size_t piece = 1; continued.size() + 4 <= kMaxInputBytes; piece *= 4) {
    const std::string bytes =
        fixtures::samples(std::min(piece, kMaxInputBytes - continued.size() - 4), 5);
    continued += voc_fixture::continuation(bytes);
    sound += bytes;
  }
  ASSERT_EQ(continued.size(), kMaxInputBytes);
  EXPECT_EQ(read(continued).samples, sound);
}

TEST(ReadSound, BodyBeyondTheBufferIsNeitherReadNorWritten) {
  // Past the size check this cannot happen; the reading must hold on its own.
  for (const std::uint32_t length : {64001u, 65535u}) {
    const std::string file = voc_fixture::bytes(with([&](Voc& v) {
      v.block_length = length;
      // More samples than either length asks for, so that the refusal cannot come from the file's
      // end. The guard bytes in read() watch for a write past the buffer.
      v.samples = fixtures::samples(70000);
      v.after.clear();
    }));
    EXPECT_STREQ(read(file).failure, kCorrupt) << length;
  }
}

// Where the file ends, or where a read fails, decides: a failed read is not
// the file's end, for after it where the body starts, or where the sound
// ends, is unknown. Nothing after the terminator is read. However the bytes
// are split into reads, each byte's place gives the same result.
TEST(ReadSound, EndsAndReadErrorsByByteOffset) {
  // 26 header bytes, the type, the length (3), the body (2 + 40), a
  // continuation of 3 bytes (4 + 3), the terminator, a junk byte.
  const std::string file = followed_by(continuation("abc") + std::string("\0\xFF", 2));
  // Every offset in the table below rests on this layout: 26 + 1 + 3 + 42 + 4 + 3 + 1 + 1 = 81.
  ASSERT_EQ(file.size(), 81u);
  const std::string whole = kSamples + "abc";
  // The two columns differ where a block's type is due after a complete block. At offset 72 a file
  // that ends is whole and gives the first block's samples, but a read that fails there gives
  // kCorrupt, because a continuation might have followed.
  const struct {
    std::size_t first, last;  // byte offsets
    const char* what;
    const char* failing;  // a read of one of these bytes failing; nullptr: `whole` read
    const char* ending;   // the file ending before one of them; nullptr: `samples` read
    std::string samples = {};
  } table[] = {
      {0, 25, "the header", kNotVoc, kNotVoc},
      {26, 26, "the block's type", kNotSingleBlock, kNotSingleBlock},
      {27, 28, "the length's low bytes", kCorrupt, kCorrupt},
      {29, 29, "the length's high byte", kCorrupt, kCorrupt},
      {30, 71, "the body", kCorrupt, kCorrupt},
      {72, 72, "the next block's type", kCorrupt, nullptr, kSamples},
      {73, 75, "the continuation's length", kCorrupt, kCorrupt},
      {76, 78, "the continuation's bytes", kCorrupt, kCorrupt},
      {79, 79, "the terminator", kCorrupt, nullptr, whole},
      {80, 80, "the byte after the terminator", nullptr, nullptr, whole},
  };
  std::size_t covered = 0;
  for (const auto& row : table) {
    // Each row has to start where the one before ended, so that no byte offset is skipped or
    // tested under two rows when the table is edited.
    ASSERT_EQ(row.first, covered) << row.what;
    covered = row.last + 1;
    for (std::size_t at = row.first; at <= row.last; ++at) {
      for (const std::size_t most : {0, 1, 4}) {
        SCOPED_TRACE(std::string(row.what) + ", byte " + std::to_string(at) +
                     ", reads of at most " + std::to_string(most));
        // The file is complete here; only the byte at this offset cannot be read.
        const Reading failed = read(file, most, at);
        if (row.failing != nullptr) {
          EXPECT_STREQ(failed.failure, row.failing);
        } else {
          EXPECT_EQ(failed.failure, nullptr) << failed.failure;
          // Reached only for byte 80, behind the terminator: its fault must go unnoticed and the
          // whole sound be returned.
          EXPECT_EQ(failed.samples, whole);
        }
        // Keeps the bytes before this offset, so that the byte at it is the first one missing.
        // Offset 0 gives an empty file, offset 72 one that ends right after the first body.
        const Reading ended = read(file.substr(0, at), most);
        if (row.ending != nullptr) {
          EXPECT_STREQ(ended.failure, row.ending);
        } else {
          EXPECT_EQ(ended.failure, nullptr) << ended.failure;
          EXPECT_EQ(ended.samples, row.samples);
        }
      }
    }
  }
  // Together with the check on each row's start, this proves that the table reaches the file's
  // last byte.
  EXPECT_EQ(covered, file.size());
}

// A file whose size is all that matters.
class SizedFile final : public host::File {
 public:
  // An empty size stands for a file whose size cannot be told.
  explicit SizedFile(std::optional<std::uint64_t> size) : size_(size) {}
  // Delivers no bytes, so a size found by reading the file through would come out as 0 and let the
  // oversized rows pass.
  std::optional<std::size_t> read(void*, std::size_t) override { return 0; }
  bool write(const void*, std::size_t) override { return false; }
  std::optional<std::uint64_t> size() override { return size_; }
  bool rewind() override { return true; }
  bool close() override { return true; }
  std::optional<host::FileId> id() override { return host::FileId{}; }
  bool seek(std::uint64_t) override { return false; }
  host::Error error() const override { return {}; }

 private:
  std::optional<std::uint64_t> size_;
};

TEST(SizeFits, TrueSizeAgainstTheLimit) {
  struct Size {
    std::optional<std::uint64_t> size;
    bool fits;
  };
  // The limit itself is allowed and one byte more is not. 400 * 1024 is 409600, whose low 16 bits
  // are 16384, so a size cut to 16 bits would wrongly fit. An unknown size counts as too big.
  const Size table[] = {
      {0, true},
      {64000, true},
      {64001, false},
      {400 * 1024, false},
      {(std::uint64_t{1} << 32) + 100, false},  // its low 32 bits alone would fit
      {std::nullopt, false},
  };
  for (const Size& s : table) {
    // A named object is needed because size_fits takes a non-const reference, which cannot bind to
    // a temporary.
    SizedFile file(s.size);
    EXPECT_EQ(size_fits(file), s.fits) << (s.size ? std::to_string(*s.size) : "unknown");
  }
}

}  // namespace
}  // namespace voc_converter
