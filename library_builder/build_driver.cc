// The builder's run, step by step.

#include "common/command_line.h"
#include "common/format.h"
#include "library_builder/dos_text.h"
#include "library_builder/library_builder.h"

namespace library_builder {

namespace {

// What a copy that failed says, or nullptr: a source or the temporary file
// that could not be read or ended early, or a write that failed.
const char* copy_failure(host::CopyResult result) {
  switch (result) {
    case host::CopyResult::ok:
      return nullptr;
    case host::CopyResult::write_error:
      return kWriteError;
    case host::CopyResult::read_error:
    case host::CopyResult::ended_early:
      break;
  }
  return kReadError;
}

// One sample: from opening its file to accepting its entry. Returns false,
// having said why, when the build must stop.
bool add_sample(const char* path, Directory& directory, SampleData& data, bool quiet,
                host::Host& host) {
  host::Console& console = host.console;
  if (directory.full()) {
    console.print(kTooManyFiles);
    return false;
  }
  // Only a regular file is a sample: a FIFO or a device is not even opened.
  auto source = host.files.open_read(path, {host::Special::refuse});
  if (!source) {
    console.print(common::format(kLocateFailure, path));
    return false;
  }
  const std::string_view base = sample_library::base_name(path);
  if (base.size() > sample_library::kMaxNameLength) {
    console.print(common::format(kNameTooLong, std::string(base).c_str()));
    return false;
  }
  // The temporary file itself, named as a source, holds the samples
  // accepted before it.
  const char* unsettled = copy_failure(data.settle(*source));
  if (unsettled) {
    console.print(unsettled);
    return false;
  }
  const auto size = source->size();
  if (!size) {
    console.print(kReadError);
    return false;
  }
  if (!directory.fits(*size)) {
    console.print(kTooBig);
    return false;
  }

  const sample_library::LibraryEntry entry =
      directory.start_entry(base, static_cast<std::uint32_t>(*size));
  if (!quiet) console.print(common::format(kAdding, entry.name, entry.offset, entry.length));

  // Ask for no more than the measured length, so a file that grows meanwhile
  // adds exactly that many bytes.
  const char* failure = copy_failure(data.append(*source, entry.length));
  if (failure) {
    console.print(failure);
    return false;
  }
  directory.accept_entry();
  return true;
}

// Reads the command file's next line into `line`; false, having said so, on a
// read error.
bool read_command_line(DosTextReader& reader, char* line, host::Console& console) {
  line[0] = '\0';
  if (reader.read_line(line) != DosTextReader::Result::error) return true;
  console.print(kReadError);
  return false;
}

// The run itself, where build_library only adds what running out of memory
// does.
int build(const std::vector<std::string>& args, host::Host& host) {
  host::Console& console = host.console;

  // 1. Whenever the program ends from here on, the temporary file goes.
  host.exit.remove_temporary_at_exit(sample_library::kTemporaryName);

  // 2. Banner; --version shows its line alone.
  if (common::asks_for_version(args)) return common::show_version(host, kAbout);
  console.print(kBanner);

  // 3. One or two arguments; --help, -h or /? alone explains them.
  if (common::asks_for_help(args)) return common::show_help(host, kAbout);
  if (args.empty() || args.size() > 2) {
    console.print(kUsage);
    return 1;
  }

  // 4. Quiet mode.
  const bool quiet = args.size() == 2 && is_quiet_option(args[1]);

  // 5. Buffers, in this order.
  host::Buffer directory_block = host.memory.allocate(sample_library::kDirectoryBytes);
  host::Buffer copy_buffer = directory_block ? host.memory.allocate(kCopyBufferBytes) : nullptr;
  host::Buffer line_buffer =
      copy_buffer ? host.memory.allocate(DosTextReader::kLineBuffer) : nullptr;
  if (!line_buffer) {
    console.print(kMemoryFailure);
    return 1;
  }
  char* line = reinterpret_cast<char*>(line_buffer.get());

  // 6. The command file, closed by its destructor on every way out.
  auto command_file = host.files.open_read(args[0], {host::Special::stream});
  if (!command_file) {
    console.print(common::format(kOpenFailure, args[0].c_str()));
    return 1;
  }
  DosTextReader reader(*command_file);

  // 7. The identifier line.
  if (!read_command_line(reader, line, console)) return 1;
  if (!sample_library::has_identifier(line)) {
    console.print(kNoIdentifier);
    return 1;
  }

  // 8. The library name line.
  if (!read_command_line(reader, line, console)) return 1;
  remove_line_end(line);
  const std::string library_name = library_path(line);

  // 9. The library file, put in place only once it is whole; never over the
  // command file itself, nor anything while the command file's identity is
  // unknown. Every failure from here on just drops it, leaving any old
  // library as it was.
  const auto command_id = command_file->id();
  std::unique_ptr<host::Output> library;
  const auto target = host.files.place_output({library_name, library_path_as_typed(line)});
  if (target && command_id && !target->is(*command_id)) library = target->create();
  if (!library) {
    console.print(common::format(kCreateFailure, library_name.c_str()));
    return 1;
  }

  // 10. The temporary file; without it the library is dropped unwritten.
  auto temporary = host.files.create_temporary(sample_library::kTemporaryName);
  if (!temporary) {
    console.print(common::format(kTemporaryFailure, sample_library::kTemporaryName));
    return 1;
  }

  // 11. The line that opens the progress.
  if (!quiet) console.print(kPreparing);

  // 12. The entry loop.
  Directory directory(directory_block.get());
  SampleData data(*temporary, copy_buffer.get());
  bool ok = true;
  while (ok && !reader.at_end()) {
    if (!read_command_line(reader, line, console)) {
      ok = false;
      continue;
    }
    switch (classify_line(line)) {
      case LineKind::skipped:
        break;
      case LineKind::comment:
        console.print(common::format(kComment, line + 1));
        break;
      case LineKind::entry:
        ok = add_sample(line, directory, data, quiet, host);
        break;
    }
  }

  // 13. Finish the library, the samples' bytes all in the temporary file.
  const char* failure = ok ? copy_failure(data.flush()) : nullptr;
  if (ok && !failure) {
    failure = copy_failure(finish_library(*library, directory, *temporary, copy_buffer.get()));
  }
  if (failure) {
    console.print(failure);
    ok = false;
  }

  // 14. Close the temporary file, then put the whole library in place. The
  // report is formed first: a run that has no memory left for it ends as a
  // failure before the library is in place.
  const bool temporary_stored = temporary->close();
  std::string created;
  if (ok) created = common::format(kCreated, library_name.c_str(), unsigned{directory.count()});
  if (ok && !(temporary_stored && library->commit())) {
    console.print(kWriteError);
    ok = false;
  }

  // 15. Report; a library not put in place leaves nothing of its own.
  library.reset();
  if (!ok) return 1;
  console.print(created);

  // 16. The exit action removes the temporary file.
  return 0;
}

}  // namespace

int build_library(const std::vector<std::string>& args, host::Host& host) {
  return common::run_or_out_of_memory(build, args, host, kOutOfMemory);
}

}  // namespace library_builder
