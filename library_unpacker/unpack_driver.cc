// The unpacker's run, step by step.

#include <memory>
#include <new>

#include "library_unpacker/library_unpacker.h"

namespace library_unpacker {

bool parse_options(const std::vector<std::string>& args, Options& options, std::string& error) {
  std::vector<std::string> operands;
  bool list = false;
  bool check = false;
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
      } else if (c == 'f') {
        options.force = true;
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
  if (list && check) {
    error = kListAndCheck;
    return false;
  }
  if (options.directory.empty()) {
    error = kMissingArgument;
    return false;
  }
  if (operands.size() != 1 || operands[0].empty()) {
    error = kOneLibrary;
    return false;
  }
  options.mode = list ? Options::Mode::list : check ? Options::Mode::check : Options::Mode::unpack;
  options.library = operands[0];
  return true;
}

namespace {

// Reads exactly `size` bytes; false on a read error or an early end.
bool read_fully(host::File& file, unsigned char* data, std::size_t size) {
  while (size > 0) {
    const auto got = file.read(data, size);
    if (!got || *got == 0) return false;
    data += *got;
    size -= *got;
  }
  return true;
}

class Run {
 public:
  Run(const Options& options, host::Host& host) : options_(options), host_(host) {}

  void diagnose(const std::string& text) {
    host_.errors.print(host::format(kDiagnostic, text.c_str()));
  }
  void diagnose(const std::string& file, const std::string& reason) {
    host_.errors.print(host::format(kFileDiagnostic, file.c_str(), reason.c_str()));
  }
  void say(const std::string& text) { host_.console.print(text); }

  // Steps 2 and 3: the library's size, header and directory.
  std::optional<Examination> read_library(host::File& library) {
    const std::string& name = options_.library;
    const auto size = library.size();
    if (!size) {
      diagnose(name, library.error().message());
      return std::nullopt;
    }
    unsigned char header[sample_library::kHeaderSize] = {};
    const std::size_t header_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(*size, sizeof header));
    if (!read_fully(library, header, header_size)) {
      diagnose(name, library.error().message());
      return std::nullopt;
    }
    if (header_size < sizeof header ||
        !sample_library::has_magic(sample_library::load_header(header))) {
      return examine(*size, header, header_size);
    }
    const auto count = sample_library::load_header(header).count;
    const auto wanted = static_cast<std::size_t>(directory_bytes(*size, count));
    host::Buffer start = host_.memory.allocate(wanted);
    if (!start) {
      host_.errors.print(kOutOfMemoryLine);
      return std::nullopt;
    }
    std::copy(header, header + sizeof header, start.get());
    if (!read_fully(library, start.get() + sizeof header, wanted - sizeof header)) {
      diagnose(name, library.error().message());
      return std::nullopt;
    }
    return examine(*size, start.get(), wanted);
  }

  int unpack(host::File& library, Examination& examination);

