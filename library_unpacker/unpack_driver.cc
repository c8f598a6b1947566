// The unpacker's run, step by step.

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "host/command_line.h"
#include "library_unpacker/library_unpacker.h"

namespace library_unpacker {

namespace sl = sample_library;

bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error) {
  std::vector<std::string> operands;
  bool list = false;
  bool check = false;
  bool pipe = false;
  bool force = false;
  // DOS users' /? alone asks for help too, as the DOS tools take it.
  if (host::asks_for_help(args)) {
    options.help = true;
    return true;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      args.end());
      break;
    }
    if (arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    if (arg == "--salvage") {
      options.salvage = true;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') {
      if (arg.size() >= 2 && arg[0] == '-') {
        error = host::format(kUnknownOption, arg.c_str());
        return false;
      }
      operands.push_back(arg);
      continue;
    }
    // Short options, perhaps several in one argument; -d takes the rest of
    // it or the next argument.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char c = arg[at];
      if (c == 'l') {
        list = true;
      } else if (c == 't') {
        check = true;
      } else if (c == 'p') {
        pipe = true;
      } else if (c == 'f') {
        force = true;
      } else if (c == 'q') {
        options.quiet = true;
      } else if (c == 'h') {
        options.help = true;
      } else if (c == 'd') {
        if (at + 1 < arg.size()) {
          options.directory = arg.substr(at + 1);
        } else if (i + 1 < args.size()) {
          options.directory = args[++i];
        } else {
          error = kMissingArgument;
          return false;
        }
        options.directory_given = true;
        break;
      } else {
        error = host::format(kUnknownOption, (std::string("-") + c).c_str());
        return false;
      }
    }
  }
  if (options.help || options.version) return true;
  options.force = force;
  if (list && check) {
    error = kListAndCheck;
    return false;
  }
  if (pipe && (list || check || force || options.directory_given)) {
    error = kPipeAndMore;
    return false;
  }
  if (options.directory.empty()) {
    error = kMissingArgument;
    return false;
  }
  if (operands.empty() || operands[0].empty()) {
    error = kOneLibrary;
    return false;
  }
  if ((list || check) && operands.size() > 1) {
    error = kNamesToList;
    return false;
  }
  options.mode = list    ? Options::Mode::list
                 : check ? Options::Mode::check
                 : pipe  ? Options::Mode::pipe
                         : Options::Mode::unpack;
  options.library = operands[0];
  options.names.assign(operands.begin() + 1, operands.end());
  return true;
}

