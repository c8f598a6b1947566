// bnkunpack --page as users run it: the real executable in a scratch
// directory. What a browser makes of the page (the samples it plays, the
// pictures, the names as text) is checked in a browser by the run-tests
// stage of that name; here, the command line, what is refused, what the
// page holds of the library and what it leaves out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_unpacker/page.h"
#include "library_unpacker/texts.h"
#include "tests/support/e2e.h"
#include "tests/support/fixtures.h"
#include "tests/support/voc_fixture.h"

namespace {

using fixtures::le32_bytes;
using fixtures::library_bytes;
using fixtures::RawEntry;

e2e::RunResult bnkunpack(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run(e2e::bnkunpack(), args, dir.path());
}

// Each play button's samples, decoded from base64, in page order.
std::vector<std::string> embedded_samples(const std::string& page) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::string> samples;
  const std::string attribute = "data-samples=\"";
  for (std::size_t at = page.find(attribute); at != std::string::npos;
       at = page.find(attribute, at)) {
    at += attribute.size();
    const std::size_t end = page.find('"', at);
    std::string bytes;
    unsigned long group = 0;
    int bits = 0;
    for (std::size_t i = at; i < end && page[i] != '='; ++i) {
      group = group << 6 | kAlphabet.find(page[i]);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += static_cast<char>(group >> bits & 0xFF);
      }
    }
    samples.push_back(bytes);
    at = end;
  }
  return samples;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(PageE2e, UsageErrors) {
  e2e::TempDir dir;
  dir.write("G.SBK", fixtures::expected_library({{"SHOT.RAW", fixtures::samples(10)}}));
  const std::string page_and_more =
      "--page writes a page to standard output: no NAME, -l, -t, -p, -H, -d, -f or -q with it";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--page", "-l", "G.SBK"}, page_and_more},
      {{"--page", "-p", "G.SBK"}, page_and_more},
      {{"--page", "-H", "G.SBK"}, page_and_more},
      {{"--page", "-q", "G.SBK"}, page_and_more},
      {{"--page", "-d", "out", "G.SBK"}, page_and_more},
      {{"--page", "G.SBK", "SHOT.RAW"}, page_and_more},
      {{"--rate", "8000", "G.SBK"}, "--rate is for --page"},
      {{"-p", "--rate=8000", "G.SBK"}, "--rate is for --page"},
      {{"--page", "G.SBK", "--rate"}, "option '--rate' needs a rate in Hz"},
      {{"--page", "--rate", "999", "G.SBK"},
       "--rate '999': a rate from 1000 to 1000000 Hz, please"},
      {{"--page", "--rate=1000001", "G.SBK"},
       "--rate '1000001': a rate from 1000 to 1000000 Hz, please"},
      {{"--page", "--rate", "8k", "G.SBK"}, "--rate '8k': a rate from 1000 to 1000000 Hz, please"},
      {{"--page", "--rate=", "G.SBK"}, "--rate '': a rate from 1000 to 1000000 Hz, please"},
      {{"--page", "--rate", "-8000", "G.SBK"},
       "--rate '-8000': a rate from 1000 to 1000000 Hz, please"},
      {{"--page"}, "one library, please"},
      {{"--page", "--rates", "voc", "--rate", "8000", "G.SBK"},
       "--rates and --rate exclude each other"},
      {{"-p", "--rates", "voc", "G.SBK"},
       "--rates gives -H's header or --page's page its rates: use it with one of them"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const auto r = bnkunpack(dir, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, e2e::expect("bnkunpack: " + c.error + "\n" + library_unpacker::kUsage));
  }
  EXPECT_EQ(dir.list(), e2e::names({"G.SBK"}));
}

