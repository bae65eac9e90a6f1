// The process's global interface table. The registrations live in one process-wide table that is never
// destroyed, so a registration left at exit is not released while other libraries are being torn down;
// the COM objects handed out (by GetGlobalInterfaceTable, or by CoCreateInstance of
// CLSID_StdGlobalInterfaceTable through this library's object map) are thin views on it.
#include "com/git.h"
#include "com/object.h"
#include "com/objectmap.h"

#include <map>
#include <mutex>

namespace {

class Table {
 public:
  HRESULT Register(IUnknown* unk, REFIID iid, DWORD* cookie) {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!unk) return E_INVALIDARG;
    qz::ComPtr<IUnknown> itf;
    HRESULT hr = unk->QueryInterface(iid, itf.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    if (!itf) return E_NOINTERFACE;
    std::lock_guard g(lock_);
    // Cookies are not reused while the process lives, so a stale cookie never finds another object.
    if (next_cookie_ == 0) return E_OUTOFMEMORY;
    DWORD c = next_cookie_++;
    try {
      entries_.emplace(c, std::move(itf));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    *cookie = c;
    return S_OK;
  }

  HRESULT Revoke(DWORD cookie) {
    qz::ComPtr<IUnknown> removed;  // released after the lock is left: its release may call back
    {
      std::lock_guard g(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      removed = std::move(it->second);
      entries_.erase(it);
    }
    return S_OK;
  }

  HRESULT Get(DWORD cookie, REFIID iid, void** ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    qz::ComPtr<IUnknown> itf;
    {
      std::lock_guard g(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second;
    }
    return itf->QueryInterface(iid, ppv);
  }

 private:
  std::mutex lock_;
  std::map<DWORD, qz::ComPtr<IUnknown>> entries_;  // guarded by lock_: cookie -> registered interface
  DWORD next_cookie_ = 1;                          // guarded by lock_
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed (see the file comment)
  return *table;
}

class GlobalInterfaceTable : public qz::ComClass<GlobalInterfaceTable, IGlobalInterfaceTable> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_StdGlobalInterfaceTable,
      .description = u"StdGlobalInterfaceTable",
      .aggregatable = false,
  };

  HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
    return TheTable().Register(pUnk, riid, pdwCookie);
  }
  HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) override { return TheTable().Revoke(dwCookie); }
  HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
    return TheTable().Get(dwCookie, riid, ppv);
  }
};

}  // namespace

QZ_OBJECT_ENTRY(GlobalInterfaceTable)

namespace qz {

HRESULT GetGlobalInterfaceTable(IGlobalInterfaceTable** out) {
  if (!out) return E_POINTER;
  return GlobalInterfaceTable::CreateInstance(nullptr, IID_IGlobalInterfaceTable, reinterpret_cast<void**>(out));
}

}  // namespace qz