namespace {

// How much of a listing is gathered before it is printed.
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
    host_.errors.print(host::format(kDiagnostic, text.c_str()));
  }
  void diagnose(const std::string& file, const std::string& reason) {
    host_.errors.print(host::format(kFileDiagnostic, file.c_str(), reason.c_str()));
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
  int report(host::File& library, const Shape& shape);
  bool unpackable(const Shape& shape);
  std::optional<std::vector<LibraryEntry>> read_entries(host::File& library, const Shape& shape);
  Examiner show_findings(const Shape& shape, const std::vector<LibraryEntry>& entries,
                         const Plan& plan);
  int pipe(host::File& library, const Plan& plan, const std::vector<LibraryEntry>& entries);
  bool make_target(host::File& library);
  // The subdirectories to make, or nullopt when anything is in the way (said).
  std::optional<std::vector<std::string>> directories_to_make(const Plan& plan, bool whole);
  bool make_directories(const std::vector<std::string>& to_make);
  bool write_samples(host::File& library, const Plan& plan,
                     const std::vector<LibraryEntry>& entries);
  bool write_command_file(const Plan& plan);

 private:
  // Reads the held entries in directory order from the file's position just
  // after the header, a block at a time, handing each to `each` (which
  // returns false to stop); false on a failed or short read, said.
  bool read_directory(host::File& library, const Shape& shape,
                      const std::function<bool(std::uint64_t, const LibraryEntry&)>& each);
  // Writes a sample's bytes from the library to `to`; false when it fails, said.
  bool copy_sample(host::File& library, const LibraryEntry& entry, host::File& to,
                   const std::string& path, unsigned char* buffer);

  // A path under DIR as it is shown and used.
  std::string where(const std::string& path) const;

  const Options& options_;
  host::Host& host_;
  bool console_failed_ = false;
  // DIR, held open: every name below it is reached from it.
  std::unique_ptr<host::Directory> target_;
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

// -l and -t: each entry examined and shown as it is read, the text printed a
// block at a time, so that memory does not grow with the directory.
int Run::report(host::File& library, const Shape& shape) {
  const bool list = options_.mode == Options::Mode::list;
  const bool quiet = options_.quiet;
  Examiner examiner(shape);
  std::string text = quiet ? std::string() : heading(options_.library, shape);
  std::uint64_t total = 0;
  bool written = true;
  const bool read =
      read_directory(library, shape, [&](std::uint64_t index, const LibraryEntry& entry) {
        const EntryFindings findings = examiner.examine(entry);
        if (list || shown(findings, quiet)) append_entry_line(text, index, entry, findings, quiet);
        total += entry.length;
        if (text.size() < kPrintAt) return true;
        say(text);
        text.clear();
        return written = said();
      });
  if (!read) return kExitUsage;
  if (!written) return kExitTrouble;
  examiner.finish();
  text += library_lines(examiner);
  if (list) {
    text += host::format(kClosing, static_cast<unsigned long long>(total),
                         static_cast<unsigned long long>(shape.held));
  } else {
    text += verdict(options_.library, examiner, quiet);
  }
  say(text);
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
    const std::string reason = host::format(kDirectoryPastEnd, unsigned{shape.count},
                                            static_cast<unsigned long long>(shape.held));
    diagnose(options_.library, host::format(kNotUnpacked, reason.c_str()));
    return false;
  }
  return true;
}

