// A plain model of what the converter makes of a VOC file's bytes: the
// message of the first failing test, or the version, rate and samples of its
// only block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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
  // The block must be the only one: the file's end or a terminator after it.
  const std::size_t after = body_start + length;
  if (after < file.size() && byte(after) != 0) {
    result.failure = vc::kNotSingleBlock;
    return result;
  }
  result.major = byte(23);
  result.minor = byte(22);
  result.rate = (1000000u / (256u - byte(30))) & 0xFFFFu;
  result.samples = file.substr(32, length - 2);
  return result;
}

}  // namespace voc_model
