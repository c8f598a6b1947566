#include "tests/faults/traced_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string_view>

namespace faults {

namespace {

// The in-memory host with a record of the step each of its calls served,
// as its file system tells the steps (host::Tracer), and of how many calls
// had been made when each text was printed.
class TracedHost final : public host::Console, public host::Tracer {
 public:
  explicit TracedHost(host::MemoryHost& memory)
      : memory_(memory),
        errors_(*this),
        host_{memory.files(), *this, memory.host().exit, memory, errors_} {
    memory_.trace(this);
  }
  ~TracedHost() override { memory_.trace(nullptr); }
  TracedHost(const TracedHost&) = delete;
  TracedHost& operator=(const TracedHost&) = delete;
  host::Host& host() { return host_; }
  const std::vector<Print>& prints() const { return prints_; }
  // The step that call k (from 1) served: the innermost traced one's.
  Step step_of(int k) const {
    const auto it = steps_.find(k);
    return it == steps_.end() ? Step{} : it->second;
  }

  // Runs `call`, noting that the calls it made served this step (unless a
  // step inside it noted them first).
  template <typename Call>
  auto traced(const char* operation, const std::string& path, std::size_t size, Call call) {
    const int before = memory_.calls();
    auto result = call();
    note(before, Step{operation, path, size});
    return result;
  }

  // Tracer
  void begin(const char* operation, const std::string& path) override {
    open_.push_back({memory_.calls(), Step{operation, path, 0}});
  }
  void end() override {
    note(open_.back().first, open_.back().second);
    open_.pop_back();
  }
  std::unique_ptr<host::File> wrap(std::unique_ptr<host::File> file,
                                   const std::string& path) override;
  std::unique_ptr<host::Output> wrap(std::unique_ptr<host::Output> output,
                                     const std::string& path) override;

  // Console
  void print(std::string_view text) override {
    prints_.push_back({memory_.calls(), std::string(text), false});
    memory_.print(text);
  }
  void set_binary() override { memory_.set_binary(); }
  bool flush() override { return memory_.flush(); }
  std::string write_error() override { return memory_.write_error(); }

 private:
  void note(int before, const Step& step) {
    for (int k = before + 1; k <= memory_.calls(); ++k) steps_.emplace(k, step);
  }

  struct Errors final : host::Console {
    explicit Errors(TracedHost& owner) : owner_(owner) {}
    void print(std::string_view text) override {
      owner_.prints_.push_back({owner_.memory_.calls(), std::string(text), true});
      owner_.memory_.host().errors.print(text);
    }
    void set_binary() override {}
    bool flush() override { return owner_.memory_.host().errors.flush(); }
    std::string write_error() override { return owner_.memory_.host().errors.write_error(); }
    TracedHost& owner_;
  };

  host::MemoryHost& memory_;
  Errors errors_;
  host::Host host_;
  std::map<int, Step> steps_;
  std::vector<std::pair<int, Step>> open_;  // the steps begun and not yet ended
  std::vector<Print> prints_;
};

// A file's calls (of a File or of an Output), every one forwarded and
// traced to its path.
template <typename Base>
class TracedCalls : public Base {
 public:
  TracedCalls(TracedHost& owner, std::unique_ptr<Base> inner, std::string path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}

  std::optional<std::size_t> read(void* data, std::size_t size) override {
    return owner_.traced("read", path_, size, [&] { return inner_->read(data, size); });
  }
  bool write(const void* data, std::size_t size) override {
    return owner_.traced("write", path_, size, [&] { return inner_->write(data, size); });
  }
  std::optional<std::uint64_t> size() override {
    return owner_.traced("size", path_, 0, [&] { return inner_->size(); });
  }
  bool rewind() override {
    return owner_.traced("rewind", path_, 0, [&] { return inner_->rewind(); });
  }
  bool close() override {
    return owner_.traced("close", path_, 0, [&] { return inner_->close(); });
  }
  std::optional<host::FileId> id() override {
    return owner_.traced("id", path_, 0, [&] { return inner_->id(); });
  }
  bool seek(std::uint64_t position) override {
    return owner_.traced("seek", path_, 0, [&] { return inner_->seek(position); });
  }
  host::Error error() const override { return inner_->error(); }
  // The source's reads are its own steps (it is a traced file too).
  host::File::Copied copy_from(host::File& source, std::uint64_t size, unsigned char* buffer,
                               std::size_t buffer_size) override {
    return owner_.traced("copy_from", path_, size,
                         [&] { return inner_->copy_from(source, size, buffer, buffer_size); });
  }

