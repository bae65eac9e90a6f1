// The named-object directory under the state directory.
#include "statedirectory.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/statefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz::kernel {

std::string NamedObjectDirectory(DWORD* error) {
  const std::string objects = StateDirectory() + "/objects";
  // Made with its parents with mode 0770, whatever the umask; a symbolic link in its place is refused.
  const int err = MakeDirectories(objects, 0770);
  if (err != 0) {
    *error = err == ENOENT || err == ENOTDIR || err == ELOOP ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err);
    return std::string();
  }
  // The site's service group reaches the objects whichever account made the directory.
  const int fd = open(objects.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) GiveToSiteGroup(fd);
    close(fd);
  }
  return objects;
}

}  // namespace qz::kernel
