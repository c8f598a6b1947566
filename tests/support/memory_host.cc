/*
 * Plays a file system, a console and an allocator in memory, so that code using the host
 * interfaces can be run and made to fail at a chosen call. Paths are plain strings: files_by_name_
 * leads to shared nodes holding the bytes, while links and directories have containers of their
 * own. A call that can be made to fail goes through count, which logs it and may hand back the
 * fault set by inject. An open MemoryFile shares its node with the name, so it goes on working
 * when the name is moved or removed. Reused path buffers and roomy keys keep rename, status and
 * remove from allocating for paths that fit.
 */
#include "tests/support/memory_host.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// The other user's identity, for the rules that tell users apart.
constexpr std::uint64_t kOtherUser = 1000;

// A directory in memory: the path of its name, "" for the current one.
class MemoryDirectory final : public DirectoryHandle {
 public:
  // The root is "/" and the current directory "", which is why path_in treats a trailing slash and
  // an empty path apart.
  explicit MemoryDirectory(std::string at) : path(std::move(at)) {}
  std::string path;
};

}  // namespace

// A file over a node. It keeps File's copy_from, the read and the write,
// each counted and each able to fail on its own, so every failure a copy can
// meet on a real host is one call here. One destroyed unclosed holds nothing
// to release, as a real host's file closed by its destructor: no call counts.
class MemoryFile final : public PlatformFile {
 public:
  // Each opened file has its own position and its own rights, but the node, and so the bytes, are
  // common to all files opened over it.
  MemoryFile(MemoryHost& owner, std::shared_ptr<MemoryHost::Node> node, bool readable,
             bool writable)
      : owner_(owner), node_(std::move(node)), readable_(readable), writable_(writable) {}
  ~MemoryFile() override = default;

  // Counts the call before looking at closed_, so a read of a closed file is numbered and logged
  // too. The read limit caps the size first, then a short_io fault halves what is left: 100 bytes
  // asked with a limit of 64 give 32. At the end of the bytes the result is 0, not a failure.
  std::optional<std::size_t> read(void* data, std::size_t size) override {
    const auto fault = owner_.count("read");
    if (closed_ || !readable_ || fault == MemoryHost::Fault::fail) return failed(std::nullopt);
    const std::string& bytes = node_->bytes;
    std::size_t n = position_ < bytes.size() ? std::min(size, bytes.size() - position_) : 0;
    if (owner_.read_limit() != 0) n = std::min(n, owner_.read_limit());
    if (fault == MemoryHost::Fault::short_io) n /= 2;
    // A bad byte is met in two steps. With one at offset 10, a read of 64 from 0 returns the 10
    // bytes before it; the next read, at 10, fails and clears the mark, so a further try there
    // succeeds.
    if (const auto bad = node_->bad_byte; bad && n > 0 && *bad >= position_) {
      if (*bad == position_) {
        node_->bad_byte.reset();
        return failed(std::nullopt);
      }
      n = std::min(n, *bad - position_);
    }
    if (n > 0) std::memcpy(data, bytes.data() + position_, n);
    position_ += n;
    return n;
  }

  // A short_io fault leaves half of the data in the node and still reports failure: of 10 bytes, 5
  // are stored, the position moves by 5 and the result is false. A fault of kind fail stores
  // nothing.
  bool write(const void* data, std::size_t size) override {
    const auto fault = owner_.count("write");
    if (closed_ || !writable_ || fault == MemoryHost::Fault::fail) return failed(false);
    const std::size_t n = fault == MemoryHost::Fault::short_io ? size / 2 : size;
    std::string& bytes = node_->bytes;
    // Grows the file only where the write passes its end; after a seek beyond the end, resize
    // fills the gap with zero bytes.
    if (bytes.size() < position_ + n) bytes.resize(position_ + n);
    if (n > 0) std::memcpy(bytes.data() + position_, data, n);
    position_ += n;
    return n == size || failed(false);
  }

