// The converter's run, step by step.
#include <string_view>

#include "host/dos_names.h"
#include "voc_converter/voc_converter.h"

namespace voc_converter {

namespace {

// Every console text of the converter is a line of its own.
void show(host::Console& console, std::string_view text) {
  std::string line(text);
  line += '\n';
  console.print(line);
}

}  // namespace

std::string output_path(const std::vector<std::string>& args) {
  if (args.size() > 1) return host::dos_upper(args[1]);
  std::string path = args[0];
  // The last dot anywhere, also in a directory's name: all after it goes.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) {
    path += ".RAW";
  } else {
    path.resize(dot + 1);
    path += "RAW";
  }
  return host::dos_upper(path);
}

int convert_voc(const std::vector<std::string>& args, host::Host& host) {
  host::Console& console = host.console;
  bool ok = false;

  // 1. Banner.
  show(console, kBanner);

  // 2. One or two arguments.
  if (args.empty() || args.size() > 2) {
    show(console, kUsage);
    return 0;
  }

  // 3. The sample buffer.
  const host::Buffer buffer = host.memory.allocate(kBufferBytes);
  if (!buffer) {
    show(console, kMemoryFailure);
    return 0;
  }

  // 4. The input; one that cannot be opened gets the usage text.
  const auto input = host.files.open_read(args[0]);
  if (!input) {
    show(console, kUsage);
    return 0;
  }

  // 5. The size check, before anything else is read or created.
  if (!size_fits(*input)) {
    show(console, kTooBig);
    return 0;
  }

  // 6. The output path, which must not name the input.
  const std::string output = output_path(args);
  const auto input_id = input->id();
  if (input_id && host.files.id_of(output) == input_id) {
    show(console, kSameFile);
    return 0;
  }

  // 7. The output, put in place only once it is whole; never over an input
  // whose identity is unknown.
  auto raw = input_id ? host.files.create_output(output, host::OutputMode::through_links) : nullptr;
  if (!raw) {
    show(console, kOpenFailure);
    return 0;
  }

  // 8. The sound, its samples written in one go.
  const Sound sound = read_sound(*input, buffer.get(), console);
  if (sound.failure != nullptr) {
    show(console, sound.failure);
  } else if (raw->write(sound.samples, sound.sample_count)) {
    ok = true;
  } else {
    show(console, kWriteFailure);
  }

  // 9. Close the input, then put the output in place: a failed close may
  // have lost samples.
  input->close();
  if (ok && !raw->commit()) {
    show(console, kWriteFailure);
    ok = false;
  }

  // 10. Only a raw file holding every sample is kept: one not put in place
  // leaves nothing of its own, and any old file as it was.
  raw.reset();

  // 11. The status line.
  show(console, output + (ok ? kCreated : kNotCreated));

  // 12.
  return 0;
}

}  // namespace voc_converter
