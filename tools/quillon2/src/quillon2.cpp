// Quillon2: the blob mover's local server, which serves Imagery.Imagery.1 to the processes that activate it
// and ends when its last client has left. "-RegServer" / "/RegServer" registers the class and writes the
// settings key's defaults; "-UnregServer" removes both (without regard to case). Any other command line
// (activation passes -Embedding) runs the server.
#include "base/utf.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "com/guid.h"
#include "com/objectmap.h"
#include "coimagery.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "regman.h"
#include "rpc/rpc.h"

#include <strings.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

// Runs as a COM local server for one class, or writes or removes that class's registry entries.
// After the help and version options, main starts COM, points the settings store at its key and
// runs one of Register, Unregister and Serve, chosen by the last argument. The HRESULT that comes
// back decides the exit code. Serve blocks the main thread until the idle handler sets a flag it
// shares with the wait.
QZ_OBJECT_ENTRY(CoImagery)

namespace {

constexpr char16_t kAppName[] = u"quillon";
constexpr char kDefaultAddDsn[] = "AnsiNPW=No;Secure=1;";

std::string ProgramPath() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so one byte of the buffer is held back for it.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  char resolved[PATH_MAX];
  // If the path cannot be resolved, the link's own text is used.
  return realpath(buf, resolved) ? std::string(resolved) : std::string(buf);
}

// An empty argument fails the first test, so nothing past its end is read; main counts on this
// when it passes "" for a missing argument.
bool IsSwitch(const char* arg, const char* name) {
  return (arg[0] == '-' || arg[0] == '/') && strcasecmp(arg + 1, name) == 0;
}

