// Reading a DOS text file on top of binary reads, as a DOS program's
// text-mode line reads see it:
// - a line ends at LF, and CR LF is delivered as LF, also where the CR and
//   the LF arrive in different buffer fills;
// - a CR that no LF follows is an ordinary character;
// - a byte 0x1A ends the text: nothing after it is delivered, ever;
// - one read delivers at most kMaxRead bytes, its LF included, into a buffer
//   of kLineBuffer bytes as a C string (a zero byte read ends the string);
// - the end of the file is noticed only once a read has run into it.
#pragma once

#include <cstddef>

#include "host/host.h"

namespace library_builder {

class DosTextReader {
 public:
  static constexpr std::size_t kLineBuffer = 256;
  static constexpr std::size_t kMaxRead = 254;

  // `fill_size` is how many bytes each binary read asks for.
  explicit DosTextReader(host::File& file, std::size_t fill_size = 4096);

  enum class Result { ok, error };

  // Reads one line into `line` (kLineBuffer bytes). At the end of the text
  // nothing is stored, so a buffer the caller emptied stays empty.
  Result read_line(char* line);

  // True once a read has run into the end of the text.
  bool at_end() const { return at_end_; }

 private:
  enum class Next { byte, end, error };
  Next peek(unsigned char& byte);
  Next next(unsigned char& byte);

  host::File& file_;
  std::size_t fill_size_;
  unsigned char buffer_[4096];
  std::size_t start_ = 0;
  std::size_t count_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

}  // namespace library_builder
