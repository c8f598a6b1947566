// What the builder says: its banner, usage and help, and the messages of
// its run, each with the line end it starts with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/command_line.h"
#include "sample_library/sample_library.h"

namespace library_builder {

inline constexpr char kBanner[] = "\n             BNKBUILD v1.0  Raw Sample Library Maker\n";
inline constexpr char kUsage[] = "\nUsage:  BNKBUILD  <command file>  [/QUIET]\n";
// With --help, -h or /? as the only argument, the banner and the usage are
// followed by this and one of the endings below, as the host reads manuals;
// with --version, only the version line is shown. Both exit with 0.
inline constexpr char kHelp[] =
    "\n"
    "Packs the raw sample files that a command file lists into one sample\n"
    "library (.SBK): a header, a directory of names, offsets and lengths, then\n"
    "the samples' bytes back to back.\n"
    "\n"
    "  <command file>  a DOS text file: a first line starting with <SNDBNK>, the\n"
    "                  library's path (its first 8 characters, a directory in\n"
    "                  it counting, and .SBK), then one raw file per line; a\n"
    "                  line starting with ';' or '*' is a comment, shown as read\n"
    "  /QUIET, /Q      second argument: no progress lines, only comments,\n"
    "                  failures and the result\n"
    "  --help, -h, /?  show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Only a backslash separates directories in a raw file's path, as on DOS:\n"
    "sfx\\weapons\\click.raw opens that file and stores it as CLICK.RAW, while\n"
    "in sfx/weapons/click.raw the slashes are part of the sample's name, which\n"
    "may have 12 characters at most.\n"
    "\n"
    "Exit status: 0 when the library was created (the line \"Library '...'\n"
    "Created\"), 1 after any failure; the help and --version exit with 0.\n";
inline constexpr char kHelpEnd[] =
    "\n"
    "A command file named like an option alone is given as ./-h or ./--help.\n"
    "\n"
    "Manual: man bnkbuild; the library's layout: man 5 sbk; see also\n"
    "pcmstrip(1), which makes raw files, and bnkunpack(1), which lists, checks\n"
    "and unpacks libraries.\n";
inline constexpr char kHelpEndHtml[] =
    "\n"
    "Manual: manual\\bnkbuild.html, in the folder of bnkbuild.exe; the library's\n"
    "layout: manual\\sbk.html; see also pcmstrip.html, which makes raw files,\n"
    "and bnkunpack.html, which lists, checks and unpacks libraries.\n";
// The two endings stand side by side and are both plain text, so their order here is what tells
// the manual-page one from the HTML one.
inline constexpr common::About kAbout{"bnkbuild", kUsage, kHelp, kHelpEnd, kHelpEndHtml};
inline constexpr char kMemoryFailure[] = "\nMemory allocation error!\n";
inline constexpr host::OutOfMemory kOutOfMemory{kMemoryFailure};
inline constexpr char kOpenFailure[] = "\nFailure to open response file '%s'\n";
inline constexpr char kNoIdentifier[] = "\nInvalid response file, <SNDBNK> identifier not found!\n";
inline constexpr char kCreateFailure[] = "\nFailure to create library file '%s'\n";
inline constexpr char kTemporaryFailure[] = "\nFailure to create temporary file '%s'\n";
// Has no line end of its own: the message that follows starts with one.
inline constexpr char kPreparing[] = "\n\nPreparing raw library...";
// The comment's text is an argument, not the format, so a percent sign in it is printed as it
// stands.
inline constexpr char kComment[] = "\n%s";
inline constexpr char kLocateFailure[] = "\nFailure to locate file '%s'\n";
// Directory::start_entry cuts a long name without reporting it, so the length has to be checked
// before that call for this message to appear.
inline constexpr char kNameTooLong[] = "\nFile name too long ('%s')\n";
// The widths keep the columns aligned at the limits: 12 characters for the longest name, 8 hex
// digits for a 32-bit offset, 10 digits for 4294967295. The arguments must come as a
// zero-terminated string and two unsigned ints.
inline constexpr char kAdding[] = "\nAdding %-12s Offset %08X Length %-10u";
inline constexpr char kReadError[] = "\nError reading from file\n";
inline constexpr char kWriteError[] = "\nError writing to file\n";
// The limit is written out as text here and in kTooBig; the assertions below stop the build when
// either number differs from its constant.
inline constexpr char kTooManyFiles[] = "\nToo many files. Maximum is 2729 entries!\n";
inline constexpr char kTooBig[] = "\nLibrary too big. Maximum is 4294967295 bytes!\n";
// Takes the library's path first, then the entry count as an unsigned int.
inline constexpr char kCreated[] = "\n\nLibrary '%s' Created, %u entries\n";

// Whether `text` shows `number` in decimal, as a word of its own.
constexpr bool shows_number(std::string_view text, std::uint64_t number) {
  // Room for the largest 64-bit value, 18446744073709551615, which has exactly 20 digits.
  char digits[20] = {};
  std::size_t length = 0;
  // Runs at least once, so that 0 gives the digit "0" rather than an empty number, which would
  // match almost anywhere. The digits come out lowest first: 2729 is stored as 9, 2, 7, 2.
  do {
    digits[length++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  // Adding to i, rather than subtracting length from the size, avoids wrapping below zero: a text
  // shorter than the number simply gets no pass.
  for (std::size_t i = 0; i + length <= text.size(); ++i) {
    bool same = true;
    // Reads digits backwards to undo the stored order, and stops at the first difference. The loop
    // bound keeps i + k inside the text.
    for (std::size_t k = 0; k < length && same; ++k) same = text[i + k] == digits[length - 1 - k];
    // The test for the text's start comes first, so that text[i - 1] is not read at i = 0; the
    // next line guards the text's end in the same way.
    const bool starts = i == 0 || text[i - 1] < '0' || text[i - 1] > '9';
    const bool ends = i + length == text.size() || text[i + length] < '0' || text[i + length] > '9';
    // A match inside a longer number does not end the search, as the number may still stand alone
    // further on.
    if (same && starts && ends) return true;
  }
  return false;
}
// Evaluated while compiling, which is why shows_number is constexpr and does its own digit
// conversion. Changing kMaxEntries means changing the message too.
static_assert(shows_number(kTooManyFiles, sample_library::kMaxEntries),
              "the message names the real limit");
static_assert(shows_number(kTooBig, sample_library::kMaxLibraryBytes),
              "the message names the real limit");
// Guards the checks above against passing on part of a number: 272 matches the first three digits
// of 2729, but the 9 after them makes `ends` false.
static_assert(!shows_number(kTooManyFiles, 272), "shows_number matches whole numbers only");

}  // namespace library_builder
