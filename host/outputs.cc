#include "host/outputs.h"

#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "host/private_names.h"
#include "host/real_host_parts.h"

namespace host {

namespace {

// How many links one path may lead through, as the system allows.
constexpr int kMostLinks = 40;
// Further private names tried once every slot holds a file no run frees.
constexpr int kFurtherNames = 16;

Error errc(std::errc code) { return std::make_error_code(code); }
bool is(const Error& error, std::errc code) { return error == std::make_error_condition(code); }

// Whether what stands in `directory` is this process's to follow or write
// as the system's guard for shared sticky directories judges it: outside
// such a directory always; inside only this user's or the directory owner's.
bool trusted(const DirectoryStatus& directory, const NameStatus& name) {
  return !directory.shared_sticky || name.own || name.owner == directory.owner;
}

// Whether a failure to make a private file leaves an old output to be
// written in place: only a directory this process may not write (or a file
// system it may not write at all). A full disk must not cost the old file.
bool cannot_write_directory(const Error& why) {
  return is(why, std::errc::permission_denied) || is(why, std::errc::operation_not_permitted) ||
         is(why, std::errc::read_only_file_system);
}

std::deque<std::string> split(const std::string& path, const char* separators) {
  std::deque<std::string> parts;
  const std::string_view cut(separators);
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = path.find_first_of(cut, at);
    const std::size_t stop = end == std::string::npos ? path.size() : end;
    if (stop > at) parts.push_back(path.substr(at, stop - at));
    at = stop + 1;
  }
  return parts;
}

using Handle = std::shared_ptr<DirectoryHandle>;

// A directory a run made: where, and what it was once made.
struct MadeDirectory {
  Handle in;
  std::string name;
  FileId id;
};

class Rules {
 public:
  explicit Rules(Platform& platform) : p_(platform) {}

  // Walks `parts` from `at`, following a link on the way by the rule (with
  // `follow`; else a link fails as the platform's open does) and making a
  // missing directory with `make`, each one made here added to `made`.
  Handle walk(Handle at, std::deque<std::string> parts, bool follow, bool make, Error& why,
              std::vector<MadeDirectory>* made_here = nullptr) {
    int links = 0;
    int made = 0;
    while (!parts.empty()) {
      const std::string name = std::move(parts.front());
      parts.pop_front();
      if (name == ".") continue;
      auto next = p_.open_directory(*at, name);
      if (next) {
        at = Handle(std::move(next));
        continue;
      }
      // Only a name that is missing, or is no directory (a link among
      // them), is looked at further; any other failure is the walk's.
      const bool other = is(next.error, std::errc::no_such_file_or_directory) ||
                         is(next.error, std::errc::not_a_directory) ||
                         is(next.error, std::errc::too_many_symbolic_link_levels);
      if ((!follow && !make) || !other) {
        why = next.error;
        return nullptr;
      }
      const auto status = p_.status(*at, name, why);
      if (!status) return nullptr;
      if (status->kind == NameKind::none && make && made++ < kMostLinks) {
        // Made here or, meanwhile, by another run: either will do.
        const Error failed = p_.make_directory(*at, name);
        if (failed && !is(failed, std::errc::file_exists)) {
          why = failed;
          return nullptr;
        }
        if (!failed && made_here) note_made(at, name, *made_here);
        parts.push_front(name);
        continue;
      }
      // A directory that another run made between the open and the look:
      // opened again.
      if (status->kind == NameKind::directory && made++ < kMostLinks) {
        parts.push_front(name);
        continue;
      }
      if (status->kind != NameKind::link || !follow) {
        why = next.error;
        return nullptr;
      }
      auto target = follow_link(*at, name, *status, ++links, why);
      if (!target) return nullptr;
      if (target->first) at = target->first;
      parts.insert(parts.begin(), target->second.begin(), target->second.end());
    }
    return at;
  }

  // Adds the directory `name` just made in `in` to `made`, by its identity.
  void note_made(const Handle& in, const std::string& name, std::vector<MadeDirectory>& made) {
    Error why;
    const auto status = p_.status(*in, name, why);
    if (status && status->kind == NameKind::directory) made.push_back({in, name, status->id});
  }

  // Removes the directories in `made`, last made first, that are still
  // those and empty.
  void remove_if_empty(std::vector<MadeDirectory>& made) {
    while (!made.empty()) {
      const MadeDirectory& directory = made.back();
      Error why;
      const auto status = p_.status(*directory.in, directory.name, why);
      if (status && status->kind == NameKind::directory && status->id == directory.id) {
        p_.remove_directory(*directory.in, directory.name);
      }
      made.pop_back();
    }
  }

