#include "tests/faults/traced_host.h"

namespace faults {

namespace {

class TracedFile final : public host::File {
 public:
  TracedFile(TracedHost& owner, std::unique_ptr<host::File> inner, std::string path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    const int before = owner_.memory().calls();
    const auto result = inner_->read(data, size);
    owner_.note(before, path_);
    owner_.note_size(before, size);
    return result;
  }
  bool write(const void* data, std::size_t size) override {
    const int before = owner_.memory().calls();
    const bool result = inner_->write(data, size);
    owner_.note(before, path_);
    owner_.note_size(before, size);
    return result;
  }
  std::optional<std::uint64_t> size() override {
    const int before = owner_.memory().calls();
    const auto result = inner_->size();
    owner_.note(before, path_);
    return result;
  }
  bool rewind() override {
    const int before = owner_.memory().calls();
    const bool result = inner_->rewind();
    owner_.note(before, path_);
    return result;
  }
  bool close() override {
    const int before = owner_.memory().calls();
    const bool result = inner_->close();
    owner_.note(before, path_);
    return result;
  }
  std::optional<host::FileId> id() override {
    const int before = owner_.memory().calls();
    const auto result = inner_->id();
    owner_.note(before, path_);
    return result;
  }

 private:
  TracedHost& owner_;
  std::unique_ptr<host::File> inner_;
  std::string path_;
};

// An output, traced as a file is; its commit touches the output's name.
class TracedOutput final : public host::Output {
 public:
  TracedOutput(TracedHost& owner, std::unique_ptr<host::Output> inner, std::string path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  template <typename Call>
  auto traced(std::size_t size, Call call) {
    const int before = owner_.memory().calls();
    const auto result = call();
    owner_.note(before, path_);
    owner_.note_size(before, size);
    return result;
  }

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    return traced(size, [&] { return inner_->read(data, size); });
  }
  bool write(const void* data, std::size_t size) override {
    return traced(size, [&] { return inner_->write(data, size); });
  }
  std::optional<std::uint64_t> size() override {
    return traced(0, [&] { return inner_->size(); });
  }
  bool rewind() override {
    return traced(0, [&] { return inner_->rewind(); });
  }
  bool close() override {
    return traced(0, [&] { return inner_->close(); });
  }
  std::optional<host::FileId> id() override {
    return traced(0, [&] { return inner_->id(); });
  }
  bool commit() override {
    return traced(0, [&] { return inner_->commit(); });
  }

 private:
  TracedHost& owner_;
  std::unique_ptr<host::Output> inner_;
  std::string path_;
};

}  // namespace

std::string TracedHost::path_of(int k) const {
  const auto it = paths_.find(k);
  return it == paths_.end() ? std::string() : it->second;
}

std::size_t TracedHost::requested(int k) const {
  const auto it = sizes_.find(k);
  return it == sizes_.end() ? 0 : it->second;
}

void TracedHost::print(std::string_view text) {
  prints_.push_back({memory_.calls(), std::string(text)});
  memory_.print(text);
}

void TracedHost::note(int before, const std::string& path) {
  for (int k = before + 1; k <= memory_.calls(); ++k) paths_[k] = path;
}

void TracedHost::note_size(int before, std::size_t size) {
  for (int k = before + 1; k <= memory_.calls(); ++k) sizes_[k] = size;
}

std::unique_ptr<host::File> TracedHost::wrap(std::unique_ptr<host::File> file,
                                             const std::string& path) {
  if (!file) return nullptr;
  return std::make_unique<TracedFile>(*this, std::move(file), path);
}

std::unique_ptr<host::File> TracedHost::open_read(const std::string& path, host::Special special) {
  const int before = memory_.calls();
  auto file = memory_.open_read(path, special);
  note(before, path);
  return wrap(std::move(file), path);
}

std::unique_ptr<host::Output> TracedHost::create_output(const std::string& path,
                                                        host::OutputMode mode) {
  const int before = memory_.calls();
  auto output = memory_.create_output(path, mode);
  note(before, path);
  if (!output) return nullptr;
  return std::make_unique<TracedOutput>(*this, std::move(output), path);
}

std::unique_ptr<host::File> TracedHost::create_temporary(const std::string& path) {
  const int before = memory_.calls();
  auto file = memory_.create_temporary(path);
  note(before, path);
  return wrap(std::move(file), path);
}

std::optional<host::FileId> TracedHost::id_of(const std::string& path) {
  const int before = memory_.calls();
  const auto result = memory_.id_of(path);
  note(before, path);
  return result;
}

std::string Run::printed_before(int k) const {
  std::string text;
  for (const auto& print : prints) {
    if (print.calls_before < k) text += print.text;
  }
  return text;
}

Run run(Driver driver, const Files& inputs, const std::vector<std::string>& args, int k,
        host::MemoryHost::Fault fault, bool from_then_on) {
  host::MemoryHost memory;
  for (const auto& [path, bytes] : inputs) memory.put(path, bytes);
  if (k > 0) memory.inject(k, fault, from_then_on);
  TracedHost traced(memory);
  Run result;
  result.status = driver(args, traced.host());
  memory.run_exit_actions();
  result.output = memory.output();
  for (const auto& name : memory.names()) result.files[name] = *memory.get(name);
  result.armed = !memory.armed_for_signal().empty();
  result.kinds = memory.call_log();
  for (int i = 1; i <= memory.calls(); ++i) {
    result.paths.push_back(traced.path_of(i));
    result.sizes.push_back(traced.requested(i));
  }
  result.prints = traced.prints();
  return result;
}

}  // namespace faults