// The page of a library that bnkbuild made: the heading, every entry's row
// as -l shows it with its duration at the rate, its picture and its samples;
// nothing on standard error. Both spellings of the rate, at its bounds.
TEST(PageE2e, ShowsEveryEntryWithItsSamples) {
  e2e::TempDir dir;
  const std::string shot = fixtures::samples(120, 1);
  const std::string boom = fixtures::samples(301, 2);
  dir.write("GAMESND.SBK",
            fixtures::expected_library({{"SHOT.RAW", shot}, {"BOOM.RAW", boom}, {"NONE.RAW", ""}}));
  for (const auto& [args, rate] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--page", "GAMESND.SBK"}, "11025"},
           {{"--rate", "1000", "--page", "GAMESND.SBK"}, "1000"},
           {{"--page", "--rate=1000000", "GAMESND.SBK"}, "1000000"}}) {
    SCOPED_TRACE(rate);
    const auto r = bnkunpack(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string& page = r.out;
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n")) << page.substr(0, 100);
    EXPECT_TRUE(page.ends_with("</script>\n</body>\n</html>\n"));
    EXPECT_NE(page.find("<h1>GAMESND.SBK</h1>\n<p id=\"summary\">3 entries, 501 bytes; 421 bytes "
                        "of samples</p>\n<p id=\"verdict\">GAMESND.SBK: as bnkbuild writes it "
                        "(notes: 0)</p>\n"),
              std::string::npos);
    EXPECT_NE(page.find("value=\"" + rate + "\""), std::string::npos);
    const std::string duration = rate == "11025"  ? "0.027 s"
                                 : rate == "1000" ? "0.301 s"
                                                  : "0.000 s";
    EXPECT_NE(page.find("<tr id=\"entry2\" data-length=\"301\" data-rate=\"" + rate +
                        "\"><td class=\"number\">2</td><td class=\"name\">BOOM.RAW</td><td "
                        "class=\"offset\">000000C8</td><td class=\"length\">301</td><td "
                        "class=\"duration\">" +
                        duration + "</td><td class=\"findings\"></td><td class=\"picture\"><svg "),
              std::string::npos)
        << page;
    // A picture of 120 columns for 120 bytes, 300 for 301, none for none.
    EXPECT_NE(page.find("viewBox=\"-0.5 0 120 256\""), std::string::npos);
    EXPECT_NE(page.find("viewBox=\"-0.5 0 300 256\""), std::string::npos);
    EXPECT_NE(page.find("<polygon points=\"\"/>"), std::string::npos);
    EXPECT_EQ(embedded_samples(page), (std::vector<std::string>{shot, boom, ""}));
    // Nothing is fetched: no address, no external script, style or font.
    for (const char* outside : {"http:", "https:", "src=", "href=", "@import", "url("}) {
      EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
  }
  EXPECT_EQ(dir.list(), e2e::names({"GAMESND.SBK"}));
}

// Whatever a name holds, the page has it as -l shows it, as text: no byte of
// it can open or close an element or an attribute. The library's path too.
TEST(PageE2e, NamesAreText) {
  e2e::TempDir dir;
  const std::string bytes(4, '\x80');
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"<script>x=1/*", "&lt;script&gt;x=1/*"},
      {"</svg></td>", "&lt;/svg&gt;&lt;/td&gt;"},
      {"\"a'b\"", "&quot;a&#39;b&quot;"},
      {"A&amp;B", "A&amp;amp;B"},
      {"caf\xC3\xA9\x01\x7F", "caf\\xC3\\xA9\\x01\\x7F"},
      {"<svg/onload=x()>", "&lt;svg/onload=x()&gt;"},  // 16 bytes, no terminator
  };
  std::vector<RawEntry> entries;
  for (const auto& c : cases) entries.push_back({c.name, 8 + 24 * 6, 4});
  // Windows keeps no < or > in a file's name.
  const bool windows = e2e::windows_tools();
  const std::string library = windows ? "&'.SBK" : "<b>&'.SBK";
  dir.write(library, library_bytes(6, entries, bytes));
  const auto r = bnkunpack(dir, {"--page", library});
  EXPECT_EQ(r.status, 1);  // the name without its terminator
  EXPECT_EQ(r.err, e2e::expect("bnkunpack: " + library +
                               ": entry 6: the name has no terminating zero in its 16 bytes\n"));
  EXPECT_NE(r.out.find(windows ? "<title>&amp;&#39;.SBK</title>"
                               : "<title>&lt;b&gt;&amp;&#39;.SBK</title>"),
            std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_NE(r.out.find("<td class=\"name\">" + c.shown + "</td>"), std::string::npos);
    EXPECT_NE(r.out.find("aria-label=\"Play " + c.shown + "\""), std::string::npos);
  }
  // The only markup of the page's own: one script, one style, one table.
  EXPECT_EQ(count_of(r.out, "<script"), 1u);
  EXPECT_EQ(count_of(r.out, "<style"), 1u);
  EXPECT_EQ(count_of(r.out, "</svg>"), 6u);
  EXPECT_EQ(count_of(r.out, "<tr id="), 6u);
}

