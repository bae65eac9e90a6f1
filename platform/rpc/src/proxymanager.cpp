// Proxies of remote objects: the identity, the interface proxies' IUnknown, and one call through a proxy
// (see rpc/proxy.h and proxymanager.h).
#include "proxymanager.h"

#include "connection.h"
#include "errorwire.h"
#include "rpc/rpc.h"

namespace qz::rpc {

ProxyManager::ProxyManager(std::shared_ptr<Connection> conn, uint64_t id) : conn_(std::move(conn)), id_(id) {}

ProxyManager::~ProxyManager() = default;

// A plain increment could raise the count from 0 to 1 while Release is already on its way to
// delete. The loop adds a reference only to a count it saw nonzero, say 2 to 3, and a failed
// exchange reloads n, so a count that drops to 0 meanwhile ends in false.
bool ProxyManager::TryAddRef() {
  ULONG n = refs_.load();
  while (n != 0) {
    if (refs_.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

ULONG ProxyManager::Release() {
  ULONG n = --refs_;
  if (n != 0) return n;
  // Both steps use conn_ and id_, so they must come before the delete.
  uint32_t peer_refs = conn_->ForgetProxy(this, id_);
  if (peer_refs) conn_->SendRelease(id_, peer_refs);
  delete this;
  return 0;
}

// The lock covers search and creation together, so two threads asking for the same iid share one
// proxy. The returned pointer carries no reference: callers AddRef the manager. It stays valid as
// long as the manager, since entries are never removed and growing the vector moves just the
// owning pointers.
IUnknown* ProxyManager::Cached(REFIID iid, bool create) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& [known, proxy] : interfaces_)
    if (known == iid) return proxy->Interface();
  if (!create) return nullptr;
  const InterfaceEntry* entry = FindInterface(iid);
  if (!entry) return nullptr;
  std::unique_ptr<InterfaceProxyBase> proxy(entry->create_proxy(this));
  if (!proxy) return nullptr;
  IUnknown* itf = proxy->Interface();
  interfaces_.emplace_back(iid, std::move(proxy));
  return itf;
}

HRESULT ProxyManager::InterfaceFor(REFIID iid, void** ppv) {
  if (iid == IID_IUnknown) {
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
  }
  IUnknown* itf = Cached(iid, true);
  // An iid with no registered entry succeeds here only if it is IQZRemoteProxy; otherwise the
  // answer is E_NOINTERFACE, without a call to the server.
  if (!itf) return QueryInterface(iid, ppv);
  AddRef();
  *ppv = itf;
  return S_OK;
}

HRESULT ProxyManager::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (iid == IID_IUnknown || iid == IID_IQZRemoteProxy) {
    AddRef();
    *ppv = static_cast<IQZRemoteProxy*>(this);
    return S_OK;
  }
  if (IUnknown* itf = Cached(iid, false)) {
    AddRef();
    *ppv = itf;
    return S_OK;
  }
  // An interface this process cannot call through is not worth asking the server about.
  if (!FindInterface(iid)) return E_NOINTERFACE;
  WireWriter args(conn_.get());
  Reply reply;
  // lock_ is not held during the call, so two threads may ask for the same iid at once; the later
  // one then finds the other's proxy in Cached.
  HRESULT hr = conn_->Call(id_, iid, kMethodQueryInterface, args, &reply);
  if (FAILED(hr)) return hr;
  // A lost peer stays distinguishable from an object that lacks the interface.
  if (FAILED(reply.hr)) return reply.hr == RPC_E_DISCONNECTED ? reply.hr : E_NOINTERFACE;
  IUnknown* itf = Cached(iid, true);
  if (!itf) return E_NOINTERFACE;
  AddRef();
  *ppv = itf;
  return S_OK;
}

// ---- interface proxies -------------------------------------------------------------------------------

HRESULT InterfaceProxyBase::ProxyQueryInterface(REFIID iid, void** ppv) { return manager_->QueryInterface(iid, ppv); }
// Interface proxies have no count of their own: a reference to one keeps the manager and all its
// other proxies alive.
ULONG InterfaceProxyBase::ProxyAddRef() { return manager_->AddRef(); }
ULONG InterfaceProxyBase::ProxyRelease() { return manager_->Release(); }

// ---- one call ----------------------------------------------------------------------------------------

ProxyCall::ProxyCall(InterfaceProxyBase* proxy, REFIID iid, uint16_t method)
    : manager_(proxy->Manager()), conn_(manager_->GetConnection()), iid_(iid), method_(method), args_(conn_) {}

ProxyCall::~ProxyCall() {
  if (!reply_) return;
  GiveWireBuffer(std::move(reply_->body));  // for the thread's next reply
  delete reply_;
}

const uint8_t* ProxyCall::OutsData() const { return reply_->body.data() + reply_->outs_at; }
size_t ProxyCall::OutsSize() const { return reply_->outs_size; }

HRESULT ProxyCall::Send() {
  if (FAILED(args_.Status())) {
    args_.Rollback();
    return args_.Status();
  }
  auto* reply = new Reply;
  HRESULT hr = conn_->Call(manager_->Id(), iid_, method_, args_, reply);
  // Whatever became of the call, references the arguments carried are now the peer's or died with it.
  args_.Commit();
  if (FAILED(hr)) {
    delete reply;
    ClearThreadErrorInfo();  // an item left from an earlier call would describe something else
    return hr;
  }
  // Kept even when reply->hr is a failure, because Finish reads the error info from its body.
  reply_ = reply;
  replied_ = true;
  return reply->hr;
}

// Needs a reply from Send, and comes after the [out] values are read, since it lets go of the pins
// first.
void ProxyCall::Finish(HRESULT hr) {
  reply_->pins.Release();
  if (SUCCEEDED(hr)) return;
  WireReader r(reply_->body.data() + reply_->error_at, reply_->body.size() - reply_->error_at, conn_);
  ReadThreadErrorInfo(r);
}

// An interface proxy forwards this query to its manager, which answers it without a remote call.
bool IsProxy(IUnknown* object) {
  ComPtr<IQZRemoteProxy> proxy;
  return object && SUCCEEDED(object->QueryInterface(&proxy));
}

bool CallsAreTimeLimited(IUnknown* object) {
  ComPtr<IQZRemoteProxy> proxy;
  if (!object || FAILED(object->QueryInterface(&proxy))) return false;
  return proxy->GetManager()->GetConnection()->CallLimitMs() != 0;
}

}  // namespace qz::rpc