  // Where the link `name` in `in` leads: a new start (for an absolute
  // target, else null) and the parts to walk from there.
  std::optional<std::pair<Handle, std::deque<std::string>>> follow_link(DirectoryHandle& in,
                                                                        const std::string& name,
                                                                        const NameStatus& link,
                                                                        int links, Error& why) {
    if (links > kMostLinks) {
      why = errc(std::errc::too_many_symbolic_link_levels);
      return std::nullopt;
    }
    const auto directory = p_.directory_status(in, why);
    if (!directory) return std::nullopt;
    if (!trusted(*directory, link)) {
      why = errc(std::errc::permission_denied);
      return std::nullopt;
    }
    const auto target = p_.read_link(in, name, why);
    if (!target) return std::nullopt;
    Handle start;
    std::string rest = *target;
    if (p_.is_absolute(*target)) {
      auto opened = p_.open_start(*target, rest);
      if (!opened) {
        why = opened.error;
        return std::nullopt;
      }
      start = Handle(std::move(opened));
    }
    return std::make_pair(start, split(rest, p_.separators()));
  }

  // The start of `path` and the parts after it.
  Handle start(const std::string& path, std::deque<std::string>& parts, Error& why) {
    std::string rest;
    auto opened = p_.open_start(path, rest);
    if (!opened) {
      why = opened.error;
      return nullptr;
    }
    parts = split(rest, p_.separators());
    return Handle(std::move(opened));
  }

  std::optional<Place> locate(const std::string& written, bool follow_last, Error& why) {
    const std::string path = p_.resolve_for_create(written);
    std::deque<std::string> parts;
    Handle at = start(path, parts, why);
    if (!at) return std::nullopt;
    const std::string_view separators(p_.separators());
    // A path that ends in a separator, or names no file at all, names a
    // directory.
    if (parts.empty() || separators.find(path.back()) != std::string_view::npos) {
      why = errc(std::errc::is_a_directory);
      return std::nullopt;
    }
    std::string last = std::move(parts.back());
    parts.pop_back();
    at = walk(at, std::move(parts), true, false, why);
    std::optional<NameStatus> status;
    for (int links = 1; at && follow_last; ++links) {
      status = p_.status(*at, last, why);
      if (!status) return std::nullopt;
      if (status->kind != NameKind::link) break;
      status.reset();
      auto target = follow_link(*at, last, *status, links, why);
      if (!target) return std::nullopt;
      if (target->first) at = target->first;
      if (target->second.empty()) {
        why = errc(std::errc::is_a_directory);
        return std::nullopt;
      }
      last = std::move(target->second.back());
      target->second.pop_back();
      at = walk(at, std::move(target->second), true, false, why);
    }
    if (!at) return std::nullopt;
    return Place{at, last, status};
  }

  // What clearing a taken private name found.
  enum class Slot { cleared, live, kept };

  // Removes the file at the private name `name` if a run that no longer
  // holds it left it there, and it is this user's to remove; `live` is
  // given the open file of a live run's, to wait for.
  Slot clear_if_stale(DirectoryHandle& in, const DirectoryStatus& directory,
                      const std::string& name, std::unique_ptr<PlatformFile>& live) {
    Error why;
    const auto status = p_.status(in, name, why);
    if (!status) return Slot::kept;
    if (status->kind == NameKind::none) return Slot::cleared;
    if (status->kind != NameKind::regular) return Slot::kept;
    if (directory.shared_sticky && !status->own) return Slot::kept;
    auto file = p_.open_for_lock(in, name);
    if (!file) return Slot::kept;
    const Error locked = file->lock(false);
    if (locked) {
      if (!is(locked, std::errc::resource_unavailable_try_again)) return Slot::kept;
      live = std::move(file);
      return Slot::live;
    }
    const auto opened = file->status();
    if (!opened || opened->id != status->id) return Slot::kept;
    // Removed while this run still holds its lock: no other run can take
    // the file for its own meanwhile.
    return p_.remove_if_same(in, name, status->id) ? Slot::kept : Slot::cleared;
  }

  struct Taken {
    std::string name;
    FileId id;
    int token = -1;
  };

