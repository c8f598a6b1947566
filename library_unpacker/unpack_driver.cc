// The unpacker's run, step by step.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <unordered_set>

#include "common/command_line.h"
#include "common/format.h"
#include "host/text/ascii_case.h"
#include "library_unpacker/c_header.h"
#include "library_unpacker/examiner.h"
#include "library_unpacker/library_unpacker.h"
#include "library_unpacker/lines.h"
#include "library_unpacker/options.h"
#include "library_unpacker/page.h"
#include "library_unpacker/plan.h"
#include "library_unpacker/rates.h"

namespace library_unpacker {

namespace sl = sample_library;

namespace {

// How much of a text is gathered before it is printed.
constexpr std::size_t kPrintAt = 1 << 16;

class Run {
 public:
  Run(const Options& options, host::Host& host) : options_(options), host_(host) {}
  // However the run ends, a directory it made and left empty was made for
  // nothing (no NAME found, a failure before its first file): it goes.
  ~Run() {
    if (!target_) return;
    try {
      target_->remove_made_if_empty();
    } catch (const std::bad_alloc&) {
      // Out of memory: they stay, and the run says why it ended.
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void diagnose(const std::string& text) {
    host_.errors.print(common::format(kDiagnostic, text.c_str()));
  }
  void diagnose(const std::string& file, const std::string& reason) {
    host_.errors.print(common::format(kFileDiagnostic, file.c_str(), reason.c_str()));
  }
  void say(const std::string& text) { host_.console.print(text); }
  // Whether all said so far was written; said once when not.
  bool said() {
    if (host_.console.flush()) return true;
    if (!console_failed_) diagnose(kStandardOutput, host_.console.write_error());
    console_failed_ = true;
    return false;
  }

  std::optional<Shape> read_shape(host::File& library);
  // The status of -l and -t.
  int report(host::File& library, const Shape& shape);
  bool unpackable(const Shape& shape);
  // With NAMEs: which are found, and the groups of the samples picked; each
  // NAME in no entry said. False when the directory could not be read.
  bool seek_names(host::File& library, const Shape& shape);
  bool names_found() const { return names_found_; }
  // Whether -H may write a header of the library: of 2729 entries at most,
  // so that it is made within a few hundred KiB whatever the file; said
  // when not.
  bool headed(const Shape& shape);
  // The status of -H.
  int header(host::File& library, const Shape& shape);
  // -p: the samples' bytes on standard output.
  int pipe(host::File& library, const Shape& shape);
  // --page: the page on standard output.
  int page(host::File& library, const Shape& shape);
  // An entry's rate from its VOC file under --rates; none said as -H and
  // --page say it.
  std::optional<unsigned> rate_of(Rates& rates, const LibraryEntry& entry);
  // The plan of the samples in bounds (with NAMEs, of the groups picked);
  // false when the directory could not be read.
  bool plan(host::File& library, const Shape& shape, Plan& plan);
  // Each entry examined and shown; nullopt when the directory could not be
  // read (status 2) or standard output written (status 1), with the status.
  struct Examined {
    std::optional<Examiner> examiner;
    int status;
    std::uint64_t total;  // the samples' bytes
  };
  Examined examine(host::File& library, const Shape& shape, const Plan* plan);
  bool make_target(host::File& library);
  // Whether nothing is in the way of the plan's subdirectories and files
  // (each in the way said).
  bool nothing_in_the_way(const Plan& plan, bool whole);
  // Makes the plan's subdirectories, or takes each one there already where
  // it may be filled.
  bool make_directories(const Plan& plan);
  bool write_samples(host::File& library, const Plan& plan);
  bool write_command_file(const Plan& plan);

 private:
  // The page as it is written: the text not yet printed, which `flush`
  // prints once it is a block, and the bytes pictured so far.
  struct PageRow {
    const Page& page;
    std::string text;
    unsigned char* buffer;
    bool sound;
    std::uint64_t pictured;
    std::function<bool()> flush;
  };
  std::optional<PageHeading> page_heading(host::File& library, const Shape& shape,
                                          const Examiner& examiner);
  bool page_rates(host::File& library, const Shape& shape, std::vector<unsigned>& each,
                  int& status);
  bool page_sound(host::File& library, const Shape& shape, const LibraryEntry& entry, PageRow& row);

  // Reads the held entries in directory order, a block at a time, handing
  // each to `each` (which returns false to stop), which may move the file's
  // position; false on a failed or short read, said.
  bool read_directory(host::File& library, const Shape& shape,
                      const std::function<bool(std::uint64_t, const LibraryEntry&)>& each);
  // The substitute's path of the entry `index` where the plan writes it
  // under one, else empty; `next` is where the plan was left, from 0.
  std::string substitute(const Plan& plan, std::size_t& next, std::uint64_t index) const;
  // An entry's errors, on standard error.
  void say_errors(std::uint64_t index, const EntryFindings& findings);
  // Says `text` once it holds a block, leaving it empty; false when
  // standard output was not written.
  bool said_by_blocks(std::string& text);
  // Whether the entry is one of those to write: every one without NAMEs.
  bool picked(const LibraryEntry& entry) const;
  // Writes a sample's bytes from the library to `to`; false when it fails, said.
  bool copy_sample(host::File& library, const LibraryEntry& entry, host::File& to,
                   const std::string& path, unsigned char* buffer);

  // A path under DIR as it is shown and used.
  std::string where(const std::string& path) const;

  const Options& options_;
  host::Host& host_;
  bool console_failed_ = false;
  std::unordered_set<std::string> groups_;  // of the samples picked
  bool names_found_ = true;
  // DIR, held open: every name below it is reached from it.
  std::unique_ptr<host::TargetDirectory> target_;
  std::optional<host::FileId> library_id_;
};

std::optional<Shape> Run::read_shape(host::File& library) {
  const auto size = library.size();
  if (!size) {
    diagnose(options_.library, library.error().message());
    return std::nullopt;
  }
  unsigned char header[sl::kHeaderSize] = {};
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(*size, sizeof header));
  const host::Filled filled = host::read_until_full(library, header, wanted);
  if (filled.bytes != wanted) {
    diagnose(options_.library, filled.failed ? library.error().message() : kEndedEarly);
    return std::nullopt;
  }
  return shape_of(*size, header);
}

bool Run::read_directory(host::File& library, const Shape& shape,
                         const std::function<bool(std::uint64_t, const LibraryEntry&)>& each) {
  const std::size_t block_bytes = kDirectoryBlockEntries * sl::kEntrySize;
  host::Buffer block = host_.memory.allocate(block_bytes);
  if (!block) throw std::bad_alloc();
  for (std::uint64_t index = 0; index < shape.held;) {
    const auto entries = static_cast<std::size_t>(
        std::min<std::uint64_t>(shape.held - index, kDirectoryBlockEntries));
    const std::size_t bytes = entries * sl::kEntrySize;
    if (!library.seek(sl::first_sample_offset(index))) {
      diagnose(options_.library, library.error().message());
      return false;
    }
    const host::Filled filled = host::read_until_full(library, block.get(), bytes);
    if (filled.bytes != bytes) {
      diagnose(options_.library, filled.failed ? library.error().message() : kEndedEarly);
      return false;
    }
    for (std::size_t i = 0; i < entries; ++i, ++index) {
      if (!each(index, sl::load_entry(block.get() + i * sl::kEntrySize))) return true;
    }
  }
  return true;
}

bool Run::picked(const LibraryEntry& entry) const {
  if (options_.names.empty()) return true;
  const std::string_view name(entry.name, sl::name_length(entry));
  for (const std::string& wanted : options_.names) {
    if (host::same_ignoring_case(name, wanted)) return true;
  }
  return false;
}

// Each entry examined as it is read and shown: under -l every entry's line,
// under -t and unpacking those with findings that -q leaves (with the
// substitute that the plan gives), under -p and -H the errors alone, on
// standard error. Then the library's own findings. The text is printed a
// block at a time, so that memory does not grow with the directory.
Run::Examined Run::examine(host::File& library, const Shape& shape, const Plan* plan) {
  const Options::Mode mode = options_.mode;
  const bool list = mode == Options::Mode::list;
  const bool errors_only =
      mode == Options::Mode::pipe || mode == Options::Mode::header || mode == Options::Mode::page;
  const bool quiet = options_.quiet;
  Examiner examiner(shape);
  std::string text = quiet || (mode != Options::Mode::list && mode != Options::Mode::check)
                         ? std::string()
                         : heading(options_.library, shape);
  std::uint64_t total = 0;
  bool written = true;
  std::size_t next = 0;  // the plan's next sample, for substitute()
  const bool read =
      read_directory(library, shape, [&](std::uint64_t index, const LibraryEntry& entry) {
        EntryFindings findings = examiner.examine(entry);
        total += entry.length;
        const std::string path = plan ? substitute(*plan, next, index) : std::string();
        if (!path.empty()) examiner.add(findings, Finding::substitute);
        if (errors_only) {
          say_errors(index, findings);
          return true;
        }
        if (list || shown(findings, quiet)) {
          append_entry_line(text, index, entry, findings, quiet, path);
        }
        return written = said_by_blocks(text);
      });
  if (!read) return {std::nullopt, kExitUsage, total};
  if (!written) return {std::nullopt, kExitTrouble, total};
  examiner.finish();
  if (errors_only) {
    for (const auto& finding : examiner.library_findings()) {
      if (finding.error) diagnose(options_.library, finding.text.substr(std::strlen(kErrorPrefix)));
    }
  } else {
    say(text + library_lines(examiner));
  }
  return {std::move(examiner), kExitOk, total};
}

std::string Run::substitute(const Plan& plan, std::size_t& next, std::uint64_t index) const {
  // The plan's samples are in directory order: this entry's, if it has one
  // to write, is the next.
  while (next < plan.size() && plan.index(next) < index) ++next;
  if (next < plan.size() && plan.index(next) == index && plan.picked(next) &&
      plan.substituted(next)) {
    return plan.sample(next).path;
  }
  return {};
}

void Run::say_errors(std::uint64_t index, const EntryFindings& findings) {
  for (std::size_t k = 0; k < findings.count; ++k) {
    if (!is_error(findings.found[k].what)) continue;
    diagnose(options_.library,
             common::format(kEntryError, ull(index + 1), finding_text(findings.found[k]).c_str()));
  }
}

bool Run::said_by_blocks(std::string& text) {
  if (text.size() < kPrintAt) return true;
  say(text);
  text.clear();
  return said();
}

// -l and -t: each entry examined and shown as it is read.
int Run::report(host::File& library, const Shape& shape) {
  Examined examined = examine(library, shape, nullptr);
  if (!examined.examiner) return examined.status;
  const Examiner& examiner = *examined.examiner;
  if (options_.mode == Options::Mode::list) {
    say(common::format(kClosing, ull(examined.total), ull(shape.held)));
  } else {
    say(verdict(options_.library, examiner, options_.quiet));
  }
  if (!said()) return kExitTrouble;
  return examiner.errors() > 0 ? kExitTrouble : kExitOk;
}

// A library without a header, or whose directory runs past the end, is
// damaged at its root: what its entries are is a guess, and unpacking the
// guess could write thousands of files of nothing. Salvaging asks for that.
bool Run::unpackable(const Shape& shape) {
  if (shape.short_file || !shape.has_header) {
    diagnose(options_.library, shape.short_file ? kShortFile : kBadMagic);
    return false;
  }
  if (shape.directory_past_end() && !options_.salvage) {
    diagnose(options_.library, common::format(kNotUnpacked, past_end(shape).c_str()));
    return false;
  }
  return true;
}

bool Run::seek_names(host::File& library, const Shape& shape) {
  std::vector<bool> found(options_.names.size());
  const bool read =
      read_directory(library, shape, [&](std::uint64_t index, const LibraryEntry& entry) {
        const std::string_view name(entry.name, sl::name_length(entry));
        bool any = false;
        // Every entry, the ones out of bounds too, answers for its name.
        for (std::size_t n = 0; n < options_.names.size(); ++n) {
          if (host::same_ignoring_case(name, options_.names[n])) any = found[n] = true;
        }
        if (any && in_bounds(entry, shape.size)) groups_.insert(Plan::group_of(index, entry));
        return true;
      });
  if (!read) return false;
  for (std::size_t n = 0; n < options_.names.size(); ++n) {
    if (found[n]) continue;
    diagnose(options_.library, common::format(kNoEntry, options_.names[n].c_str()));
    names_found_ = false;
  }
  return true;
}

bool Run::headed(const Shape& shape) {
  if (shape.held <= sl::kMaxEntries) return true;
  diagnose(options_.library, kTooManyForHeader);
  return false;
}

// The header is made whole (of 2729 entries at most) before it is written:
// it begins with the CRC of every name, and with --rates an entry without
// its rate leaves no header at all.
int Run::header(host::File& library, const Shape& shape) {
  CHeader header(options_.library, shape.held, options_.rates.has_value());
  std::optional<Rates> rates;
  if (options_.rates) rates.emplace(*options_.rates, host_);
  bool all_rates = true;
  const bool read =
      read_directory(library, shape, [&](std::uint64_t index, const LibraryEntry& entry) {
        header.add(index, entry);
        if (!rates) return true;
        const std::optional<unsigned> rate = rate_of(*rates, entry);
        if (rate) header.add_rate(*rate);
        all_rates = all_rates && rate;
        return true;
      });
  if (!read) return kExitUsage;
  if (!all_rates) return kExitTrouble;
  say(header.text());
  return said() ? kExitOk : kExitTrouble;
}

std::optional<unsigned> Run::rate_of(Rates& rates, const LibraryEntry& entry) {
  const Rates::Found found = rates.of(entry);
  if (!found.rate) {
    const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
    const std::string name(entry.name, sl::name_length(entry));
    // The path as the host shows the paths it makes.
    std::string path = escaped(found.path, printable);
    std::replace(path.begin(), path.end(), '/', host::shown_separator());
    diagnose(escaped(name, printable), path + ": " + found.reason);
  }
  return found.rate;
}

// A file that the samples are copied to which hands each block to `write`:
// standard output (a write fails as soon as the console does), a picture.
class BlockFile final : public host::File {
 public:
  using Write = std::function<bool(const unsigned char*, std::size_t)>;
  explicit BlockFile(Write write) : write_(std::move(write)) {}
  std::optional<std::size_t> read(void*, std::size_t) override { return std::nullopt; }
  bool write(const void* data, std::size_t size) override {
    return write_(static_cast<const unsigned char*>(data), size);
  }
  std::optional<std::uint64_t> size() override { return std::nullopt; }
  bool rewind() override { return false; }
  bool close() override { return true; }
  std::optional<host::FileId> id() override { return std::nullopt; }
  bool seek(std::uint64_t) override { return false; }
  host::Error error() const override { return {}; }

