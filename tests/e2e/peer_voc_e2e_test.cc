// pcmstrip on VOC files that other programs write: sox, ffmpeg and
// libsndfile's sndfile-convert make them at run time from samples the test
// writes, short and long (up to the most that fit in 64000 bytes), 8-bit
// mono, stereo and 16-bit. A file that is accepted, in one block or
// continued over several, must give exactly the bytes that sox itself
// decodes from it; every other file is refused, and leaves no raw file
// behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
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
  continued,         // a sound block, continuation blocks, then a terminator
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

// The blocks' types in order, up to the terminator, which must end the file.
Layout layout_of(const std::string& voc) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(voc[i]); };
  if (voc.size() < 27) return Layout::other;
  if (byte(26) == 8) return Layout::extended_first;
  if (byte(26) == 9) return Layout::new_format_first;
  if (byte(26) != 1) return Layout::other;
  std::size_t continuations = 0;
  for (std::size_t at = 26; at + 4 <= voc.size();) {
    const std::size_t length =
        byte(at + 1) | (byte(at + 2) << 8) | (std::size_t{byte(at + 3)} << 16);
    at += 4 + length;
    if (at >= voc.size() || (byte(at) != 0 && byte(at) != 2)) break;
    if (byte(at) == 0) {
      if (at + 1 != voc.size()) break;
      return continuations == 0 ? Layout::single : Layout::continued;
    }
    ++continuations;
  }
  return Layout::other;
}

enum class Outcome { converted, refused, too_big };

// Sample counts that depend on the maker: the most whose file it keeps within
// pcmstrip's limit of 64000 bytes, and one more.
constexpr std::size_t kMost = 0;
constexpr std::size_t kOneMore = 1;

struct Peer {
  const char* maker;  // "sox", "ffmpeg" or "sndfile-convert" (libsndfile)
  std::size_t samples;
  int channels;
  int bits;
  Layout layout;
  Outcome outcome;
  const char* version = "";  // as the maker writes it; shown for a converted file
  unsigned rate = 8000;      // of the samples made
  unsigned written = 0;      // the rate the maker writes, if it resamples
  unsigned shown = 8000;     // the rate a converted file shows
};

// The maker's command that turns the 8-bit mono samples in sound.u8 into
// in.voc with this many channels and bits per sample; libsndfile's reads
// them from sound.wav, which sox makes of them first (see made).
std::vector<std::string> make_command(const Peer& p) {
  const std::string channels = std::to_string(p.channels);
  const std::string rate = std::to_string(p.rate);
  if (std::string_view(p.maker) == "sndfile-convert") {
    return {p.bits == 8 ? "-pcmu8" : "-pcm16", "sound.wav", "in.voc"};
  }
  if (std::string_view(p.maker) == "sox") {
    return {"-V1",      "-t",
            "raw",      "-r",
            rate,       "-e",
            "unsigned", "-b",
            "8",        "-c",
            "1",        "sound.u8",
            "-e",       p.bits == 8 ? "unsigned" : "signed",
            "-b",       std::to_string(p.bits),
            "-c",       channels,
            "in.voc"};
  }
  std::vector<std::string> command = {
      "-nostdin", "-y",     "-v",   "error",
      "-f",       "u8",     "-ar",  rate,
      "-ac",      "1",      "-i",   "sound.u8",
      "-ac",      channels, "-c:a", p.bits == 8 ? "pcm_u8" : "pcm_s16le"};
  if (p.written != 0) command.insert(command.end(), {"-ar", std::to_string(p.written)});
  command.push_back("in.voc");
  return command;
}

// The VOC file that the maker writes of `samples` made-up samples, in `dir`.
std::optional<std::string> made(const std::string& maker, const Peer& p, std::size_t samples,
                                const e2e::TempDir& dir) {
  dir.write("sound.u8", fixtures::samples(samples, static_cast<unsigned>(samples)));
  if (std::string_view(p.maker) == "sndfile-convert") {
    const auto wav =
        e2e::run(on_path("sox").value_or("sox"),
                 {"-V1", "-t", "raw", "-r", std::to_string(p.rate), "-e", "unsigned", "-b", "8",
                  "-c", "1", "sound.u8", "-c", std::to_string(p.channels), "sound.wav"},
                 dir.path());
    EXPECT_EQ(wav.status, 0) << wav.err;
  }
  const auto r = e2e::run(maker, make_command(p), dir.path());
  std::filesystem::remove(dir.file("sound.u8"));
  std::filesystem::remove(dir.file("sound.wav"));
  EXPECT_EQ(r.status, 0) << r.err;
  if (r.status != 0) return std::nullopt;
  return dir.read("in.voc");
}

// The most samples whose file the maker keeps within 64000 bytes: the
// blocks' headers grow with the samples, as the maker splits them.
// Found once for each maker and rates.
std::size_t most_that_fit(const std::string& maker, const Peer& p, const e2e::TempDir& dir) {
  static std::map<std::string, std::size_t> known;
  const std::string key = maker + " " + std::to_string(p.rate) + " " + std::to_string(p.written);
  if (const auto it = known.find(key); it != known.end()) return it->second;
  std::size_t fits = 60000;  // far below the limit whatever the headers
  std::size_t too_many = 64000;
  while (too_many - fits > 1) {
    const std::size_t middle = fits + (too_many - fits) / 2;
    const auto voc = made(maker, p, middle, dir);
    if (!voc) return 0;
    (voc->size() <= 64000 ? fits : too_many) = middle;
  }
  return known[key] = fits;
}

