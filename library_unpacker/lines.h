// The lines that show a library: its heading, an entry's line with its
// findings, the library's own findings and the verdict.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library_unpacker/examiner.h"
#include "library_unpacker/findings.h"

namespace library_unpacker {

// `bytes` as text: each byte that `keep` takes as it is, every other as
// \xHH. Each caller keeps what its text may hold.
std::string escaped(std::string_view bytes, bool (*keep)(char));

// What -q leaves of a finding: errors and the notes that keep a library from
// coming back.
bool shown(Finding finding, bool quiet);
bool shown(const EntryFindings& findings, bool quiet);

// Appends one entry's line: index (from 1), name, offset, length, and its
// findings that `quiet` leaves (a substitute's with `path`). A name is shown
// up to its terminator (all 16 bytes without one), control bytes and bytes
// from 0x7F on as \xHH.
void append_entry_line(std::string& to, std::uint64_t index, const LibraryEntry& entry,
                       const EntryFindings& findings, bool quiet, std::string_view path = {});
std::string heading(const std::string& library, const Shape& shape);
// The library's own findings, a line each (-q leaves them all).
std::string library_lines(const Examiner& examiner);
// The verdict; with `quiet`, only for a library that would not come back.
std::string verdict(const std::string& library, const Examiner& examiner, bool quiet);

}  // namespace library_unpacker