 private:
  Write write_;
};

int Run::pipe(host::File& library, const Shape& shape) {
  host::Buffer buffer = host_.memory.allocate(kCopyBufferBytes);
  if (!buffer) throw std::bad_alloc();
  // Text mode would make each byte 0x0A CR LF on some hosts.
  host_.console.set_binary();
  BlockFile out([&](const unsigned char* bytes, std::size_t size) {
    host_.console.print(std::string_view(reinterpret_cast<const char*>(bytes), size));
    return host_.console.flush();
  });
  bool copied = true;
  const bool read = read_directory(library, shape, [&](std::uint64_t, const LibraryEntry& entry) {
    if (!in_bounds(entry, shape.size) || !picked(entry)) return true;
    return copied = copy_sample(library, entry, out, kStandardOutput, buffer.get());
  });
  if (!read) return kExitUsage;
  if (!copied) return kExitTrouble;
  return said() ? kExitOk : kExitTrouble;
}

// What the page's beginning says: the library, the samples' bytes in
// bounds, the verdict; nullopt when the directory could not be read.
std::optional<PageHeading> Run::page_heading(host::File& library, const Shape& shape,
                                             const Examiner& examiner) {
  PageHeading heading;
  heading.library = options_.library;
  heading.count = shape.count;
  heading.size = shape.size;
  if (!read_directory(library, shape, [&](std::uint64_t, const LibraryEntry& entry) {
        if (in_bounds(entry, shape.size)) heading.sample_bytes += entry.length;
        return true;
      })) {
    return std::nullopt;
  }
  heading.verdict = verdict(options_.library, examiner, false);
  if (!heading.verdict.empty() && heading.verdict.back() == '\n') heading.verdict.pop_back();
  heading.damaged = examiner.errors() > 0;
  for (const auto& finding : examiner.library_findings()) {
    heading.library_findings.push_back(finding.text);
  }
  heading.sound = heading.sample_bytes <= kPageSoundBytes;
  heading.rate = options_.rate;
  heading.rates = options_.rates;
  return heading;
}

// With --rates, every entry's rate from its VOC file, as -H takes them;
// otherwise --rate's for all. False when an entry has none (each said) or
// the directory could not be read (`status` says which).
bool Run::page_rates(host::File& library, const Shape& shape, std::vector<unsigned>& each,
                     int& status) {
  if (!options_.rates) return true;
  Rates rates(*options_.rates, host_);
  bool all = true;
  each.reserve(static_cast<std::size_t>(shape.held));
  if (!read_directory(library, shape, [&](std::uint64_t, const LibraryEntry& entry) {
        const std::optional<unsigned> rate = rate_of(rates, entry);
        all = all && rate;
        each.push_back(rate.value_or(0));
        return true;
      })) {
    status = kExitUsage;
    return false;
  }
  status = kExitTrouble;
  return all;
}

// One entry's picture, or why it has none, and where the page plays its
// samples in base64, appended to `text`, which `flush` prints a block at a
// time. A library whose samples overlap is pictured until the bytes read
// for pictures come to twice its size: past that, a picture would cost more
// than the library is worth. False when a sample could not be read or the
// page written (said).
bool Run::page_sound(host::File& library, const Shape& shape, const LibraryEntry& entry,
                     PageRow& row) {
  if (!in_bounds(entry, shape.size)) {
    row.text += row.page.no_picture(kNoPictureOutside);
    return true;
  }
  if (entry.length > 2 * shape.size - row.pictured) {
    row.text += row.page.no_picture(kNoPictureOverlaps);
    return true;
  }
  row.pictured += entry.length;
  Waveform waveform(entry.length);
  BlockFile picture([&](const unsigned char* bytes, std::size_t size) {
    waveform.add(bytes, size);
    return true;
  });
  if (!copy_sample(library, entry, picture, kStandardOutput, row.buffer)) return false;
  row.text += row.page.picture(waveform, entry, row.sound);
  if (!row.sound) return true;
  Base64 base64;
  BlockFile sound([&](const unsigned char* bytes, std::size_t size) {
    base64.add(bytes, size, row.text);
    return row.flush();
  });
  if (!copy_sample(library, entry, sound, kStandardOutput, row.buffer)) return false;
  base64.finish(row.text);
  row.text += row.page.sound_end();
  return true;
}

// The errors on standard error, as -p says them; with --rates, every
// entry's rate, or no page; then the page, a row at a time, each sample read
// once for its picture and once more for its sound.
int Run::page(host::File& library, const Shape& shape) {
  const Examined examined = examine(library, shape, nullptr);
  if (!examined.examiner) return examined.status;
  const Examiner& examiner = *examined.examiner;
  const std::optional<PageHeading> heading = page_heading(library, shape, examiner);
  if (!heading) return kExitUsage;
  std::vector<unsigned> rates;
  int status = kExitOk;
  if (!page_rates(library, shape, rates, status)) return status;

  host::Buffer buffer = host_.memory.allocate(kCopyBufferBytes);
  if (!buffer) throw std::bad_alloc();
  host_.console.set_binary();
  const Page page;
  PageRow row{page, page.begin(*heading), buffer.get(), heading->sound, 0, {}};
  row.flush = [&] {
    if (row.text.size() < kPrintAt) return true;
    say(row.text);
    row.text.clear();
    return said();
  };
  Examiner rows(shape);
  bool written = true;
  const bool read =
      read_directory(library, shape, [&](std::uint64_t index, const LibraryEntry& entry) {
        const unsigned rate = rates.empty() ? options_.rate : rates[index];
        row.text += page.row(index, entry, rows.examine(entry), rate);
        return written = page_sound(library, shape, entry, row) && row.flush();
      });
  if (!read) return kExitUsage;
  if (!written) return kExitTrouble;
  say(row.text + page.end());
  if (!said()) return kExitTrouble;
  return examiner.errors() > 0 ? kExitTrouble : kExitOk;
}

bool Run::plan(host::File& library, const Shape& shape, Plan& plan) {
  const bool whole = options_.names.empty();
  if (whole) plan.reserve(static_cast<std::size_t>(shape.held));
  if (!read_directory(library, shape, [&](std::uint64_t index, const LibraryEntry& entry) {
        plan.count_number(entry);
        if (!in_bounds(entry, shape.size)) return true;
        if (whole || groups_.count(Plan::group_of(index, entry))) {
          plan.add(index, entry, picked(entry));
        }
        return true;
      })) {
    return false;
  }
  if (!read_directory(library, shape, [&](std::uint64_t, const LibraryEntry& entry) {
        plan.block_number(entry);
        return true;
      })) {
    return false;
  }
  plan.finish();
  return true;
}

bool Run::copy_sample(host::File& library, const LibraryEntry& entry, host::File& to,
                      const std::string& path, unsigned char* buffer) {
  if (!library.seek(entry.offset)) {
    diagnose(options_.library, library.error().message());
    return false;
  }
  switch (host::copy_exactly(to, library, entry.length, buffer, kCopyBufferBytes)) {
    case host::CopyResult::ok:
      return true;
    case host::CopyResult::read_error:
      diagnose(options_.library, library.error().message());
      return false;
    case host::CopyResult::ended_early:
      diagnose(options_.library, kEndedEarly);
      return false;
    case host::CopyResult::write_error:
      // Standard output says its own reason.
      if (path == kStandardOutput) {
        said();
      } else {
        diagnose(path, to.error().message());
      }
      return false;
  }
  return false;
}

// Why an output could not be put in place: without -f, a file that came to
// its name after the names were looked at is in the way, and stays.
std::string placing_failure(const host::Error& why) {
  return why == std::errc::file_exists ? std::string(kInTheWay) : why.message();
}

namespace {

// A path as the host shows it: every slash its separator (a backslash on
// Windows, where DIR "C:/x" and the sample SND/A.RAW show as C:\x\SND\A.RAW).
std::string shown(std::string path) {
  std::replace(path.begin(), path.end(), '/', host::shown_separator());
  return path;
}

}  // namespace

std::string Run::where(const std::string& path) const {
  if (!options_.directory_given) return shown(path);
  // DIR as given, a separator only where it has none at its end.
  std::string in = shown(options_.directory);
  if (!in.ends_with('/') && !in.ends_with(host::shown_separator())) in += '/';
  return shown(in + path);
}

bool Run::make_target(host::File& library) {
  const std::string& dir = options_.directory;
  // DIR given is made if missing; the current one, by default, is as the
  // user chose it.
  auto directory = host_.files.open_directory(dir, options_.directory_given);
  if (!directory) {
    const bool in_the_way = directory.error == std::errc::not_a_directory;
    diagnose(shown(dir), in_the_way ? kDirectoryInTheWay : directory.error.message());
    return false;
  }
  target_ = std::move(directory);
  library_id_ = library.id();
  return true;
}

// Every name to be written is looked at, and each in the way said, before
// anything is written. A name that cannot be looked at is said as what stops
// the run, once: the same failure at the names after it says nothing new.
bool Run::nothing_in_the_way(const Plan& plan, bool whole) {
  bool blocked = false;
  bool unknown = false;
  const auto look = [&](const std::string& name) -> std::optional<host::NameKind> {
    host::Error why;
    const auto kind = target_->kind_of(name, why);
    if (!kind) {
      if (!unknown) diagnose(where(name), why.message());
      unknown = blocked = true;
    }
    return kind;
  };
  plan.each_directory([&](const std::string& directory) {
    const auto kind = look(directory);
    if (kind && *kind != host::NameKind::none && *kind != host::NameKind::directory) {
      diagnose(where(directory), kDirectoryInTheWay);
      blocked = true;
    }
  });
  const auto output = [&](const std::string& name) {
    const auto kind = look(name);
    if (!kind) return;
    if (*kind == host::NameKind::directory) {
      diagnose(where(name), kDirectoryInTheWay);
      blocked = true;
    } else if (*kind != host::NameKind::none &&
               (!library_id_ || target_->id_of(name) == library_id_)) {
      // Replacing it would lose the library; where its identity is unknown,
      // any file in the way might be it.
      diagnose(where(name), kIsTheLibrary);
      blocked = true;
    } else if (*kind != host::NameKind::none && !options_.force) {
      diagnose(where(name), kInTheWay);
      blocked = true;
    } else if (*kind != host::NameKind::none) {
      // Replaced with -f only where the rule for shared directories lets
      // it be (never another user's entry in /tmp).
      if (const host::Error why = target_->may_replace(name)) {
        diagnose(where(name), why.message());
        blocked = true;
      }
    }
  };
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan.picked(i)) output(plan.sample(i).path);
  }
  if (whole) output(plan.command_file());
  return !blocked;
}

bool Run::make_directories(const Plan& plan) {
  bool made = true;
  plan.each_directory([&](const std::string& directory) {
    if (!made) return;
    if (const host::Error why = target_->make_directory(directory)) {
      diagnose(where(directory), why.message());
      made = false;
    }
  });
  return made;
}

bool Run::write_samples(host::File& library, const Plan& plan) {
  host::Buffer buffer = host_.memory.allocate(kCopyBufferBytes);
  if (!buffer) throw std::bad_alloc();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (!plan.picked(i)) continue;
    const Plan::Sample sample = plan.sample(i);
    const std::string path = where(sample.path);
    auto output = target_->create_output(sample.path, options_.force);
    if (!output) {
      diagnose(path, placing_failure(output.error));
      return false;
    }
    if (!copy_sample(library, *sample.entry, *output, path, buffer.get())) return false;
    if (!output->commit()) {
      diagnose(path, placing_failure(output->error()));
      return false;
    }
    if (!options_.quiet) say(common::format(kWritten, path.c_str()));
    if (!said()) return false;
  }
  return true;
}