  std::optional<std::uint64_t> size() override {
    // Here, as in the other calls without a byte count, any fault fails the call, short_io
    // included, since only the presence of a fault is tested.
    if (owner_.count("size") || closed_) return failed(std::nullopt);
    // A special node, such as a pipe, reports 0 whatever it holds, so a caller cannot learn from
    // size how much there is to read.
    return node_->special ? 0 : node_->bytes.size();
  }

  bool rewind() override {
    if (owner_.count("rewind") || closed_) return failed(false);
    position_ = 0;
    return true;
  }

  // Only the first close is counted; later ones repeat its result. The file is closed even when
  // that close fails, so reads and writes after it fail as well.
  bool close() override {
    if (closed_) return closed_ok_;
    closed_ = true;
    closed_ok_ = !owner_.count("close") || failed(false);
    return closed_ok_;
  }

  std::optional<FileId> id() override {
    if (owner_.count("id") || closed_) return failed(std::nullopt);
    // The device number is 0 for every node, so the serial alone tells files apart.
    return FileId{0, node_->serial};
  }

  // The position is not checked against the size: beyond the end, read returns 0 and write pads.
  bool seek(std::uint64_t position) override {
    if (owner_.count("seek") || closed_) return failed(false);
    position_ = static_cast<std::size_t>(position);
    return true;
  }

  Error error() const override { return error_; }

  // Empties the node but leaves position_ where it was. A caller that wants to write from the
  // start has to rewind as well, or the next write pads up to the old position with zeros.
  Error truncate() override {
    if (owner_.count("truncate")) return failed(MemoryHost::injected_error());
    node_->bytes.clear();
    return {};
  }

  std::optional<NameStatus> status() override {
    if (owner_.count("status")) return failed(std::nullopt);
    NameStatus status;
    status.kind = node_->special ? NameKind::other : NameKind::regular;
    status.id = FileId{0, node_->serial};
    return status;
  }

  void copy_attributes(const NameStatus*) override {}

  const std::shared_ptr<MemoryHost::Node>& node() const { return node_; }

 private:
  // Records the injected error for error() and passes the caller's failure value through, so one
  // helper serves bool and optional results.
  template <typename T>
  T failed(T result) {
    error_ = MemoryHost::injected_error();
    return result;
  }
  // Chosen over the template when the argument is an Error, so the error returned and the one that
  // error() gives later are the same.
  Error failed(Error why) {
    error_ = why;
    return why;
  }

  MemoryHost& owner_;
  std::shared_ptr<MemoryHost::Node> node_;
  bool readable_;
  bool writable_;
  Error error_;
  std::size_t position_ = 0;
  bool closed_ = false;
  bool closed_ok_ = false;
};

// The room is taken up front so that output, log entries and path building do not allocate in the
// middle of a run until it is used up: 4096 characters for each kept path, 65536 for the output.
MemoryHost::MemoryHost() : files_(*this), host_{files_, *this, files_, *this, errors_} {
  output_.reserve(1 << 16);
  errors_.text.reserve(1 << 16);
  log_.reserve(1 << 16);
  kept_path_.reserve(1 << 12);
  kept_target_.reserve(1 << 12);
  kept_inside_.reserve(1 << 12);
}

MemoryHost::~MemoryHost() = default;

