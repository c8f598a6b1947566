// The rates of the VOC files beside a library.

#include "library_unpacker/rates.h"

#include <new>
#include <string_view>

#include "library_unpacker/findings.h"
#include "library_unpacker/unsafe_name.h"
#include "voc_converter/voc_converter.h"

namespace library_unpacker {

namespace sl = sample_library;
namespace vc = voc_converter;

namespace {

// A message of the converter's, without its line end.
std::string reason_of(const char* message) {
  std::string reason = message;
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  return reason;
}

}  // namespace

Rates::Rates(const std::string& directory, host::Host& host)
    : directory_(directory), host_(host), buffer_(host.memory.allocate(vc::kBufferBytes)) {
  if (!buffer_) throw std::bad_alloc();
}

Rates::Found Rates::of(const sl::LibraryEntry& entry) {
  const std::size_t length = sl::name_length(entry);
  const std::string_view name(entry.name, length);
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  Found found;
  const bool separated =
      !directory_.empty() && (directory_.back() == '/' || directory_.back() == '\\');
  found.path = directory_ + (separated ? "" : "/") + std::string(stem) + ".VOC";

  // 1. A name that unpacking would not write as it is names no file of its
  // own under DIR either.
  if (length == sl::kNameField) {
    found.reason = kNoTerminator;
    return found;
  }
  if (const auto unsafe = unsafe_name(name)) {
    found.reason = finding_text({*unsafe, 0});
    return found;
  }

  // 2. The file, a regular one: a FIFO planted in DIR never keeps the run
  // waiting.
  const auto voc = host_.files.open_read(found.path, host::Special{host::Special::refuse});
  if (!voc) {
    found.reason = voc.error.message();
    return found;
  }

  // 3. Checked as pcmstrip checks it: its size, then its header and sound.
  if (!vc::size_fits(*voc)) {
    found.reason = reason_of(vc::kTooBig);
    return found;
  }
  const vc::Sound sound = vc::read_sound(*voc, buffer_.get());
  if (sound.failure != nullptr) {
    found.reason = reason_of(sound.failure);
    return found;
  }
  found.rate = vc::sample_rate(sound.time_constant);
  return found;
}

}  // namespace library_unpacker
