// The named-object directory under the state directory.
#include "statedirectory.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/statefiles.h"

#include <cerrno>

namespace qz::kernel {

std::string NamedObjectDirectory(DWORD* error) {
  const std::string objects = StateDirectory() + "/objects";
  // Made with its parents, sticky and the site's service group's, whichever account made it; a symbolic link
  // in its place is refused.
  const int err = MakeSharedDirectory(objects);
  if (err != 0) {
    *error = err == ENOENT || err == ENOTDIR || err == ELOOP ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err);
    return std::string();
  }
  return objects;
}

}  // namespace qz::kernel
