// The host layer: everything the operating system does differently from DOS.
//
// The three tools reach files, the console and memory only through the
// interfaces below. Files are found and put in place by the rules of
// host/rules, written once over each platform's primitives (platform.h):
// the DOS-name look-up, the one rule for shared sticky directories, outputs
// put in place whole. Each real platform (real_host.h, host/posix,
// host/windows) supplies those primitives, its console and its signals; the
// in-memory one (tests/support/memory_host.h) lets tests run without the disk
// and make any single call fail.
#pragma once

#include "host/basics.h"
#include "host/rules/outputs.h"
#include "host/rules/platform.h"

namespace host {

// All a tool's driver needs of its host.
struct Host {
  FileSystem& files;
  Console& console;
  FileSystem& exit;  // the actions run at the program's end: its removal of the temporary file
  Memory& memory;
  Console& errors;  // standard error: only the tools of Unix conventions use it
};

// How this host's users read the tools' manuals, for the help's last lines:
// as manual pages (man NAME), or as the HTML pages beside the tools
// (manual\NAME.html, on Windows).
bool manuals_as_html();

// The separator of the paths a tool shows as it makes them: the backslash on
// Windows, where users write paths so, else the slash.
char shown_separator();

}  // namespace host
