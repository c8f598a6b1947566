// A plain model of what the converter makes of a VOC file's bytes: the
// message of the first failing test, or the version, rate and samples of its
// sound: the first block's, then those of the continuation blocks after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "voc_converter/voc_converter.h"

namespace voc_model {

struct Expected {
  const char* failure = nullptr;
  int major = 0;
  int minor = 0;
  unsigned rate = 0;
  std::string samples;
};

inline Expected expect(const std::string& file) {
  namespace vc = voc_converter;
  Expected result;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(file[i]); };
  if (file.size() < 26 || std::memcmp(file.data(), vc::kSignature, vc::kSignatureSize) != 0) {
    result.failure = vc::kNotVoc;
    return result;
  }
  if (file.size() < 27 || byte(26) != 1) {
    result.failure = vc::kNotSingleBlock;
    return result;
  }
  if (file.size() < 29) {
    result.failure = vc::kCorrupt;  // no length
    return result;
  }
  const std::size_t length = byte(27) | (byte(28) << 8);
  // The body follows the third length byte, or the file's end if that is missing.
  const std::size_t body_start = file.size() < 30 ? file.size() : 30;
  // The buffer bounds the body too, though no file within the size limit
  // could hold a longer one.
  if (length < 2 || length > vc::kBufferBytes || file.size() - body_start < length) {
    result.failure = vc::kCorrupt;
    return result;
  }
  if (byte(31) != 0) {
    result.failure = vc::kNotSingleBlock;
    return result;
  }
  // Continuation blocks append their bytes, in order, up to the file's end
  // or a terminator; any other block there is refused.
  std::string samples = file.substr(32, length - 2);
  std::size_t at = body_start + length;
  while (at < file.size() && byte(at) != 0) {
    if (byte(at) != 2) {
      result.failure = vc::kNotSingleBlock;
      return result;
    }
    if (file.size() - at < 4) {
      result.failure = vc::kCorrupt;  // no length
      return result;
    }
    const std::size_t more = byte(at + 1) | (byte(at + 2) << 8) | (std::size_t{byte(at + 3)} << 16);
    // The buffer bounds the sound too, as it does the first block.
    if (file.size() - at - 4 < more || more > vc::kBufferBytes - 2 - samples.size()) {
      result.failure = vc::kCorrupt;
      return result;
    }
    samples += file.substr(at + 4, more);
    at += 4 + more;
  }
  result.major = byte(23);
  result.minor = byte(22);
  result.rate = (1000000u / (256u - byte(30))) & 0xFFFFu;
  result.samples = std::move(samples);
  return result;
}

}  // namespace voc_model
