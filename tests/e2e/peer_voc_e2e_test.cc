// pcmstrip on VOC files that other programs write: sox and ffmpeg make them
// at run time from samples the test writes, short and long, 8-bit mono,
// stereo and 16-bit. A file that is accepted must give exactly the bytes that
// sox itself decodes from it; every other file is refused, and leaves no raw
// file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/expected_texts.h"
#include "tests/support/fixtures.h"

namespace {

using texts::pcmstrip::kBanner;
using texts::pcmstrip::kNotSingleBlock;
using texts::pcmstrip::kTooBig;

// The program `name` as found on PATH.
std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// What a VOC file holds, as far as pcmstrip is concerned.
enum class Layout {
  single,            // one 8-bit sound block of all the samples, then a terminator
  continued,         // a sound block, then continuation blocks
  extended_first,    // an extended block (stereo) before the sound block
  new_format_first,  // a block of the newer sound format (16-bit)
  other,
};

const char* name(Layout layout) {
  switch (layout) {
    case Layout::single:
      return "single block and terminator";
    case Layout::continued:
      return "sound block and continuation blocks";
    case Layout::extended_first:
      return "extended block first";
    case Layout::new_format_first:
      return "new-format block first";
    case Layout::other:
      break;
  }
  return "other";
}

Layout layout_of(const std::string& voc, std::size_t samples) {
  if (voc.size() < 30) return Layout::other;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(voc[i]); };
  if (byte(26) == 8) return Layout::extended_first;
  if (byte(26) == 9) return Layout::new_format_first;
  if (byte(26) != 1) return Layout::other;
  const std::size_t length = byte(27) | (byte(28) << 8) | (std::size_t{byte(29)} << 16);
  const std::size_t after = 30 + length;
  if (after >= voc.size()) return Layout::other;
  if (length == samples + 2 && byte(after) == 0 && after + 1 == voc.size()) return Layout::single;
  if (byte(after) == 2) return Layout::continued;
  return Layout::other;
}

enum class Outcome { converted, refused, too_big };

struct Peer {
  const char* maker;  // "sox" or "ffmpeg"
  std::size_t samples;
  int channels;
  int bits;
  Layout layout;
  Outcome outcome;
  const char* version;  // as the maker writes it; shown for a converted file
};

// The maker's command that turns the 8-bit mono samples in sound.u8, at
// 8000 Hz, into in.voc with this many channels and bits per sample.
std::vector<std::string> make_command(const Peer& p) {
  const std::string channels = std::to_string(p.channels);
  if (std::string_view(p.maker) == "sox") {
    return {"-V1",      "-t",
            "raw",      "-r",
            "8000",     "-e",
            "unsigned", "-b",
            "8",        "-c",
            "1",        "sound.u8",
            "-e",       p.bits == 8 ? "unsigned" : "signed",
            "-b",       std::to_string(p.bits),
            "-c",       channels,
            "in.voc"};
  }
  return {"-nostdin", "-v",   "error",  "-f",   "u8",
          "-ar",      "8000", "-ac",    "1",    "-i",
          "sound.u8", "-ac",  channels, "-c:a", p.bits == 8 ? "pcm_u8" : "pcm_s16le",
          "in.voc"};
}

std::string describe(const Peer& p) {
  return std::string(p.maker) + ", " + std::to_string(p.samples) + " samples, " +
         std::to_string(p.channels) + " channel(s), " + std::to_string(p.bits) + "-bit";
}