 private:
  const Options& options_;
  host::Host& host_;
};

int unpack_run(const std::vector<std::string>& args, host::Host& host) {
  // 1. Options.
  Options options;
  std::string error;
  if (!parse_options(args, options, error)) {
    host.errors.print(host::format(kDiagnostic, error.c_str()));
    host.errors.print(kUsage);
    return kExitUsage;
  }
  if (options.help) {
    host.console.print(kHelp);
    return kExitOk;
  }
  if (options.version) {
    host.console.print(kVersion);
    return kExitOk;
  }
  Run run(options, host);

  // 2. The library.
  auto library = host.files.open_read(options.library, host::Special{host::Special::refuse});
  if (!library) {
    run.diagnose(options.library, library.error.message());
    return kExitUsage;
  }

  // 3. Its directory, examined.
  auto examination = run.read_library(*library);
  if (!examination) return kExitUsage;

  // 4. What was asked.
  int status = examination->errors > 0 ? kExitTrouble : kExitOk;
  switch (options.mode) {
    case Options::Mode::list:
      run.say(listing(options.library, *examination));
      break;
    case Options::Mode::check:
      run.say(check_report(options.library, *examination));
      break;
    case Options::Mode::unpack:
      status = std::max(status, run.unpack(*library, *examination));
      break;
  }
  library->close();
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

namespace {

int Run::unpack(host::File& library, Examination& examination) {
  host::FileSystem& files = host_.files;
  const Plan plan = plan_unpacking(options_.library, examination);
  // Quiet, only what stands in the way of the same library again is shown.
  const auto shown = [&](const std::vector<Finding>& findings) {
    for (const Finding& finding : findings) {
      if (!options_.quiet || !finding.rebuilds) return true;
    }
    return false;
  };
  const bool problems = examination.errors > 0 || !examination.rebuilds;
  for (std::size_t i = 0; i < examination.entries.size(); ++i) {
    if (shown(examination.findings[i])) say(entry_line(examination, i));
  }
  for (const Finding& finding : examination.library_findings) {
    say(kLibraryFindingIndent +
        std::string(finding.severity == Severity::error ? kErrorPrefix : kNotePrefix) +
        finding.text + "\n");
  }
  const std::string& dir = options_.directory;
  const auto where = [&](const std::string& path) {
    return options_.directory_given ? dir + "/" + path : path;
  };

  // 5. DIR, made if missing with each missing level (as mkdir -p), and
  // held open: everything below is reached from it. A link the user names
  // as DIR is followed, where a shared sticky directory's rule allows.
  auto directory = files.open_directory(dir, true);
  if (!directory) {
    diagnose(dir, directory.error == std::errc::not_a_directory ? kDirectoryInTheWay
                                                                : directory.error.message());
    return kExitTrouble;
  }

  // 6. Anything in the way, before anything is written. Inside DIR no link
  // is ever followed: a directory on the way must be a real one or be made
  // here, and a file's name is replaced, never written through. No file
  // written may be the library itself, under any name.
  bool blocked = false;
  std::vector<std::string> to_make;
  for (const std::string& path : plan.directories) {
    host::Error why;
    const auto kind = directory->kind_of(path, why);
    if (!kind) {
      // A name that cannot be looked at is reported once: those after it
      // most likely fail for the same reason.
      if (!blocked) diagnose(where(path), why.message());
      blocked = true;
    } else if (*kind == host::NameKind::none) {
      to_make.push_back(path);
    } else if (*kind != host::NameKind::directory) {
      diagnose(where(path), kDirectoryInTheWay);
      blocked = true;
    }
  }
  std::vector<std::string> outputs;
  for (const PlannedSample& sample : plan.samples) outputs.push_back(sample.path);
  outputs.push_back(plan.command_file);
  const auto library_id = library.id();
  for (const std::string& output : outputs) {
    host::Error why;
    const auto kind = directory->kind_of(output, why);
    if (!kind) {
      if (!blocked) diagnose(where(output), why.message());
      blocked = true;
    } else if (*kind == host::NameKind::directory) {
      diagnose(where(output), kDirectoryInTheWay);
      blocked = true;
    } else if (*kind != host::NameKind::none &&
               (!library_id || directory->id_of(output) == library_id)) {
      diagnose(where(output), kIsTheLibrary);
      blocked = true;
    } else if (*kind != host::NameKind::none && !options_.force) {
      diagnose(where(output), kInTheWay);
      blocked = true;
    }
  }
  if (blocked) return kExitTrouble;

  // 7. The subdirectories, parents first.
  for (const std::string& path : to_make) {
    if (const host::Error why = directory->make_directory(path)) {
      diagnose(where(path), why.message());
      return kExitTrouble;
    }
  }

  // 8. Each sample, streamed from the library into a file put in place
  // whole; one that fails leaves nothing, the ones before it stay.
  host::Buffer buffer = host_.memory.allocate(kCopyBufferBytes);
  if (!buffer) {
    host_.errors.print(kOutOfMemoryLine);
    return kExitTrouble;
  }
  for (const PlannedSample& sample : plan.samples) {
    const LibraryEntry& entry = examination.entries[sample.index];
    const std::string path = where(sample.path);
    if (!library.seek(entry.offset)) {
      diagnose(options_.library, library.error().message());
      return kExitTrouble;
    }
    auto output = directory->create_output(sample.path);
    if (!output) {
      diagnose(path, output.error.message());
      return kExitTrouble;
    }
    switch (host::copy_exactly(*output, library, entry.length, buffer.get(), kCopyBufferBytes)) {
      case host::CopyResult::ok:
        break;
      case host::CopyResult::read_error:
        diagnose(options_.library, library.error().message());
        return kExitTrouble;
      case host::CopyResult::ended_early:
        diagnose(options_.library, kEndedEarly);
        return kExitTrouble;
      case host::CopyResult::write_error:
        diagnose(path, output->error().message());
        return kExitTrouble;
    }
    if (!output->commit()) {
      diagnose(path, output->error().message());
      return kExitTrouble;
    }
    if (!options_.quiet) say(host::format(kWritten, path.c_str()));
  }

  // 9. The command file, last.
  const std::string command_path = where(plan.command_file);
  auto command = directory->create_output(plan.command_file);
  if (!command) {
    diagnose(command_path, command.error.message());
    return kExitTrouble;
  }
  if (!command->write(plan.command_text.data(), plan.command_text.size()) || !command->commit()) {
    diagnose(command_path, command->error().message());
    return kExitTrouble;
  }
  if (!options_.quiet) say(host::format(kWritten, command_path.c_str()));

  // 10. The verdict.
  if (!options_.quiet || problems) say(verdict(options_.library, examination));
  return examination.errors > 0 ? kExitTrouble : kExitOk;
}

}  // namespace

}  // namespace library_unpacker
