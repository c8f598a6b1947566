// The converter's run, step by step.
#include "common/command_line.h"
#include "host/text/ascii_case.h"
#include "voc_converter/voc_converter.h"

namespace voc_converter {

std::string output_path(const std::vector<std::string>& args) {
  if (args.size() > 1) return host::ascii_upper(args[1]);
  std::string path = args[0];
  // The last dot anywhere, also in a directory's name: all after it goes.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    path += ".RAW";
  } else {
    path.resize(dot + 1);
    path += "RAW";
  }
  return host::ascii_upper(path);
}

namespace {

// The run itself, where convert_voc only adds what running out of memory
// does.
int convert(const std::vector<std::string>& args, host::Host& host) {
  host::Console& console = host.console;
  bool ok = false;

  // 1. Banner; --version shows its line alone.
  if (common::asks_for_version(args)) return common::show_version(host, kAbout);
  console.print(kBanner);

  // 2. One or two arguments; --help, -h or /? alone explains them.
  if (common::asks_for_help(args)) return common::show_help(host, kAbout);
  if (args.empty() || args.size() > 2) {
    console.print(kUsage);
    return 1;
  }

  // 3. The sample buffer.
  const host::Buffer buffer = host.memory.allocate(kBufferBytes);
  if (!buffer) {
    console.print(kMemoryFailure);
    return 1;
  }

  // 4. The input; one that cannot be opened gets the usage text. One that is
  // not a regular file (a pipe) is read into memory first, a byte more than
  // may be converted, and is converted from there as a file would be.
  host::Location found;
  const auto input =
      host.files.open_read(args[0], {host::Special::in_memory, kMaxInputBytes + 1}, &found);
  if (!input) {
    console.print(kUsage);
    return 1;
  }

  // 5. The size check, before anything else is read or created.
  if (!size_fits(*input)) {
    console.print(kTooBig);
    return 1;
  }

  // 6. The output path, looked up once, which must not name the input. One
  // formed from the input's path goes into the directory the input was
  // found in; a named one's directories are taken as typed where they are
  // so. An input that is no file of that directory (a pipe, a FIFO, a
  // device, or what a link into this process's own descriptors, such as
  // /dev/stdin, leads to) gives the last component of that path alone, in
  // the current directory: never an output beside a device. It is shown as
  // formed.
  std::string output = output_path(args);
  const host::Location* beside = nullptr;
  if (args.size() == 1) {
    if (found.kind == host::NameKind::regular && !found.through_descriptors) {
      beside = &found;
    } else {
      output.erase(0, output.find_last_of(found.separators) + 1);
    }
  }
  const auto target = host.files.place_output(
      {output, args.size() > 1 ? args[1] : std::string(), beside, args.size() == 1});
  const auto input_id = input->id();
  if (target && input_id && target->is(*input_id)) {
    console.print(kSameFile);
    return 1;
  }

  // 7. The output, put in place only once it is whole; never over an input
  // whose identity is unknown, nor over a VOC file (raw samples in its place
  // would lose it).
  if (target && target->begins_with({reinterpret_cast<const char*>(kSignature), kSignatureSize})) {
    console.print(kOverVocFile);
    return 1;
  }
  auto raw = target && input_id ? target->create() : nullptr;
  if (!raw) {
    console.print(kOpenFailure);
    return 1;
  }

  // 8. The sound: its version and rate shown, its samples written in one go.
  const Sound sound = read_sound(*input, buffer.get());
  if (sound.failure != nullptr) {
    console.print(sound.failure);
  } else {
    console.print(found_lines(sound));
    if (raw->write(sound.samples, sound.sample_count)) {
      ok = true;
    } else {
      console.print(kWriteFailure);
    }
  }

  // 9. Close the input, then put the output in place: a failed close may
  // have lost samples. The status line of success is formed first: a run
  // that has no memory left for it ends as a failure before the output is
  // in place.
  input->close();
  std::string status = ok ? output + kCreated : std::string();
  if (ok && !raw->commit()) {
    console.print(kWriteFailure);
    ok = false;
  }

  // 10. Only a raw file holding every sample is kept: one not put in place
  // leaves nothing of its own, and any old file as it was.
  raw.reset();

  // 11. The status line.
  if (!ok) status = output + kNotCreated;
  console.print(status);

  // 12. Success only for a raw file that was created.
  return ok ? 0 : 1;
}

}  // namespace

int convert_voc(const std::vector<std::string>& args, host::Host& host) {
  return common::run_or_out_of_memory(convert, args, host, kOutOfMemory);
}

}  // namespace voc_converter