 protected:
  // Must outlive the wrapper: an output still reports to it from its destructor.
  TracedHost& owner_;
  std::unique_ptr<Base> inner_;
  std::string path_;
};

class TracedOutput final : public TracedCalls<host::Output> {
 public:
  using TracedCalls::TracedCalls;

  bool commit() override {
    return owner_.traced("commit", path_, 0, [&] { return inner_->commit(); });
  }
  ~TracedOutput() override {
    owner_.traced("discard", path_, 0, [&] {
      inner_.reset();
      return 0;
    });
  }
};

std::unique_ptr<host::File> TracedHost::wrap(std::unique_ptr<host::File> file,
                                             const std::string& path) {
  if (!file) return nullptr;
  return std::make_unique<TracedCalls<host::File>>(*this, std::move(file), path);
}

std::unique_ptr<host::Output> TracedHost::wrap(std::unique_ptr<host::Output> output,
                                               const std::string& path) {
  if (!output) return nullptr;
  return std::make_unique<TracedOutput>(*this, std::move(output), path);
}

// The files' names and sizes, for messages: their bytes would drown them.
std::string listing(const Files& files) {
  std::string text;
  for (const auto& [name, bytes] : files) {
    text += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
  }
  return text;
}

std::string describe(const Run& clean, int k) {
  const Step& step = clean.step(k);
  return "call " + std::to_string(k) + " (" + clean.kinds[k - 1] + ", serving " + step.operation +
         " of '" + step.path + "')";
}

}  // namespace

// Text printed after call k-1 but before call k carries the count k-1 and is included. With prints
// stamped 0, 3 and 5, k = 4 gives the first two; k one past the last call gives them all.
std::string Run::printed_before(int k, bool on_errors) const {
  std::string text;
  for (const auto& print : prints) {
    if (print.calls_before < k && print.error == on_errors) text += print.text;
  }
  return text;
}

bool Run::ended_as(const Run& other) const {
  return status == other.status && output == other.output && errors == other.errors &&
         files == other.files;
}

Run run(Driver driver, const Files& inputs, const std::vector<std::string>& args,
        const Options& options) {
  host::MemoryHost memory;
  for (const auto& [path, bytes] : inputs) memory.put(path, bytes);
  if (options.setup) options.setup(memory);
  if (options.failing_call > 0) {
    memory.inject(options.failing_call, options.fault, options.from_then_on);
  }
  Run result;
  if (options.trace) {
    TracedHost traced(memory);
    result.status = driver(args, traced.host());
    memory.run_exit_actions();
    for (int k = 1; k <= memory.calls(); ++k) result.steps.push_back(traced.step_of(k));
    result.kinds = memory.call_log();
    result.prints = traced.prints();
  } else {
    if (options.before_driver) options.before_driver();
    result.status = driver(args, memory.host());
    if (options.after_driver) options.after_driver();
    memory.run_exit_actions();
  }
  result.output = memory.output();
  result.errors = memory.errors();
  for (const auto& name : memory.lasting_names({"TEMPSBK.TM_"})) {
    result.files[name] = *memory.get(name);
  }
  result.armed = !memory.armed_for_signal().empty();
  return result;
}

namespace {

// One end a faulted run may have: `expected`, decided by clean call `deciding`
// (past the last call: none decides, and the run ends as the clean one).
struct End {
  Outcome expected;
  int deciding;
};

// Whether `run` ended failing as `end` says.
bool failed_as(const Run& run, const Run& clean, const End& end, const Files& left) {
  const Outcome& e = end.expected;
  return e.may_fail && run.status == e.status &&
         run.output == clean.printed_before(end.deciding) + (e.on_errors ? "" : e.message) &&
         run.errors == clean.printed_before(end.deciding, true) + (e.on_errors ? e.message : "") &&
         run.files == left;
}

// The same, each difference reported.
void expect_failed_as(const Run& run, const Run& clean, const End& end, const Files& left) {
  const Outcome& e = end.expected;
  if (!e.may_fail) {
    ADD_FAILURE() << "a failure that must change nothing changed the run's end";
    // What it did instead, to see why.
    EXPECT_EQ(run.output, clean.output);
    EXPECT_EQ(run.errors, clean.errors);
    EXPECT_EQ(run.status, clean.status);
    EXPECT_TRUE(run.files == clean.files)
        << "left:" << listing(run.files) << "\nnot:" << listing(clean.files);
    return;
  }
  EXPECT_EQ(run.status, e.status);
  EXPECT_EQ(run.output, clean.printed_before(end.deciding) + (e.on_errors ? "" : e.message));
  EXPECT_EQ(run.errors, clean.printed_before(end.deciding, true) + (e.on_errors ? e.message : ""));
  EXPECT_TRUE(run.files == left)
      << "an old output was changed, a file of the run's own was left, or an input was "
         "changed; left:"
      << listing(run.files) << "\nnot:" << listing(left);
}

}  // namespace

void for_each_fault(const Run& clean, Way way, const std::function<Outcome(int k)>& outcome,
                    const std::function<Run(int k, Fault fault, bool from_then_on)>& faulted,
                    const std::function<Files(const Run& failed, int deciding)>& left) {
  ASSERT_GT(clean.calls(), 0) << "the clean run must be traced";
  const Fault fault = way == Way::short_io ? Fault::short_io : Fault::fail;
  // Whether call d failing alone is served another way: the run ends as the
  // clean one.
  std::map<int, bool> served;
  const auto served_alone = [&](int d) {
    const auto it = served.find(d);
    if (it != served.end()) return it->second;
    return served[d] = faulted(d, Fault::fail, false).ended_as(clean);
  };
  for (int k = 1; k <= clean.calls(); ++k) {
    const std::string& operation = clean.step(k).operation;
    const bool io = operation == "read" || operation == "write" || operation == "copy_from";
    // Half of a one-byte read is none, which reads as the end of the file
    // while the file goes on: no short read, and no state a real file can be in.
    if (way == Way::short_io && (!io || clean.step(k).size < 2)) continue;
    // The ends the run may have: once, or short, the one its call's failure
    // calls for. From then on, the first call from k whose failure alone is
    // not served another way decides; but where a call's failure was served
    // (a file made another way), that other way fails too, so its step may
    // decide instead.
    std::vector<End> ends;
    if (way == Way::short_io && operation == "read") {
      ends.push_back({Outcome::harmless(), k});
    } else if (way != Way::from_then_on) {
      ends.push_back({outcome(k), k});
    } else {
      int d = k;
      for (; d <= clean.calls() && served_alone(d); ++d) {
        const Outcome served_step = outcome(d);
        if (served_step.may_fail) ends.push_back({served_step, d});
      }
      ends.push_back({d <= clean.calls() ? outcome(d) : Outcome::harmless(), d});
    }
    const End& last = ends.back();
    SCOPED_TRACE(testing::Message()
                 << describe(clean, k) << " failing"
                 << (way == Way::short_io       ? " short"
                     : way == Way::from_then_on ? " from then on"
                                                : "")
                 << "; deciding: "
                 << (last.deciding <= clean.calls() ? describe(clean, last.deciding) : "none"));
    const Run run = faulted(k, fault, way == Way::from_then_on);
    EXPECT_FALSE(run.armed) << "a file is still marked for removal on a signal";
    if (run.ended_as(clean)) {
      EXPECT_TRUE(last.expected.may_end_as_clean) << "the failure went unreported";
      continue;
    }
    bool matched = false;
    for (const End& end : ends) {
      matched = matched || failed_as(run, clean, end, left(run, end.deciding));
    }
    if (!matched) expect_failed_as(run, clean, last, left(run, last.deciding));
  }
}

}  // namespace faults
