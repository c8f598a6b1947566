#include "host/rules/private_names.h"

#include <chrono>
#include <cstdint>
#include <random>

namespace host {

namespace {

// Room for ".", the random digits and ".tmp" within a name of 255 bytes.
constexpr std::size_t kStemRoom = 200;

std::string named(const std::string& base, const std::string& middle) {
  std::string name(1, '.');
  name.append(base, 0, kStemRoom);
  name += '.';
  name += middle;
  name += ".tmp";
  return name;
}

std::uint64_t random_bits() {
  try {
    static std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
    // No source of entropy: the clock still keeps the name from being
    // known ahead of the run.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count() *
                                      0x9E3779B97F4A7C15ull);
  }
}

}  // namespace

std::string private_name(const std::string& base) {
  static const char kDigits[] = "0123456789abcdef";
  std::uint64_t bits = random_bits();
  std::string middle(16, '0');
  for (char& digit : middle) {
    digit = kDigits[bits & 0xF];
    bits >>= 4;
  }
  return named(base, middle);
}

}  // namespace host
