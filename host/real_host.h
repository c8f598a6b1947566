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

// When what a tool prints reaches standard output.
enum class Printing {
  // Each print is written out at once, whatever standard output is: a log
  // that a signal cuts short holds every message printed before the signal,
  // as the DOS tools' users expect of their messages.
  as_printed,
  // In blocks and at the end, as Unix tools write a listing of many lines.
  buffered,
};

// Runs a tool's driver on the real host and returns the exit status. Standard
// output is flushed before the exit actions run.
int run_tool(int (*driver)(const std::vector<std::string>& args, Host& host), int argc, char** argv,
             ReaderGone reader_gone = ReaderGone::costs_messages,
             Printing printing = Printing::as_printed);

}  // namespace host