// Joins without doubling a slash: "" and "a" give "a", "/" and "a" give "/a", "d" and "a" give
// "d/a".
std::string MemoryHost::path_in(DirectoryHandle& in, const std::string& name) {
  const std::string& directory = static_cast<MemoryDirectory&>(in).path;
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Gives the same path as path_in, built in `room` instead of a new string. The result refers to
// `room`, so the next call with the same one overwrites it; rename therefore builds its second
// path in kept_target_.
const std::string& MemoryHost::kept_path_in(DirectoryHandle& in, const std::string& name,
                                            std::string& room) {
  const std::string& directory = static_cast<MemoryDirectory&>(in).path;
  room.assign(directory);
  if (!directory.empty() && directory.back() != '/') room += '/';
  room += name;
  return room;
}

// Gives every file key a capacity of at least kKeyRoom, so that rename can write the new name into
// an existing key without allocating.
std::string MemoryHost::key(const std::string& path) {
  std::string made;
  made.reserve(std::max<std::size_t>(path.size(), kKeyRoom));
  made.assign(path);
  return made;
}

// A directory need not have been made: "a" is one as soon as a file, link or directory "a/b"
// exists.
bool MemoryHost::is_directory(const std::string& path) const {
  if (path.empty() || path == "/" || directories_.count(path)) return true;
  // Kept apart from the other buffers, because `path` may itself refer to one of those.
  std::string& inside = kept_inside_;
  inside.assign(path);
  inside += '/';
  const auto starts = [&](const auto& map) {
    // The search starts at "a/" and not at "a", since a name such as "a-b" sorts between the two
    // and would hide "a/b". The first entry not below "a/" is enough to decide.
    const auto it = map.lower_bound(inside);
    return it != map.end() && it->first.compare(0, inside.size(), inside) == 0;
  };
  const auto dir = directories_.lower_bound(inside);
  return starts(files_by_name_) || starts(links_) ||
         (dir != directories_.end() && dir->compare(0, inside.size(), inside) == 0);
}

// The order settles paths found in several containers: a made directory comes before a link, a
// link before a file, and a directory known only from the names below it comes last.
NameKind MemoryHost::kind_at(const std::string& path) const {
  if (directories_.count(path)) return NameKind::directory;
  if (links_.count(path)) return NameKind::link;
  if (const auto file = files_by_name_.find(path); file != files_by_name_.end()) {
    return file->second->special ? NameKind::other : NameKind::regular;
  }
  if (is_directory(path)) return NameKind::directory;
  return NameKind::none;
}

std::unique_ptr<MemoryFile> MemoryHost::file(std::shared_ptr<Node> node, bool readable,
                                             bool writable) {
  return std::make_unique<MemoryFile>(*this, std::move(node), readable, writable);
}

// Replaces the node instead of changing its bytes. The file gets a new serial and loses marks such
// as special or others, while files already open over the old node keep the old content.
void MemoryHost::put(const std::string& path, const std::string& bytes) {
  files_by_name_.insert_or_assign(key(path), make_node(bytes));
}

// The file must exist, as at() throws otherwise. The mark belongs to the node, so it follows the
// file through a rename.
void MemoryHost::fail_byte(const std::string& path, std::size_t offset) {
  files_by_name_.at(key(path))->bad_byte = offset;
}

std::optional<std::string> MemoryHost::get(const std::string& path) const {
  const auto it = files_by_name_.find(path);
  if (it == files_by_name_.end()) return std::nullopt;
  return it->second->bytes;
}

std::vector<std::string> MemoryHost::names() const {
  std::vector<std::string> all;
  for (const auto& [name, node] : files_by_name_) all.push_back(name);
  return all;
}

// Asks files_ where the path leads and joins the directory and name it finds; the reason for a
// failure is dropped.
std::optional<std::string> MemoryHost::stored_name(const std::string& path) {
  Error why;
  const auto place = files_.locate(path, false, why);
  if (!place) return std::nullopt;
  return path_in(*place->directory, place->name);
}

// Leaves out private and temporary names only if an injected fault hit a call that removal needs.
// Without such a fault a leftover stays in the list, so a test can notice it.
std::vector<std::string> MemoryHost::lasting_names(const std::set<std::string>& temporaries) const {
  // Removal needs its move aside, a look, and the removal itself.
  const bool removal_failed = failed_kinds_.count("remove") || failed_kinds_.count("status") ||
                              failed_kinds_.count("rename");
  std::vector<std::string> all;
  for (const auto& [name, node] : files_by_name_) {
    const bool left = is_private_name(name) || temporaries.count(name) != 0;
    if (!(removal_failed && left)) all.push_back(name);
  }
  return all;
}

bool MemoryHost::is_private_name(const std::string& path) {
  const auto cut = path.find_last_of('/');
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  // The length test asks for at least one character between the dot and the ending: ".x.tmp"
  // passes, "..tmp" and ".tmp" do not.
  return base.size() > 5 && base[0] == '.' && base.ends_with(".tmp");
}

// `k` is compared with the running total in calls_, which is not reset here. With k = 3, call 3
// fails, and 4, 5 and so on too if from_then_on is set; k = 0 injects nothing.
void MemoryHost::inject(int k, Fault fault, bool from_then_on) {
  failing_call_ = k;
  fault_ = fault;
  from_then_on_ = from_then_on;
}

std::optional<MemoryHost::Fault> MemoryHost::count(const char* what) {
  ++calls_;
  log_.emplace_back(what);
  // Runs before the fault is decided and before the operation looks at any state, so act_ can
  // change files just ahead of a chosen call. Host calls made inside it raise calls_ past
  // acting_call_, which keeps it from starting again.
  if (calls_ == acting_call_ && act_) act_();
  if (failing_call_ == 0) return std::nullopt;
  if (calls_ == failing_call_ || (from_then_on_ && calls_ > failing_call_)) {
    // lasting_names reads these kinds to tell whether a removal could have failed.
    failed_kinds_.insert(what);
    return fault_;
  }
  return std::nullopt;
}

std::shared_ptr<MemoryHost::Node> MemoryHost::make_node(std::string bytes) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  // The serial is the file's identity: it stays through a rename, and a new file at the same name
  // gets another.
  node->serial = next_serial_++;
  return node;
}

