// Locks another account holds on files, for tests that show what such a lock does (or cannot do) to the
// site's accounts (the test is root). A child of fork takes the account, opens each file read-only and holds, on
// each it opened, a POSIX read lock on the range given (the whole file by default) and a shared flock(2), until
// the HeldLocks object goes.
//
//   qz::testing::HeldLocks member(operatorAccount, {store + "-shm", store});
//   EXPECT_EQ("xL", member.Taken());  // -shm could not be opened; the store was opened and locked
#pragma once

#include "testing/runas.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qz::testing {

class HeldLocks {
 public:
  HeldLocks(const RunAs& account, const std::vector<std::string>& paths, off_t start = 0, off_t length = 0) {
    int up[2];
    if (pipe2(up, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      std::string taken;
      if (!account.Take()) _exit(70);
      for (const std::string& path : paths) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);  // kept open: closing it drops the locks
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        taken += fd < 0 ? 'x' : fcntl(fd, F_SETLK, &lock) == 0 && flock(fd, LOCK_SH | LOCK_NB) == 0 ? 'L' : 'o';
      }
      if (write(up[1], taken.data(), taken.size()) != static_cast<ssize_t>(taken.size())) _exit(71);
      for (;;) pause();  // until Release ends it
    }
    close(up[1]);
    if (pid_ < 0) {
      close(up[0]);
      return;
    }
    // One character a file: 'x' not opened, 'o' opened but not locked, 'L' opened and locked.
    char buf[64];
    for (ssize_t n; taken_.size() < paths.size() && (n = read(up[0], buf, sizeof buf)) > 0;) taken_.append(buf, n);
    close(up[0]);
  }
  ~HeldLocks() { Release(); }
  HeldLocks(const HeldLocks&) = delete;
  HeldLocks& operator=(const HeldLocks&) = delete;

  const std::string& Taken() const { return taken_; }
  // Lets the locks go (the child ends).
  void Release() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string taken_;
};

}  // namespace qz::testing
