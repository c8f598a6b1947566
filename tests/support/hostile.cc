/*
 * Lays out, before each test, a directory shared by root and a second user, then lets the tests
 * act as either of them.
 */
#include "tests/support/hostile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/e2e.h"
#include "tests/support/other_user.h"

namespace hostile {

void HostileTest::SetUp() {
  // Both skips come first, since GTEST_SKIP returns from SetUp before anything is made or chowned.
  if (e2e::windows_tools()) GTEST_SKIP() << "POSIX only: users, sticky directories, links";
  if (!e2e::can_drop_privileges()) GTEST_SKIP() << "needs root, to run a second user";
  dir_.open_to_everyone();
  dir_.make_dir("victim");
  dir_.make_dir("tmp");
  // chmod is not subject to the umask, so the sticky and write bits are set exactly.
  ASSERT_EQ(::chmod(in("tmp").c_str(), 01777), 0);
  dir_.make_dir("evil");
  ASSERT_EQ(::chown(in("evil").c_str(), other_user::kUid, other_user::kUid), 0);
}

bool HostileTest::as_other_user(const std::function<bool()>& act) const {
  return other_user::act_in(dir_.path(), act);
}

bool HostileTest::plant_as_other_user(const std::vector<std::string>& files, mode_t mode) const {
  return other_user::plant(dir_.path(), files, mode);
}

void HostileTest::write_as_root(const std::string& name, const std::string& bytes,
                                mode_t mode) const {
  dir_.write(name, bytes);
  ASSERT_EQ(::chmod(in(name).c_str(), mode), 0) << name;
}

}  // namespace hostile
