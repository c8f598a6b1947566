// The tools' fixed texts as a user sees them, written out letter for letter
// once for every test. They are not the tools' own constants on purpose: a
// changed constant must show as a failing test. "\n" is the line end (see
// e2e::expect for the tools built for a DOS-like host).
#pragma once

#include <string>

namespace texts {

namespace bnkbuild {

inline const std::string kBanner = "\n             BNKBUILD v1.0  Raw Sample Library Maker\n";
inline const std::string kUsage = "\nUsage:  BNKBUILD  <command file>  [/QUIET]\n";
inline const std::string kPreparing = "\n\nPreparing raw library...";

}  // namespace bnkbuild

namespace pcmstrip {

inline const std::string kBanner = "\n           PCMSTRIP  v1.0  VOC To RAW File Converter\n\n\n";
inline const std::string kUsage = "Usage:   PCMSTRIP <file.voc>  [ <file.raw> ]\n\n";
inline const std::string kNotSingleBlock =
    "Invalid VOC file format. Must be single block 8-bit Mono PCM!\n";
inline const std::string kTooBig = "File too big. Maximum is 64000 bytes!\n";

// The lines that tell what was found in a VOC file, e.g. ("1.10", 10000).
inline std::string found(const std::string& version, unsigned rate) {
  return "VOC version     = " + version + "\nVOC sample rate = " + std::to_string(rate) + "\n";
}

}  // namespace pcmstrip

}  // namespace texts
