// The sink list of a connection point and the container operations over a class's connection point map.
#include "com/connpoint.h"

#include "com/callcontext.h"

namespace qz {

namespace {

// Keeps the sinks subscribed to one connection point in a vector of slots and searches or lists a
// class's connection points. Advise puts a sink in the first empty slot and hands out the slot's
// index plus one as its cookie; Unadvise turns the cookie back into the index and empties the
// slot. EnumConnections and Snapshot copy the occupied slots under lock_, so their results do not
// follow later changes. CallingSubscriber tells local callers from remote ones for Advise,
// Unadvise and EnumConnections.
struct ConnectionCopyPolicy {
  struct Item {
    ComPtr<IUnknown> sink;
    DWORD cookie;
  };
  static HRESULT Copy(CONNECTDATA* dst, const Item& src) {
    dst->dwCookie = src.cookie;
    return src.sink.CopyTo(&dst->pUnk);
  }
  // Gives back the reference that Copy took; nulling pUnk makes a second Clear harmless.
  static void Clear(CONNECTDATA* dst) {
    if (dst->pUnk) dst->pUnk->Release();
    dst->pUnk = nullptr;
    dst->dwCookie = 0;
  }
};

using ConnectionEnumerator =
    SnapshotEnumerator<IEnumConnections, CONNECTDATA, ConnectionCopyPolicy::Item, ConnectionCopyPolicy>;
using ConnectionPointEnumerator = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*,
                                                     ComPtr<IConnectionPoint>, InterfaceCopyPolicy<IConnectionPoint>>;

}  // namespace

HRESULT ConnectionPointBase::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
  *ppv = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

HRESULT ConnectionPointBase::GetConnectionInterface(IID* pIID) {
  if (!pIID) return E_POINTER;
  *pIID = iid_;
  return S_OK;
}

HRESULT ConnectionPointBase::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (!ppCPC) return E_POINTER;
  // Through QueryInterface, so an aggregated container answers with its outer object's identity rules.
  return container_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
}

// Without a remote caller the result is a default Subscriber, which skips the ownership checks in
// Unadvise and EnumConnections.
ConnectionPointBase::Subscriber ConnectionPointBase::CallingSubscriber() const {
  const std::optional<CallerIdentity> remote = RemoteCallerOn(static_cast<const IConnectionPoint*>(this));
  if (!remote) return Subscriber{};
  return Subscriber{true, remote->uid, remote->pid};
}

HRESULT ConnectionPointBase::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (!pdwCookie) return E_POINTER;
  *pdwCookie = 0;
  if (!pUnkSink) return E_POINTER;
  ComPtr<IUnknown> sink;  // declared before the lock: released, if unused, after the lock is left
  // Runs the sink's own code, so it comes before lock_ is taken.
  HRESULT hr = pUnkSink->QueryInterface(iid_, sink.ReleaseAndGetVoidAddress());
  if (hr == E_NOINTERFACE || (SUCCEEDED(hr) && !sink)) return CONNECT_E_CANNOTCONNECT;
  if (FAILED(hr)) return hr;

  const Subscriber by = CallingSubscriber();
  std::lock_guard g(lock_);
  // Reusing the lowest hole means a cookie can return for another sink: with 1, 2 and 3 in use,
  // ending 2 makes the next Advise return 2.
  size_t slot = 0;
  while (slot < slots_.size() && slots_[slot].sink) ++slot;
  if (slot == slots_.size()) {
    // The cookie must fit a DWORD and never be 0; one more slot here would make slot + 1 wrap to
    // 0.
    if (slots_.size() >= 0xFFFFFFFFu) return CONNECT_E_ADVISELIMIT;
    try {
      slots_.emplace_back();
    } catch (const std::bad_alloc&) {
      return CONNECT_E_ADVISELIMIT;
    }
  }
  slots_[slot] = Entry{std::move(sink), by};
  *pdwCookie = static_cast<DWORD>(slot + 1);
  return S_OK;
}

HRESULT ConnectionPointBase::Unadvise(DWORD dwCookie) {
  ComPtr<IUnknown> removed;  // released after the lock is left: the sink's release may call back
  const Subscriber by = CallingSubscriber();
  {
    std::lock_guard g(lock_);
    // Cookie 0 is never issued, and testing the range first keeps the index dwCookie - 1 valid.
    if (dwCookie == 0 || dwCookie > slots_.size() || !slots_[dwCookie - 1].sink) return CONNECT_E_NOCONNECTION;
    Entry& entry = slots_[dwCookie - 1];
    // Another process ends only what it subscribed; this process may end any subscription.
    if (by.remote && entry.by != by) return CONNECT_E_NOCONNECTION;
    // Only empty slots at the tail are dropped, because erasing one in the middle would shift the
    // sinks behind it away from their cookies. If 2 of 3 is already empty, ending 3 leaves one
    // slot.
    removed = std::move(entry.sink);
    while (!slots_.empty() && !slots_.back().sink) slots_.pop_back();
  }
  return S_OK;
}

HRESULT ConnectionPointBase::EnumConnections(IEnumConnections** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  std::vector<ConnectionCopyPolicy::Item> items;
  const Subscriber by = CallingSubscriber();
  try {
    std::lock_guard g(lock_);
    for (size_t i = 0; i < slots_.size(); ++i) {
      // Another process sees only its own subscriptions, never another's sink.
      if (slots_[i].sink && (!by.remote || slots_[i].by == by))
        items.push_back({slots_[i].sink, static_cast<DWORD>(i + 1)});
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return ConnectionEnumerator::Create(std::move(items), ppEnum);
}

// Holes left by Unadvise are not counted, so this can be less than slots_.size().
size_t ConnectionPointBase::ConnectionCount() const {
  std::lock_guard g(lock_);
  size_t n = 0;
  for (const auto& s : slots_) n += s.sink ? 1 : 0;
  return n;
}

// The caller walks the copy without holding lock_. Unlike in EnumConnections, a failed allocation
// leaves as an exception.
std::vector<ConnectionPointBase::Slot> ConnectionPointBase::Snapshot() const {
  std::vector<Slot> out;
  std::lock_guard g(lock_);
  out.reserve(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].sink) out.push_back(Slot{static_cast<DWORD>(i + 1), slots_[i].sink});
  return out;
}

HRESULT EnumConnectionPointsOf(std::initializer_list<ConnectionPointBase*> points, IEnumConnectionPoints** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  std::vector<ComPtr<IConnectionPoint>> list;
  try {
    for (ConnectionPointBase* p : points) list.emplace_back(p);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return ConnectionPointEnumerator::Create(std::move(list), ppEnum);
}

// The first point with a matching sink interface wins, and the caller owns the reference returned.
HRESULT FindConnectionPointOf(std::initializer_list<ConnectionPointBase*> points, REFIID riid,
                              IConnectionPoint** ppCP) {
  if (!ppCP) return E_POINTER;
  *ppCP = nullptr;
  for (ConnectionPointBase* p : points) {
    if (p->SinkIid() == riid) {
      *ppCP = p;
      p->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace qz
