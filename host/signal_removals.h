// The half-made files that a signal must remove, kept where a signal handler
// may read them: fixed arrays, each slot written whole before it is armed.
// `Char` is the host's character for names; `directory` is the descriptor
// of the directory a name is in, where the host has one (else the name is a
// whole path); `aside` is the fresh private name it is moved to and looked at
// under before it is removed, where the host removes that way.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

template <typename Char>
class SignalRemovals {
 public:
  static constexpr std::size_t kPathRoom = 4096;

  struct Entry {
    int directory;
    const Char* name;
    const Char* aside;
    std::uint64_t device;
    std::uint64_t inode;
  };

  // Arms removal of `name` (in `directory`) while it is still the file of
  // this identity; the token to disarm it with, or -1 if it cannot be kept.
  int arm(int directory, const std::basic_string<Char>& name, const std::basic_string<Char>& aside,
          std::uint64_t device, std::uint64_t inode) {
    if (name.empty() || name.size() >= kPathRoom || aside.size() >= kPathRoom) return -1;
    for (std::size_t i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[i];
      if (slot.armed || slot.taken) continue;
      slot.taken = true;
      name.copy(slot.name, name.size());
      slot.name[name.size()] = Char{};
      aside.copy(slot.aside, aside.size());
      slot.aside[aside.size()] = Char{};
      slot.directory = directory;
      slot.device = device;
      slot.inode = inode;
      // The handler reads the slot only once it sees it armed: every store
      // above comes before that one, for a handler run in this thread.
      std::atomic_signal_fence(std::memory_order_release);
      slot.armed = 1;
      return static_cast<int>(i);
    }
    return -1;
  }

  void disarm(int token) {
    if (token < 0 || static_cast<std::size_t>(token) >= kSlots) return;
    slots_[token].armed = 0;
    std::atomic_signal_fence(std::memory_order_release);
    slots_[token].taken = false;
  }

  // Calls `remove` with each armed entry. Safe in a signal handler if
  // `remove` is.
  template <typename Remove>
  void remove_armed(Remove remove) {
    for (Slot& slot : slots_) {
      if (!slot.armed) continue;
      std::atomic_signal_fence(std::memory_order_acquire);
      remove(Entry{slot.directory, slot.name, slot.aside, slot.device, slot.inode});
    }
  }

 private:
  // Outputs at once (a library and the temporary file, or a sample and a
  // private name being linked) and room to spare.
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    Char name[kPathRoom];
    Char aside[kPathRoom];
    int directory;
    std::uint64_t device;
    std::uint64_t inode;
    bool taken;
    volatile std::sig_atomic_t armed;
  };
  Slot slots_[kSlots] = {};
};

}  // namespace host
