// The sample rates that -H --rates DIR gives each entry: those of the VOC
// files the samples were made from, read and checked by the converter's own
// code, as pcmstrip shows them.
#pragma once

#include <optional>
#include <string>

#include "host/host.h"
#include "sample_library/sample_library.h"

namespace library_unpacker {

class Rates {
 public:
  // `directory` is DIR as given. The converter's buffer is taken here.
  Rates(const std::string& directory, host::Host& host);

  // An entry's VOC file: DIR/STEM.VOC, STEM its name up to the last dot
  // (all of it without one), a slash in it a directory under DIR as
  // unpacking writes it; looked up as the tools look names up (DOS names in
  // any case). `path` is it as shown.
  struct Found {
    std::optional<unsigned> rate;  // the rate pcmstrip shows, or none
    std::string path;
    std::string reason;  // why there is none: pcmstrip's message, or the system's
  };
  Found of(const sample_library::LibraryEntry& entry);

 private:
  std::string directory_;
  host::Host& host_;
  host::Buffer buffer_;
};

}  // namespace library_unpacker
