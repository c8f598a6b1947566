/*
 * Starts the converter on the real host; run_tool's result becomes the exit status.
 */
#include "host/real_host.h"
#include "voc_converter/voc_converter.h"

int main(int argc, char** argv) {
  return host::run_tool(voc_converter::convert_voc, argc, argv, host::ReaderGone::costs_messages,
                        host::Printing::messages, {voc_converter::kMemoryFailure});
}
