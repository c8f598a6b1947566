#include "host/real_host.h"
#include "library_unpacker/library_unpacker.h"

int main(int argc, char** argv) {
  return host::run_tool(library_unpacker::unpack_library, argc, argv);
}
