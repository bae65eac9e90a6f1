// The named-object directory under the state directory.
#include "state_directory.h"

#include "base/hresult.h"
#include "base/lasterror.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace qz::kernel {
namespace {

constexpr const char* kDefaultStateDirectory = "/var/lib/ventry";

// Makes `path` with mode 0770 when it is missing (the mode is set exactly, whatever the umask).
bool MakeDirectory(const std::string& path, DWORD* error) {
  if (mkdir(path.c_str(), 0770) == 0) {
    chmod(path.c_str(), 0770);
    return true;
  }
  if (errno == EEXIST) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  *error = errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
  return false;
}

}  // namespace

std::string NamedObjectDirectory(DWORD* error) {
  const char* configured = std::getenv("QZ_STATE_DIR");
  const std::string state = configured && *configured ? configured : kDefaultStateDirectory;
  const std::string objects = state + "/objects";
  if (!MakeDirectory(state, error) || !MakeDirectory(objects, error)) return std::string();
  return objects;
}

}  // namespace qz::kernel
