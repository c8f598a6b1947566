/*
 * Keeps files as shared nodes in a map from name to bytes, and hands out open files that read and
 * write those nodes directly. Opens, creations, name look-ups and the calls on open files pass
 * through one counter, which logs them and decides whether the injected fault strikes. An output
 * writes to a node under a private name; its commit points the final name at that node, and its
 * destruction without a commit removes the private entry. Open files and outputs hold a reference
 * to the host, so it must outlive them.
 */
#include "host/memory_host.h"

#include <algorithm>
#include <cstring>

#include "host/dos_names.h"

namespace host {

// A file over a node. It keeps File's copy_from, the read and the write,
// each counted and each able to fail on its own, so every failure a copy can
// meet on a real host is one call here. One destroyed unclosed holds nothing
// to release, as a real host's file closed by its destructor: no call counts.
class MemoryFile final : public File {
 public:
  MemoryFile(MemoryHost& owner, std::shared_ptr<MemoryHost::Node> node, bool readable,
             bool writable)
      : owner_(owner), node_(std::move(node)), readable_(readable), writable_(writable) {}

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    // Counted before the closed check, so a read refused for that reason still takes a number.
    const auto fault = owner_.count("read");
    if (closed_ || !readable_ || fault == MemoryHost::Fault::fail) return std::nullopt;
    const std::string& bytes = node_->bytes;
    // At or past the end this gives 0, which is no failure. The limit comes before the halving: 10
    // bytes left, 8 asked, a limit of 4 and short_io give 8, then 4, then 2.
    std::size_t n = position_ < bytes.size() ? std::min(size, bytes.size() - position_) : 0;
    if (owner_.read_limit() != 0) n = std::min(n, owner_.read_limit());
    if (fault == MemoryHost::Fault::short_io) n /= 2;
    if (n > 0) std::memcpy(data, bytes.data() + position_, n);
    position_ += n;
    return n;
  }

  bool write(const void* data, std::size_t size) override {
    const auto fault = owner_.count("write");
    if (closed_ || !writable_ || fault == MemoryHost::Fault::fail) return false;
    // Under short_io a write of 5 stores 2 bytes, moves the position by 2 and returns false, as 2
    // is not 5.
    const std::size_t n = fault == MemoryHost::Fault::short_io ? size / 2 : size;
    std::string& bytes = node_->bytes;
    // Grows the file only when the write runs past its end; a gap left by seek is filled with zero
    // bytes.
    if (bytes.size() < position_ + n) bytes.resize(position_ + n);
    if (n > 0) std::memcpy(bytes.data() + position_, data, n);
    position_ += n;
    return n == size;
  }

  std::optional<std::uint64_t> size() override {
    // Either kind of fault fails the call here: there is no half result to deliver.
    if (owner_.count("size") || closed_) return std::nullopt;
    return node_->special ? 0 : node_->bytes.size();
  }

  bool rewind() override {
    if (owner_.count("rewind") || closed_) return false;
    position_ = 0;
    return true;
  }

  bool close() override {
    if (closed_) return closed_ok_;
    // The file is closed even when the close reports failure. A repeated close returns the first
    // result and takes no number.
    closed_ = true;
    closed_ok_ = !owner_.count("close");
    return closed_ok_;
  }

  std::optional<FileId> id() override {
    if (owner_.count("id") || closed_) return std::nullopt;
    return FileId{0, node_->serial};
  }

  bool seek(std::uint64_t position) override {
    if (owner_.count("seek") || closed_) return false;
    position_ = static_cast<std::size_t>(position);
    return true;
  }

 private:
  MemoryHost& owner_;
  // Shared with the host's map, so an open file keeps its bytes after its name is removed or
  // replaced.
  std::shared_ptr<MemoryHost::Node> node_;
  bool readable_;
  bool writable_;
  std::size_t position_ = 0;
  bool closed_ = false;
  bool closed_ok_ = false;
};

// An output: a file under a private name, moved to its own name on commit.
class MemoryOutput final : public Output {
 public:
  MemoryOutput(MemoryHost& owner, std::shared_ptr<MemoryHost::Node> node, std::string path,
               std::string private_path)
      : owner_(owner),
        file_(owner, std::move(node), false, true),
        path_(std::move(path)),
        private_path_(std::move(private_path)) {}
  ~MemoryOutput() override {
    if (!committed_) owner_.drop(private_path_);
  }

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    return file_.read(data, size);
  }
  bool write(const void* data, std::size_t size) override { return file_.write(data, size); }
  std::optional<std::uint64_t> size() override { return file_.size(); }
  bool rewind() override { return file_.rewind(); }
  bool close() override { return file_.close(); }
  std::optional<FileId> id() override { return file_.id(); }
  bool commit() override {
    if (done_) return committed_;
    // Set before anything can fail, so a second commit repeats nothing and returns the first
    // outcome. After a failed close or rename committed_ stays false, and the destructor drops the
    // private file.
    done_ = true;
    if (!file_.close()) return false;
    if (owner_.count("rename")) return false;
    owner_.put_in_place(private_path_, path_);
    committed_ = true;
    return true;
  }

 private:
  MemoryHost& owner_;
  MemoryFile file_;
  std::string path_;
  std::string private_path_;
  bool done_ = false;
  bool committed_ = false;
};

std::string MemoryHost::private_name(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  const std::size_t start = cut == std::string::npos ? 0 : cut + 1;
  return path.substr(0, start) + "." + path.substr(start) + ".tmp";
}

void MemoryHost::put_in_place(const std::string& private_path, const std::string& path) {
  const auto it = files_.find(private_path);
  if (it == files_.end()) return;
  // The node itself is handed over, so the output keeps its serial, and a file opened earlier on
  // the replaced node still reads the old contents.
  files_[path] = it->second;
  files_.erase(private_path);
  armed_.erase(private_path);
  read_only_.erase(path);
  specials_.erase(path);  // a link or special file at the name is itself replaced
}

