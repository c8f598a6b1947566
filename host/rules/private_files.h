// Private files and their removal, over a platform's primitives: a file
// made exclusively under a fresh private name (or at an output's own free
// name), armed for removal on a signal before the signals come again; a
// file without a name given one; and the removal of only what is still the
// run's own (see host/rules/outputs.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/rules/lookup.h"
#include "host/rules/platform.h"
#include "host/rules/private_names.h"
#include "host/rules/trust.h"

namespace host {

class PrivateFiles {
 public:
  explicit PrivateFiles(Platform& platform) : p_(platform) {}

  // A file made under a fresh private name of `base` in `in`, armed for
  // removal on a signal before the signals are let come again.
  struct Private {
    std::unique_ptr<PlatformFile> file;
    std::string name;
    FileId id;
    int token = -1;
  };
  std::optional<Private> make_private(DirectoryHandle& in, const std::string& base, Error& why) {
    return with_private_name(base, why,
                             [&](const std::string& name) { return make_at(in, name, why); });
  }

  // `give(name)` for fresh private names of `base` in turn, until one gives
  // a Private or fails for another reason than that the name is taken
  // (File exists, in `why`), or the tries run out.
  template <typename Give>
  std::optional<Private> with_private_name(const std::string& base, Error& why, Give give) {
    for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
      auto given = give(private_name(base));
      if (given || !is(why, std::errc::file_exists)) return given;
    }
    return std::nullopt;
  }

  // A file made at `name` in `in`, exclusively (failing, File exists, if
  // anything stands there), armed as make_private arms it.
  std::optional<Private> make_at(DirectoryHandle& in, const std::string& name, Error& why) {
    Private made;
    made.name = name;
    SignalsBlocked blocked(p_);
    auto file = p_.create_exclusive(in, made.name, made.id);
    if (!file) {
      why = file.error;
      return std::nullopt;
    }
    Unmade unmade(p_, in, made.name);
    made.file = std::unique_ptr<PlatformFile>(std::move(file));
    made.token = p_.arm(in, made.name, made.id);
    unmade.keep();
    return made;
  }

  // Gives the unnamed `file` (of identity `id`) a fresh private name of
  // `base` in `in`, armed as make_private arms it.
  std::optional<Private> name_unnamed(PlatformFile& file, FileId id, DirectoryHandle& in,
                                      const std::string& base, Error& why) {
    return with_private_name(base, why, [&](const std::string& name) -> std::optional<Private> {
      Private named;
      named.name = name;
      named.id = id;
      SignalsBlocked blocked(p_);
      why = p_.link_unnamed(file, in, named.name);
      if (why) return std::nullopt;
      Unmade unmade(p_, in, named.name);
      named.token = p_.arm(in, named.name, id);
      unmade.keep();
      return named;
    });
  }

  // Removes `name` in `in` only while it is the file `id`, this run's own:
  // a name that is not the run's is never touched, not even moved; with no
  // removal by handle, one that is goes aside to `aside`, a fresh private
  // name drawn beforehand, and is looked at there, so that no swap between
  // the look and the removal can make it remove another file. One that
  // turns out not to be the run's goes back under its name. Nothing here
  // takes memory the platform's calls do not, so a run out of memory for
  // good still removes what it made.
  // With `any_of_this_user`, any regular file of this user's is taken for
  // the run's own (the temporary file, which every run removes).
  Error remove_own(DirectoryHandle& in, const std::string& name, std::optional<FileId> id,
                   const std::string& aside, bool any_of_this_user = false) {
    Error why;
    const auto owns = [&](const std::optional<NameStatus>& status) {
      return status && status->kind == NameKind::regular &&
             (status->id == id || (any_of_this_user && status->own && left_here(in, *status)));
    };
    const auto looked = p_.status(in, name, why);
    if (!owns(looked)) return why ? why : errc(std::errc::no_such_file_or_directory);
    // No signal between the move aside and the removal (or the way back):
    // its handler would find the file under neither name it knows.
    SignalsBlocked blocked(p_);
    why = p_.rename(in, name, in, aside, false);
    if (why) return why;
    const auto status = p_.status(in, aside, why);
    if (owns(status)) return p_.remove(in, aside);
    p_.rename(in, aside, in, name, false);
    return why ? why : errc(std::errc::no_such_file_or_directory);
  }

  // Whether `left`, a file of this user's in `in`, may be removed as one
  // this user's runs left there.
  bool left_here(DirectoryHandle& in, const NameStatus& left) {
    if (trusted_anywhere(Use::remove_left, left)) return true;
    Error why;
    const auto directory = p_.directory_status(in, why);
    return directory && trusted(Use::remove_left, *directory, left);
  }

  // A name just made under a fresh private name, removed again unless kept:
  // running out of memory before its removal on a signal is armed leaves
  // nothing. Being the run's own by its making, it is removed by name.
  class Unmade {
   public:
    Unmade(Platform& platform, DirectoryHandle& in, const std::string& name)
        : p_(platform), in_(in), name_(name) {}
    ~Unmade() {
      if (!kept_) p_.remove(in_, name_);
    }
    Unmade(const Unmade&) = delete;
    Unmade& operator=(const Unmade&) = delete;
    void keep() { kept_ = true; }

   private:
    Platform& p_;
    DirectoryHandle& in_;
    const std::string& name_;
    bool kept_ = false;
  };

  // Signals held for as long as it lives, so that no file is ever made or
  // named without its removal armed.
  class SignalsBlocked {
   public:
    explicit SignalsBlocked(Platform& platform) : p_(platform) { p_.block_signals(true); }
    ~SignalsBlocked() { p_.block_signals(false); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

   private:
    Platform& p_;
  };

  Platform& p_;
};

}  // namespace host
