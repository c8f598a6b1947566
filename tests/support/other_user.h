// Another local user, as the hostile suites play one: `nobody`, acting from
// a forked child of the test (run as root) that drops to that user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace other_user {

constexpr uid_t kUid = 65534;  // nobody

// Drops the calling (forked) process to the other user; false if it cannot.
bool become();

// Runs `act` as the other user in `directory`, entered first, so that the
// path to it need not be open to that user; true if it did all it should.
bool act_in(const std::string& directory, const std::function<bool()>& act);

// Files of the other user's in `directory` (named relative to it), each
// holding "theirs", with the given mode.
bool plant(const std::string& directory, const std::vector<std::string>& files, mode_t mode);

}  // namespace other_user
