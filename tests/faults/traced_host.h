// Running a tool's driver on the in-memory host, as the fault and memory
// suites run it: with one of its I/O calls made to fail, once or from then
// on, and, for a clean run, a trace of what each call served. Faults are
// judged by their outcome: a call is known by the step of the driver it
// served (the host operation the driver asked for, as host/host.h names it)
// and the file that step named, never by what the host did to serve it, so
// that the suites hold however the host puts files in place.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/memory_host.h"

namespace faults {

using Files = std::map<std::string, std::string>;
using Driver = int (*)(const std::vector<std::string>& args, host::Host& host);
using Fault = host::MemoryHost::Fault;
// Readies the host before a run (what other runs left, what it can do).
using Setup = std::function<void(host::MemoryHost&)>;

// What the driver had asked of the host when the host made a call.
struct Step {
  // The host operation: "open_read", "read", "size", "rewind", "seek", "id",
  // "close", "write", "copy_from" (of an output or a file), "create_output",
  // "create_temporary", "commit", "discard" (an output gone: what is left
  // of one not put in place removed),
  // "id_of", "open_directory", "kind_of", "make_directory",
  // "remove_made_if_empty" (of a directory), "exit" (the removal of the
  // temporary file when the program ends).
  std::string operation;
  // The file it named, as the driver named it; within a directory from
  // open_directory, "DIR/name".
  std::string path;
  std::size_t size = 0;  // the bytes a read, write or copy asked for
};

// A text the run printed, and how many calls it had made by then.
struct Print {
  int calls_before = 0;
  std::string text;
  bool error = false;  // on standard error
};

// One run and what it left.
struct Run {
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
  // After the exit actions ran, less what a failed removal left that a later
  // run removes as stale (see MemoryHost::lasting_names).
  Files files;
  bool armed = false;  // a file is still marked for removal on a signal
  // A traced run's calls, from 1: the step each served, and the host's
  // name for the call (for the messages of failing tests only).
  std::vector<Step> steps;
  std::vector<std::string> kinds;
  std::vector<Print> prints;

  int calls() const { return static_cast<int>(steps.size()); }
  const Step& step(int k) const { return steps[k - 1]; }
  // Everything printed on standard output (or with `errors`, on standard
  // error) before call k was made.
  std::string printed_before(int k, bool errors = false) const;
  // Whether `other` ended as this run did: status, both streams, files.
  bool ended_as(const Run& other) const;
};

struct Options {
  Setup setup = {};
  int failing_call = 0;  // from 1; 0: none fails
  Fault fault = Fault::fail;
  bool from_then_on = false;
  bool trace = false;  // fill Run::steps, kinds and prints
  // Called just before and just after the driver (the allocation counting
  // of a suite that replaces operator new: the trace allocates, so a run
  // with these is never traced).
  std::function<void()> before_driver = {};
  std::function<void()> after_driver = {};
};

// Runs `driver` with `args` on a host holding `inputs`.
Run run(Driver driver, const Files& inputs, const std::vector<std::string>& args,
        const Options& options = {});

// What a failure in one step of a clean run must lead to.
struct Outcome {
  // The run must end as the clean run did: the failure changes nothing.
  static Outcome harmless() { return {true, false, {}, 0, false}; }
  // The run prints `message` after what the clean run printed before the
  // failing call (on standard error with `on_errors`), ends with `status`
  // and leaves what the suite says a failed run leaves.
  static Outcome failure(std::string message, int status, bool on_errors = false) {
    return {false, true, std::move(message), status, on_errors};
  }
  // A step that makes, puts in place or removes a file, where the host may
  // serve what failed another way: the failure, or an end as the clean
  // run's.
  static Outcome failure_or_served(std::string message, int status, bool on_errors = false) {
    return {true, true, std::move(message), status, on_errors};
  }

  bool may_end_as_clean = true;
  bool may_fail = false;
  std::string message;
  int status = 0;
  bool on_errors = false;
};

// The ways each call of a run is made to fail.
enum class Way {
  once,          // the call fails, the next ones succeed
  short_io,      // a read, write or copy of 2 bytes or more comes back short
  from_then_on,  // the call and every one after it fail
};

// Runs the tool once for each call of its traced clean run, that call
// failing in `way`, and checks each run against `outcome(k)`, what a failure
// of the clean run's call k leads to. A short read is no failure: the rest
// comes next, and the run must end as the clean one. From then on, the
// deciding call is the first from k whose failure alone is not served
// another way (its run ending as the clean one); the failures of the
// clean-up after it must add nothing. `left(failed, deciding)`: the files a
// failed run must leave. Every run must leave nothing armed for a signal.
void for_each_fault(const Run& clean, Way way, const std::function<Outcome(int k)>& outcome,
                    const std::function<Run(int k, Fault fault, bool from_then_on)>& faulted,
                    const std::function<Files(const Run& failed, int deciding)>& left);

}  // namespace faults
