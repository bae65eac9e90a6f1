// What the logger benchmarks share: failing a set-up step loudly, writing registry strings, registering a
// component library of the build tree, publishing an in-process sink class and starting the process logger
// under a host (the main comes from scratchstore.h).
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/guid.h"
#include "com/object.h"
#include "framework/iqzservicemanagerimpl.h"
#include "idl/qzcommon.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace qzbench {

inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Writes value as name under key (made when missing); a null name only makes the key.
inline void WriteString(const std::u16string& key, const char16_t* name, const std::u16string& value,
                        HKEY root = HKEY_LOCAL_MACHINE) {
  qz::ScopedRegKey h;
  Check(h.Create(root, key.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS, "key");
  if (name) qz::RegWriteString(h.Get(), name, value);
}

// Registers a component library of the build tree's lib directory (beside this program's bin directory).
inline void RegisterLibrary(const char* name) {
  char self[4096] = {};
  Check(readlink("/proc/self/exe", self, sizeof(self) - 1) > 0, "program path");
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));
  void* library = dlopen((dir + "/../lib/" + name).c_str(), RTLD_NOW);
  Check(library != nullptr, name);
  auto registrar = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  Check(registrar && SUCCEEDED(registrar()), name);
}

// The logger's host: takes its status reports and does nothing with them.
class BenchManager : public qz::ComClass<BenchManager, IQZServiceManagerImpl<BenchManager>> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("5A7EF201-0000-4000-8000-00000000B002")};
};

// Publishes the sink class that make creates under clsid for this process, in the log sink category.
template <class Make>
void PublishSink(REFCLSID clsid, Make make) {
  qz::ComPtr<qz::ClassFactory> factory;
  Check(SUCCEEDED(qz::ClassFactory::CreateObject(&factory, make, false)), "factory");
  DWORD cookie = 0;
  Check(SUCCEEDED(CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie)),
        "publish");
  WriteString(u"CLSID\\" + qz::GuidToString(clsid) + u"\\Implemented Categories\\" +
                  qz::GuidToString(CATID_QZCommonLogSinkObjects),
              nullptr, u"", HKEY_CLASSES_ROOT);
}

// Makes the process logger and starts it with the sinks configured under SOFTWARE\Ventry Networks\Bench.
inline void StartLogger(qz::ComPtr<IQZLogger>& logger, qz::ComPtr<IQZService>& service) {
  Check(SUCCEEDED(qz::CreateInstance(CLSID_QZLogger, &logger, CLSCTX_INPROC_SERVER)), "logger");
  service = logger.As<IQZService>();
  qz::ComPtr<BenchManager> manager;
  BenchManager::CreateObject(&manager);
  Check(SUCCEEDED(service->Create(manager.Get(), u"SOFTWARE\\Ventry Networks\\Bench")), "Create");
  Check(SUCCEEDED(service->Start()), "Start");
}

}  // namespace qzbench
