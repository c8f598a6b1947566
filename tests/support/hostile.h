// The set-up both hostile suites share: root's run beside another local
// user (nobody), in a temporary directory that user may enter, holding
// root's own `victim/`, a sticky `tmp/` anyone may write (as /tmp is, and
// root's), and the other user's own `evil/`.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace hostile {

class HostileTest : public ::testing::Test {
 protected:
  // Skips where there is no second user to be (not root, or Windows tools).
  void SetUp() override;

  std::string in(const std::string& name) const { return dir_.file(name); }
  // Runs `act` as the other user, in the directory: their acts name files
  // relative to it.
  bool as_other_user(const std::function<bool()>& act) const;
  // Files of the other user's, each holding "theirs", with the given mode.
  bool plant_as_other_user(const std::vector<std::string>& files, mode_t mode = 0644) const;
  // A file of root's with the given mode.
  void write_as_root(const std::string& name, const std::string& bytes, mode_t mode) const;

  e2e::TempDir dir_;
};

}  // namespace hostile