// For example, ERROR_ACCESS_DENIED (5) becomes 0x80070005.
HRESULT Check(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

// The AppID entries, the class as a local server of this program, and the settings' defaults.
HRESULT Register(qz::quillon::RegMan& store) {
  const std::u16string appid = qz::GuidToString(APPID_quillon);
  qz::ScopedRegKey app, exe;
  // From here on each step runs only while hr is a success, so the first failure is the one
  // returned. Keys written before it stay in place.
  HRESULT hr = Check(app.Create(HKEY_CLASSES_ROOT, (u"AppID\\" + appid).c_str(), KEY_ALL_ACCESS));
  if (SUCCEEDED(hr)) hr = Check(qz::RegWriteString(app.Get(), nullptr, kAppName));
  if (SUCCEEDED(hr)) hr = Check(exe.Create(HKEY_CLASSES_ROOT, u"AppID\\quillon.EXE", KEY_ALL_ACCESS));
  if (SUCCEEDED(hr)) hr = Check(qz::RegWriteString(exe.Get(), u"AppID", appid));
  // The quotes keep a path with blanks together as one program name.
  const std::u16string server = u"\"" + qz::ToUtf16(ProgramPath()) + u"\"";
  if (SUCCEEDED(hr)) hr = qz::RegisterClassKeys(CoImagery::kClassInfo, server);
  const std::u16string clsid_key = u"CLSID\\" + qz::GuidToString(CLSID_Imagery);
  qz::ScopedRegKey cls, local, programmable;
  // Opened, not created: RegisterClassKeys must have made the key by now.
  if (SUCCEEDED(hr)) hr = Check(cls.Open(HKEY_CLASSES_ROOT, clsid_key.c_str(), KEY_ALL_ACCESS));
  // Served out of process only: the in-process entry registration writes is taken back.
  if (SUCCEEDED(hr)) RegDeleteTreeW(cls.Get(), u"InprocServer32");
  if (SUCCEEDED(hr)) hr = Check(local.Create(cls.Get(), u"LocalServer32", KEY_ALL_ACCESS));
  if (SUCCEEDED(hr)) hr = Check(qz::RegWriteString(local.Get(), nullptr, server));
  if (SUCCEEDED(hr)) hr = Check(programmable.Create(cls.Get(), u"Programmable", KEY_ALL_ACCESS));
  if (SUCCEEDED(hr)) {
    // The defaults go in only when the store is empty, so registering again does not overwrite the
    // add_dsn a site has set.
    store.Read();
    if (store.Empty()) {
      store.Delete();
      store["add_dsn"] = std::string_view(kDefaultAddDsn);
      if (!store.Write()) hr = REGDB_E_WRITEREGDB;
    }
  }
  return hr;
}

HRESULT Unregister(qz::quillon::RegMan& store) {
  qz::ScopedRegKey appids;
  // A missing AppID key is no error; the result comes from UnregisterClassKeys alone, and the
  // settings are deleted even if that call fails.
  if (appids.Open(HKEY_CLASSES_ROOT, u"AppID", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    RegDeleteTreeW(appids.Get(), qz::GuidToString(APPID_quillon).c_str());
    RegDeleteTreeW(appids.Get(), u"quillon.EXE");
  }
  const HRESULT hr = qz::UnregisterClassKeys(CoImagery::kClassInfo, u"");
  store.Delete();
  return hr;
}

// Publishes the class until the last client has left.
HRESULT Serve() {
  std::mutex lock;
  std::condition_variable idle_cv;
  bool idle = false;  // guarded by lock
  // Set before the class is offered, so that a client which comes and leaves at once is not
  // missed: idle is then already true when the wait below begins.
  qz::rpc::SetServerIdleHandler([&] {
    std::lock_guard<std::mutex> guard(lock);
    idle = true;
    idle_cv.notify_all();
  });
  qz::ComPtr<IUnknown> factory;
  HRESULT hr = qz::ThisModule().GetClassObject(CLSID_Imagery, QZ_IID_PPV_ARGS(&factory));
  DWORD cookie = 0;
  // With REGCLS_MULTIPLEUSE one registration serves any number of activations, so later clients
  // share this process. The cookie is what revokes it.
  if (SUCCEEDED(hr)) hr = CoRegisterClassObject(CLSID_Imagery, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(hr)) {
    std::fprintf(stderr, "Quillon2: cannot offer the Imagery class: 0x%08X\n", static_cast<unsigned>(hr));
    return hr;
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    // The predicate covers both a wakeup without cause and a notification sent before the wait
    // began.
    idle_cv.wait(guard, [&] { return idle; });
  }
  // Revoked first, so no new client can be given the class while the server shuts down.
  CoRevokeClassObject(cookie);
  // The handler refers to the locals of this function and must not outlive them.
  qz::rpc::SetServerIdleHandler(nullptr);
  return S_OK;
}

}  // namespace

int main(int argc, char** argv) {
  // The switches count only as the last argument, --help and --version only as the first: "x
  // -RegServer" registers, "-RegServer x" runs the server.
  const char* last = argc > 1 ? argv[argc - 1] : "";
  if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf(
        "Usage: Quillon2 [-RegServer | -UnregServer]\n"
        "The blob mover's local server (Imagery.Imagery.1): copies files out of and into database image\n"
        "columns for the processes that activate it, and ends when the last of them has left.\n"
        "  -RegServer    register the class and write the default settings under\n"
        "                HKLM\\SOFTWARE\\Ventry Networks\\Halvora\\Quillon\n"
        "  -UnregServer  remove the class and the settings\n"
        "Settings: add_dsn (extra ODBC connection attributes), FileRoots (REG_MULTI_SZ, the directories\n"
        "files may be read from and written to; none: no file is allowed).\n");
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--version") {
    std::printf("Quillon2 %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HRESULT hr = S_OK;
  {
    // The inner block destroys the store before CoUninitialize runs.
    qz::quillon::RegMan store;
    store.SetKey(qz::quillon::kQuillonBranch, qz::quillon::kQuillonApplication, qz::quillon::kQuillonRoot);
    if (IsSwitch(last, "UnregServer")) {
      hr = Unregister(store);
    } else if (IsSwitch(last, "RegServer")) {
      hr = Register(store);
      if (FAILED(hr)) std::fprintf(stderr, "Quillon2: registration failed: 0x%08X\n", static_cast<unsigned>(hr));
    } else {
      hr = Serve();
    }
  }
  CoUninitialize();
  // Any success code gives exit code 0, not just S_OK.
  return SUCCEEDED(hr) ? 0 : 1;
}
