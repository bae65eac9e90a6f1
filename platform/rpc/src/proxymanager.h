// The identity of a remote object in this process (see rpc/proxy.h). One exists per (connection, object id)
// at a time; it holds the peer references that the messages naming the object carried (peer_refs) and
// hands them back in one Release message when its last local reference goes.
#pragma once

#include "com/unknown.h"
#include "rpc/proxy.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qz::rpc {
class ProxyManager;
}

// Answered by every proxy, so the marshaller can tell a proxy from a local object. Never crosses.
QZ_INTERFACE(IQZRemoteProxy, IUnknown, "7C1E5A30-4B0D-4F8E-9A61-3D2C0B9E1F01") {
  virtual qz::rpc::ProxyManager* GetManager() = 0;
};

namespace qz::rpc {

class Connection;

class ProxyManager final : public IQZRemoteProxy {
 public:
  ProxyManager(std::shared_ptr<Connection> conn, uint64_t id);
  ProxyManager(const ProxyManager&) = delete;
  ProxyManager& operator=(const ProxyManager&) = delete;

  // IUnknown of the proxy's identity. QueryInterface answers IUnknown, interfaces the proxy already has,
  // and asks the server about the others (for which this process has a registered proxy).
  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  ProxyManager* GetManager() override { return this; }

  // AddRef unless the last reference already went (the proxy is being destroyed).
  bool TryAddRef();
  // The interface proxy for iid, created without asking the server (the caller knows the object answers
  // it: it was marshalled as iid). Falls back to the identity when no proxy for iid is registered.
  HRESULT InterfaceFor(REFIID iid, void** ppv);

  Connection* GetConnection() const { return conn_.get(); }
  uint64_t Id() const { return id_; }

  uint32_t peer_refs = 0;  // guarded by the connection's lock

 private:
  ~ProxyManager();
  // The cached interface proxy for iid, creating it when create is set. Null when none is registered.
  IUnknown* Cached(REFIID iid, bool create);

  std::atomic<ULONG> refs_{1};
  const std::shared_ptr<Connection> conn_;
  const uint64_t id_;
  std::mutex lock_;
  std::vector<std::pair<IID, std::unique_ptr<InterfaceProxyBase>>> interfaces_;  // guarded by lock_
};

}  // namespace qz::rpc
