/*
 * Gives up root in a forked child to run a test's act as another user, with the outcome carried
 * back as the exit status: 0 for success, 1 otherwise.
 */
#include "tests/support/other_user.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace other_user {

bool become() {
  const gid_t group = kUid;
  // The groups go first: once setuid has dropped root, neither could be changed.
  return ::setgroups(1, &group) == 0 && ::setgid(kUid) == 0 && ::setuid(kUid) == 0;
}

bool act_in(const std::string& directory, const std::function<bool()>& act) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::chdir(directory.c_str()) == 0 && become() && act() ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool plant(const std::string& directory, const std::vector<std::string>& files, mode_t mode) {
  return act_in(directory, [&] {
    for (const std::string& name : files) {
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
      // The umask trims the mode given to open, so fchmod sets it exactly.
      if (fd < 0 || ::fchmod(fd, mode) != 0 || ::write(fd, "theirs", 6) != 6 || ::close(fd) != 0) {
        return false;
      }
    }
    return true;
  });
}

}  // namespace other_user
