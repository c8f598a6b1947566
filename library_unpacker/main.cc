#include "host/real_host.h"
#include "library_unpacker/library_unpacker.h"

int main(int argc, char** argv) {
  // A listing or a sample is the run's result: a reader that goes away ends
  // the run. Its lines are written in blocks, as a Unix tool's are; its
  // diagnostics, the memory message among them, go to standard error.
  return host::run_tool(library_unpacker::unpack_library, argc, argv, host::ReaderGone::ends_run,
                        host::Printing::stream, library_unpacker::kOutOfMemory);
}
