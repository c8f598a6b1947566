// Holding a real run at a known system call, from outside the run: the child
// puts itself under a seccomp filter that hands its system calls to a
// supervisor in the test (SECCOMP_RET_USER_NOTIF); the supervisor lets each
// call go on unchanged (SECCOMP_USER_NOTIF_FLAG_CONTINUE) but the one asked
// for, which waits until the test lets it go. It works on any executable,
// statically linked or not, and on a tool that a wrapper runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>

#include "tests/support/e2e.h"

struct seccomp_notif;  // <linux/seccomp.h>

namespace e2e::hold {

// In the forked child, just before execve: puts the child under the filter
// and sends the filter's listener over `socket`. Calls only what is safe
// after a fork; false where the kernel cannot do it.
bool put_under_filter(int socket);

// Serves the listener that a child sends over `socket` (the parent's end of
// the pair), holding the run at `point`: says 'L' on `report` once it has the
// listener and 'H' once the run is held, and lets the held call go on when
// `go` reaches its end. Only the calls of `tool` count (a wrapper's do not);
// reads and writes count only on files under `directory`. Takes the three
// descriptors; ends once no process is left under the filter.
//
// A signal that reaches the held run cuts the held call short, as it would
// any call the run waits in: where the handler ends the run (the tools'
// handlers do), the call is never made; where a handler returns, the call
// comes again and is held again (with SA_RESTART; without it, the run sees
// EINTR). A stop and a continue, or a tracer's attach, leave it held. A hold
// just after a call lands on the tool's next call, whichever part of the
// program makes it (a sanitizer's runtime too), and never on the process's
// last one (exit_group is not held).
class Supervisor {
 public:
  Supervisor(const HoldPoint& point, const std::string& tool, const std::string& directory,
             int socket, int report, int go);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

 private:
  void serve();
  bool is_point(const ::seccomp_notif& call);
  bool matches(const ::seccomp_notif& call) const;

  HoldPoint point_;
  dev_t tool_device_ = 0;
  ino_t tool_inode_ = 0;
  std::string directory_;
  int socket_;
  int report_;
  int go_;
  long seen_ = 0;
  bool next_is_point_ = false;  // a hold just after the call: at the tool's next one
  bool holding_ = false;
  std::thread thread_;
};

}  // namespace e2e::hold
