// qzregsvr: registers or unregisters a component library by calling its DllRegisterServer or
// DllUnregisterServer, which write or remove its classes' keys in the registry.
#include "base/refusal.h"
#include "com/exports.h"
#include "registry/classes.h"
#include "registry/store.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Control runs straight through main: parse the options, check and resolve the library path, load
// the library, look up one entry point, call it, and let its HRESULT decide the outcome. The exit
// status is 0 for success, help or version, 2 for an unusable command line, and 1 once a library
// was named but refused, not loaded, without the entry point or failing in it. Errors go to stderr
// whether or not /s is given.
const char* const kUsage =
    "usage: qzregsvr [/u] [/s] LIBRARY\n"
    "       qzregsvr --help | --version\n"
    "\n"
    "  Registers the classes of the component library LIBRARY (its DllRegisterServer), or with /u\n"
    "  unregisters them (its DllUnregisterServer). /s prints nothing on success.\n"
    "  Only libraries inside the allowed library directories are loaded: the platform's own library\n"
    "  directory and those listed in QZ_LIBRARY_PATH (separated by ':').\n"
    "  The registry store is the file named by QZ_REGISTRY (default /var/lib/ventry/store/registry.db).\n";

// Either prefix and any case match, so /U and -u are equal, but options can't be combined: "/us"
// matches neither "u" nor "s". An empty argument fails on a[0], before a + 1 is read.
bool IsOption(const char* a, const char* name) {
  return (a[0] == '/' || a[0] == '-') && strcasecmp(a + 1, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false, silent = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (IsOption(argv[i], "u")) {
      unregister = true;
    } else if (IsOption(argv[i], "s")) {
      silent = true;
    } else if (!strcmp(argv[i], "--version")) {
      std::printf("qzregsvr %s\n", QZ_VERSION_TEXT);
      return 0;
    } else if (!strcmp(argv[i], "--help") || IsOption(argv[i], "?") || IsOption(argv[i], "h")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argv[i][0] == '-' || library) {
      // Reached by an unknown '-' option or a second path. An unknown '/' option is taken as
      // LIBRARY instead, since absolute paths start the same way.
      std::fprintf(stderr, "qzregsvr: unexpected argument %s\n%s", argv[i], kUsage);
      return 2;
    } else {
      library = argv[i];
    }
  }
  if (!library) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  std::string resolved;
  if (!qz::IsAllowedLibrary(library, &resolved)) {
    // The refusal leaves resolved empty when nothing was found; otherwise it holds the path to
    // name in the message.
    if (resolved.empty()) {
      std::fprintf(stderr, "qzregsvr: %s: no such library\n", library);
    } else {
      std::fprintf(stderr, "qzregsvr: %s is outside the allowed library directories; it is not loaded\n",
                   resolved.c_str());
    }
    return 1;
  }
  // Loads the resolved path, the one that was checked, not the argument. RTLD_NOW makes an
  // undefined function fail here instead of halfway through registering.
  void* lib = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "qzregsvr: cannot load %s: %s\n", resolved.c_str(), dlerror());
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = reinterpret_cast<qz::DllRegisterServerFn>(dlsym(lib, entry));
  if (!fn) {
    std::fprintf(stderr, "qzregsvr: %s has no %s: it is not a component library\n", resolved.c_str(), entry);
    return 1;
  }
  HRESULT hr = fn();
  // FAILED tests only for negative values, so S_FALSE counts as success.
  if (FAILED(hr)) {
    std::string store = qz::RegistryStoreError();
    std::fprintf(stderr, "qzregsvr: %s in %s failed with 0x%08X%s%s\n", entry, resolved.c_str(),
                 static_cast<unsigned>(hr), store.empty() ? "" : ": ", store.c_str());
    if (hr == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
      // An account outside the group the state directory is open to joins it; a member's change takes root.
      const auto barrier = qz::FindBarrier(qz::RegistryStorePath(), R_OK);
      if (barrier && barrier->directory) {
        std::fprintf(stderr, "qzregsvr: %s\n", qz::BarrierText(*barrier).c_str());
      } else {
        // Passing on every argument after the program name keeps /u and /s in the suggested
        // command.
        std::fprintf(stderr, "qzregsvr: registering writes the registry store, which only root and the site's "
                             "accounts write; as root: %s\n",
                     qz::AsRootCommand("qzregsvr", std::vector<std::string>(argv + 1, argv + argc)).c_str());
      }
    }
    return 1;
  }
  if (!silent) std::printf("qzregsvr: %s in %s succeeded\n", entry, resolved.c_str());
  return 0;
}
