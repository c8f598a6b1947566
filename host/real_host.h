// The host the tools run on: the real file system, standard output, the
// process's exit and signals, and the heap.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace host {

// Runs a tool's driver on the real host and returns the exit status. Standard
// output is flushed before the exit actions run.
int run_tool(int (*driver)(const std::vector<std::string>& args, Host& host), int argc,
             char** argv);

}  // namespace host