  // A file just made under a private name, removed again (its removal on a
  // signal disarmed) unless kept: whatever ends the attempt, running out of
  // memory included, leaves nothing of it. Signals are held meanwhile.
  class Made {
   public:
    Made(Platform& platform, DirectoryHandle& in) : p_(platform), in_(in) { p_.hold_signals(true); }
    ~Made() {
      try {
        if (!kept_ && file_ != nullptr) {
          if (taken_.token >= 0) p_.disarm(taken_.token);
          if (known_) {
            p_.remove_if_same(in_, taken_.name, taken_.id);
          } else if (const auto status = file_->status()) {
            p_.remove_if_same(in_, taken_.name, status->id);
          }
        }
      } catch (...) {
        // Out of memory on the way: what is left is a stale private file,
        // which a later run removes.
      }
      p_.hold_signals(false);
    }
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;

    Taken& taken() { return taken_; }
    void made(PlatformFile* file) { file_ = file; }
    void known(FileId id) {
      taken_.id = id;
      known_ = true;
    }
    // Another run took the file for a stale one and removes it.
    void let_go() { file_ = nullptr; }
    Taken keep() {
      kept_ = true;
      return std::move(taken_);
    }

   private:
    Platform& p_;
    DirectoryHandle& in_;
    Taken taken_;
    PlatformFile* file_ = nullptr;
    bool known_ = false;
    bool kept_ = false;
  };

  // A file made under `name` in `in` (File exists if something stands
  // there), locked without waiting; `failed` says why it is not there, or
  // why it could not be locked.
  std::unique_ptr<PlatformFile> create_locked(DirectoryHandle& in, const std::string& name,
                                              Error& failed) {
    auto file = p_.create_exclusive(in, name);
    if (!file) {
      failed = file.error;
      return nullptr;
    }
    failed = file->lock(false);
    return std::unique_ptr<PlatformFile>(std::move(file));
  }

  // Puts a file under a free private name of `base` in `in` (of status
  // `directory`): `make` makes it under the name it is given (File exists if
  // something stands there) and hands back its open file, `failed` set if it
  // could not lock it. With `locked_first` the file was locked before it had
  // the name, so no other run can have taken it for a stale one meanwhile.
  std::optional<Taken> take_slot(
      DirectoryHandle& in, const DirectoryStatus& directory, const std::string& base,
      const std::function<PlatformFile*(const std::string&, Error&)>& make, bool locked_first,
      Error& why) {
    for (int round = 0; round < kPrivateNameTries; ++round) {
      std::unique_ptr<PlatformFile> live;
      for (int slot = 1; slot <= kPrivateSlots + kFurtherNames; ++slot) {
        // Past the slots only where no live run holds one to wait for: the
        // slots hold files that no run will free (another user's).
        if (slot > kPrivateSlots && live) break;
        for (int again = 0; again < 2; ++again) {
          Made made(p_, in);
          made.taken().name =
              slot <= kPrivateSlots ? private_name(base, slot) : further_private_name(base);
          const std::string& name = made.taken().name;
          Error failed;
          PlatformFile* file = make(name, failed);
          made.made(file);
          if (file != nullptr) {
            // Locked first by a run that took it for a stale file, which
            // removes it: another slot. Any other failure ends the attempt.
            if (is(failed, std::errc::resource_unavailable_try_again)) {
              made.let_go();
              break;
            }
            if (!failed) {
              const auto opened = file->status();
              if (!opened) failed = file->error();
              if (opened) made.known(opened->id);
            }
            Error looked;
            const auto named = failed || locked_first ? std::nullopt : p_.status(in, name, looked);
            if (!failed && !locked_first && !named) failed = looked;
            if (failed) {
              why = failed;
              return std::nullopt;
            }
            if (!locked_first && named->id != made.taken().id) {
              made.let_go();  // taken for a stale file by another run meanwhile
              break;
            }
            made.taken().token = p_.arm(in, name, made.taken().id);
            return made.keep();
          }
          if (!is(failed, std::errc::file_exists)) {
            why = failed;
            return std::nullopt;
          }
          std::unique_ptr<PlatformFile> held;
          const Slot found = clear_if_stale(in, directory, name, held);
          if (found == Slot::live && !live) live = std::move(held);
          if (found != Slot::cleared) break;
        }
      }
      // Every slot is taken: wait for a live run to finish with its own.
      if (!live) break;
      live->lock(true);
    }
    why = errc(std::errc::file_exists);
    return std::nullopt;
  }

