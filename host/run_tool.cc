// The tools' composition root, once for every platform: a driver run on the
// real host, with what running out of memory does wherever it happens.
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

#include "host/real_host.h"
#include "host/rules/outputs.h"

namespace host {

namespace {

// The tools' memory: the heap.
class HeapMemory final : public Memory {
 public:
  Buffer allocate(std::size_t size) override {
    return Buffer(new (std::nothrow) unsigned char[size]);
  }
};

OutOfMemory g_out_of_memory;

// Where not even an exception can be made (the heap is gone, and with it the
// room kept for exceptions), the runtime ends the program here: that is
// memory run out, said as the tool says it, with what the run made removed.
// Any other end that no handler caught stays the runtime's abort.
[[noreturn]] void on_terminate() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type == nullptr || *type == typeid(std::bad_alloc) ||
      *type == typeid(std::bad_array_new_length)) {
    this_process().out_of_memory(g_out_of_memory, true);
    std::_Exit(1);
  }
  std::abort();
}

}  // namespace

int run_tool(int (*driver)(const std::vector<std::string>& args, Host& host), int argc, char** argv,
             ReaderGone reader_gone, Printing printing, OutOfMemory out_of_memory) {
  g_out_of_memory = out_of_memory;
  std::set_terminate(on_terminate);
  Process& process = this_process();
  try {
    const std::vector<std::string> args = process.start(argc, argv, reader_gone, printing);
    FileSystem files(process.platform());
    HeapMemory memory;
    Host host{files, process.console(), files, memory, process.errors()};
    const int status = driver(args, host);
    process.finish();
    files.run_exit_actions();
    return status;
  } catch (const std::bad_alloc&) {
    process.out_of_memory(out_of_memory, false);
    return 1;
  }
}

}  // namespace host
