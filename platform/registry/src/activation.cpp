// Activation through the registry: the in-process server resolver and the registrar that this library
// installs in the component runtime when it is loaded, and the allowed library directories that every
// library named by the registry is checked against before anything loads it.
#include "base/utf.h"
#include "com/activation.h"
#include "com/classinfo.h"
#include "com/guid.h"
#include "com/rot.h"
#include "guidtext.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "registry/regvalue.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qz {
namespace {

// Gives the canonical path, with symbolic links and ".." followed, or "" when realpath fails, as
// it does for a path that does not exist. Directories and files both pass through here before they
// are compared, so a link placed in an allowed directory counts as the place it points to.
std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

HRESULT ResolveInprocServer(REFCLSID clsid, std::string* library_path) { return InprocServerOf(clsid, library_path); }

const ClassRegistrar kRegistrar{&RegisterClassKeys, &UnregisterClassKeys};

// Installs the hooks while this library is loaded.
struct HookInstaller {
  HookInstaller() {
    SetClassRegistrar(&kRegistrar);
    SetInprocServerResolver(&ResolveInprocServer);
    SetProgIdResolver(&CLSIDFromProgID);
    SetClassFileResolver(&ClassFromExtension);
  }
  // The runtime was handed pointers into this library, so they are withdrawn before its code goes
  // away. The registrar is cleared only while it is still this one, which leaves one installed
  // later in place.
  ~HookInstaller() {
    if (GetClassRegistrar() == &kRegistrar) SetClassRegistrar(nullptr);
    SetInprocServerResolver(nullptr);
    SetProgIdResolver(nullptr);
    SetClassFileResolver(nullptr);
  }
};
const HookInstaller g_installer;

}  // namespace

namespace {

// The directory that holds this library, resolved ("" when it cannot be told).
std::string PlatformLibraryDirectory() {
  Dl_info info{};
  // Looking up the address of one of the library's own functions yields the file it was loaded
  // from, wherever it is installed.
  if (!dladdr(reinterpret_cast<void*>(&AllowedLibraryDirectories), &info) || !info.dli_fname) return {};
  std::string self = Resolved(info.dli_fname);
  return self.empty() ? self : self.substr(0, self.rfind('/'));
}

// Appends the existing absolute directories (resolved) listed in the environment variable, ':' between them.
void AppendListedDirectories(const char* variable, std::vector<std::string>* dirs) {
  const char* env = std::getenv(variable);
  if (!env) return;
  std::string list = env;
  size_t start = 0;
  // For "/a:/b" the entries end at 2 and 5, and start then becomes 6, past the size, which ends
  // the loop. An empty entry is skipped below.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    // Only absolute directories count: a relative entry would depend on the current directory.
    if (!dir.empty() && dir[0] == '/') {
      std::string r = Resolved(dir);
      if (!r.empty()) dirs->push_back(r);
    }
    start = end + 1;
  }
}

bool InsideOneOf(const std::string& file, const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    // The added slash keeps "/opt/lib" from matching "/opt/library/x.so". The root already ends in
    // one, and "//" would match no resolved path.
    std::string prefix = dir == "/" ? dir : dir + "/";
    if (file.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace

// The variable adds to the library's own directory and does not replace it. It is read again on
// each call.
std::vector<std::string> AllowedLibraryDirectories() {
  std::vector<std::string> dirs;
  if (std::string own = PlatformLibraryDirectory(); !own.empty()) dirs.push_back(own);
  AppendListedDirectories("QZ_LIBRARY_PATH", &dirs);
  return dirs;
}

// *resolved is filled even when the answer is false, and is empty only when the path could not be
// resolved. InprocServerOf relies on that to tell a missing file from a refused one.
bool IsAllowedLibrary(const std::string& path, std::string* resolved) {
  std::string file = Resolved(path);
  if (resolved) *resolved = file;
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return InsideOneOf(file, AllowedLibraryDirectories());
}

std::vector<std::string> AllowedProgramDirectories() {
  std::vector<std::string> dirs;
  if (std::string own = PlatformLibraryDirectory(); !own.empty()) {
    // A library in "/opt/x/lib" gives "/opt/x/bin".
    std::string bin = Resolved(own.substr(0, own.rfind('/')) + "/bin");
    if (!bin.empty()) dirs.push_back(bin);
  }
  AppendListedDirectories("QZ_PROGRAM_PATH", &dirs);
  return dirs;
}

bool IsAllowedProgram(const std::string& path, std::string* resolved) {
  if (resolved) resolved->clear();
  // A relative path is refused before it is resolved, so *resolved stays empty for it.
  if (path.empty() || path[0] != '/') return false;
  std::string file = Resolved(path);
  if (resolved) *resolved = file;
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), X_OK) != 0)
    return false;
  return InsideOneOf(file, AllowedProgramDirectories());
}

// The inherited environment without the entries that extra replaces, followed by extra itself.
// Inherited "LD_" variables are dropped because they steer the dynamic linker of the program being
// started; entries of extra are not filtered.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto replaced = [&](std::string_view entry) {
    // The name is taken with its '=', so "HOME=/b" in extra replaces "HOME=/a" but leaves
    // "HOMEDIR=/c".
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& e : extra)
      if (std::string_view(e).substr(0, e.find('=') + 1) == name) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (entry.rfind("LD_", 0) == 0 || replaced(entry)) continue;
    env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

HRESULT InprocServerOf(REFCLSID clsid, std::string* library_path) {
  if (!library_path) return E_POINTER;
  library_path->clear();
  HKEY key = nullptr;
  std::u16string path = u"CLSID\\" + reg::GuidText(clsid) + u"\\InprocServer32";
  LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;
  std::u16string library;
  rc = RegReadString(key, nullptr, &library);
  RegCloseKey(key);
  // A key without a default value, or with an empty one, counts as an unregistered class; data of
  // another type falls through to the read error.
  if (rc == ERROR_FILE_NOT_FOUND || (rc == ERROR_SUCCESS && library.empty())) return REGDB_E_CLASSNOTREG;
  if (rc != ERROR_SUCCESS) return REGDB_E_READREGDB;

  std::string file = ToUtf8(library), resolved;
  bool allowed = IsAllowedLibrary(file, &resolved);
  // Tested before the verdict, since allowed is false in both cases. A path that resolves to a
  // directory gets the access error instead.
  if (resolved.empty()) return CO_E_DLLNOTFOUND;
  if (!allowed) {
    std::fprintf(stderr, "registry: class %s names the library %s, which is outside the allowed library directories "
                         "(the platform's own and QZ_LIBRARY_PATH); it is not loaded\n",
                 ToUtf8(reg::GuidText(clsid)).c_str(), resolved.c_str());
    return E_ACCESSDENIED;
  }
  *library_path = resolved;
  return S_OK;
}

}  // namespace qz
