// The named-object directory under the state directory.
#include "statedirectory.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/statefiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

namespace qz::kernel {
namespace {

// The directory as it was when it was last made or checked: every open of a name asks for it, and one lstat
// tells that it is still the one checked (the same file, owner and mode).
struct Checked {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t owner = 0;
  mode_t mode = 0;
};

bool Same(const Checked& checked, const std::string& path, const struct stat& st) {
  return checked.path == path && checked.dev == st.st_dev && checked.ino == st.st_ino && checked.owner == st.st_uid &&
         checked.mode == st.st_mode;
}

}  // namespace

std::string NamedObjectDirectory(DWORD* error) {
  static std::mutex lock;
  static auto* checked = new Checked;
  const std::string objects = StateDirectory() + "/objects";
  struct stat st {};
  if (::lstat(objects.c_str(), &st) == 0) {
    std::lock_guard guard(lock);
    if (Same(*checked, objects, st)) {
      NoteSharedDirectory(objects, st);  // the look-up of the accounts' directories that follows needs no other
      return objects;
    }
  }
  // Made with its parents, sticky and the site's service group's, whichever account made it; a symbolic link
  // in its place, or a directory that is not the site's, is refused.
  const int err = MakeSharedDirectory(objects);
  if (err != 0) {
    *error = err == ENOENT || err == ENOTDIR || err == ELOOP ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(err);
    return std::string();
  }
  if (::lstat(objects.c_str(), &st) == 0) {
    std::lock_guard guard(lock);
    *checked = Checked{objects, st.st_dev, st.st_ino, st.st_uid, st.st_mode};
  }
  return objects;
}

}  // namespace qz::kernel