bool Run::write_command_file(const Plan& plan) {
  const std::string path = where(plan.command_file());
  auto command = target_->create_output(plan.command_file(), options_.force);
  if (!command) {
    diagnose(path, placing_failure(command.error));
    return false;
  }
  // Written a block at a time: its text is not kept whole.
  std::size_t next = 0;
  for (bool more = true; more;) {
    std::string text;
    more = plan.command_text(next, text, kPrintAt);
    if (!command->write(text.data(), text.size())) {
      diagnose(path, placing_failure(command->error()));
      return false;
    }
  }
  if (!command->commit()) {
    diagnose(path, placing_failure(command->error()));
    return false;
  }
  if (!options_.quiet) say(common::format(kWritten, path.c_str()));
  return said();
}

// -H and -p: the errors on standard error, then the header, or the
// samples' bytes (of the NAMEs, each NAME in no entry said first), on
// standard output and nothing else there. Each reads the directory as a
// stream: memory does not grow with it.
int write_out(Run& run, const Options& options, host::File& library, const Shape& shape) {
  int status = kExitOk;
  if (!options.names.empty()) {
    if (!run.seek_names(library, shape)) return kExitUsage;
    if (!run.names_found()) status = kExitTrouble;
  }
  const Run::Examined examined = run.examine(library, shape, nullptr);
  if (!examined.examiner) return examined.status;
  if (examined.examiner->errors() > 0) status = kExitTrouble;
  const int written =
      options.mode == Options::Mode::header ? run.header(library, shape) : run.pipe(library, shape);
  return written == kExitOk ? status : written;
}