void MemoryHost::put_special(const std::string& path, const std::string& bytes) {
  auto node = make_node(bytes);
  node->special = true;
  files_by_name_.insert_or_assign(key(path), node);
}

// For a file the mark sits on the node and moves with it. For anything else, a name not yet in use
// included, it sits on the path and applies to whatever is there later.
void MemoryHost::give_to_other_user(const std::string& path) {
  if (const auto it = files_by_name_.find(path); it != files_by_name_.end()) {
    it->second->others = true;
  } else {
    others_.insert(path);
  }
}

std::set<std::string> MemoryHost::armed_for_signal() const {
  std::set<std::string> paths;
  for (const auto& [token, path] : armed_) paths.insert(path);
  return paths;
}

// Gives each direct entry once, in sorted order: "d/a/b", "d/a/c" and "d/x" make "a" and "x" for
// "d". A directory with nothing known below it gives an empty list, not an error.
Error MemoryHost::list(DirectoryHandle& in, const std::function<void(std::string_view)>& each) {
  if (count("list")) return injected_error();
  const std::string& directory = static_cast<MemoryDirectory&>(in).path;
  const std::string inside =
      directory.empty() ? std::string() : (directory.back() == '/' ? directory : directory + "/");
  std::set<std::string> entries;
  const auto add = [&](const std::string& path) {
    if (!path.starts_with(inside) || path.size() == inside.size()) return;
    const std::string rest = path.substr(inside.size());
    if (directory.empty() && rest.starts_with("/")) return;  // under the root, not here
    entries.insert(rest.substr(0, rest.find('/')));
  };
  for (const auto& [path, node] : files_by_name_) add(path);
  for (const auto& [path, target] : links_) add(path);
  for (const auto& path : directories_) add(path);
  // The names were gathered first, so `each` may add or remove files without upsetting a walk over
  // the maps.
  for (const std::string& entry : entries) each(entry);
  return {};
}

Opened<PlatformFile> MemoryHost::open_for_reading(DirectoryHandle& in, const std::string& name,
                                                  bool) {
  if (count("open_for_reading")) return injected_error();
  const std::string path = path_in(in, name);
  // A link at the name is not followed.
  if (kind_at(path) == NameKind::link) return errc(std::errc::too_many_symbolic_link_levels);
  const auto it = files_by_name_.find(path);
  if (it == files_by_name_.end() || directories_.count(path)) {
    return errc(is_directory(path) ? std::errc::is_a_directory
                                   : std::errc::no_such_file_or_directory);
  }
  return std::unique_ptr<PlatformFile>(file(it->second, true, false));
}

