// How a conversion ends when one I/O call of a good run fails: one place for
// the driver's step order as the tests see it, shared by the driver's test
// and the exhaustive fault test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "voc_converter/voc_converter.h"

namespace conversion_failures {

struct Outcome {
  bool normal = true;   // the run converts as a clean one does
  std::string message;  // its line end included
  bool status_line = false;
};

// For a failing call of this kind, on the input or not; for a read of the
// input, `at` is where in the input the read starts; `at_commit`: the call
// serves putting the output in place (a file without a name is given a
// private name then), not making it. No value: the call is none a
// conversion makes.
inline std::optional<Outcome> of_failing(const std::string& kind, bool on_input,
                                         std::uint64_t at = 0, bool at_commit = false) {
  namespace vc = voc_converter;
  if (kind == "open_read") return Outcome{false, vc::kUsage, false};
  if (kind == "size") return Outcome{false, vc::kTooBig, false};  // not known to fit
  if (kind == "id")
    return Outcome{false, vc::kOpenFailure, false};  // the output might be the input
  if (kind == "id_of") return Outcome{};             // as good as "no such file": the output is new
  // Making the output: without a file that has no name yet, one under a
  // private name serves; any other failure is the output's.
  if (kind == "create_unnamed") return Outcome{};
  if (!on_input && !at_commit &&
      (kind == "open_start" || kind == "open_directory" || kind == "directory_status" ||
       kind == "status" || kind == "may_write" || kind == "create_exclusive" || kind == "lock")) {
    return Outcome{false, vc::kOpenFailure, false};
  }
  if (kind == "read" && on_input) {
    // Without the whole header it is no VOC file; without the first block's
    // type, no file of one sound block; anything later leaves it corrupt.
    const char* message = at < vc::kHeaderSize    ? vc::kNotVoc
                          : at == vc::kHeaderSize ? vc::kNotSingleBlock
                                                  : vc::kCorrupt;
    return Outcome{false, message, true};
  }
  // Putting it in place: naming a file that had none, the rename.
  if (kind == "write" || (kind == "close" && !on_input) || kind == "rename" ||
      kind == "link_unnamed" || (at_commit && !on_input)) {
    return Outcome{false, vc::kWriteFailure, true};
  }
  if (kind == "close" && on_input) return Outcome{};  // nothing was written to it
  return std::nullopt;
}

}  // namespace conversion_failures