// Unpacking, step by step.
int unpack(Run& run, const Options& options, host::File& library, const Shape& shape) {
  // 1. With NAMEs, the entries of those names, and a NAME in no entry said.
  int status = kExitOk;
  const bool whole = options.names.empty();
  if (!whole) {
    if (!run.seek_names(library, shape)) return kExitUsage;
    if (!run.names_found()) status = kExitTrouble;
  }

  // 2. The plan: a file for each sample in bounds, numbered subdirectories,
  // the command file; with NAMEs, of the groups of the samples picked.
  Plan plan(options.library);
  if (!run.plan(library, shape, plan)) return kExitUsage;

  // 3. The findings, before anything is written.
  const Run::Examined examined = run.examine(library, shape, &plan);
  if (!examined.examiner) return examined.status;
  const Examiner& examiner = *examined.examiner;
  if (examiner.errors() > 0) status = kExitTrouble;
  if (!run.said()) return kExitTrouble;

  // 4. DIR, made if missing with each missing level (as mkdir -p) and held
  // open; a link the user names as DIR is followed, where the rule for
  // shared sticky directories lets it be.
  if (!run.make_target(library)) return kExitTrouble;

  // 5. Anything in the way, before anything is written. Inside DIR no link
  // is ever followed: a directory on the way must be a real one or be made
  // here, and a file's name is replaced, never written through. No file
  // written may be the library itself, by any name.
  if (!run.nothing_in_the_way(plan, whole)) return kExitTrouble;

  // 6. The subdirectories, parents first: each one there already is taken
  // where the rule for shared sticky directories lets it be filled.
  if (!run.make_directories(plan)) return kExitTrouble;

  // 7. Each sample, streamed from the library into a file put in place
  // whole; one that fails leaves nothing, the ones before it stay.
  if (!run.write_samples(library, plan)) return kExitTrouble;

  // 8. The command file, last, when every sample was asked for.
  if (whole && !run.write_command_file(plan)) return kExitTrouble;

  // 9. The verdict.
  run.say(verdict(options.library, examiner, options.quiet));
  if (!run.said()) return kExitTrouble;
  return status;
}

