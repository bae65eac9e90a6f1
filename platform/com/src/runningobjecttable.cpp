// The process's running object table. The entries live in one process-wide table that is never destroyed
// (an entry left at exit is not released while other libraries are being torn down); the COM objects
// handed out are thin views on it.
//
// Monikers are compared outside the table's lock: a look-up copies the candidate monikers, compares them
// unlocked, and takes the lock again to read the entry it found by cookie. References that leave the table
// (Revoke) are released unlocked too, so an object's or moniker's release may call the table again.
#include "base/clock.h"
#include "com/enumerator.h"
#include "com/object.h"
#include "com/rot.h"

#include <mutex>
#include <vector>

namespace {

class Table {
 public:
  HRESULT Register(DWORD flags, IUnknown* object, IMoniker* moniker, DWORD* cookie) {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!object || !moniker || (flags & ~ROTFLAGS_REGISTRATIONKEEPSALIVE)) return E_INVALIDARG;
    DWORD hash = 0;
    HRESULT hr = moniker->Hash(&hash);
    if (FAILED(hr)) return hr;
    bool already = Find(moniker) != 0;
    FILETIME now = qz::CurrentFileTime();
    std::lock_guard g(lock_);
    if (next_cookie_ == 0) return E_OUTOFMEMORY;  // every cookie of the process has been used
    try {
      entries_.push_back(Entry{next_cookie_, hash, moniker, object, now});
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    *cookie = next_cookie_++;
    return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }

  HRESULT Revoke(DWORD cookie) {
    Entry removed;  // its references are released after the lock is left
    {
      std::lock_guard g(lock_);
      Entry* e = ByCookie(cookie);
      if (!e) return E_INVALIDARG;
      removed = std::move(*e);
      entries_.erase(entries_.begin() + (e - entries_.data()));
    }
    return S_OK;
  }

  HRESULT IsRunning(IMoniker* moniker) {
    if (!moniker) return E_INVALIDARG;
    return Find(moniker) ? S_OK : S_FALSE;
  }

  HRESULT GetObject(IMoniker* moniker, IUnknown** object) {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (!moniker) return E_INVALIDARG;
    DWORD cookie = Find(moniker);
    std::lock_guard g(lock_);
    Entry* e = ByCookie(cookie);
    if (!e) return MK_E_UNAVAILABLE;
    return e->object.CopyTo(object);
  }

  HRESULT NoteChangeTime(DWORD cookie, const FILETIME* time) {
    if (!time) return E_INVALIDARG;
    std::lock_guard g(lock_);
    Entry* e = ByCookie(cookie);
    if (!e) return E_INVALIDARG;
    e->changed = *time;
    return S_OK;
  }

  HRESULT GetTimeOfLastChange(IMoniker* moniker, FILETIME* time) {
    if (!moniker || !time) return E_INVALIDARG;
    DWORD cookie = Find(moniker);
    std::lock_guard g(lock_);
    Entry* e = ByCookie(cookie);
    if (!e) return MK_E_UNAVAILABLE;
    *time = e->changed;
    return S_OK;
  }

  HRESULT EnumRunning(IEnumMoniker** out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    std::vector<qz::ComPtr<IMoniker>> monikers;
    try {
      std::lock_guard g(lock_);
      for (const Entry& e : entries_) monikers.push_back(e.moniker);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    using Enumerator = qz::SnapshotEnumerator<IEnumMoniker, IMoniker*, qz::ComPtr<IMoniker>,
                                              qz::InterfaceCopyPolicy<IMoniker>>;
    return Enumerator::Create(std::move(monikers), out);
  }

 private:
  struct Entry {
    DWORD cookie = 0;
    DWORD hash = 0;  // the moniker's Hash, to compare only likely matches
    qz::ComPtr<IMoniker> moniker;
    qz::ComPtr<IUnknown> object;
    FILETIME changed{};  // time of last change
  };

  // The cookie of the oldest entry whose moniker equals moniker, or 0.
  DWORD Find(IMoniker* moniker) {
    DWORD hash = 0;
    if (FAILED(moniker->Hash(&hash))) return 0;
    struct Candidate {
      DWORD cookie;
      qz::ComPtr<IMoniker> moniker;
    };
    std::vector<Candidate> candidates;
    try {
      std::lock_guard g(lock_);
      for (const Entry& e : entries_)
        if (e.hash == hash) candidates.push_back(Candidate{e.cookie, e.moniker});
    } catch (const std::bad_alloc&) {
      return 0;
    }
    for (const Candidate& c : candidates)
      if (c.moniker->IsEqual(moniker) == S_OK) return c.cookie;
    return 0;
  }

  // The entry of a cookie, or null. Called with lock_ held.
  Entry* ByCookie(DWORD cookie) {
    if (cookie == 0) return nullptr;
    for (Entry& e : entries_)
      if (e.cookie == cookie) return &e;
    return nullptr;
  }

  std::mutex lock_;
  std::vector<Entry> entries_;  // guarded by lock_; oldest first
  DWORD next_cookie_ = 1;       // guarded by lock_; cookies are not reused
};

Table& TheTable() {
  static Table* table = new Table;  // never destroyed (see the file comment)
  return *table;
}

class RunningObjectTable : public qz::ComClass<RunningObjectTable, IRunningObjectTable> {
 public:
  HRESULT Register(DWORD grfFlags, IUnknown* punkObject, IMoniker* pmkObjectName, DWORD* pdwRegister) override {
    return TheTable().Register(grfFlags, punkObject, pmkObjectName, pdwRegister);
  }
  HRESULT Revoke(DWORD dwRegister) override { return TheTable().Revoke(dwRegister); }
  HRESULT IsRunning(IMoniker* pmkObjectName) override { return TheTable().IsRunning(pmkObjectName); }
  HRESULT GetObject(IMoniker* pmkObjectName, IUnknown** ppunkObject) override {
    return TheTable().GetObject(pmkObjectName, ppunkObject);
  }
  HRESULT NoteChangeTime(DWORD dwRegister, FILETIME* pfiletime) override {
    return TheTable().NoteChangeTime(dwRegister, pfiletime);
  }
  HRESULT GetTimeOfLastChange(IMoniker* pmkObjectName, FILETIME* pfiletime) override {
    return TheTable().GetTimeOfLastChange(pmkObjectName, pfiletime);
  }
  HRESULT EnumRunning(IEnumMoniker** ppenumMoniker) override { return TheTable().EnumRunning(ppenumMoniker); }
};

}  // namespace

HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** pprot) {
  if (!pprot) return E_INVALIDARG;
  *pprot = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  return RunningObjectTable::CreateInstance(nullptr, QZ_IID_PPV_ARGS(pprot));
}
