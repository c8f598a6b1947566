// Builds VOC files byte by byte, for the tests and the fuzz seeds
// (fuzz/voc_seeds.cc): a header and a first block, each field settable, and
// whatever is to follow the block. The tests' sample bytes come from
// fixtures::samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tests/support/fixtures.h"

namespace voc_fixture {

struct Voc {
  std::string signature = std::string("Creative Voice File\x1A", 20);
  std::uint16_t data_offset = 26;
  std::uint16_t version = 0x010A;  // 1.10
  unsigned char block_type = 1;
  // The 24-bit block length; by default the samples plus the two bytes of
  // time constant and pack type.
  std::optional<std::uint32_t> block_length;
  unsigned char time_constant = 156;  // 10000 Hz
  unsigned char pack_type = 0;
  std::string samples;
  std::string after = std::string(1, '\0');  // what follows the block: a terminator
  std::optional<std::size_t> cut;            // keep only this many bytes of the file
};

inline void put_le16(std::string& to, std::uint32_t value) {
  to += static_cast<char>(value & 0xFF);
  to += static_cast<char>((value >> 8) & 0xFF);
}

inline std::string bytes(const Voc& voc) {
  std::string file = voc.signature;
  put_le16(file, voc.data_offset);
  put_le16(file, voc.version);
  put_le16(file, static_cast<std::uint16_t>(~voc.version + 0x1234));  // check code
  file += static_cast<char>(voc.block_type);
  const std::uint32_t length =
      voc.block_length.value_or(static_cast<std::uint32_t>(voc.samples.size() + 2));
  put_le16(file, length);
  file += static_cast<char>((length >> 16) & 0xFF);
  file += static_cast<char>(voc.time_constant);
  file += static_cast<char>(voc.pack_type);
  file += voc.samples;
  file += voc.after;
  if (voc.cut && *voc.cut < file.size()) file.resize(*voc.cut);
  return file;
}

// A continuation block of these samples, to follow a sound block.
inline std::string continuation(const std::string& sample_bytes) {
  std::string block(1, '\x02');
  put_le16(block, static_cast<std::uint32_t>(sample_bytes.size()));
  block += static_cast<char>((sample_bytes.size() >> 16) & 0xFF);
  return block + sample_bytes;
}

// A valid file with these samples.
inline std::string sound(const std::string& sample_bytes, unsigned char time_constant = 156) {
  Voc voc;
  voc.samples = sample_bytes;
  voc.time_constant = time_constant;
  return bytes(voc);
}

// Writes `bytes` to a new file at `path`, for the programs that make VOC
// files with these builders (the tests have TempDir::write); false if that
// failed.
inline bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace voc_fixture
