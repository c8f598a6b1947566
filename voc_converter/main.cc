#include "common/command_line.h"
#include "host/real_host.h"
#include "voc_converter/voc_converter.h"

int main(int argc, char** argv) {
  // A reader of the messages that goes away costs the messages, not the raw
  // file. The help and the version are the run's whole result: there a reader
  // that goes away ends the run, as it ends a listing.
  return host::run_tool(voc_converter::convert_voc, argc, argv,
                        common::asks_for_text(argc, argv) ? host::ReaderGone::ends_run
                                                          : host::ReaderGone::costs_messages,
                        host::Printing::messages, voc_converter::kOutOfMemory);
}
