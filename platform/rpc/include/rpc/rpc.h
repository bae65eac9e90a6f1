// Calls between processes: what component code and server hosts use directly.
//
// Linking qzrpc is all a program does to reach local servers and to be one: when the library loads it
// installs, into the component runtime's activation,
//   - the local-server activator: CoCreateInstance / CoGetClassObject with CLSCTX_LOCAL_SERVER (and
//     CLSCTX_SERVER / CLSCTX_ALL when no in-process server has the class) connect to the server that
//     publishes the class, starting the program registered as HKCR\CLSID\{clsid}\LocalServer32 when none
//     runs, and return a proxy;
//   - the publisher: CoRegisterClassObject(..., CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, ...) offers the class
//     to other processes on this process's endpoint until CoRevokeClassObject.
// Interface pointers cross by reference (the receiver gets a proxy; its own objects come back as
// themselves) in both directions, so a server calls back the subscribers its clients pass to it. Objects
// that persist themselves (IPersistStream) travel by value inside VARIANTs. The proxy and stub code of every
// remotable interface is generated from its description (see cmake/qzproxystub.cmake).
//
// A call to a process that died fails with HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
// HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) or HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE); a call to an object
// its server disconnected fails with RPC_E_DISCONNECTED. A process that dies releases every reference it
// held in its peers.
#pragma once

#include "base/hresult.h"
#include "base/types.h"
#include "com/unknown.h"

#include <cstdint>
#include <functional>
#include <string_view>

// The server stopped taking activations (it is about to exit); activation starts a new one.
constexpr HRESULT CO_E_SERVER_STOPPING = QZ_HR(0x80080008);

// Cuts every client of the object off: the references other processes hold are released now, and their
// proxies fail with RPC_E_DISCONNECTED from then on. S_OK also when no other process held the object.
HRESULT CoDisconnectObject(IUnknown* pUnk, DWORD dwReserved);

// Explicit locks on this local server, counted with the references its clients hold (see
// qz::rpc::SetServerIdleHandler). Each returns the new count.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

namespace qz::rpc {

// Makes this process a local server that ends when its last client leaves. Its lock count is the number of
// its objects that other processes hold, plus explicit locks (CoAddRefServerProcess, a client's
// IClassFactory::LockServer(TRUE)). When an unlock brings the count to zero, the published class objects
// stop taking activations and leave the endpoint (a new activation starts a new server), then handler runs
// (on the thread of the unlock; it should only signal the host's main thread to shut down). A server that
// published its classes and got no client within the ServerStartTimeout setting counts as idle as well.
// Without a handler (a service, which ends only when told to stop) the count has no effect.
void SetServerIdleHandler(std::function<void()> handler);

// Starts a service by name through the site's service manager. Activation uses it for a class whose AppID
// names a LocalService, when one is installed; otherwise it runs the class's LocalServer32 program, which
// runs as a plain local server.
using ServiceStarter = HRESULT (*)(std::u16string_view service_name);
void SetServiceStarter(ServiceStarter starter);

// Whether object is a proxy to an object of another process.
bool IsProxy(IUnknown* object);

// Whether object is a proxy to a process that may not serve (an operator's: its subscribers and callbacks), whose
// calls each wait at most the OperatorCallTimeout setting for their answer. False for an object of this process
// and for a proxy to a process of the site's accounts, whose calls wait as long as they take.
bool CallsAreTimeLimited(IUnknown* object);

// The moment (qz::MonotonicNanos) by which a call into an operator's process made now is given up: now and the
// OperatorCallTimeout setting.
uint64_t OperatorCallDeadline();

// For the life of the scope, the calls this thread makes into operators' processes wait for their answer at most
// until deadline (qz::MonotonicNanos), or their own limit when that comes first, and one made once it passed fails
// at once with RPC_E_TIMEOUT without being sent. Calls made under one deadline, on one thread or several, thus hold
// their caller no longer than that deadline together. Calls to the accounts that serve are not limited by it.
// The deadline covers writing the call as well: one it leaves unwritten (another call of the same peer writing, or
// the peer reading nothing) is not sent either. Scopes nest: the earlier deadline holds.
class SharedCallDeadline {
 public:
  explicit SharedCallDeadline(uint64_t deadline);
  ~SharedCallDeadline();
  SharedCallDeadline(const SharedCallDeadline&) = delete;
  SharedCallDeadline& operator=(const SharedCallDeadline&) = delete;

 private:
  const uint64_t outer_;
};

// Whether the last call this thread made into another process failed with RPC_E_TIMEOUT without being sent, its
// deadline having passed first: the peer never saw it. False after a call that was sent, answered or not.
bool LastCallWasNotSent();

}  // namespace qz::rpc