// The path is entered as a link, so open_for_reading refuses it and only open_own_descriptor gives
// its bytes.
void MemoryHost::add_own_descriptor(const std::string& path, const std::string& bytes) {
  add_link(path, "pipe:[1]");
  descriptors_[path] = bytes;
}

Opened<PlatformFile> MemoryHost::open_own_descriptor(DirectoryHandle& in, const std::string& name) {
  if (count("open_own_descriptor")) return injected_error();
  const auto it = descriptors_.find(path_in(in, name));
  // The link must still be there: once a rename has replaced it, the stored bytes can no longer be
  // opened.
  if (it == descriptors_.end() || kind_at(it->first) != NameKind::link) {
    return make_error(HostError::not_supported);
  }
  // Every open makes a fresh node from the stored bytes, so each reader starts with all of them
  // and sees another serial.
  auto node = make_node(it->second);
  node->special = true;
  return std::unique_ptr<PlatformFile>(file(std::move(node), true, false));
}

// Splits off the starting directory: "/a/b" gives "/" with rest "a/b", and "a/b" gives "" with the
// rest unchanged.
Opened<DirectoryHandle> MemoryHost::open_start(const std::string& path, std::string& rest) {
  if (count("open_start")) return injected_error();
  const bool absolute = is_absolute(path);
  rest = absolute ? path.substr(1) : path;
  return std::unique_ptr<DirectoryHandle>(std::make_unique<MemoryDirectory>(absolute ? "/" : ""));
}

Opened<DirectoryHandle> MemoryHost::open_directory(DirectoryHandle& in, const std::string& name) {
  if (count("open_directory")) return injected_error();
  std::string path = path_in(in, name);
  if (name == "..") {
    // The directory above (the current one's is taken for itself).
    const std::string& here = static_cast<MemoryDirectory&>(in).path;
    const std::size_t cut = here.find_last_of('/');
    // Cuts off the last component: "a/b" becomes "a" and "a" becomes "". A cut at 0 keeps the
    // slash, so "/a" and "/" both give "/".
    path = cut == std::string::npos ? std::string() : here.substr(0, cut == 0 ? 1 : cut);
  }
  switch (kind_at(path)) {
    case NameKind::directory:
      return std::unique_ptr<DirectoryHandle>(std::make_unique<MemoryDirectory>(path));
    case NameKind::none:
      return errc(std::errc::no_such_file_or_directory);
    // A link ends here too, even one that points to a directory: links are not followed.
    default:
      return errc(std::errc::not_a_directory);
  }
}

std::optional<DirectoryStatus> MemoryHost::directory_status(DirectoryHandle& directory,
                                                            Error& why) {
  if (count("directory_status")) {
    why = injected_error();
    return std::nullopt;
  }
  DirectoryStatus status;
  // Reports 1073741824 bytes for the directory itself, without the need to fill it with entries.
  if (crowded_.count(static_cast<MemoryDirectory&>(directory).path)) status.bytes = 1 << 30;
  if (shared_sticky_.count(static_cast<MemoryDirectory&>(directory).path)) {
    status.sticky = status.shared_sticky = true;
    status.own = false;
    status.owner = kOtherUser;
  }
  return status;
}