void check(const Peer& p) {
  SCOPED_TRACE(describe(p));
  const auto maker = on_path(p.maker);
  const auto sox = on_path("sox");
  ASSERT_TRUE(maker && sox);

  e2e::TempDir dir;
  dir.write("sound.u8", fixtures::samples(p.samples, static_cast<unsigned>(p.samples)));
  const auto made = e2e::run(*maker, make_command(p), dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  std::filesystem::remove(dir.file("sound.u8"));
  const std::string voc = dir.read("in.voc").value_or("");
  ASSERT_EQ(layout_of(voc, p.samples), p.layout)
      << "the maker no longer writes " << name(p.layout) << " (" << voc.size() << " bytes)";
  ASSERT_EQ(voc.size() > 64000, p.outcome == Outcome::too_big) << voc.size() << " bytes";

  const auto r = e2e::run(e2e::pcmstrip(), {"in.voc"}, dir.path());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("in.voc"), voc) << "the input is left as it was";
  switch (p.outcome) {
    case Outcome::converted: {
      EXPECT_EQ(r.out, e2e::expect(kBanner + "VOC version     = " + p.version +
                                   "\nVOC sample rate = 8000\nIN.RAW - Created!\n"));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(dir.list(), e2e::names({"IN.RAW", "in.voc"}));
      // sox's own decoding of the same file.
      const auto decoded = e2e::run(
          *sox, {"-V1", "in.voc", "-t", "raw", "-e", "unsigned", "-b", "8", "sox.raw"}, dir.path());
      ASSERT_EQ(decoded.status, 0) << decoded.err;
      const auto raw = dir.read("IN.RAW");
      ASSERT_TRUE(raw);
      EXPECT_EQ(raw->size(), p.samples);
      EXPECT_TRUE(raw == dir.read("sox.raw")) << "the raw file differs from sox's decoding";
      break;
    }
    case Outcome::refused:
      EXPECT_EQ(r.out, e2e::expect(kBanner + kNotSingleBlock + "IN.RAW - Not Created!\n"));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(dir.list(), e2e::names({"in.voc"}));
      break;
    case Outcome::too_big:
      EXPECT_EQ(r.out, e2e::expect(kBanner + kTooBig));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(dir.list(), e2e::names({"in.voc"}));
      break;
  }
}

void check_all(const char* maker, const std::vector<Peer>& peers) {
  // sox decodes what the other makes.
  for (const char* needed : {maker, "sox"}) {
    if (!on_path(needed)) {
      GTEST_SKIP() << needed << " is not installed (scripts/need sox ffmpeg installs it)";
    }
  }
  for (const Peer& p : peers) check(p);
}

// sox writes 8-bit mono as one sound block and a terminator, whatever its
// length; stereo behind an extended block, 16-bit in the newer format.
TEST(PeerVocE2e, FilesWrittenBySox) {
  check_all("sox", {
                       {"sox", 250, 1, 8, Layout::single, Outcome::converted, "1.10"},
                       {"sox", 40000, 1, 8, Layout::single, Outcome::converted, "1.10"},
                       {"sox", 63967, 1, 8, Layout::single, Outcome::converted, "1.10"},
                       {"sox", 63968, 1, 8, Layout::single, Outcome::too_big, ""},
                       {"sox", 70000, 1, 8, Layout::single, Outcome::too_big, ""},
                       {"sox", 250, 2, 8, Layout::extended_first, Outcome::refused, ""},
                       {"sox", 20000, 2, 8, Layout::extended_first, Outcome::refused, ""},
                       {"sox", 250, 1, 16, Layout::new_format_first, Outcome::refused, ""},
                       {"sox", 20000, 1, 16, Layout::new_format_first, Outcome::refused, ""},
                   });
}

// ffmpeg writes a short sound as one block and a terminator, and a longer one
// as a sound block of its first packet and continuation blocks of the rest:
// that is refused, not cut short to the first block.
TEST(PeerVocE2e, FilesWrittenByFfmpeg) {
  check_all("ffmpeg", {
                          {"ffmpeg", 250, 1, 8, Layout::single, Outcome::converted, "1.20"},
                          {"ffmpeg", 5600, 1, 8, Layout::continued, Outcome::refused, ""},
                          {"ffmpeg", 40000, 1, 8, Layout::continued, Outcome::refused, ""},
                          {"ffmpeg", 70000, 1, 8, Layout::continued, Outcome::too_big, ""},
                          {"ffmpeg", 250, 2, 8, Layout::extended_first, Outcome::refused, ""},
                          {"ffmpeg", 250, 1, 16, Layout::new_format_first, Outcome::refused, ""},
                      });
}

}  // namespace
