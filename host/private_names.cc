#include "host/private_names.h"

#include <cstdio>

#include "host/ascii_case.h"

namespace host {

namespace {

constexpr std::size_t kSuffixSize = sizeof kPrivateSuffix - 1;
constexpr std::size_t kStemRoom = 200;
// Larger than any process id a host hands out, small enough not to overflow.
constexpr std::uint64_t kLargestOwner = 0xFFFFFFFFu;

// ".NAME." with NAME cut to kStemRoom bytes.
std::string stem(const std::string& base) {
  std::string text(1, '.');
  text.append(base, 0, kStemRoom);
  text += '.';
  return text;
}

bool same_start(const std::string& name, const std::string& head, bool fold_case) {
  if (name.size() < head.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    const bool same = fold_case ? ascii_upper(name[i]) == ascii_upper(head[i]) : name[i] == head[i];
    if (!same) return false;
  }
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string private_name(const std::string& base, std::uint64_t pid, std::uint64_t random) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "%llu.%08llx%s", static_cast<unsigned long long>(pid),
                static_cast<unsigned long long>(random & 0xFFFFFFFFu), kPrivateSuffix);
  return stem(base) + tail;
}

bool looks_private(const std::string& name) {
  return name.size() > kSuffixSize + 1 && name[0] == '.' &&
         name.compare(name.size() - kSuffixSize, kSuffixSize, kPrivateSuffix) == 0;
}

std::uint64_t private_owner(const std::string& name, const std::string& base, bool fold_case) {
  const std::string head = stem(base);
  if (name.size() <= head.size() + kSuffixSize || !same_start(name, head, fold_case) ||
      name.compare(name.size() - kSuffixSize, kSuffixSize, kPrivateSuffix) != 0) {
    return 0;
  }
  // What stands between: "<pid>.<random>".
  const std::string middle = name.substr(head.size(), name.size() - head.size() - kSuffixSize);
  const auto dot = middle.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size()) return 0;
  std::uint64_t pid = 0;
  for (std::size_t i = 0; i < dot; ++i) {
    if (middle[i] < '0' || middle[i] > '9' || pid > kLargestOwner) return 0;
    pid = pid * 10 + static_cast<std::uint64_t>(middle[i] - '0');
  }
  for (std::size_t i = dot + 1; i < middle.size(); ++i) {
    if (!is_hex(middle[i])) return 0;
  }
  return pid > kLargestOwner ? 0 : pid;
}

}  // namespace host