// A name that does not exist is no failure: the result has kind none and `why` is left alone. The
// path is built in a kept buffer, because removal looks at the status on its way.
std::optional<NameStatus> MemoryHost::status(DirectoryHandle& in, const std::string& name,
                                             Error& why) {
  if (count("status")) {
    why = injected_error();
    return std::nullopt;
  }
  const std::string& path = kept_path_in(in, name);
  NameStatus status;
  status.kind = kind_at(path);
  if (const auto it = files_by_name_.find(path); it != files_by_name_.end()) {
    status.id = FileId{0, it->second->serial};
  }
  const auto file = files_by_name_.find(path);
  if (others_.count(path) || (file != files_by_name_.end() && file->second->others)) {
    status.own = false;
    status.owner = kOtherUser + 1;  // not the directory's owner either
  }
  // Comes after the other user's mark and overrides it: a path with both is reported as owned by
  // user 0.
  if (superusers_.count(path)) {
    status.own = false;
    status.owner = 0;
  }
  if (const auto names = names_.find(path); names != names_.end()) status.links = names->second;
  return status;
}

std::optional<std::string> MemoryHost::read_link(DirectoryHandle& in, const std::string& name,
                                                 Error& why) {
  if (count("read_link")) {
    why = injected_error();
    return std::nullopt;
  }
  const std::string path = path_in(in, name);
  const auto target = links_.find(path);
  if (target == links_.end() || kind_at(path) != NameKind::link) {
    why = errc(std::errc::invalid_argument);
    return std::nullopt;
  }
  return target->second;
}

Error MemoryHost::make_directory(DirectoryHandle& in, const std::string& name) {
  if (count("make_directory")) return injected_error();
  const std::string path = path_in(in, name);
  if (kind_at(path) != NameKind::none) return errc(std::errc::file_exists);
  directories_.insert(path);
  return {};
}

// The id is set only on success. A denied directory is reported before a name already taken, and a
// link or directory at the name counts as taken too.
Opened<PlatformFile> MemoryHost::create_exclusive(DirectoryHandle& in, const std::string& name,
                                                  FileId& id) {
  if (count("create_exclusive")) return injected_error();
  if (denied_.count(static_cast<MemoryDirectory&>(in).path)) {
    return errc(std::errc::permission_denied);
  }
  const std::string path = path_in(in, name);
  if (kind_at(path) != NameKind::none) return errc(std::errc::file_exists);
  auto node = make_node();
  // Made first, so that running out of memory on the way leaves nothing.
  auto made = file(node, true, true);
  files_by_name_.insert_or_assign(key(path), node);
  id = FileId{0, node->serial};
  return std::unique_ptr<PlatformFile>(std::move(made));
}

// No name leads to the node, so its bytes last only as long as the file does, unless link_unnamed
// gives it a name.
Opened<PlatformFile> MemoryHost::create_unnamed(DirectoryHandle& in, FileId& id) {
  if (count("create_unnamed")) return injected_error();
  if (!unnamed_) return make_error(HostError::not_supported);
  if (denied_.count(static_cast<MemoryDirectory&>(in).path)) {
    return errc(std::errc::permission_denied);
  }
  auto node = make_node();
  id = FileId{0, node->serial};
  return std::unique_ptr<PlatformFile>(file(std::move(node), true, true));
}

Error MemoryHost::link_unnamed(PlatformFile& unnamed, DirectoryHandle& in,
                               const std::string& name) {
  if (count("link_unnamed")) return injected_error();
  const std::string path = path_in(in, name);
  if (kind_at(path) != NameKind::none) return errc(std::errc::file_exists);
  // The name shares the open file's node, so what is written through the file afterwards shows
  // under the name. The file must have come from this host, as the cast is unchecked.
  files_by_name_.insert_or_assign(key(path), static_cast<MemoryFile&>(unnamed).node());
  return {};
}

Opened<PlatformFile> MemoryHost::open_for_writing(DirectoryHandle& in, const std::string& name) {
  if (count("open_for_writing")) return injected_error();
  const auto it = files_by_name_.find(path_in(in, name));
  if (it == files_by_name_.end()) return errc(std::errc::no_such_file_or_directory);
  // Opens without emptying: writes begin at byte 0 and replace the old content in place until
  // truncate is called.
  return std::unique_ptr<PlatformFile>(file(it->second, false, true));
}

