// An account to run a child process as, taken in the child between fork and exec (or before the child's own
// work): its user, its primary group and its supplementary groups. The ids need no account of the machine
// behind them (the test is root).
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace qz::testing {

struct RunAs {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;

  static RunAs Of(const passwd* user) { return {user->pw_uid, user->pw_gid, {}}; }
  // In a child of fork: false when the account could not be taken.
  bool Take() const {
    return setgroups(groups.size(), groups.data()) == 0 && setresgid(gid, gid, gid) == 0 && setresuid(uid, uid, uid) == 0;
  }
};

}  // namespace qz::testing