// A library damaged at its root is refused as -p refuses it, with -p's
// words and status; --salvage shows the entries that fit. A sample outside
// the file is an error, as for -p: its row has no picture and no sound.
TEST(PageE2e, DamagedLibrariesAsPRefusesThem) {
  e2e::TempDir dir;
  dir.write("SHORT.SBK", "SBK");
  dir.write("MAGIC.SBK", "SBK\x1B" + le32_bytes(0));
  dir.write("PAST.SBK", library_bytes(3, {{"A.RAW", 56, 4}}, std::string(24, '\0') + "abcd"));
  dir.write("OUTSIDE.SBK", library_bytes(2, {{"A.RAW", 56, 4}, {"B.RAW", 60, 5}}, "abcd"));
  for (const char* library : {"SHORT.SBK", "MAGIC.SBK", "PAST.SBK"}) {
    SCOPED_TRACE(library);
    const auto piped = bnkunpack(dir, {"-p", library});
    const auto r = bnkunpack(dir, {"--page", library});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.status, piped.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, piped.err);
  }
  auto r = bnkunpack(dir, {"--page", "--salvage", "PAST.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, bnkunpack(dir, {"-p", "--salvage", "PAST.SBK"}).err);
  EXPECT_EQ(count_of(r.out, "<tr id="), 2u);
  EXPECT_NE(r.out.find("<p class=\"finding\">error: a directory of 3 entries runs past the end of "
                       "the file (room for 2)</p>"),
            std::string::npos);
  r = bnkunpack(dir, {"--page", "OUTSIDE.SBK"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      e2e::expect("bnkunpack: OUTSIDE.SBK: entry 2: the sample runs past the end of the file\n"));
  EXPECT_NE(r.out.find("<td class=\"findings\">error: the sample runs past the end of the "
                       "file</td><td class=\"picture\"><span class=\"no-picture\">no picture: the "
                       "sample lies outside the file</span></td><td></td></tr>"),
            std::string::npos);
  EXPECT_EQ(embedded_samples(r.out), std::vector<std::string>{"abcd"});
  EXPECT_NE(r.out.find("class=\"damaged\""), std::string::npos);
}

// Samples of more than 32 MiB in all get their pictures and no sound, and
// the page says so; at 32 MiB exactly they play.
TEST(PageE2e, PicturesWithoutSoundPast32MiB) {
  e2e::TempDir dir;
  const std::uint32_t half = library_unpacker::kPageSoundBytes / 2;
  const std::string lower(half, '\x10');
  const std::string upper = std::string(half - 1, '\xF0') + '\x80';
  dir.write("EXACT.SBK", fixtures::expected_library({{"A.RAW", lower}, {"B.RAW", upper}}));
  dir.write("OVER.SBK", fixtures::expected_library({{"A.RAW", lower}, {"B.RAW", upper + "x"}}));
  auto r = bnkunpack(dir, {"--page", "EXACT.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(embedded_samples(r.out), (std::vector<std::string>{lower, upper}));
  EXPECT_EQ(r.out.find("id=\"silent\""), std::string::npos);
  r = bnkunpack(dir, {"--page", "OVER.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(count_of(r.out, "data-samples"), 0u);
  EXPECT_EQ(count_of(r.out, "<button"), 0u);
  EXPECT_NE(r.out.find("<p id=\"silent\">No sound: the samples come to 33554433 bytes, more than "
                       "the 33554432 (32 MiB) that a page plays. Their pictures are all here.</p>"),
            std::string::npos);
  // Each column at its bytes, drawn at 256 minus the byte: 0x10 and 0xF0,
  // and 0x78 and 0xF0 in B's last column.
  EXPECT_NE(r.out.find("<polygon points=\"0,240 1,240 "), std::string::npos);
  EXPECT_NE(r.out.find("<polygon points=\"0,16 1,16 "), std::string::npos);
  EXPECT_NE(r.out.find(" 298,16 299,16 299,136 298,16 "), std::string::npos);
}

// Entries whose samples overlap are pictured until the bytes read for
// pictures come to twice the file's size: a directory of small entries
// cannot make a picture cost more than the library is worth.
TEST(PageE2e, OverlappingSamplesArePicturedUpToTwiceTheFile) {
  e2e::TempDir dir;
  const std::uint32_t count = 1000;
  const std::uint32_t data = 8 + 24 * count;
  std::vector<RawEntry> entries(count, {"ALL.RAW", 0, data + 4000});
  const std::string library = library_bytes(count, entries, std::string(4000, '\x40'));
  dir.write("ALIAS.SBK", library);
  const auto r = bnkunpack(dir, {"--page", "ALIAS.SBK"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_of(r.out, "<polygon"), 2u);
  EXPECT_EQ(count_of(r.out, library_unpacker::kNoPictureOverlaps), count - 2);
  EXPECT_EQ(count_of(r.out, "<tr id="), count);
}

// --rates DIR: each entry plays at the rate of its VOC file, as -H --rates
// takes it, and the page has no box for one rate; an entry without its rate
// is said as -H says it, and then no page is written.
TEST(PageE2e, RatesFromTheVocFilesBeside) {
  e2e::TempDir dir;
  dir.make_dir("voc");
  dir.make_dir("voc/snd");
  dir.write("voc/shot.voc", voc_fixture::sound(fixtures::samples(10, 1), 156));
  dir.write("voc/snd/Boom.Voc", voc_fixture::sound(fixtures::samples(10, 2), 165));
  dir.write("voc/BEEP.VOC", voc_fixture::sound(fixtures::samples(10, 3), 131));
  dir.write("L.SBK",
            fixtures::expected_library(
                {{"SHOT.RAW", "s"}, {"SND/BOOM.RAW", "b"}, {"BEEP", "p"}, {"SHOT.RAW", "t"}}));
  const auto r = bnkunpack(dir, {"--page", "--rates", "voc", "L.SBK"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> rates;
  for (std::size_t at = r.out.find("data-rate=\""); at != std::string::npos;
       at = r.out.find("data-rate=\"", at + 1)) {
    rates.push_back(r.out.substr(at + 11, r.out.find('"', at + 11) - at - 11));
  }
  EXPECT_EQ(rates, (std::vector<std::string>{"10000", "10989", "8000", "10000"}));
  EXPECT_NE(r.out.find("<p id=\"rates\">Each entry plays at the rate of its VOC file in voc "
                       "(<code>--rates</code>).</p>"),
            std::string::npos);
  EXPECT_EQ(r.out.find("id=\"rate\""), std::string::npos);

  dir.write("voc/BAD.VOC", "not a VOC file at all");
  dir.write("M.SBK", fixtures::expected_library(
                         {{"SHOT.RAW", "s"}, {"MISSING.RAW", "m"}, {"BAD.RAW", "b"}}));
  const auto header = bnkunpack(dir, {"-H", "--rates", "voc", "M.SBK"});
  const auto page = bnkunpack(dir, {"--page", "--rates", "voc", "M.SBK"});
  EXPECT_EQ(page.status, 1);
  EXPECT_EQ(page.out, "");
  EXPECT_NE(page.err.find("BAD.VOC: Not a valid VOC file!"), std::string::npos) << page.err;
  EXPECT_EQ(page.err, header.err);
}

}  // namespace
