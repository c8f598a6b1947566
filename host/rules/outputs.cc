#include "host/rules/outputs.h"

#include <deque>
#include <utility>
#include <vector>

#include "host/rules/lookup.h"
#include "host/rules/private_files.h"
#include "host/rules/private_names.h"
#include "host/rules/trust.h"
#include "host/text/ascii_case.h"

namespace host {

namespace {

// Whether a failure to make a private file leaves an old output to be
// written in place: only a directory this process may not write (or a file
// system it may not write at all). A full disk must not cost the old file.
bool cannot_write_directory(const Error& why) {
  return is(why, std::errc::permission_denied) || is(why, std::errc::operation_not_permitted) ||
         is(why, std::errc::read_only_file_system);
}

// One step of the file system, told to the tracer (if any) for as long as
// it lives.
class TracedStep {
 public:
  TracedStep(Tracer* tracer, const char* operation, const std::string& path) : tracer_(tracer) {
    if (tracer_ != nullptr) tracer_->begin(operation, path);
  }
  ~TracedStep() {
    if (tracer_ != nullptr) tracer_->end();
  }
  TracedStep(const TracedStep&) = delete;
  TracedStep& operator=(const TracedStep&) = delete;

  template <typename T>
  Opened<T> wrap(Opened<T> opened, const std::string& path) {
    if (!opened || tracer_ == nullptr) return opened;
    return tracer_->wrap(std::unique_ptr<T>(std::move(opened)), path);
  }

 private:
  Tracer* tracer_;
};

// How an existing file is opened by open_looked_at.
enum class Access { read, read_waiting, write };

// Opens `name` in `in`, for reading (waiting for a FIFO's writer only with
// read_waiting) or for writing, never following a link, and checks that it
// is the very file `looked` said stands there, of that kind: another is
// never used (HostError::swapped), nor one whose identity cannot be had
// (the reason it cannot).
Opened<PlatformFile> open_looked_at(Platform& p, DirectoryHandle& in, const std::string& name,
                                    const NameStatus& looked, Access access) {
  auto file = access == Access::write
                  ? p.open_for_writing(in, name)
                  : p.open_for_reading(in, name, access == Access::read_waiting);
  if (!file) return file.error;
  const auto opened = file->status();
  if (!opened) return file->error();
  if (opened->id != looked.id || opened->kind != looked.kind) return make_error(HostError::swapped);
  return file;
}

// An output as the rules make it (see outputs.h).
class PlacedOutput final : public Output {
 public:
  enum class Kind {
    unnamed,   // a file with no name until its commit
    named,     // a file under a private name
    in_place,  // the output itself, emptied: removed again on failure
    made,      // the output itself, made where nothing stood: removed again on failure
    direct,    // an existing special file, written and never removed
  };

  // `replace`: the output may go over what stands at its name; `over`:
  // something stood there when it was looked at (`old`, where that was a
  // regular file).
  PlacedOutput(Platform& platform, Place place, std::optional<NameStatus> old, bool replace,
               bool over)
      : p_(platform),
        place_(std::move(place)),
        old_(std::move(old)),
        replace_(replace),
        over_(over),
        aside_(private_name(place_.name)) {}

  // Takes over the file written: what it is, its identity, and the private
  // name it has, if any.
  void take(Kind kind, std::unique_ptr<PlatformFile> file, FileId id) {
    kind_ = kind;
    file_ = std::move(file);
    id_ = id;
  }
  void adopt_private(PrivateFiles::Private made) {
    take(Kind::named, std::move(made.file), made.id);
    private_name_ = std::move(made.name);
    token_ = made.token;
  }
  // Takes over the file made at the output's own name.
  void adopt_made(PrivateFiles::Private made) {
    take(Kind::made, std::move(made.file), made.id);
    token_ = made.token;
  }
  void arm_in_place() { token_ = p_.arm(*place_.directory, place_.name, id_); }

