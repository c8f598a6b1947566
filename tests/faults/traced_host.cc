#include "tests/faults/traced_host.h"

#include <gtest/gtest.h>

namespace faults {

namespace {

// A file's calls (of a File or of an Output), every one forwarded and
// traced to its path.
template <typename Base>
class TracedCalls : public Base {
 public:
  TracedCalls(TracedHost& owner, std::unique_ptr<Base> inner, std::string path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  template <typename Call>
  auto traced(std::size_t size, Call call) {
    return owner_.traced(path_, size, call);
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
  bool seek(std::uint64_t position) override {
    return traced(0, [&] { return inner_->seek(position); });
  }
  host::Error error() const override { return inner_->error(); }
  host::File::Copied copy_from(host::File& source, std::uint64_t size, unsigned char* buffer,
                               std::size_t buffer_size) override {
    return traced(size, [&] { return inner_->copy_from(source, size, buffer, buffer_size); });
  }

 protected:
  TracedHost& owner_;
  std::unique_ptr<Base> inner_;
  std::string path_;
};

using TracedFile = TracedCalls<host::File>;

// An output, traced as a file is; its commit touches the output's name.
class TracedOutput final : public TracedCalls<host::Output> {
 public:
  using TracedCalls::TracedCalls;

  bool commit() override {
    return traced(0, [&] { return inner_->commit(); });
  }
  ~TracedOutput() override {
    // What an uncommitted output's removal calls serve.
    owner_.traced(path_, 0, [&] {
      inner_.reset();
      return 0;
    });
  }
};

// A directory, its calls traced to the paths they name within it.
class TracedDirectory final : public host::Directory {
 public:
  TracedDirectory(TracedHost& owner, std::unique_ptr<host::Directory> inner, std::string path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  std::optional<host::NameKind> kind_of(const std::string& path, host::Error& why) override {
    return owner_.traced(in(path), 0, [&] { return inner_->kind_of(path, why); });
  }
  std::optional<host::FileId> id_of(const std::string& path) override {
    return owner_.traced(in(path), 0, [&] { return inner_->id_of(path); });
  }
  host::Error make_directory(const std::string& path) override {
    return owner_.traced(in(path), 0, [&] { return inner_->make_directory(path); });
  }
  host::Opened<host::Output> create_output(const std::string& path, bool replace) override {
    auto output = owner_.traced(in(path), 0, [&] { return inner_->create_output(path, replace); });
    if (!output) return output.error;
    return owner_.wrap(std::unique_ptr<host::Output>(std::move(output)), in(path));
  }
  void remove_made_if_empty() override {
    owner_.traced(path_, 0, [&] {
      inner_->remove_made_if_empty();
      return true;
    });
  }

 private:
  std::string in(const std::string& path) const { return path_ + "/" + path; }

  TracedHost& owner_;
  std::unique_ptr<host::Directory> inner_;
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
  prints_.push_back({memory_.calls(), std::string(text), false});
  memory_.print(text);
}

void TracedHost::Errors::print(std::string_view text) {
  owner_.prints_.push_back({owner_.memory_.calls(), std::string(text), true});
  owner_.memory_.host().errors.print(text);
}

void TracedHost::note(int before, const std::string& path, std::size_t size) {
  for (int k = before + 1; k <= memory_.calls(); ++k) {
    paths_.emplace(k, path);
    sizes_.emplace(k, size);
  }
}

void TracedHost::remove_temporary_at_exit(const std::string& path) {
  exit_path_ = "exit:" + path;
  traced(exit_path_, 0, [&] {
    memory_.host().exit.remove_temporary_at_exit(path);
    return 0;
  });
}

void TracedHost::run_exit_actions() {
  traced(exit_path_.empty() ? "exit:" : exit_path_, 0, [&] {
    memory_.run_exit_actions();
    return 0;
  });
}

std::unique_ptr<host::File> TracedHost::wrap(std::unique_ptr<host::File> file,
                                             const std::string& path) {
  if (!file) return nullptr;
  return std::make_unique<TracedFile>(*this, std::move(file), path);
}

std::unique_ptr<host::Output> TracedHost::wrap(std::unique_ptr<host::Output> output,
                                               const std::string& path) {
  if (!output) return nullptr;
  return std::make_unique<TracedOutput>(*this, std::move(output), path);
}

host::Opened<host::File> TracedHost::open_read(const std::string& path, host::Special special) {
  auto file = traced(path, 0, [&] { return memory_.files().open_read(path, special); });
  if (!file) return file.error;
  return wrap(std::unique_ptr<host::File>(std::move(file)), path);
}

host::Opened<host::Output> TracedHost::create_output(const std::string& path,
                                                     host::OutputMode mode) {
  auto output = traced(path, 0, [&] { return memory_.files().create_output(path, mode); });
  if (!output) return output.error;
  return wrap(std::unique_ptr<host::Output>(std::move(output)), path);
}

host::Opened<host::File> TracedHost::create_temporary(const std::string& path) {
  auto file = traced(path, 0, [&] { return memory_.files().create_temporary(path); });
  if (!file) return file.error;
  return wrap(std::unique_ptr<host::File>(std::move(file)), path);
}

std::optional<host::FileId> TracedHost::id_of(const std::string& path) {
  return traced(path, 0, [&] { return memory_.files().id_of(path); });
}

host::Opened<host::Directory> TracedHost::open_directory(const std::string& path,
                                                         bool make_missing) {
  auto directory =
      traced(path, 0, [&] { return memory_.files().open_directory(path, make_missing); });
  if (!directory) return directory.error;
  return std::unique_ptr<host::Directory>(std::make_unique<TracedDirectory>(
      *this, std::unique_ptr<host::Directory>(std::move(directory)), path));
}

std::string Run::printed_before(int k, bool on_errors) const {
  std::string text;
  for (const auto& print : prints) {
    if (print.calls_before < k && print.error == on_errors) text += print.text;
  }
  return text;
}

Run run(Driver driver, const Files& inputs, const std::vector<std::string>& args, int k,
        host::MemoryHost::Fault fault, bool from_then_on, const Setup& setup) {
  host::MemoryHost memory;
  for (const auto& [path, bytes] : inputs) memory.put(path, bytes);
  if (setup) setup(memory);
  if (k > 0) memory.inject(k, fault, from_then_on);
  TracedHost traced(memory);
  Run result;
  result.status = driver(args, traced.host());
  traced.run_exit_actions();
  result.output = memory.output();
  result.errors = memory.errors();
  for (const auto& name : memory.lasting_names({"TEMPSBK.TM_"})) {
    result.files[name] = *memory.get(name);
  }
  result.armed = !memory.armed_for_signal().empty();
  result.kinds = memory.call_log();
  for (int i = 1; i <= memory.calls(); ++i) {
    result.paths.push_back(traced.path_of(i));
    result.sizes.push_back(traced.requested(i));
  }
  result.prints = traced.prints();
  return result;
}

void for_each_fault(
    const Run& clean, Way way,
    const std::function<Outcome(int k, host::MemoryHost::Fault)>& outcome,
    const std::function<Run(int k, host::MemoryHost::Fault, bool from_then_on)>& faulted,
    const std::function<void(const Run& run, int k, const Outcome& expected, int deciding)>&
        check) {
  using Fault = host::MemoryHost::Fault;
  const Fault fault = way == Way::short_io ? Fault::short_io : Fault::fail;
  for (int k = 1; k <= clean.calls(); ++k) {
    // Half of a one-byte read is none, which reads as the end of the file
    // while the file goes on: no short read, and no state a real file can be in.
    const bool io = clean.kind(k) == "read" || clean.kind(k) == "write";
    if (way == Way::short_io && (!io || clean.size(k) < 2)) continue;
    // Failing from then on, a file without a name is not made, nor is the
    // private file made in its place: the clean run never made that one, so
    // its calls name no deciding call. The Named runs fail it as theirs.
    if (way == Way::from_then_on && clean.kind(k) == "create_unnamed") continue;
    int deciding = k;
    if (way == Way::from_then_on) {
      while (deciding <= clean.calls() && outcome(deciding, fault).normal) ++deciding;
    }
    const Outcome expected = deciding <= clean.calls() ? outcome(deciding, fault) : Outcome{};
    const Run run = faulted(k, fault, way == Way::from_then_on);
    SCOPED_TRACE(testing::Message() << "call " << k << " (" << clean.kind(k) << " of '"
                                    << clean.path(k) << "'), deciding call " << deciding);
    check(run, k, expected, deciding);
  }
}

}  // namespace faults
