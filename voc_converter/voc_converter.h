// The VOC converter: which VOC files it understands, how their header and
// sound are read, and the conversion driver that writes the sound's samples
// to a raw file.
//
// An accepted file starts with a 26-byte header (signature, data offset,
// version, check code) and, at offset 26 whatever the data offset says, a
// sound-data block of 8-bit unsigned mono PCM: type 1, a 24-bit length L of
// the body, the time constant, pack type 0, then L - 2 sample bytes. Only the
// low 16 bits of L count. Continuation blocks may follow (type 2, a 24-bit
// length, then that many sample bytes of the same sound, as some programs
// split a long sound); after them comes the file's end or a terminator block
// (type 0), and nothing beyond that byte is read. Any other block there, a
// second sound block included, is refused.
//
// What the converter says is in texts.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "voc_converter/texts.h"

namespace voc_converter {

// ---- VOC input -----------------------------------------------------------------

inline constexpr std::size_t kSignatureSize = 20;
// "Creative Voice File" and the byte 0x1A.
inline constexpr unsigned char kSignature[kSignatureSize] = {'C', 'r', 'e', 'a', 't', 'i', 'v',
                                                             'e', ' ', 'V', 'o', 'i', 'c', 'e',
                                                             ' ', 'F', 'i', 'l', 'e', 0x1A};
inline constexpr std::size_t kHeaderSize = 26;
// Where the header's little-endian fields lie.
inline constexpr std::size_t kDataOffsetAt = 20;
inline constexpr std::size_t kVersionAt = 22;
inline constexpr std::size_t kCheckCodeAt = 24;
static_assert(kDataOffsetAt == kSignatureSize && kVersionAt == kDataOffsetAt + 2 &&
              kCheckCodeAt == kVersionAt + 2 && kHeaderSize == kCheckCodeAt + 2);
// Where a sound block's body holds its fields and its samples.
inline constexpr std::size_t kTimeConstantAt = 0;
inline constexpr std::size_t kPackTypeAt = 1;
inline constexpr std::size_t kSamplesAt = 2;
inline constexpr unsigned char kTerminatorBlock = 0;
inline constexpr unsigned char kSoundDataBlock = 1;
inline constexpr unsigned char kContinuationBlock = 2;
inline constexpr unsigned char kUnpacked8Bit = 0;

// The sample buffer; it also bounds the input's size, so that no sound that
// fits in an accepted file can overrun it.
inline constexpr std::size_t kBufferBytes = 64000;
inline constexpr std::uint64_t kMaxInputBytes = 64000;
static_assert(kMaxInputBytes <= kBufferBytes, "a body that fits in the file fits in the buffer");

// Whether the input may be converted: its true size, all 64 bits of it, is
// known and at most kMaxInputBytes.
bool size_fits(host::File& input);

// 1000000 / (256 - time constant), kept to its low 16 bits.
std::uint16_t sample_rate(unsigned char time_constant);

struct Sound {
  const char* failure = nullptr;  // kNotVoc, kNotSingleBlock, kCorrupt or nullptr
  // What is shown: the header's version (high byte major, low byte minor)
  // and the first block's time constant. The data offset and the check code
  // are not consulted; the first block is read at offset 26.
  std::uint16_t version = 0;
  unsigned char time_constant = 0;
  // Inside the buffer: the first block's L - 2 samples, then those of each
  // continuation block.
  const unsigned char* samples = nullptr;
  std::size_t sample_count = 0;
};

// Reads the header, the first block and its continuation blocks from the
// start of `input` into `buffer` (kBufferBytes), testing as it goes, up to
// the file's end or a terminator; the first failing test decides the
// message. Shows nothing. The input stays open.
Sound read_sound(host::File& input, unsigned char* buffer);

// The version and rate lines of a sound that was read.
std::string found_lines(const Sound& sound);

// ---- Conversion driver -----------------------------------------------------------

// The output path for the arguments (input, and the output if named): the
// named output as typed or else the input's path with everything after its
// last dot replaced by "RAW" (".RAW" appended where it has no dot); then all
// of it upper-cased.
std::string output_path(const std::vector<std::string>& args);

// The whole run of the converter; `args` are the arguments after the
// program's name. Returns the exit status: 0 when the raw file was created,
// 1 on every other path.
int convert_voc(const std::vector<std::string>& args, host::Host& host);

}  // namespace voc_converter
