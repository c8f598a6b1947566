// Holding a real run at a known system call, from outside the run: the child
// puts itself under a seccomp filter that hands its system calls to a
// supervisor in the test (SECCOMP_RET_USER_NOTIF); the supervisor lets each
// call go on unchanged (SECCOMP_USER_NOTIF_FLAG_CONTINUE) but the one asked
// for, which waits until the test lets it go. It works on any executable,
// statically linked or not, and on a tool that a wrapper runs.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"

struct seccomp_notif;  // <linux/seccomp.h>

namespace e2e::hold {

// In the forked child, just before execve: puts the child under the filter
// and sends the filter's listener over `socket`. Calls only what is safe
// after a fork; false where the kernel cannot do it.
bool put_under_filter(int socket);

// Serves the listener that a child sends over `socket` (the parent's end of
// the pair), holding the run at each of `points` in turn: says 'L' on
// `report` once it has the listener and 'H' each time the run is held, and
// lets the held calls go on when `go` reaches its end, or, when the number
// of holds the test has seen comes there (4 bytes), those holds (then it goes
// on looking for the next points: one reached meanwhile stays held). Only the calls of `tool` count
// (a wrapper's do not); reads and writes count only on files under `directory`. Takes the three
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
  Supervisor(const std::vector<HoldPoint>& points, const std::string& tool,
             const std::string& directory, int socket, int report, int go);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // The last component of the name that the call held last acts on.
  std::string held_name() const;

 private:
  void serve();
  bool is_point(const ::seccomp_notif& call);
  bool matches(const ::seccomp_notif& call) const;
  // The name that `call` of the point's kind acts on, as the run gave it.
  std::string name_of(const ::seccomp_notif& call) const;

  std::vector<HoldPoint> points_;
  std::size_t watching_ = 0;  // the point looked for next
  HoldPoint point_;           // that point, while there is one
  dev_t tool_device_ = 0;
  ino_t tool_inode_ = 0;
  std::string directory_;
  int socket_;
  int report_;
  int go_;
  long seen_ = 0;
  bool next_is_point_ = false;  // a hold just after the call: at the tool's next one
  mutable std::mutex held_name_lock_;
  std::string held_name_;
  std::thread thread_;
};

}  // namespace e2e::hold