int unpack_run(const std::vector<std::string>& args, host::Host& host) {
  // 1. Options.
  Options options;
  std::string error;
  if (!parse_options(args, options, error)) {
    host.errors.print(common::format(kDiagnostic, error.c_str()));
    host.errors.print(kUsage);
    return kExitUsage;
  }
  // The help and the version are the run's whole result: lost, they fail.
  if (options.help || options.version) {
    return options.version ? common::show_version(host, kAbout) : common::show_help(host, kAbout);
  }
  Run run(options, host);

  // 2. The library, which must be a regular file: it is read by seeking.
  auto library = host.files.open_read(options.library, host::Special{host::Special::refuse});
  if (!library) {
    run.diagnose(options.library, library.error.message());
    return kExitUsage;
  }

  // 3. Its size and header: the count it claims and how many entries it holds.
  const auto shape = run.read_shape(*library);
  if (!shape) return kExitUsage;

  // 4. -l and -t: the directory read as a stream, each entry shown as it is read.
  if (options.mode == Options::Mode::list || options.mode == Options::Mode::check) {
    return run.report(*library, *shape);
  }

  // 5. Unpacking, -p, -H and --page refuse a library damaged at its root, unless
  // salvaging.
  if (!run.unpackable(*shape)) return kExitTrouble;
  if (options.mode == Options::Mode::header && !run.headed(*shape)) return kExitTrouble;

  // 6. -H, -p and --page write to standard output; the rest unpacks.
  if (options.mode == Options::Mode::page) return run.page(*library, *shape);
  if (options.mode == Options::Mode::header || options.mode == Options::Mode::pipe) {
    return write_out(run, options, *library, *shape);
  }
  return unpack(run, options, *library, *shape);
}

}  // namespace

int unpack_library(const std::vector<std::string>& args, host::Host& host) {
  return common::run_or_out_of_memory(unpack_run, args, host, kOutOfMemory);
}

}  // namespace library_unpacker