std::optional<std::vector<LibraryEntry>> Run::read_entries(host::File& library,
                                                           const Shape& shape) {
  std::vector<LibraryEntry> entries;
  entries.reserve(static_cast<std::size_t>(shape.held));
  const bool read = read_directory(library, shape, [&](std::uint64_t, const LibraryEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  if (!read) return std::nullopt;
  return entries;
}

// Standard output as a file the samples are copied to: their bytes go out as
// they are, and a write fails as soon as the console does.
class ConsoleFile final : public host::File {
 public:
  explicit ConsoleFile(host::Console& console) : console_(console) {}
  std::optional<std::size_t> read(void*, std::size_t) override { return std::nullopt; }
  bool write(const void* data, std::size_t size) override {
    console_.print(std::string_view(static_cast<const char*>(data), size));
    return console_.flush();
  }
  std::optional<std::uint64_t> size() override { return std::nullopt; }
  bool rewind() override { return false; }
  bool close() override { return console_.flush(); }
  std::optional<host::FileId> id() override { return std::nullopt; }
  bool seek(std::uint64_t) override { return false; }
  host::Error error() const override { return {}; }

 private:
  host::Console& console_;
};

Examiner Run::show_findings(const Shape& shape, const std::vector<LibraryEntry>& entries,
                            const Plan& plan) {
  const bool pipe = options_.mode == Options::Mode::pipe;
  Examiner examiner(shape);
  std::string text;
  auto next = plan.samples.begin();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EntryFindings findings = examiner.examine(entries[i]);
    // The plan's samples are in directory order: this entry's, if it has
    // one, is the next.
    while (next != plan.samples.end() && next->index < i) ++next;
    std::string_view path;
    if (next != plan.samples.end() && next->index == i && next->substituted) {
      examiner.add(findings, Finding::substitute);
      path = next->path;
    }
    if (pipe) {
      for (std::size_t k = 0; k < findings.count; ++k) {
        if (!is_error(findings.found[k].what)) continue;
        diagnose(options_.library, host::format(kEntryError, static_cast<unsigned long long>(i + 1),
                                                finding_text(findings.found[k]).c_str()));
      }
    } else if (shown(findings, options_.quiet)) {
      append_entry_line(text, i, entries[i], findings, options_.quiet, path);
    }
  }
  examiner.finish();
  if (!pipe) {
    say(text + library_lines(examiner));
    return examiner;
  }
  for (const auto& finding : examiner.library_findings()) {
    if (finding.error) diagnose(options_.library, finding.text.substr(std::strlen(kErrorPrefix)));
  }
  return examiner;
}

int Run::pipe(host::File& library, const Plan& plan, const std::vector<LibraryEntry>& entries) {
  host::Buffer buffer = host_.memory.allocate(kCopyBufferBytes);
  if (!buffer) throw std::bad_alloc();
  // Text mode would make each byte 0x0A CR LF on some hosts.
  host_.console.set_binary();
  ConsoleFile out(host_.console);
  for (const PlannedSample& sample : plan.samples) {
    if (!copy_sample(library, entries[sample.index], out, kStandardOutput, buffer.get())) {
      return kExitTrouble;
    }
  }
  return said() ? kExitOk : kExitTrouble;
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

std::string Run::where(const std::string& path) const {
  return options_.directory_given ? options_.directory + "/" + path : path;
}

bool Run::make_target(host::File& library) {
  const std::string& dir = options_.directory;
  auto directory = host_.files.open_directory(dir, true);
  if (!directory) {
    const bool in_the_way = directory.error == std::errc::not_a_directory;
    diagnose(dir, in_the_way ? kDirectoryInTheWay : directory.error.message());
    return false;
  }
  target_ = std::move(directory);
  library_id_ = library.id();
  return true;
}

// Every name to be written is looked at, and each in the way said, before
// anything is written. A name that cannot be looked at is said as what stops
// the run, once: the same failure at the names after it says nothing new.
std::optional<std::vector<std::string>> Run::directories_to_make(const Plan& plan, bool whole) {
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
  std::vector<std::string> to_make;
  for (const std::string& directory : plan.directories) {
    const auto kind = look(directory);
    if (!kind) continue;
    if (*kind == host::NameKind::none) {
      to_make.push_back(directory);
    } else if (*kind != host::NameKind::directory) {
      diagnose(where(directory), kDirectoryInTheWay);
      blocked = true;
    }
  }
  std::vector<std::string> outputs;
  for (const PlannedSample& sample : plan.samples) outputs.push_back(sample.path);
  if (whole) outputs.push_back(plan.command_file);
  for (const std::string& output : outputs) {
    const auto kind = look(output);
    if (!kind) continue;
    if (*kind == host::NameKind::directory) {
      diagnose(where(output), kDirectoryInTheWay);
      blocked = true;
    } else if (*kind != host::NameKind::none &&
               (!library_id_ || target_->id_of(output) == library_id_)) {
      // Replacing it would lose the library; where its identity is unknown,
      // any file in the way might be it.
      diagnose(where(output), kIsTheLibrary);
      blocked = true;
    } else if (*kind != host::NameKind::none && !options_.force) {
      diagnose(where(output), kInTheWay);
      blocked = true;
    }
  }
  if (blocked) return std::nullopt;
  return to_make;
}

bool Run::make_directories(const std::vector<std::string>& to_make) {
  for (const std::string& directory : to_make) {
    if (const host::Error why = target_->make_directory(directory)) {
      diagnose(where(directory), why.message());
      return false;
    }
  }
  return true;
}

bool Run::write_samples(host::File& library, const Plan& plan,
                        const std::vector<LibraryEntry>& entries) {
  host::Buffer buffer = host_.memory.allocate(kCopyBufferBytes);
  if (!buffer) throw std::bad_alloc();
  for (const PlannedSample& sample : plan.samples) {
    const std::string path = where(sample.path);
    auto output = target_->create_output(sample.path, options_.force);
    if (!output) {
      diagnose(path, placing_failure(output.error));
      return false;
    }
    if (!copy_sample(library, entries[sample.index], *output, path, buffer.get())) return false;
    if (!output->commit()) {
      diagnose(path, placing_failure(output->error()));
      return false;
    }
    if (!options_.quiet) say(host::format(kWritten, path.c_str()));
    if (!said()) return false;
  }
  return true;
}

bool Run::write_command_file(const Plan& plan) {
  const std::string path = where(plan.command_file);
  auto command = target_->create_output(plan.command_file, options_.force);
  if (!command) {
    diagnose(path, placing_failure(command.error));
    return false;
  }
  if (!command->write(plan.command_text.data(), plan.command_text.size()) || !command->commit()) {
    diagnose(path, placing_failure(command->error()));
    return false;
  }
  if (!options_.quiet) say(host::format(kWritten, path.c_str()));
  return said();
}

int unpack_run(const std::vector<std::string>& args, host::Host& host) {
  // 1. Options.
  Options options;
  std::string error;
  if (!parse_options(args, options, error)) {
    host.errors.print(host::format(kDiagnostic, error.c_str()));
    host.errors.print(kUsage);
    return kExitUsage;
  }
  // The help and the version are the run's whole result: lost, they fail.
  if (options.help || options.version) {
    if (options.version) return host::show_text(host, kOutputLost, {kVersion});
    return host::show_text(host, kOutputLost,
                           {kHelp, host::manuals_as_html() ? kHelpEndHtml : kHelpEnd});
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

  // 5. Unpacking (-p too) refuses a library damaged at its root, unless salvaging.
  if (!run.unpackable(*shape)) return kExitTrouble;

  // 6. The directory, read whole: the plan needs every name.
  const auto entries = run.read_entries(*library, *shape);
  if (!entries) return kExitUsage;

  // 7. The plan: a file for each sample in bounds, numbered subdirectories,
  // the command file; with NAMEs, only the samples of those names, and a NAME
  // in no entry said.
  Plan plan = plan_unpacking(options.library, *entries, shape->size);
  const bool whole = options.names.empty();
  int status = kExitOk;
  if (!whole) {
    std::vector<bool> found;
    plan = picked(plan, *entries, options.names, found);
    for (std::size_t n = 0; n < options.names.size(); ++n) {
      if (found[n]) continue;
      run.diagnose(options.library, host::format(kNoEntry, options.names[n].c_str()));
      status = kExitTrouble;
    }
  }

  // 8. The findings, before anything is written (under -p only the errors,
  // on standard error).
  const Examiner examiner = run.show_findings(*shape, *entries, plan);
  if (examiner.errors() > 0) status = kExitTrouble;
  if (!run.said()) return kExitTrouble;

  // 9. -p: the samples' bytes on standard output, and nothing else there.
  if (options.mode == Options::Mode::pipe) {
    return std::max(status, run.pipe(*library, plan, *entries));
  }

  // 10. DIR, made if missing with each missing level (as mkdir -p) and held
  // open; a link the user names as DIR is followed, where the rule for
  // shared sticky directories lets it be.
  if (!run.make_target(*library)) return kExitTrouble;

  // 11. Anything in the way, before anything is written. Inside DIR no link
  // is ever followed: a directory on the way must be a real one or be made
  // here, and a file's name is replaced, never written through. No file
  // written may be the library itself, by any name.
  const auto to_make = run.directories_to_make(plan, whole);
  if (!to_make) return kExitTrouble;

  // 12. The subdirectories, parents first.
  if (!run.make_directories(*to_make)) return kExitTrouble;

  // 13. Each sample, streamed from the library into a file put in place
  // whole; one that fails leaves nothing, the ones before it stay.
  if (!run.write_samples(*library, plan, *entries)) return kExitTrouble;

  // 14. The command file, last, when every sample was asked for.
  if (whole && !run.write_command_file(plan)) return kExitTrouble;

  // 15. The verdict.
  run.say(verdict(options.library, examiner, options.quiet));
  if (!run.said()) return kExitTrouble;
  return status;
}

}  // namespace

int unpack_library(const std::vector<std::string>& args, host::Host& host) {
  // Memory that runs out anywhere ends the run as a failure: by here the
  // library is closed, and a sample not put in place has gone with its
  // Output, leaving any old file as it was; the samples finished stay.
  try {
    return unpack_run(args, host);
  } catch (const std::bad_alloc&) {
    host.errors.print(kOutOfMemoryLine);
    return kExitTrouble;
  }
}

}  // namespace library_unpacker