  Platform& p_;
};

// An output as the rules make it (see outputs.h).
class PlacedOutput final : public Output {
 public:
  enum class Kind {
    unnamed,   // a file with no name until its commit
    named,     // a file under a private name
    in_place,  // the output itself, emptied: removed again on failure
    direct,    // an existing special file, written and never removed
  };

  PlacedOutput(Platform& platform, Place place, const DirectoryStatus& directory,
               std::optional<NameStatus> old)
      : p_(platform), place_(std::move(place)), directory_(directory), old_(std::move(old)) {}

  // Takes over the file written: what it is, and its identity once it has
  // a name.
  PlatformFile* hold(Kind kind, std::unique_ptr<PlatformFile> file, FileId id) {
    kind_ = kind;
    file_ = std::move(file);
    id_ = id;
    return file_.get();
  }
  void adopt_private(Rules::Taken taken) {
    private_name_ = std::move(taken.name);
    id_ = taken.id;
    token_ = taken.token;
  }
  void arm_in_place() { token_ = p_.arm(*place_.directory, place_.name, id_); }

  ~PlacedOutput() override {
    if (committed_ || !file_) return;
    file_->close();
    try {
      if (!private_name_.empty()) p_.remove_if_same(*place_.directory, private_name_, id_);
      if (kind_ == Kind::in_place) p_.remove_if_same(*place_.directory, place_.name, id_);
    } catch (...) {
      // Out of memory on the way: a stale private file is left, which a
      // later run removes.
    }
    if (token_ >= 0) p_.disarm(token_);
  }

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    return file_->read(data, size);
  }
  bool write(const void* data, std::size_t size) override { return file_->write(data, size); }
  std::optional<std::uint64_t> size() override { return file_->size(); }
  bool rewind() override { return file_->rewind(); }
  bool close() override { return file_->close(); }
  std::optional<FileId> id() override { return file_->id(); }
  bool seek(std::uint64_t position) override { return file_->seek(position); }
  Error error() const override { return error_ ? error_ : file_->error(); }
  Copied copy_from(File& source, std::uint64_t size, unsigned char* buffer,
                   std::size_t buffer_size) override {
    return file_->copy_from(source, size, buffer, buffer_size);
  }

  bool commit() override {
    if (done_) return committed_;
    done_ = true;
    committed_ = put_in_place();
    if (committed_ && token_ >= 0) p_.disarm(token_);
    if (committed_) file_.reset();  // its lock goes with it
    return committed_;
  }

 private:
  bool put_in_place() {
    if (kind_ == Kind::direct || kind_ == Kind::in_place) return file_->close();
    file_->copy_attributes(old_ ? &*old_ : nullptr);
    DirectoryHandle& in = *place_.directory;
    if (kind_ == Kind::unnamed) {
      Rules rules(p_);
      auto taken = rules.take_slot(
          in, directory_, place_.name,
          [&](const std::string& name, Error& why) -> PlatformFile* {
            why = p_.link_unnamed(*file_, in, name);
            return why ? nullptr : file_.get();
          },
          true, error_);
      if (!taken) return false;
      adopt_private(std::move(*taken));
    }
    if (!file_->close_keeping_lock()) return false;
    error_ = p_.rename(in, private_name_, in, place_.name, true);
    return !error_;
  }

  Platform& p_;
  Place place_;
  DirectoryStatus directory_;
  Kind kind_ = Kind::named;
  std::unique_ptr<PlatformFile> file_;
  std::optional<NameStatus> old_;
  FileId id_;  // the file's identity, once it has a name
  std::string private_name_;
  int token_ = -1;
  Error error_;
  bool done_ = false;
  bool committed_ = false;
};

// A directory opened for a tool (see Directory in host.h).
class PlacedDirectory final : public Directory {
 public:
  PlacedDirectory(PortableFileSystem& files, Platform& platform, Handle handle,
                  std::vector<MadeDirectory> made)
      : files_(files), p_(platform), handle_(std::move(handle)), made_(std::move(made)) {}

  std::optional<NameKind> kind_of(const std::string& path, Error& why) override {
    const auto place = reach(path, why);
    // Nothing stands where a directory on the way is missing, or is none
    // (what is in its way is that name's own finding).
    if (!place &&
        (is(why, std::errc::no_such_file_or_directory) || is(why, std::errc::not_a_directory))) {
      return NameKind::none;
    }
    if (!place) return std::nullopt;
    const auto status = p_.status(*place->directory, place->name, why);
    if (!status) return std::nullopt;
    return status->kind;
  }