void MemoryHost::drop(const std::string& private_path) {
  files_.erase(private_path);
  armed_.erase(private_path);
}

void MemoryHost::put(const std::string& path, const std::string& bytes) {
  files_[path] = make_node(bytes);
}

std::optional<std::string> MemoryHost::get(const std::string& path) const {
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second->bytes;
}

std::vector<std::string> MemoryHost::names() const {
  std::vector<std::string> all;
  for (const auto& [name, node] : files_) all.push_back(name);
  return all;
}

// Does not restart the count: after 5 calls, k = 6 strikes the next one. A k of 0 turns faults
// off.
void MemoryHost::inject(int k, Fault fault, bool from_then_on) {
  failing_call_ = k;
  fault_ = fault;
  from_then_on_ = from_then_on;
}

std::optional<MemoryHost::Fault> MemoryHost::count(const char* what) {
  ++calls_;
  log_.emplace_back(what);
  if (failing_call_ == 0) return std::nullopt;
  if (calls_ == failing_call_ || (from_then_on_ && calls_ > failing_call_)) {
    // Set for short_io as well, so last_error gives the injected reason after either fault.
    last_error_ = kInjectedError;
    return fault_;
  }
  return std::nullopt;
}

std::shared_ptr<MemoryHost::Node> MemoryHost::make_node(std::string bytes) {
  // A fresh serial for each node is what makes identities differ: putting new bytes under an old
  // name also gives that name a new identity.
  return std::make_shared<Node>(Node{std::move(bytes), next_serial_++});
}

void MemoryHost::put_special(const std::string& path, const std::string& bytes) {
  auto node = make_node(bytes);
  node->special = true;
  files_[path] = node;
}

std::unique_ptr<File> MemoryHost::open_read(const std::string& path, Special special) {
  if (count("open_read")) return nullptr;
  const auto it = files_.find(path);
  if (it == files_.end() || directories_.count(path)) {
    last_error_ = directories_.count(path) ? "Is a directory" : "No such file or directory";
    return nullptr;
  }
  auto file = std::make_unique<MemoryFile>(*this, it->second, true, false);
  // The caller's choice for special files has no effect on a regular one.
  if (!it->second->special) return file;
  switch (special.use) {
    case Special::refuse:
      last_error_ = "Not a regular file";
      return nullptr;
    case Special::stream:
      return file;
    case Special::hold:
      break;
  }
  return hold(*file, special.most, FileId{0, it->second->serial});
}

std::unique_ptr<Output> MemoryHost::create_output(const std::string& path, OutputMode) {
  // There are no links in memory: both modes replace the file of this name.
  if (count("create_output")) return nullptr;
  if (directories_.count(path) || read_only_.count(path)) {
    last_error_ = directories_.count(path) ? "Is a directory" : "Permission denied";
    return nullptr;
  }
  const std::string private_path = private_name(path);
  auto node = make_node();
  // Made first, so that running out of memory on the way leaves nothing.
  auto output = std::make_unique<MemoryOutput>(*this, node, path, private_path);
  // Should this or the next insertion throw, the output's destructor removes whatever was entered.
  // The file at the final name is untouched until commit.
  armed_.insert(private_path);
  files_[private_path] = node;
  return output;
}

std::unique_ptr<File> MemoryHost::create_temporary(const std::string& path) {
  if (count("create_temporary") || directories_.count(path)) return nullptr;
  auto node = make_node();
  // Entered under its final name at once, replacing the node of any file there; there is no
  // private name and no commit.
  files_[path] = node;
  return std::make_unique<MemoryFile>(*this, node, true, true);
}

std::optional<FileId> MemoryHost::id_of(const std::string& path) {
  if (count("id_of")) return std::nullopt;
  const auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return FileId{0, it->second->serial};
}

std::optional<NameKind> MemoryHost::kind_of(const std::string& path) {
  if (count("kind_of")) return std::nullopt;
  // The order decides when a name is in several sets: directory first, then an added special, then
  // a file. A missing name is the answer none, while an empty result means the call failed.
  if (directories_.count(path)) return NameKind::directory;
  if (const auto special = specials_.find(path); special != specials_.end()) return special->second;
  if (const auto file = files_.find(path); file != files_.end()) {
    return file->second->special ? NameKind::other : NameKind::regular;
  }
  return NameKind::none;
}

bool MemoryHost::make_directory(const std::string& path) {
  if (count("make_directory")) return false;
  if (directories_.count(path) || files_.count(path) || specials_.count(path)) {
    last_error_ = "File exists";
    return false;
  }
  directories_.insert(path);
  return true;
}

std::string MemoryHost::located_output(const std::string& input, const std::string& output) {
  // This look-up is not counted, so it never shifts the numbers that inject relies on.
  if (!exists(input)) return output;
  return beside_found(input, Found{input, true}, output);
}

void MemoryHost::print(std::string_view text) {
  if (console_error_.empty()) {
    output_.append(text);
  } else if (!text.empty()) {
    // The failure is only remembered here and shows when flush returns false. Printing empty text
    // does not set it.
    console_failed_ = true;
  }
}

Buffer MemoryHost::allocate(std::size_t size) {
  // The count starts at 1, so the default of 0 fails no allocation. Only the chosen one returns
  // null; later ones succeed again.
  if (++allocations_ == failing_allocation_) return nullptr;
  return Buffer(new unsigned char[size]);
}

void MemoryHost::run_exit_actions() {
  // Erases directly, uncounted, so no injected fault can stop the removal; names with no file are
  // passed over.
  for (const auto& path : temporaries_) files_.erase(path);
}

}  // namespace host
