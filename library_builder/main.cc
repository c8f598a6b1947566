/*
 * Hands the builder's run to the host's tool runner, with its own out-of-memory message.
 */
#include "host/real_host.h"
#include "library_builder/library_builder.h"

int main(int argc, char** argv) {
  return host::run_tool(library_builder::build_library, argc, argv,
                        host::ReaderGone::costs_messages, host::Printing::messages,
                        {library_builder::kMemoryFailure});
}