// An injected fault reads as "no", since a bool has no room for an error.
bool MemoryHost::may_write(DirectoryHandle& in, const std::string& name) {
  if (count("may_write")) return false;
  return read_only_.count(path_in(in, name)) == 0;
}

Error MemoryHost::rename(DirectoryHandle& from_in, const std::string& from, DirectoryHandle& to_in,
                         const std::string& to, bool replace) {
  if (count("rename")) return injected_error();
  // Allocation-free, as removal is (see kept_path_in): a file is moved aside
  // before it is removed.
  const auto it = files_by_name_.find(kept_path_in(from_in, from));
  if (it == files_by_name_.end()) return errc(std::errc::no_such_file_or_directory);
  const std::string& target = kept_path_in(to_in, to, kept_target_);
  // Without `replace`, anything at the target stops the move; with it, a file or a link gives way
  // but a directory does not.
  if (!replace && kind_at(target) != NameKind::none) return errc(std::errc::file_exists);
  if (kind_at(target) == NameKind::directory) return errc(std::errc::is_a_directory);
  // Taking the entry out keeps its map node and key for reuse, so nothing is allocated. It also
  // comes before the look for the old target: a file renamed onto itself is then not found there
  // and not erased.
  auto moved = files_by_name_.extract(it);
  if (auto old = files_by_name_.find(target); old != files_by_name_.end())
    files_by_name_.erase(old);
  moved.key().assign(target);  // within the room every key has
  files_by_name_.insert(std::move(moved));
  // The mark belonged to the file that was replaced, so the one moved in starts writable.
  read_only_.erase(target);
  links_.erase(target);  // a link at the name is itself replaced
  return {};
}

// Removes only directories that were made. One known just from the names below it counts as not
// found, and a made one must have no file, link or directory below it.
Error MemoryHost::remove_directory(DirectoryHandle& in, const std::string& name) {
  if (count("remove_directory")) return injected_error();
  const std::string path = path_in(in, name);
  if (!directories_.count(path)) return errc(std::errc::no_such_file_or_directory);
  const std::string inside = path + "/";
  const auto holds = [&](const auto& names) {
    const auto it = names.lower_bound(inside);
    return it != names.end() && std::string_view(it->first).starts_with(inside);
  };
  const auto below = directories_.lower_bound(inside);
  if (holds(files_by_name_) || holds(links_) ||
      (below != directories_.end() && below->starts_with(inside))) {
    return errc(std::errc::directory_not_empty);
  }
  directories_.erase(path);
  return {};
}

// Takes away only the name of a file; links and directories are not found here. A file still open
// keeps the node, and its bytes, alive.
Error MemoryHost::remove(DirectoryHandle& in, const std::string& name) {
  if (count("remove")) return injected_error();
  const auto it = files_by_name_.find(kept_path_in(in, name));
  if (it == files_by_name_.end()) return errc(std::errc::no_such_file_or_directory);
  files_by_name_.erase(it);
  return {};
}

// Keeps the path as it is now under a new token, which names this entry in armed_; a later rename
// does not change it.
int MemoryHost::arm(DirectoryHandle& in, const std::string& name, FileId) {
  armed_[next_token_] = path_in(in, name);
  return next_token_++;
}

void MemoryHost::print(std::string_view text) {
  // With a console error set, the text is lost and the failure remembered; printing nothing does
  // not count as a failure.
  if (console_error_.empty()) {
    output_.append(text);
  } else if (!text.empty()) {
    console_failed_ = true;
  }
}

// Allocations have a count of their own, apart from calls_. The memory is not cleared, and a
// chosen failure shows as nullptr, not as an exception.
Buffer MemoryHost::allocate(std::size_t size) {
  ++allocations_;
  if (allocations_ == failing_allocation_ ||
      (allocations_fail_on_ && failing_allocation_ > 0 && allocations_ > failing_allocation_)) {
    return nullptr;
  }
  return Buffer(new unsigned char[size]);
}

}  // namespace host
