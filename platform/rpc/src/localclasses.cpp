// The class objects offered to other processes (see localclasses.h).
#include "localclasses.h"

#include "com/activation.h"
#include "com/object.h"
#include "endpoint.h"
#include "rpc/rpc.h"
#include "serverlock.h"
#include "serverstart.h"

#include <algorithm>
#include <atomic>

namespace qz::rpc {
namespace {

// A published class object as one client sees it (one is made for each activation that asks for the class
// object). Its LockServer counts on the server's lock; locks its client did not undo are undone when the
// client lets go of it, or dies, so a dead client never keeps the server running.
class ServedClassObject : public ComClass<ServedClassObject, IClassFactory> {
 public:
  explicit ServedClassObject(ComPtr<IClassFactory> inner) : inner_(std::move(inner)) {}
  ~ServedClassObject() override {
    for (int n = locks_.exchange(0); n > 0; --n) {
      inner_->LockServer(FALSE);
      ServerLock::Get().Adjust(-1);
    }
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;  // an object cannot be aggregated across processes
    if (LocalClasses::Get().Suspended()) return CO_E_SERVER_STOPPING;
    return inner_->CreateInstance(nullptr, iid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ++locks_;
      ServerLock::Get().Adjust(1);
      return inner_->LockServer(TRUE);
    }
    int held = locks_.load();
    while (held > 0 && !locks_.compare_exchange_weak(held, held - 1)) {
    }
    if (held <= 0) return S_OK;  // nothing of this client's to undo
    HRESULT hr = inner_->LockServer(FALSE);
    ServerLock::Get().Adjust(-1);
    return hr;
  }

 private:
  const ComPtr<IClassFactory> inner_;
  std::atomic<int> locks_{0};  // locks taken through this object and not undone yet
};

}  // namespace

LocalClasses& LocalClasses::Get() {
  static LocalClasses* classes = new LocalClasses;
  return *classes;
}

HRESULT LocalClasses::OnPublish(REFCLSID clsid, DWORD cookie, bool publish) {
  LocalClasses& self = Get();
  std::lock_guard<std::mutex> guard(self.lock_);
  if (publish) {
    if (!self.suspended_) {
      HRESULT hr = Endpoint::Get().Publish(clsid);
      if (FAILED(hr)) return hr;
      NoteServerPublished(clsid);
    }
    self.published_.push_back(Published{clsid, cookie});
    ServerLock::Get().WatchForFirstClient();
    return S_OK;
  }
  std::erase_if(self.published_, [&](const Published& p) { return p.cookie == cookie; });
  bool still = std::any_of(self.published_.begin(), self.published_.end(),
                           [&](const Published& p) { return p.clsid == clsid; });
  if (!still) Endpoint::Get().Withdraw(clsid);
  return S_OK;
}

HRESULT LocalClasses::Activate(REFCLSID clsid, REFIID iid, bool class_object, IUnknown** out) {
  *out = nullptr;
  if (Suspended()) return CO_E_SERVER_STOPPING;
  ComPtr<IUnknown> object;
  if (FAILED(GetRegisteredClassObject(clsid, CLSCTX_LOCAL_SERVER, object.GetAddressOf()))) return REGDB_E_CLASSNOTREG;
  ComPtr<IClassFactory> factory;
  HRESULT hr = object->QueryInterface(&factory);
  if (!class_object) {
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(out));
  }
  if (SUCCEEDED(hr) && (iid == IID_IClassFactory || iid == IID_IUnknown)) {
    return ComClass<ServedClassObject, IClassFactory>::CreateInstance(nullptr, iid, reinterpret_cast<void**>(out),
                                                                      std::move(factory));
  }
  return object->QueryInterface(iid, reinterpret_cast<void**>(out));
}

void LocalClasses::Suspend() {
  std::lock_guard<std::mutex> guard(lock_);
  suspended_ = true;
  for (const Published& p : published_) Endpoint::Get().Withdraw(p.clsid);
}

bool LocalClasses::Suspended() {
  std::lock_guard<std::mutex> guard(lock_);
  return suspended_;
}

}  // namespace qz::rpc
