// The page of a library.

#include "library_unpacker/page.h"

#include <algorithm>
#include <cstdio>

#include "common/format.h"
#include "common/version.h"
#include "host/host.h"
#include "library_unpacker/lines.h"
#include "library_unpacker/page_assets.h"
#include "library_unpacker/texts.h"

namespace library_unpacker {

namespace sl = sample_library;

namespace {

// The lookups shift a 24-bit group and mask with 63, so an index stays within these 64 characters.
// None of them is a quote, & or <, so the output can stand in an HTML attribute without html_text.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A name as -l shows it: up to its terminator (all 16 bytes without one),
// printable ASCII as it is.
std::string listed_name(const sl::LibraryEntry& entry) {
  return escaped(std::string_view(entry.name, sl::name_length(entry)),
                 [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A SHA-256 in hex as the policy names it: base64.
std::string policy_hash(std::string_view hex) {
  // Expects 64 hex digits. A shorter text leaves the remaining digest bytes zero, and digits past
  // the 64th are ignored.
  unsigned char digest[32] = {};
  for (std::size_t i = 0; i < sizeof digest && 2 * i + 1 < hex.size(); ++i) {
    const auto nibble = [](char c) {
      // Digits sort below letters in ASCII, and | 0x20 folds A-F to a-f: "3F" gives 3 and 15, so
      // the byte 0x3F.
      return static_cast<unsigned char>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    digest[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  // The single quotes are part of the policy's syntax. The 32 bytes make ten groups of three and
  // leave two over, so finish must run to write the last four characters, one of them padding.
  std::string text = "'sha256-";
  Base64 base64;
  base64.add(digest, sizeof digest, text);
  base64.finish(text);
  return text + "'";
}

// One byte is one sample, so 11025 bytes at 11025 Hz give "1.000 s". The cast keeps the fraction
// that an integer division would drop; the rate must not be 0.
std::string duration(std::uint64_t length, unsigned rate) {
  char text[40];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(length) / rate);
  return text;
}

}  // namespace

std::string html_text(std::string_view text) {
  std::string html;
  // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
  // taken for control bytes.
  const auto not_control = [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  };
  // Control bytes are escaped first, then the result is read once, so the & of a reference added
  // below is not escaped again.
  for (const char c : escaped(text, not_control)) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      default:
        html += c;
    }
  }
  return html;
}

// ---- The waveform ---------------------------------------------------------------

Waveform::Waveform(std::uint64_t length)
    : length_(length),
      columns_(static_cast<std::size_t>(std::min<std::uint64_t>(length, kWaveformColumns))) {
  // The extremes start reversed, so that a column's first byte replaces both.
  low_.fill(0xFF);
  high_.fill(0x00);
  // An empty sample has no columns and must not be divided by; add then takes no byte, since seen_
  // is already at length_.
  if (columns_ > 0) column_end_ = length_ / columns_;
}

// Column c holds the bytes from c * length / columns up to (c + 1) * length /
// columns: each at least one byte, the longer ones spread evenly.
void Waveform::add(const unsigned char* bytes, std::size_t size) {
  // Position and column carry over between calls, so blocks may be cut anywhere. Bytes past the
  // announced length are ignored, which also keeps column_ below columns_: the last column ends
  // exactly at length_.
  for (std::size_t i = 0; i < size && seen_ < length_; ++i, ++seen_) {
    while (seen_ >= column_end_) {
      ++column_;
      // Multiplying before dividing spreads the remainder: 1000 bytes in 300 columns end at 3, 6,
      // 10, 13, so the third column holds four bytes and its neighbours three.
      column_end_ = (column_ + 1) * length_ / columns_;
    }
    low_[column_] = std::min(low_[column_], bytes[i]);
    high_[column_] = std::max(high_[column_], bytes[i]);
  }
}

// Column c's points are at x = c, in a view from -0.5 to columns - 0.5, so
// that each column is drawn across its own width.
std::string Waveform::svg() const {
  // An empty sample still gets a width of 1, because a view box of zero width would not be drawn
  // at all, midline included.
  const std::string width = std::to_string(columns_ ? columns_ : 1);
  std::string svg = "<svg class=\"waveform\" viewBox=\"-0.5 0 " + width +
                    " 256\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"waveform\">"
                    "<line x1=\"-0.5\" y1=\"128\" x2=\"" +
                    width + "\" y2=\"128\"/><polygon points=\"";
  // A point takes at most 8 characters with its space, as in "299,256", and each column has two;
  // the 16 cover the closing tags.
  svg.reserve(svg.size() + 2 * columns_ * 8 + 16);
  // A byte b is drawn at 256 - b: 0x80 on the midline, higher bytes above it.
  const auto point = [&svg](std::size_t x, unsigned y) {
    // The digits are filled in from the back, y first, then the comma, then x, so they read
    // forwards when appended. 24 bytes hold three digits of y, the comma and the 20 digits of the
    // largest 64-bit x.
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    do {
      *--at = static_cast<char>('0' + y % 10);
      y /= 10;
    } while (y > 0);
    *--at = ',';
    do {
      *--at = static_cast<char>('0' + x % 10);
      x /= 10;
    } while (x > 0);
    svg.append(at, end);
  };
  for (std::size_t c = 0; c < columns_; ++c) {
    if (c > 0) svg += ' ';
    point(c, 256u - high_[c]);
  }
  // Returning right to left closes the outline without crossing it. The test comes before the
  // decrement, so the unsigned index stops after column 0.
  for (std::size_t c = columns_; c-- > 0;) {
    svg += ' ';
    point(c, 256u - low_[c]);
  }
  return svg + "\"/></svg>";
}

// ---- Base64 ----------------------------------------------------------------------

void Base64::add(const unsigned char* bytes, std::size_t size, std::string& to) {
  std::size_t i = 0;
  // Bytes held from the last block come first in the output, so their group is filled up before
  // any new one is started.
  while (count_ > 0 && count_ < 3 && i < size) {
    if (count_ == 2) {
      const unsigned char group[3] = {held_[0], held_[1], bytes[i++]};
      // Cleared before the nested call, which then skips this loop and encodes its three bytes
      // directly.
      count_ = 0;
      add(group, 3, to);
    } else {
      held_[count_++] = bytes[i++];
    }
  }
  for (; i + 3 <= size; i += 3) {
    const unsigned long group = static_cast<unsigned long>(bytes[i]) << 16 |
                                static_cast<unsigned long>(bytes[i + 1]) << 8 | bytes[i + 2];
    to += kBase64[group >> 18 & 63];
    to += kBase64[group >> 12 & 63];
    to += kBase64[group >> 6 & 63];
    to += kBase64[group & 63];
  }
  // At most two bytes are left here, and only when none are held, so held_ cannot overflow.
  for (; i < size; ++i) held_[count_++] = bytes[i];
}

void Base64::finish(std::string& to) {
  if (count_ == 0) return;
  // One held byte gives two characters and "==", two give three and "=": "M" becomes "TQ==" and
  // "Ma" becomes "TWE=".
  const unsigned long group = static_cast<unsigned long>(held_[0]) << 16 |
                              (count_ == 2 ? static_cast<unsigned long>(held_[1]) << 8 : 0);
  to += kBase64[group >> 18 & 63];
  to += kBase64[group >> 12 & 63];
  to += count_ == 2 ? kBase64[group >> 6 & 63] : '=';
  to += '=';
  // Lets the same object encode another run from the start.
  count_ = 0;
}

// ---- The page ---------------------------------------------------------------------

std::string Page::begin(const PageHeading& heading) const {
  const std::string library = html_text(heading.library);
  // The policy refuses everything by default and admits the inline style and script by hash. The
  // hash covers an element's exact content, so kPageStyle goes between its tags with not even a
  // line break added.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src " +
      policy_hash(kPageScriptSha256) + "; style-src " + policy_hash(kPageStyleSha256) +
      "; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"" BNKUNPACK_NAME " (" SNDTOOLS_PACKAGE
      ") " SNDTOOLS_VERSION "\">\n<title>" +
      library + "</title>\n<style>" + kPageStyle + "</style>\n</head>\n<body>\n<h1>" + library +
      "</h1>\n";
  html += common::format("<p id=\"summary\">%u entries, %llu bytes; %llu bytes of samples</p>\n",
                         unsigned{heading.count}, ull(heading.size), ull(heading.sample_bytes));
  html += std::string("<p id=\"verdict\"") + (heading.damaged ? " class=\"damaged\"" : "") + ">" +
          html_text(heading.verdict) + "</p>\n";
  for (const std::string& finding : heading.library_findings) {
    html += "<p class=\"finding\">" + html_text(finding) + "</p>\n";
  }
  if (heading.rates) {
    html += "<p id=\"rates\">Each entry plays at the rate of its VOC file in " +
            html_text(*heading.rates) + " (<code>--rates</code>).</p>\n";
  } else {
    html += common::format(
        "<p id=\"rates\">Every entry plays at <input id=\"rate\" type=\"number\" min=\"%u\" "
        "max=\"%u\" step=\"1\" value=\"%u\" data-rate=\"%u\"> Hz (the default is %u Hz; "
        "<code>--rate HZ</code> gives another).</p>\n",
        kLowestRate, kHighestRate, heading.rate, heading.rate, kDefaultRate);
  }
  // The flag adds only this notice; whether a row carries samples is settled by picture's own
  // argument. The "32 MiB" is fixed text and has to change along with kPageSoundBytes.
  if (!heading.sound) {
    html += common::format(
        "<p id=\"silent\">No sound: the samples come to %llu bytes, more than the %llu (32 "
        "MiB) that a page plays. Their pictures are all here.</p>\n",
        ull(heading.sample_bytes), ull(kPageSoundBytes));
  }
  // Eight columns, the last, untitled one for the button. A row fills them in two steps: row
  // writes six cells and opens the seventh, and picture or no_picture completes it.
  html +=
      "<table>\n<thead><tr><th>#</th><th>Name</th><th>Offset</th><th>Length</th>"
      "<th>Duration</th><th>Findings</th><th>Waveform</th><th></th></tr></thead>\n<tbody>\n";
  return html;
}

// The index counts from 0 but is shown from 1, so index 0 becomes "entry1". The string ends inside
// the open picture cell, so exactly one of picture or no_picture must follow.
std::string Page::row(std::uint64_t index, const sl::LibraryEntry& entry,
                      const EntryFindings& findings, unsigned rate) const {
  std::string found;
  for (std::size_t i = 0; i < findings.count; ++i) {
    if (i > 0) found += "; ";
    found += is_error(findings.found[i].what) ? kErrorPrefix : kNotePrefix;
    found += finding_text(findings.found[i]);
  }
  return common::format(
             "<tr id=\"entry%llu\" data-length=\"%u\" data-rate=\"%u\">"
             "<td class=\"number\">%llu</td><td class=\"name\">",
             ull(index + 1), unsigned{entry.length}, rate, ull(index + 1)) +
         html_text(listed_name(entry)) +
         common::format(
             "</td><td class=\"offset\">%08X</td><td class=\"length\">%u</td>"
             "<td class=\"duration\">",
             unsigned{entry.offset}, unsigned{entry.length}) +
         duration(entry.length, rate) + "</td><td class=\"findings\">" + html_text(found) +
         "</td><td class=\"picture\">";
}

// Adds an empty button cell, so that the row keeps its eight columns.
std::string Page::no_picture(std::string_view why) const {
  return "<span class=\"no-picture\">" + html_text(why) + "</span></td><td></td></tr>\n";
}

std::string Page::picture(const Waveform& waveform, const sl::LibraryEntry& entry,
                          bool sound) const {
  std::string html = waveform.svg() + "</td><td>";
  if (!sound) return html + "</td></tr>\n";
  // Stops inside the open data-samples attribute: the caller appends the base64, including what
  // finish writes, and then sound_end.
  return html + "<button type=\"button\" class=\"play\" aria-label=\"Play " +
         html_text(listed_name(entry)) + "\" data-samples=\"";
}

std::string Page::sound_end() const { return "\">Play</button></td></tr>\n"; }

std::string Page::end() const {
  // The script stands after the table, so the rows exist when it runs. As with the style, any byte
  // added between its tags would break the match with its hash and the browser would not run it.
  return std::string("</tbody>\n</table>\n<script>") + kPageScript +
         "</script>\n</body>\n</html>\n";
}

}  // namespace library_unpacker
