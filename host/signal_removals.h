// The half-made files that a signal must remove, kept where a signal handler
// may read them: fixed arrays, each written before it is armed. `Char` is the
// host's character for paths.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>

namespace host {

template <typename Char>
class SignalRemovals {
 public:
  static constexpr std::size_t kPathRoom = 4096;

  // Copies a path into a fixed array; false if it does not fit.
  static bool copy_path(Char* to, const std::basic_string<Char>& from) {
    if (from.empty() || from.size() >= kPathRoom) return false;
    from.copy(to, from.size());
    to[from.size()] = Char{};
    return true;
  }

  // Arms (or disarms) removal of the file the tool calls `path`, stored on
  // the host as `host_path`.
  void set(const std::string& path, const std::basic_string<Char>& host_path, bool armed) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (names_[i] == path) {
        slots_[i].armed = 0;
        names_[i].clear();
      }
    }
    if (!armed) return;
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (!names_[i].empty()) continue;
      if (!copy_path(slots_[i].path, host_path)) return;
      names_[i] = path;
      slots_[i].armed = 1;
      return;
    }
  }

  // Calls `remove` with each armed host path. Safe in a signal handler if
  // `remove` is.
  template <typename Remove>
  void remove_armed(Remove remove) {
    for (Slot& slot : slots_) {
      if (slot.armed) remove(slot.path);
    }
  }

 private:
  static constexpr std::size_t kSlots = 4;
  struct Slot {
    Char path[kPathRoom];
    volatile std::sig_atomic_t armed;
  };
  Slot slots_[kSlots] = {};
  std::string names_[kSlots];
};

}  // namespace host
