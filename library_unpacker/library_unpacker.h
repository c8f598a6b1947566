// The sample library unpacker: it lists a library, checks it against the
// format and against what the builder writes, unpacks its samples with a
// command file from which the builder makes the same library again, and
// writes a C header of its entries for programs that read it.
//
// Unlike the two DOS tools it follows Unix conventions: options parsed in the
// usual way, results on standard output, diagnostics on standard error
// prefixed with the program's name, exit status 0 (all well, notes allowed),
// 1 (the library has errors, or something could not be written or was in the
// way) or 2 (usage, or the library cannot be opened or read).
//
// Its parts: texts.h (what it says), findings.h (what it finds of an
// entry), examiner.h (judging a library as its directory is read), lines.h
// (the lines that show it), unsafe_name.h, plan.h (the files an unpacking
// writes), c_header.h (-H) and options.h.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/host.h"
#include "library_unpacker/findings.h"
#include "library_unpacker/texts.h"

namespace library_unpacker {

inline constexpr std::size_t kCopyBufferBytes = 65536;
// Entries read at a time: a block of about 64 KiB.
inline constexpr std::size_t kDirectoryBlockEntries = 2730;

// The whole run; `args` are the arguments after the program's name. Returns
// the exit status.
int unpack_library(const std::vector<std::string>& args, host::Host& host);

}  // namespace library_unpacker
