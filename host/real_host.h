// The host the tools run on: the real file system, standard output, the
// process's exit and signals, and the heap.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace host {

// What a reader of standard output that goes away (a closed pipe) does to a run.
enum class ReaderGone {
  costs_messages,  // the run goes on; what it prints is lost
  ends_run,        // the run ends at once, cleaned up as on a signal, by SIGPIPE where the host
                   // has it (unless whoever started the tool ignores SIGPIPE: then the write
                   // fails as any other would)
};

// How what a tool prints reaches standard output.
enum class Printing {
  // Messages, each kept whole: a run that a signal ends (SIGINT, SIGTERM,
  // SIGHUP) leaves every message printed before the signal in a log of
  // standard output, as the DOS tools' users expect; on a terminal each
  // shows at once.
  messages,
  // A stream through stdio's buffer, as Unix tools write a listing of many
  // lines or a sample's bytes; what a signal cuts short may be lost.
  stream,
};

// A run's OutOfMemory (basics.h) is also said where its driver cannot
// say it: before the driver starts, or where not even an exception can be
// made. The run then ends with status 1.

// What each platform's process gives run_tool, the one composition root: the
// arguments, the standard streams and signals set up as the tool asks, the
// platform's primitives, and what can still be done once the heap is gone.
class Process {
 public:
  virtual ~Process() = default;
  // Sets the standard streams and the signals up; the arguments after the
  // program's name.
  virtual std::vector<std::string> start(int argc, char** argv, ReaderGone reader_gone,
                                         Printing printing) = 0;
  virtual class Platform& platform() = 0;
  virtual Console& console() = 0;
  virtual Console& errors() = 0;
  // Writes out what standard output and standard error still hold.
  virtual void finish() = 0;
  // Memory has run out: says `what` after what was printed, having first
  // removed, with `remove_armed`, what is armed for removal on a signal (where
  // the run cannot unwind to remove it). Takes no memory.
  virtual void out_of_memory(const OutOfMemory& what, bool remove_armed) = 0;
};
// This process, as the platform has it.
Process& this_process();

// Runs a tool's driver on the real host and returns the exit status. Standard
// output is flushed before the exit actions run.
int run_tool(int (*driver)(const std::vector<std::string>& args, Host& host), int argc, char** argv,
             ReaderGone reader_gone = ReaderGone::costs_messages,
             Printing printing = Printing::messages, OutOfMemory out_of_memory = {});

}  // namespace host
