// What the generated proxy and stub code of each remotable interface builds on.
//
// A remote object is represented in a process by one ProxyManager per connection: it is the proxy's identity
// (its IUnknown), holds the references the peer handed over, and creates one interface proxy per interface
// asked for. The interface proxies are the generated classes: each implements one interface by writing the
// call's [in] values, sending it with ProxyCall and reading the [out] values from the reply.
//
// On the serving side, a call arrives for an object of the process's export table and an interface; the
// generated stub function of that interface reads the [in] values, calls the object and writes the [out]
// values. Every generated proxy/stub pair registers itself with RegisterInterface when its library loads.
#pragma once

#include "com/unknown.h"
#include "rpc/wire.h"

#include <cstdint>

namespace qz::rpc {

class ProxyManager;
struct Reply;

// Base of every generated interface proxy: its IUnknown methods delegate to the manager.
class InterfaceProxyBase {
 public:
  explicit InterfaceProxyBase(ProxyManager* manager) : manager_(manager) {}
  virtual ~InterfaceProxyBase() = default;
  InterfaceProxyBase(const InterfaceProxyBase&) = delete;
  InterfaceProxyBase& operator=(const InterfaceProxyBase&) = delete;

  // The interface pointer this proxy answers (its IID is the one it was created for).
  virtual IUnknown* Interface() = 0;
  ProxyManager* Manager() const { return manager_; }

 protected:
  HRESULT ProxyQueryInterface(REFIID iid, void** ppv);
  ULONG ProxyAddRef();
  ULONG ProxyRelease();

 private:
  ProxyManager* manager_;  // the identity; outlives every interface proxy it owns
};

// One call through a proxy: Args() takes the [in] values, Invoke sends the call and waits for the reply.
// Invoke returns the method's HRESULT, or the transport's failure (HRESULT_FROM_WIN32 of
// RPC_S_SERVER_UNAVAILABLE when the peer was already gone, RPC_S_CALL_FAILED_DNE when the call could not be
// sent, RPC_S_CALL_FAILED when the peer went away during the call, RPC_E_DISCONNECTED for an object its
// server disconnected). The error info of a failed call becomes the thread's error info.
class ProxyCall {
 public:
  ProxyCall(InterfaceProxyBase* proxy, REFIID iid, uint16_t method);
  ProxyCall(const ProxyCall&) = delete;
  ProxyCall& operator=(const ProxyCall&) = delete;

  // The [in] values; a failure recorded on it (WireWriter::SetFailure) is returned by Invoke unsent.
  WireWriter& Args() { return args_; }

  // readOuts(WireReader&) reads the [out] values; it runs whenever a reply arrived, whatever its HRESULT.
  // A value that could not be rebuilt fails a call that succeeded with the reason (see
  // WireReader::Status). A reply without [out] values to a call that failed (the object was not reached)
  // leaves the caller's [out] values as Prepare left them.
  template <class ReadOuts>
  HRESULT Invoke(ReadOuts&& readOuts) {
    HRESULT hr = Send();
    if (!replied_) return hr;
    if (SUCCEEDED(hr) || OutsSize() != 0) {
      WireReader r(OutsData(), OutsSize(), conn_);
      readOuts(r);
      if (FAILED(r.Status()) && SUCCEEDED(hr)) hr = r.Status();
    }
    Finish(hr);
    return hr;
  }

  ProxyCall(ProxyCall&&) = delete;
  ~ProxyCall();

 private:
  HRESULT Send();
  void Finish(HRESULT hr);
  const uint8_t* OutsData() const;
  size_t OutsSize() const;

  ProxyManager* manager_;
  Connection* conn_;
  GUID iid_;
  uint16_t method_;
  WireWriter args_;
  bool replied_ = false;
  Reply* reply_ = nullptr;  // the reply, once one arrived
};

// The generated pair of one interface.
using CreateProxyFn = InterfaceProxyBase* (*)(ProxyManager* manager);
// Reads the [in] values of method `method` from in, calls itf (an interface pointer of the interface this
// stub serves) and writes the [out] values to out. Returns the method's HRESULT, or
// RPC_S_PROCNUM_OUT_OF_RANGE_HR for an unknown method number.
using StubFn = HRESULT (*)(IUnknown* itf, uint16_t method, WireReader& in, WireWriter& out);

struct InterfaceEntry {
  IID iid;
  const char* name;
  CreateProxyFn create_proxy;
  StubFn stub;
};

// Registers (and, at unload, unregisters) a generated pair. The registration object lives in the generated
// code as a static, so linking the proxy/stub library is all a program does to be able to call through it.
class InterfaceRegistration {
 public:
  explicit InterfaceRegistration(const InterfaceEntry& entry);
  ~InterfaceRegistration();
  InterfaceRegistration(const InterfaceRegistration&) = delete;
  InterfaceRegistration& operator=(const InterfaceRegistration&) = delete;

 private:
  IID iid_;
};

// The registered pair of an interface, or null.
const InterfaceEntry* FindInterface(REFIID iid);

}  // namespace qz::rpc
