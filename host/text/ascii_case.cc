/*
 * Applies the header's one-character folds across whole strings, byte by byte, so lengths never
 * change.
 */
#include "host/text/ascii_case.h"

namespace host {

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = ascii_upper(c);
  return upper;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  // Folding keeps length, so unequal sizes already differ; past here one index fits both.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace host
