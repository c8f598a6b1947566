// Writes the example sounds into a directory: three short 8-bit mono VOC
// files, each a single sound-data block at its own sample rate.
//
//   make_examples <directory>
//
// beep.voc  a 880 Hz tone at 10000 Hz (time constant 156)
// shot.voc  a burst of noise dying away fast, at 8000 Hz (131)
// boom.voc  a low rumble dying away slowly, at 5524 Hz (75)
//
// The noise comes from a fixed generator, so every run writes the same bytes.
// Each file is what pcmstrip(1) takes: the 26-byte header of version 1.10,
// one sound-data block (type 1: a 24-bit length, the time constant, pack type
// 0 for 8-bit PCM, the samples) and the terminator.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct Sound {
  const char* name;
  unsigned char time_constant;
  std::vector<unsigned char> samples;
};

double rate_of(unsigned char time_constant) { return 1000000.0 / (256 - time_constant); }

unsigned char to_sample(double value) {  // value in -1 .. 1
  const long level = std::lround(128.0 + 127.0 * value);
  return static_cast<unsigned char>(level < 0 ? 0 : level > 255 ? 255 : level);
}

class Noise {
 public:
  double next() {  // -1 .. 1
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / double(1u << 23) - 1.0;
  }

 private:
  std::uint32_t state_ = 12345;
};

Sound beep() {
  Sound sound{"beep.voc", 156, {}};
  const double rate = rate_of(sound.time_constant);
  const int count = static_cast<int>(rate * 0.25);
  for (int i = 0; i < count; ++i) {
    // Short fades at both ends keep the tone from clicking.
    const double edge = std::min(1.0, std::min(i, count - 1 - i) / (rate * 0.01));
    sound.samples.push_back(
        to_sample(0.8 * edge * std::sin(2 * std::numbers::pi * 880.0 * i / rate)));
  }
  return sound;
}

Sound shot() {
  Sound sound{"shot.voc", 131, {}};
  const double rate = rate_of(sound.time_constant);
  const int count = static_cast<int>(rate * 0.3);
  Noise noise;
  for (int i = 0; i < count; ++i) {
    sound.samples.push_back(to_sample(noise.next() * std::exp(-i / (rate * 0.04))));
  }
  return sound;
}

Sound boom() {
  Sound sound{"boom.voc", 75, {}};
  const double rate = rate_of(sound.time_constant);
  const int count = static_cast<int>(rate * 0.7);
  Noise noise;
  double rumble = 0;
  for (int i = 0; i < count; ++i) {
    rumble += 0.08 * (noise.next() - rumble);  // low-passed noise
    const double t = i / rate;
    const double tone = std::sin(2 * std::numbers::pi * (55.0 - 20.0 * t) * t);
    sound.samples.push_back(to_sample((0.5 * tone + 2.0 * rumble) * std::exp(-t / 0.2)));
  }
  return sound;
}

void put_le16(std::string& to, unsigned value) {
  to += static_cast<char>(value & 0xFF);
  to += static_cast<char>((value >> 8) & 0xFF);
}

std::string voc_file(const Sound& sound) {
  constexpr unsigned kVersion = 0x010A;  // 1.10
  std::string file("Creative Voice File\x1A", 20);
  put_le16(file, 26);  // where the first block starts
  put_le16(file, kVersion);
  put_le16(file, (~kVersion + 0x1234) & 0xFFFF);  // the version's check code
  const std::size_t length = sound.samples.size() + 2;
  file += '\x01';
  put_le16(file, static_cast<unsigned>(length & 0xFFFF));
  file += static_cast<char>((length >> 16) & 0xFF);
  file += static_cast<char>(sound.time_constant);
  file += '\x00';
  file.append(sound.samples.begin(), sound.samples.end());
  file += '\x00';
  return file;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples <directory>\n");
    return 2;
  }
  for (const Sound& sound : {beep(), shot(), boom()}) {
    const std::string path = std::string(argv[1]) + "/" + sound.name;
    if (!write_file(path, voc_file(sound))) {
      std::fprintf(stderr, "make_examples: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %zu samples at %.0f Hz\n", path.c_str(), sound.samples.size(),
                std::floor(rate_of(sound.time_constant)));
  }
  return 0;
}
