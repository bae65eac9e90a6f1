// The capabilities a process passes on (see base/capabilities.h). Raw system calls only: this runs between
// fork and exec too.
#include "base/capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace qz {

int StopPassingOnCapabilities() {
  // EINVAL: a kernel without ambient capabilities has nothing to clear there.
  if (syscall(SYS_prctl, PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return errno;
  bool any = false;
  for (__user_cap_data_struct& d : data) {
    any = any || d.inheritable != 0;
    d.inheritable = 0;
  }
  // Narrowing the inheritable set needs no capability.
  if (any && syscall(SYS_capset, &header, data) != 0) return errno;
  return 0;
}

}  // namespace qz
