// Reading the header and the one sound of a VOC file: its first block and
// the continuation blocks after it.
#include <cstring>

#include "common/format.h"
#include "common/little_endian.h"
#include "voc_converter/voc_converter.h"

namespace voc_converter {

namespace {

Sound fail(Sound sound, const char* message) {
  sound.failure = message;
  return sound;
}

}  // namespace

bool size_fits(host::File& input) {
  // A size that cannot be had cannot be shown to fit.
  const auto size = input.size();
  return size && *size <= kMaxInputBytes;
}

std::uint16_t sample_rate(unsigned char time_constant) {
  const std::uint32_t rate = 1000000u / (256u - time_constant);
  return static_cast<std::uint16_t>(rate & 0xFFFFu);
}

Sound read_sound(host::File& input, unsigned char* buffer) {
  Sound sound;

  // 1. The header and its signature.
  unsigned char header[kHeaderSize];
  if (host::read_until_full(input, header, kHeaderSize).bytes != kHeaderSize ||
      std::memcmp(header, kSignature, kSignatureSize) != 0) {
    return fail(sound, kNotVoc);
  }
  sound.version = common::get_le16(header + kVersionAt);

  // 2. The first block, at offset 26 whatever the data offset says, must hold
  // sound data.
  unsigned char block_type = 0;
  if (host::read_until_full(input, &block_type, 1).bytes != 1 || block_type != kSoundDataBlock) {
    return fail(sound, kNotSingleBlock);
  }

  // 3. The low 16 bits of the length: without both there is no length.
  unsigned char length[3] = {0, 0, 0};
  if (host::read_until_full(input, length, 2).bytes != 2) return fail(sound, kCorrupt);

  // 4. The high length byte is read and plays no part, nor does whether it
  // arrived. A failed read, though, leaves no telling where the body starts.
  if (host::read_until_full(input, length + 2, 1).failed) return fail(sound, kCorrupt);
  const std::size_t body = common::get_le16(length);

  // 5. The body. Without its samples' start it holds no pack type; beyond the buffer it
  // cannot lie in a file that passed the size check.
  if (body < kSamplesAt || body > kBufferBytes ||
      host::read_until_full(input, buffer, body).bytes != body) {
    return fail(sound, kCorrupt);
  }
  sound.time_constant = buffer[kTimeConstantAt];

  // 6. Only unpacked 8-bit samples.
  if (buffer[kPackTypeAt] != kUnpacked8Bit) return fail(sound, kNotSingleBlock);

  // 7. Continuation blocks carry more samples of the same sound, in its
  // format; each is appended to the samples, in order, right after the
  // last. Then the file ends, or a terminator ends the sound and nothing
  // beyond it is read. A failed read leaves it unknown where the sound ends.
  std::size_t end = body;
  for (;;) {
    unsigned char next = 0;
    const host::Filled after = host::read_until_full(input, &next, 1);
    if (after.failed) return fail(sound, kCorrupt);
    if (after.bytes == 0 || next == kTerminatorBlock) break;
    if (next != kContinuationBlock) return fail(sound, kNotSingleBlock);
    unsigned char size[3];
    if (host::read_until_full(input, size, sizeof size).bytes != sizeof size) {
      return fail(sound, kCorrupt);
    }
    const std::size_t more = common::get_le24(size);
    // Beyond the buffer it cannot lie in a file that passed the size check.
    if (more > kBufferBytes - end ||
        host::read_until_full(input, buffer + end, more).bytes != more) {
      return fail(sound, kCorrupt);
    }
    end += more;
  }

  // 8. The samples follow the pack type.
  sound.samples = buffer + kSamplesAt;
  sound.sample_count = end - kSamplesAt;
  return sound;
}

std::string found_lines(const Sound& sound) {
  const int major = sound.version >> 8;
  const int minor = sound.version & 0xFF;
  return common::format(kVersionLine, major, minor) +
         common::format(kRateLine, unsigned{sample_rate(sound.time_constant)});
}

}  // namespace voc_converter