  std::optional<FileId> id_of(const std::string& path) override {
    Error why;
    const auto place = reach(path, why);
    if (!place) return std::nullopt;
    const auto status = p_.status(*place->directory, place->name, why);
    if (!status || status->kind == NameKind::none) return std::nullopt;
    return status->id;
  }

  Error make_directory(const std::string& path) override {
    Error why;
    const auto place = reach(path, why);
    if (!place) return why;
    why = p_.make_directory(*place->directory, place->name);
    if (!why) Rules(p_).note_made(place->directory, place->name, made_);
    if (!is(why, std::errc::file_exists)) return why;
    // Made meanwhile by another run: as good as made here.
    Error looked;
    const auto status = p_.status(*place->directory, place->name, looked);
    return status && status->kind == NameKind::directory ? Error() : why;
  }

  Opened<Output> create_output(const std::string& path) override {
    Error why;
    const auto place = reach(path, why);
    if (!place) return why;
    return files_.create_output_at(*place, false);
  }

  void remove_made_if_empty() override { Rules(p_).remove_if_empty(made_); }

 private:
  // The directory of `path` within this one, no link followed, and its
  // last component.
  std::optional<Place> reach(const std::string& path, Error& why) {
    auto parts = split(path, "/");
    if (parts.empty()) return Place{handle_, ".", std::nullopt};
    std::string last = std::move(parts.back());
    parts.pop_back();
    Rules rules(p_);
    Handle at = rules.walk(handle_, std::move(parts), false, false, why);
    if (!at) return std::nullopt;
    return Place{at, last, std::nullopt};
  }

  PortableFileSystem& files_;
  Platform& p_;
  Handle handle_;
  std::vector<MadeDirectory> made_;  // in the order made
};

}  // namespace

PortableFileSystem::~PortableFileSystem() = default;

std::optional<Place> PortableFileSystem::locate(const std::string& path, bool follow_last,
                                                Error& why) {
  return Rules(platform_).locate(path, follow_last, why);
}

Opened<Output> PortableFileSystem::create_output(const std::string& path, OutputMode mode) {
  Error why;
  const bool through_links = mode == OutputMode::through_links;
  const auto place = locate(path, through_links, why);
  if (!place) return why;
  return create_output_at(*place, through_links);
}

Opened<Output> PortableFileSystem::create_output_at(const Place& place, bool write_special) {
  using Kind = PlacedOutput::Kind;
  Platform& p = platform_;
  DirectoryHandle& in = *place.directory;
  Error why;
  const auto directory = p.directory_status(in, why);
  if (!directory) return why;
  auto old = place.status ? place.status : p.status(in, place.name, why);
  if (!old) return why;
  if (old->kind == NameKind::directory) return errc(std::errc::is_a_directory);
  const bool direct = old->kind == NameKind::other && write_special;
  // Anything else at the name but a regular file is replaced by the new one.
  if (old->kind != NameKind::regular && !direct) old.reset();
  // Made first, so that running out of memory later leaves nothing behind:
  // from here on it owns every file it is given.
  auto output = std::make_unique<PlacedOutput>(p, place, *directory, old);
  if (direct) {
    // A device or FIFO is written as it is, and never removed; another
    // user's in a shared sticky directory is not this run's to write.
    if (!trusted(*directory, *old)) return errc(std::errc::permission_denied);
    auto file = p.open_for_writing(in, place.name);
    if (!file) return file.error;
    const auto opened = file->status();
    if (!opened || opened->id != old->id || opened->kind != NameKind::other) {
      return make_error(HostError::refused);
    }
    output->hold(Kind::direct, std::move(file), opened->id);
    return std::unique_ptr<Output>(std::move(output));
  }
  if (old && !p.may_write(in, place.name)) return errc(std::errc::permission_denied);
  // Another user's file in a shared sticky directory is theirs: neither
  // written in place (they could read or change it afterwards) nor replaced
  // (a replacement keeps its owner), by any user, root included.
  if (old && !trusted(*directory, *old)) return errc(std::errc::permission_denied);
  // A file that a sticky directory keeps this user from renaming over is
  // written in place.
  const bool replaceable =
      !old || !directory->sticky || directory->superuser || old->own || directory->own;
  if (replaceable) {
    // Without a file that has no name yet, one under a private name serves.
    if (auto unnamed = p.create_unnamed(in)) {
      if (const Error failed = unnamed->lock(true)) return failed;
      output->hold(Kind::unnamed, std::move(unnamed), FileId{});
      return std::unique_ptr<Output>(std::move(output));
    }
    Rules rules(p);
    auto taken = rules.take_slot(
        in, *directory, place.name,
        [&](const std::string& name, Error& failed) -> PlatformFile* {
          auto file = rules.create_locked(in, name, failed);
          return file ? output->hold(Kind::named, std::move(file), FileId{}) : nullptr;
        },
        false, why);
    if (taken) {
      output->adopt_private(std::move(*taken));
      return std::unique_ptr<Output>(std::move(output));
    }
    if (!old || !cannot_write_directory(why)) return why;
  }
  // Written in place: the very file looked at, emptied only once that is
  // sure.
  auto file = p.open_for_writing(in, place.name);
  if (!file) return file.error;
  const auto opened = file->status();
  if (!opened || opened->id != old->id || opened->kind != NameKind::regular) {
    return make_error(HostError::refused);
  }
  if (const Error failed = file->truncate()) return failed;
  output->hold(Kind::in_place, std::move(file), opened->id);
  output->arm_in_place();
  return std::unique_ptr<Output>(std::move(output));
}