std::string describe(const Peer& p, std::size_t samples) {
  return std::string(p.maker) + ", " + std::to_string(samples) + " samples at " +
         std::to_string(p.rate) + " Hz" +
         (p.written != 0 ? " written at " + std::to_string(p.written) + " Hz" : "") + ", " +
         std::to_string(p.channels) + " channel(s), " + std::to_string(p.bits) + "-bit";
}

void check(const Peer& p) {
  const auto maker = on_path(p.maker);
  const auto sox = on_path("sox");
  ASSERT_TRUE(maker && sox);

  e2e::TempDir dir;
  std::size_t samples = p.samples;
  if (samples == kMost || samples == kOneMore) {
    samples += most_that_fit(*maker, p, dir);
    ASSERT_GT(samples, 1u);
  }
  SCOPED_TRACE(describe(p, samples));
  const auto voc = made(*maker, p, samples, dir);
  ASSERT_TRUE(voc);
  ASSERT_EQ(layout_of(*voc), p.layout)
      << "the maker no longer writes " << name(p.layout) << " (" << voc->size() << " bytes)";
  ASSERT_EQ(voc->size() > 64000, p.outcome == Outcome::too_big) << voc->size() << " bytes";

  const auto r = e2e::run(e2e::pcmstrip(), {"in.voc"}, dir.path());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("in.voc"), voc) << "the input is left as it was";
  switch (p.outcome) {
    case Outcome::converted: {
      EXPECT_EQ(r.out, e2e::expect(kBanner + texts::pcmstrip::found(p.version, p.shown) +
                                   "IN.RAW - Created!\n"));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(dir.list(), e2e::names({"IN.RAW", "in.voc"}));
      // sox's own decoding of the same file.
      const auto decoded = e2e::run(
          *sox, {"-V1", "in.voc", "-t", "raw", "-e", "unsigned", "-b", "8", "sox.raw"}, dir.path());
      ASSERT_EQ(decoded.status, 0) << decoded.err;
      const auto raw = dir.read("IN.RAW");
      ASSERT_TRUE(raw);
      // Unless resampled, the samples come back as they were made.
      if (p.written == 0) {
        EXPECT_EQ(raw, fixtures::samples(samples, static_cast<unsigned>(samples)));
      }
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
      GTEST_SKIP() << needed
                   << " is not installed (scripts/need sox ffmpeg sndfile-programs installs it)";
    }
  }
  for (const Peer& p : peers) check(p);
}

// sox writes 8-bit mono as one sound block and a terminator, whatever its
// length; stereo behind an extended block, 16-bit in the newer format.
TEST(PeerVocE2e, FilesWrittenBySox) {
  using enum Layout;
  using enum Outcome;
  check_all("sox", {
                       {"sox", 250, 1, 8, single, converted, "1.10"},
                       {"sox", 40000, 1, 8, single, converted, "1.10"},
                       {"sox", kMost, 1, 8, single, converted, "1.10"},
                       {"sox", kOneMore, 1, 8, single, too_big},
                       {"sox", 70000, 1, 8, single, too_big},
                       {"sox", 250, 2, 8, extended_first, refused},
                       {"sox", 20000, 2, 8, extended_first, refused},
                       {"sox", 250, 1, 16, new_format_first, refused},
                       {"sox", 20000, 1, 16, new_format_first, refused},
                   });
}

// ffmpeg writes a short sound as one block and a terminator, and a longer one
// as a sound block of its first packet and continuation blocks of the rest,
// sized by its packets (other sizes where it resamples): one sound all the
// same.
TEST(PeerVocE2e, FilesWrittenByFfmpeg) {
  using enum Layout;
  using enum Outcome;
  check_all("ffmpeg",
            {
                {"ffmpeg", 250, 1, 8, single, converted, "1.20"},
                {"ffmpeg", 5600, 1, 8, continued, converted, "1.20"},
                {"ffmpeg", 40000, 1, 8, continued, converted, "1.20"},
                {"ffmpeg", 300, 1, 8, single, converted, "1.20", 11025, 0, 10989},
                {"ffmpeg", 5512, 1, 8, continued, converted, "1.20", 11025, 0, 10989},
                {"ffmpeg", 55125, 1, 8, continued, converted, "1.20", 11025, 0, 10989},
                {"ffmpeg", kMost, 1, 8, continued, converted, "1.20", 11025, 0, 10989},
                {"ffmpeg", kOneMore, 1, 8, continued, too_big, "", 11025},
                {"ffmpeg", 44100, 1, 8, continued, converted, "1.20", 22050, 11025, 10989},
                {"ffmpeg", 70000, 1, 8, continued, too_big},
                {"ffmpeg", 250, 2, 8, extended_first, refused},
                {"ffmpeg", 20000, 2, 8, extended_first, refused},
                {"ffmpeg", 250, 1, 16, new_format_first, refused},
                {"ffmpeg", 20000, 1, 16, new_format_first, refused},
            });
}

// libsndfile writes 8-bit mono as one sound block, whatever its length,
// stereo behind an extended block and 16-bit in the newer format, as sox does.
TEST(PeerVocE2e, FilesWrittenByLibsndfile) {
  using enum Layout;
  using enum Outcome;
  check_all("sndfile-convert",
            {
                {"sndfile-convert", 250, 1, 8, single, converted, "1.20"},
                {"sndfile-convert", 40000, 1, 8, single, converted, "1.20"},
                {"sndfile-convert", kMost, 1, 8, single, converted, "1.20"},
                {"sndfile-convert", kOneMore, 1, 8, single, too_big},
                {"sndfile-convert", 5512, 1, 8, single, converted, "1.20", 11025, 0, 11111},
                {"sndfile-convert", 250, 2, 8, extended_first, refused},
                {"sndfile-convert", 250, 1, 16, new_format_first, refused},
            });
}

}  // namespace
