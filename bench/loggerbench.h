// What the logger benchmarks share: writing registry strings, registering a component library of the build tree,
// publishing an in-process sink class, a sink that counts what another sink has stored, and starting the process
// logger under a host (the main and Check come from scratchstore.h).
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/guid.h"
#include "com/object.h"
#include "framework/iqzlogitemrun.h"
#include "framework/iqzservicemanagerimpl.h"
#include "idl/qzcommon.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

namespace qzbench {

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

// A sink that passes every call on to the sink of class Inner configured under the key InnerKey (values beside
// its CLSID), and counts the bench's item (`counted`) once that sink is done with it: at the end of each run
// for a sink that stores its runs (it has committed them then), else when its LogItem returns. The logger
// feeds each sink from a thread of its own, so only the measured sink's own calls say when it is done.
class CountingWrapper : public qz::ComClass<CountingWrapper, IQZService, IQZLogItemSink, IQZLogItemRun> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("5A7EF201-0000-4000-8000-00000000B003")};
  static HRESULT Make(IUnknown* outer, REFIID iid, void** ppv) { return CreateInstance(outer, iid, ppv); }

  static inline std::atomic<IQZLogItem*> counted{nullptr};

  // The bench's items the inner sink is done with.
  static uint64_t Done() {
    std::lock_guard guard(mutex_);
    return done_;
  }
  static void WaitDone(uint64_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ >= count; });
  }

  HRESULT Create(IQZServiceManager* manager, LPCWSTR key) override {
    qz::ScopedRegKey h;
    if (h.OpenForRead(HKEY_LOCAL_MACHINE, key) != ERROR_SUCCESS) return E_FAIL;
    std::u16string clsid_text, inner_key;
    CLSID clsid{};
    if (qz::RegReadString(h.Get(), u"Inner", &clsid_text) != ERROR_SUCCESS ||
        qz::RegReadString(h.Get(), u"InnerKey", &inner_key) != ERROR_SUCCESS ||
        FAILED(CLSIDFromString(clsid_text.c_str(), &clsid)) ||
        FAILED(qz::CreateInstance(clsid, &inner_, CLSCTX_INPROC_SERVER)))
      return E_FAIL;
    sink_ = inner_.As<IQZLogItemSink>();
    run_ = inner_.As<IQZLogItemRun>();
    return sink_ ? inner_->Create(manager, inner_key.c_str()) : E_FAIL;
  }
  HRESULT Destroy() override { return inner_->Destroy(); }
  HRESULT Start() override { return inner_->Start(); }
  HRESULT Stop() override { return inner_->Stop(); }
  HRESULT Suspend(LONG period) override { return inner_->Suspend(period); }
  HRESULT Resume() override { return inner_->Resume(); }
  HRESULT QueryStatus(tagQZServiceStatusCode* status) override { return inner_->QueryStatus(status); }

  HRESULT LogItem(IQZLogItem* item) override {
    const HRESULT hr = sink_->LogItem(item);
    if (item == counted.load()) {
      if (run_) {
        ++in_run_;
      } else {
        Count(1);
      }
    }
    return hr;
  }
  HRESULT BeginRun() override { return run_ ? run_->BeginRun() : S_OK; }
  HRESULT EndRun(ULONG* pcLost) override {
    if (pcLost) *pcLost = 0;
    if (!run_) return S_OK;
    const HRESULT hr = run_->EndRun(pcLost);
    Count(std::exchange(in_run_, 0));
    return hr;
  }

 private:
  static void Count(uint64_t n) {
    {
      std::lock_guard guard(mutex_);
      done_ += n;
    }
    changed_.notify_all();
  }

  qz::ComPtr<IQZService> inner_;
  qz::ComPtr<IQZLogItemSink> sink_;
  qz::ComPtr<IQZLogItemRun> run_;
  uint64_t in_run_ = 0;  // the logger's thread for this sink only
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline uint64_t done_ = 0;  // mutex_
};

// Makes the process logger and starts it with the sinks configured under the host key.
inline void StartLogger(qz::ComPtr<IQZLogger>& logger, qz::ComPtr<IQZService>& service,
                        const char16_t* key = u"SOFTWARE\\Ventry Networks\\Bench") {
  Check(SUCCEEDED(qz::CreateInstance(CLSID_QZLogger, &logger, CLSCTX_INPROC_SERVER)), "logger");
  service = logger.As<IQZService>();
  qz::ComPtr<BenchManager> manager;
  BenchManager::CreateObject(&manager);
  Check(SUCCEEDED(service->Create(manager.Get(), key)), "Create");
  Check(SUCCEEDED(service->Start()), "Start");
}

}  // namespace qzbench