Opened<File> PortableFileSystem::create_temporary(const std::string& path) {
  Platform& p = platform_;
  Error why;
  auto place = locate(path, false, why);
  if (!place) return why;
  DirectoryHandle& in = *place->directory;
  const auto directory = p.directory_status(in, why);
  if (!directory) return why;
  Rules rules(p);
  for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
    const auto old = p.status(in, place->name, why);
    if (!old) return why;
    // A special file or a directory is never replaced, nor another user's
    // file in a shared sticky directory.
    if (old->kind == NameKind::directory || old->kind == NameKind::other ||
        (old->kind != NameKind::none && !trusted(*directory, *old))) {
      return make_error(HostError::refused);
    }
    std::unique_ptr<PlatformFile> made;
    auto taken = rules.take_slot(
        in, *directory, place->name,
        [&](const std::string& name, Error& failed) -> PlatformFile* {
          made = rules.create_locked(in, name, failed);
          return made.get();
        },
        false, why);
    if (!taken) return why;
    // Under the name only once it is locked: a run that ends meanwhile and
    // removes what it takes for a stale temporary file never takes it. The
    // private file is removed again should this fail, running out of
    // memory included.
    Rules::Made moved(p, in);
    moved.taken() = std::move(*taken);
    moved.made(made.get());
    moved.known(moved.taken().id);
    why = p.rename(in, moved.taken().name, in, place->name, old->kind != NameKind::none);
    if (why) {
      if (is(why, std::errc::file_exists)) continue;  // made meanwhile: looked at again
      return why;
    }
    moved.let_go();
    p.disarm(moved.taken().token);
    if (temporary_token_ >= 0) p.disarm(temporary_token_);
    temporary_id_ = moved.taken().id;
    temporary_ = std::move(*place);
    temporary_token_ = p.arm(in, temporary_->name, *temporary_id_);
    return std::unique_ptr<File>(std::move(made));
  }
  return errc(std::errc::file_exists);
}

Opened<Directory> PortableFileSystem::open_directory(const std::string& path, bool make_missing) {
  Rules rules(platform_);
  Error why;
  std::deque<std::string> parts;
  Handle at = rules.start(path, parts, why);
  std::vector<MadeDirectory> made;
  if (at) at = rules.walk(at, std::move(parts), true, make_missing, why, &made);
  if (!at) {
    rules.remove_if_empty(made);
    return why;
  }
  return std::unique_ptr<Directory>(
      std::make_unique<PlacedDirectory>(*this, platform_, at, std::move(made)));
}

void PortableFileSystem::remove_temporary_at_exit(const std::string& path) {
  Error why;
  if (!temporary_) temporary_ = locate(path, false, why);
}

void PortableFileSystem::run_exit_actions() {
  if (!temporary_) return;
  Platform& p = platform_;
  DirectoryHandle& in = *temporary_->directory;
  const std::string& name = temporary_->name;
  if (temporary_id_) {
    p.remove_if_same(in, name, *temporary_id_);
    if (temporary_token_ >= 0) p.disarm(temporary_token_);
  } else {
    // One left behind by a run that no longer holds it, if it is this
    // user's to remove.
    Error why;
    const auto directory = p.directory_status(in, why);
    std::unique_ptr<PlatformFile> live;
    if (directory) Rules(p).clear_if_stale(in, *directory, name, live);
  }
  temporary_.reset();
  temporary_id_.reset();
  temporary_token_ = -1;
}

}  // namespace host