  ~PlacedOutput() override {
    if (committed_ || !file_) return;
    file_->close();
    try {
      PrivateFiles rules(p_);
      if (!private_name_.empty()) rules.remove_own(*place_.directory, private_name_, id_, aside_);
      if (kind_ == Kind::in_place || kind_ == Kind::made) {
        rules.remove_own(*place_.directory, place_.name, id_, aside_);
      }
    } catch (...) {
      // Out of memory on the way: the private file is left, which the user
      // may remove.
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
    if (committed_) file_.reset();
    return committed_;
  }

 private:
  bool put_in_place() {
    if (kind_ == Kind::direct || kind_ == Kind::in_place) return file_->close();
    file_->copy_attributes(old_ ? &*old_ : nullptr);
    if (kind_ == Kind::made) return file_->close();
    DirectoryHandle& in = *place_.directory;
    // Where nothing stood at the name when it was looked at, the output is
    // put there without replacing anything: what was made there meanwhile
    // is gone over only where this run may replace it (another run's of
    // this user), never another user's file in a shared sticky directory.
    const bool over = replace_ && over_;
    if (kind_ == Kind::unnamed && !replace_) {
      // Named at the output's name at once, never over anything there.
      error_ = p_.link_unnamed(*file_, in, place_.name);
      if (error_) return false;
      kind_ = Kind::in_place;  // removed again should its close fail
      return file_->close();
    }
    if (kind_ == Kind::unnamed) {
      PrivateFiles rules(p_);
      auto named = rules.name_unnamed(*file_, id_, in, place_.name, error_);
      if (!named) return false;
      private_name_ = std::move(named->name);
      token_ = named->token;
    }
    if (!file_->close()) return false;
    error_ = p_.rename(in, private_name_, in, place_.name, over);
    if (error_ && !over && replace_ && may_go_over(in)) {
      error_ = p_.rename(in, private_name_, in, place_.name, true);
    }
    if (error_) return false;
    private_name_.clear();
    return true;
  }

  // Whether the file that stopped the output's going in place, made at its
  // name since the name was looked at, may be replaced by this run.
  bool may_go_over(DirectoryHandle& in) {
    if (!is(error_, std::errc::file_exists)) return false;
    Error why;
    const auto directory = p_.directory_status(in, why);
    const auto now = p_.status(in, place_.name, why);
    return directory && now && now->kind == NameKind::regular &&
           trusted(Use::replace, *directory, *now);
  }

  Platform& p_;
  Place place_;
  Kind kind_ = Kind::named;
  std::unique_ptr<PlatformFile> file_;
  std::optional<NameStatus> old_;
  bool replace_;
  bool over_;
  FileId id_;
  std::string private_name_;  // while the file has one
  std::string aside_;         // where the file goes to be removed
  int token_ = -1;
  Error error_;
  bool done_ = false;
  bool committed_ = false;
};

}  // namespace

TargetDirectory::TargetDirectory(FileSystem& files, Platform& platform, Handle handle,
                                 std::vector<MadeDirectory> made, std::string path)
    : files_(files),
      p_(platform),
      handle_(std::move(handle)),
      made_(std::move(made)),
      path_(std::move(path)) {}

std::optional<NameKind> TargetDirectory::kind_of(const std::string& path, Error& why) {
  TracedStep step(files_.tracer(), "kind_of", in(path));
  const auto place = reach(path, why);
  // Nothing stands where a directory on the way is missing, or is none
  // (what is in its way is that name's own finding).
  if (!place && missing(why)) return NameKind::none;
  if (!place) return std::nullopt;
  const auto status = p_.status(*place->directory, place->name, why);
  if (!status) return std::nullopt;
  return status->kind;
}

std::optional<FileId> TargetDirectory::id_of(const std::string& path) {
  TracedStep step(files_.tracer(), "id_of", in(path));
  Error why;
  const auto place = reach(path, why);
  if (!place) return std::nullopt;
  const auto status = p_.status(*place->directory, place->name, why);
  if (!status || status->kind == NameKind::none) return std::nullopt;
  return status->id;
}

Error TargetDirectory::may_replace(const std::string& path) {
  TracedStep step(files_.tracer(), "may_replace", in(path));
  Error why;
  const auto place = reach(path, why);
  if (!place) return missing(why) ? Error() : why;
  const auto status = p_.status(*place->directory, place->name, why);
  if (!status) return why;
  if (status->kind == NameKind::none) return {};
  return files_.lookup().may(Use::replace, *place->directory, *status, why) ? Error() : why;
}

Error TargetDirectory::make_directory(const std::string& path) {
  TracedStep step(files_.tracer(), "make_directory", in(path));
  Error why;
  const auto place = reach(path, why);
  if (!place) return why;
  why = p_.make_directory(*place->directory, place->name);
  if (!why) files_.lookup().note_made(place->directory, place->name, made_);
  if (!is(why, std::errc::file_exists)) return why;
  // There already, or made meanwhile by another run: as good as made here,
  // where it may be filled.
  Error looked;
  const auto status = p_.status(*place->directory, place->name, looked);
  if (!status || status->kind != NameKind::directory) return why;
  return files_.lookup().may(Use::fill, *place->directory, *status, looked) ? Error() : looked;
}

Opened<Output> TargetDirectory::create_output(const std::string& path, bool replace) {
  TracedStep step(files_.tracer(), "create_output", in(path));
  Error why;
  const auto place = reach(path, why);
  if (!place) return why;
  return step.wrap(files_.create_output_at(*place, false, replace), in(path));
}

void TargetDirectory::remove_made_if_empty() {
  TracedStep step(files_.tracer(), "remove_made_if_empty", path_);
  files_.lookup().remove_if_empty(made_);
}

std::optional<Place> TargetDirectory::reach(const std::string& path, Error& why) {
  auto parts = split(path, "/");
  if (parts.empty()) return Place{handle_, ".", std::nullopt};
  std::string last = std::move(parts.back());
  parts.pop_back();
  Lookup& rules = files_.lookup();
  Handle at = rules.walk(handle_, std::move(parts), Links::kept, false, why);
  if (!at) return std::nullopt;
  return Place{at, last, std::nullopt};
}

std::string TargetDirectory::in(const std::string& path) const { return path_ + "/" + path; }

Target::Target(FileSystem& files, Platform& platform, Place place, std::string path)
    : files_(files), p_(platform), place_(std::move(place)), path_(std::move(path)) {}

bool Target::is(const FileId& id) const {
  return place_.status && place_.status->kind != NameKind::none && place_.status->id == id;
}

// Looking at what stands there serves the placing, as making the output does.
bool Target::begins_with(std::string_view prefix) {
  TracedStep step(files_.tracer(), "place_output", path_);
  if (!place_.status || place_.status->kind != NameKind::regular) return false;
  auto file = open_looked_at(p_, *place_.directory, place_.name, *place_.status, Access::read);
  if (!file) return false;
  std::string head(prefix.size(), '\0');
  const Filled filled = read_until_full(*file, head.data(), head.size());
  file->close();
  return !filled.failed && filled.bytes == prefix.size() && head == prefix;
}

// Through links, a special file written directly, replacing what is there.
Opened<Output> Target::create() {
  TracedStep step(files_.tracer(), "create_output", path_);
  return step.wrap(files_.create_output_at(place_, true, true), path_);
}

FileSystem::~FileSystem() = default;

std::optional<Place> FileSystem::locate(const std::string& path, bool follow_last, Error& why) {
  return lookup_.locate(path, follow_last, why);
}

Opened<File> FileSystem::open_read(const std::string& path, Special special, Location* where) {
  TracedStep step(tracer_, "open_read", path);
  return step.wrap(open_read_untraced(path, special, where), path);
}

Opened<File> FileSystem::open_read_untraced(const std::string& path, Special special,
                                            Location* where) {
  Platform& p = platform_;
  Lookup& rules = lookup_;
  Error why;
  auto resolved = rules.resolve(nullptr, path, path, why);
  if (!resolved) return why;
  const char* separators = resolved->separators;
  const Handle found_in = resolved->directory;
  Opened<PlatformFile> descriptor;
  const auto place = rules.place_of(std::move(*resolved), Links::followed, why, &descriptor);
  if (!place) return why;
  // What is read, and what it is: this process's own descriptor as it is,
  // or the very file looked at, opened without following anything.
  std::unique_ptr<PlatformFile> file;
  std::optional<NameStatus> opened;
  const bool own_descriptor = static_cast<bool>(descriptor);
  if (own_descriptor) {
    file = std::move(descriptor);
    opened = file->status();
    if (!opened) return file->error();
    if (opened->kind == NameKind::directory) return errc(std::errc::is_a_directory);
    if (opened->kind != NameKind::regular && special.use == Special::refuse) {
      return make_error(HostError::not_regular);
    }
  } else {
    const NameStatus& status = *place->status;
    if (status.kind == NameKind::none) return errc(std::errc::no_such_file_or_directory);
    if (status.kind == NameKind::directory) return errc(std::errc::is_a_directory);
    // Refused kinds are told before anything is opened, so that a FIFO
    // never keeps the run waiting; a regular file is opened without waiting
    // too, should the name have changed meanwhile.
    const bool regular = status.kind == NameKind::regular;
    if (!regular && special.use == Special::refuse) return make_error(HostError::not_regular);
    // Another user's FIFO or device in a shared sticky directory is not
    // read (nor waited for), nor a second name there, which may be another
    // user's, made to have this run read a file they may not.
    if (!lookup_.may(Use::read, *place->directory, status, why)) return why;
    auto named = open_looked_at(p, *place->directory, place->name, status,
                                regular ? Access::read : Access::read_waiting);
    if (!named) return named.error;
    file = std::move(named);
    opened = status;
  }
  const bool regular = opened->kind == NameKind::regular;
  if (where != nullptr) {
    // Where the input was found: its directory, and the part of its path up
    // to its last separator.
    const std::size_t cut = path.find_last_of(separators);
    *where = Location{regular ? NameKind::regular : NameKind::other,
                      own_descriptor,
                      found_in,
                      cut == std::string::npos ? std::string() : path.substr(0, cut + 1),
                      place->through_descriptors,
                      separators};
  }
  if (regular || special.use == Special::stream) return std::unique_ptr<File>(std::move(file));
  // A device or a pipe with no identity of its own matches no file on a disk.
  return read_whole(*file, special.most,
                    opened->id == FileId{} ? FileId{~std::uint64_t{0}, 0} : opened->id);
}

Result<Target> FileSystem::place_output(const OutputRequest& request) {
  TracedStep step(tracer_, "place_output", request.path);
  Lookup& rules = lookup_;
  Error why;
  const std::string& formed = request.path;
  const std::string& typed = request.typed.size() == formed.size() ? request.typed : formed;
  std::optional<Lookup::Resolved> resolved;
  const Location* beside = request.beside;
  const std::string part = beside != nullptr ? ascii_upper(beside->directory_part) : std::string();
  if (beside != nullptr && formed.size() > part.size() && formed.starts_with(part)) {
    resolved = rules.resolve(beside->directory, typed.substr(part.size()),
                             formed.substr(part.size()), why);
  } else if (!formed.empty()) {
    resolved = rules.resolve(nullptr, typed, formed, why);
  } else {
    why = errc(std::errc::no_such_file_or_directory);
  }
  if (!resolved) return why;
  // An output formed from its input's path, where the user named none, is
  // written through a link only where the rule lets it be (never another
  // user's, which would choose where it goes).
  auto place = rules.place_of(std::move(*resolved),
                              request.from_input ? Links::written_through : Links::followed, why);
  if (!place) return why;
  return std::make_unique<Target>(*this, platform_, std::move(*place), request.path);
}

Opened<Output> FileSystem::create_output(const std::string& path) {
  auto target = place_output({path});
  if (!target) return target.error;
  return target->create();
}

Opened<Output> FileSystem::create_output_at(const Place& place, bool write_special, bool replace) {
  using Kind = PlacedOutput::Kind;
  Platform& p = platform_;
  DirectoryHandle& in = *place.directory;
  Error why;
  const auto directory = p.directory_status(in, why);
  if (!directory) return why;
  auto old = place.status ? place.status : p.status(in, place.name, why);
  if (!old) return why;
  if (old->kind == NameKind::directory) return errc(std::errc::is_a_directory);
  if (!replace && old->kind != NameKind::none) return errc(std::errc::file_exists);
  const bool direct = old->kind == NameKind::other && write_special;
  // Whatever stands at the name and is not written as it is gets replaced:
  // another user's in a shared sticky directory, of any kind, is theirs
  // (a replacement keeps its owner), by any user, root included.
  if (old->kind != NameKind::none && !direct && !trusted(Use::replace, *directory, *old)) {
    return errc(std::errc::permission_denied);
  }
  // Over something, or where nothing stood: then never over what another
  // user makes there meanwhile.
  const bool over = old->kind != NameKind::none;
  // Anything else at the name but a regular file is replaced by the new one.
  if (old->kind != NameKind::regular && !direct) old.reset();
  // Made first, so that running out of memory later leaves nothing behind:
  // from here on it owns every file it is given.
  auto output = std::make_unique<PlacedOutput>(p, place, old, replace, over);
  if (direct) {
    // A device or FIFO is written as it is, and never removed; another
    // user's in a shared sticky directory is not this run's to write.
    if (!trusted(Use::write_special, *directory, *old)) return errc(std::errc::permission_denied);
    auto file = open_looked_at(p, in, place.name, *old, Access::write);
    if (!file) return file.error;
    output->take(Kind::direct, std::move(file), old->id);
    return std::unique_ptr<Output>(std::move(output));
  }
  if (old && !p.may_write(in, place.name)) return errc(std::errc::permission_denied);
  if (!old && place.through_link && replace) {
    // Where a link leads to a free name, the output is made there at once,
    // exclusively: a name taken there meanwhile is not this run's to write.
    auto made = private_files_.make_at(in, place.name, why);
    if (!made) return why;
    output->adopt_made(std::move(*made));
    return std::unique_ptr<Output>(std::move(output));
  }
  // A file that a sticky directory keeps this user from renaming over is
  // written in place.
  const bool replaceable =
      !old || !directory->sticky || directory->superuser || old->own || directory->own;
  if (replaceable) {
    // Without a file that has no name yet, one under a private name serves.
    FileId id;
    if (auto unnamed = p.create_unnamed(in, id)) {
      output->take(Kind::unnamed, std::unique_ptr<PlatformFile>(std::move(unnamed)), id);
      return std::unique_ptr<Output>(std::move(output));
    }
    if (auto made = private_files_.make_private(in, place.name, why)) {
      output->adopt_private(std::move(*made));
      return std::unique_ptr<Output>(std::move(output));
    }
    if (!old || !cannot_write_directory(why)) return why;
  }
  // Written in place: the very file looked at, emptied only once that is
  // sure.
  auto file = open_looked_at(p, in, place.name, *old, Access::write);
  if (!file) return file.error;
  if (const Error failed = file->truncate()) return failed;
  output->take(Kind::in_place, std::move(file), old->id);
  output->arm_in_place();
  return std::unique_ptr<Output>(std::move(output));
}

Opened<File> FileSystem::create_temporary(const std::string& path) {
  TracedStep step(tracer_, "create_temporary", path);
  return step.wrap(create_temporary_untraced(path), path);
}

Opened<File> FileSystem::create_temporary_untraced(const std::string& path) {
  Platform& p = platform_;
  Error why;
  // Where the exit action looked for it already, unless that found nothing.
  auto place =
      temporary_ && !temporary_id_ && path == exit_path_ ? temporary_ : locate(path, false, why);
  if (!place) return why;
  DirectoryHandle& in = *place->directory;
  const auto directory = p.directory_status(in, why);
  if (!directory) return why;
  PrivateFiles& rules = private_files_;
  for (int attempt = 0; attempt < kPrivateNameTries; ++attempt) {
    const auto old = p.status(in, place->name, why);
    if (!old) return why;
    // A special file or a directory is never replaced, nor another user's
    // file in a shared sticky directory.
    if (old->kind == NameKind::directory || old->kind == NameKind::other ||
        (old->kind != NameKind::none && !trusted(Use::replace, *directory, *old))) {
      return errc(std::errc::permission_denied);
    }
    std::string aside = private_name(place->name);
    auto made = rules.make_private(in, place->name, why);
    if (!made) return why;
    // Put under the name whole, over a file another run left there (which
    // keeps its data for that run, should it still be writing it). The
    // private file is removed again should this fail. No signal comes
    // until its removal is armed under its new name.
    PrivateFiles::SignalsBlocked blocked(p);
    why = p.rename(in, made->name, in, place->name, old->kind != NameKind::none);
    if (why) {
      rules.remove_own(in, made->name, made->id, aside);
      p.disarm(made->token);
      if (is(why, std::errc::file_exists)) continue;  // made meanwhile: looked at again
      return why;
    }
    p.disarm(made->token);
    if (temporary_token_ >= 0) p.disarm(temporary_token_);
    temporary_id_ = made->id;
    temporary_aside_ = std::move(aside);
    temporary_ = std::move(*place);
    temporary_token_ = p.arm(in, temporary_->name, *temporary_id_);
    return std::unique_ptr<File>(std::move(made->file));
  }
  return errc(std::errc::file_exists);
}

Opened<TargetDirectory> FileSystem::open_directory(const std::string& path, bool make_missing) {
  TracedStep step(tracer_, "open_directory", path);
  Lookup& rules = lookup_;
  Error why;
  std::deque<std::string> parts;
  Handle at = rules.start(path, parts, why);
  std::vector<MadeDirectory> made;
  if (at) at = rules.walk(at, std::move(parts), Links::followed, make_missing, why, &made);
  // The directory made for outputs, or found there, filled only where the
  // rule lets it be.
  if (at && make_missing && !rules.may_fill(*at, why)) at = nullptr;
  if (!at) {
    rules.remove_if_empty(made);
    return why;
  }
  return std::make_unique<TargetDirectory>(*this, platform_, at, std::move(made), path);
}

void FileSystem::remove_temporary_at_exit(const std::string& path) {
  exit_path_ = path;
  TracedStep step(tracer_, "exit", path);
  Error why;
  if (temporary_) return;
  temporary_ = locate(path, false, why);
  if (temporary_) temporary_aside_ = private_name(temporary_->name);
}

void FileSystem::run_exit_actions() {
  TracedStep step(tracer_, "exit", exit_path_);
  if (!temporary_) return;
  Platform& p = platform_;
  DirectoryHandle& in = *temporary_->directory;
  const std::string& name = temporary_->name;
  // This run's own, or one another run of this user left or is still
  // writing (which keeps its data through its open file; only the name
  // goes), never another user's.
  private_files_.remove_own(in, name, temporary_id_, temporary_aside_, true);
  if (temporary_token_ >= 0) p.disarm(temporary_token_);
  temporary_.reset();
  temporary_id_.reset();
  temporary_token_ = -1;
}

}  // namespace host
