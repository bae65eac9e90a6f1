// Connection points: how an object calls back the clients that subscribed to one of its outgoing (event)
// interfaces.
//
// A class that fires events lists IConnectionPointContainer among its interfaces, holds one
// qz::ConnectionPoint<Sink> member per outgoing interface, and names them once in its connection point map:
//
//   class CoQZThing : public qz::ComClass<CoQZThing, IQZThing, IConnectionPointContainer> {
//     ...
//     QZ_CONNECTION_POINT_MAP(&events_)
//     qz::ConnectionPoint<IQZThingEvents> events_{this};
//   };
//
// and fires with a snapshot taken under the lock and called outside it:
//
//   for (auto& c : events_.Connections()) c.sink->OnChanged();
//
// A connection point lives inside its container: its AddRef and Release count on the container (so on the
// outer object when the container is aggregated), while QueryInterface on it answers only IUnknown and
// IConnectionPoint. Its sink list is guarded by the container's object lock, so code that holds the object
// lock while it fires keeps Advise and Unadvise waiting until it is done.
#pragma once

#include "com/enumerator.h"
#include "com/object.h"

#include <sys/types.h>

#include <initializer_list>
#include <mutex>
#include <vector>

struct CONNECTDATA {
  IUnknown* pUnk;  // the sink, one reference owned by whoever receives the record
  DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

QZ_INTERFACE(IEnumConnections, IUnknown, "B196B287-BAB4-101A-B69C-00AA00341D07") {
  virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cConnections) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;
};

struct IConnectionPointContainer;

QZ_INTERFACE(IConnectionPoint, IUnknown, "B196B286-BAB4-101A-B69C-00AA00341D07") {
  // The outgoing interface this point calls.
  virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  // Subscribes pUnkSink; *pdwCookie receives the non-zero cookie that Unadvise takes.
  virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  virtual HRESULT Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

QZ_INTERFACE(IEnumConnectionPoints, IUnknown, "B196B285-BAB4-101A-B69C-00AA00341D07") {
  virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cConnections) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;
};

QZ_INTERFACE(IConnectionPointContainer, IUnknown, "B196B284-BAB4-101A-B69C-00AA00341D07") {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  // CONNECT_E_NOCONNECTION (and null) when the object has no point for riid.
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

namespace qz {

// The untyped part of every connection point: the sink list and the IConnectionPoint operations.
//
// Sinks are kept in slots; a sink's cookie is its slot's position counted from 1. Advise takes the first
// free slot (a slot freed by Unadvise is reused) and grows the list when none is free. Connection order,
// in which EnumConnections and Connections list the sinks, is slot order.
//
// Each subscription belongs to whoever made it: a process that advised through the call layer (its account
// and process as the kernel reported them, com/callcontext.h), or the process that holds the point. A call
// another process makes on the point ends only its own subscriptions (Unadvise of any other cookie answers
// CONNECT_E_NOCONNECTION, as for a cookie that names no sink) and lists only them; so no caller drops or reaches
// another's sink, whatever cookie it tries. The point's own process may end any (a container drops a
// subscriber whose process is gone).
class ConnectionPointBase : public IConnectionPoint {
 public:
  // owner: the container object (a ComClass that answers IConnectionPointContainer), whose object lock
  // guards the sink list.
  template <class Owner>
  ConnectionPointBase(Owner* owner, REFIID sink_iid)
      : container_(owner), lock_(owner->ObjectLock()), iid_(sink_iid) {}
  ConnectionPointBase(const ConnectionPointBase&) = delete;
  ConnectionPointBase& operator=(const ConnectionPointBase&) = delete;

  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override { return container_->AddRef(); }
  ULONG Release() override { return container_->Release(); }
  using IUnknown::QueryInterface;

  HRESULT GetConnectionInterface(IID* pIID) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  // Asks the sink for the outgoing interface: CONNECT_E_CANNOTCONNECT when it does not answer it (any other
  // failure of that query is returned as it is), CONNECT_E_ADVISELIMIT when the list cannot grow.
  HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that names no sink, or another's when another process calls. The sink
  // is released outside the lock.
  HRESULT Unadvise(DWORD dwCookie) override;
  HRESULT EnumConnections(IEnumConnections** ppEnum) override;

  const IID& SinkIid() const { return iid_; }
  // The number of sinks connected now.
  size_t ConnectionCount() const;

 protected:
  ~ConnectionPointBase() = default;

  struct Slot {
    DWORD cookie;
    ComPtr<IUnknown> sink;  // the sink's outgoing interface, held as IUnknown
  };
  // The connected sinks in connection order, copied under the lock.
  std::vector<Slot> Snapshot() const;

 private:
  IConnectionPointContainer* const container_;  // not counted: the point is part of the container
  std::recursive_mutex& lock_;                  // the container's object lock
  const IID iid_;
  // Who made a subscription: another process (its account and process id), or this one (remote false).
  struct Subscriber {
    bool remote = false;
    uid_t uid = 0;
    pid_t pid = 0;
    bool operator==(const Subscriber&) const = default;
  };
  struct Entry {
    ComPtr<IUnknown> sink;  // null when the slot is free
    Subscriber by;
  };
  // The caller of this call as a subscriber: another process when it called the point itself, else this one.
  Subscriber CallingSubscriber() const;
  std::vector<Entry> slots_;  // guarded by lock_; slot i has cookie i + 1
};

// A connection point for the outgoing interface Sink.
template <class Sink>
class ConnectionPoint final : public ConnectionPointBase {
 public:
  template <class Owner>
  explicit ConnectionPoint(Owner* owner) : ConnectionPointBase(owner, IidOf<Sink>()) {}

  struct Connection {
    DWORD cookie;
    ComPtr<Sink> sink;
  };
  // The sinks connected when called, in connection order, each with a reference of its own: call them
  // after this returns, without the lock. A sink that unadvises meanwhile is still called once.
  std::vector<Connection> Connections() const {
    std::vector<Slot> slots = Snapshot();
    std::vector<Connection> out;
    out.reserve(slots.size());
    // Each stored pointer is the Sink that Advise obtained, held through its IUnknown base.
    for (Slot& s : slots) out.push_back(Connection{s.cookie, ComPtr<Sink>(static_cast<Sink*>(s.sink.Get()))});
    return out;
  }
};

// The container operations over a fixed list of the object's connection points.
HRESULT EnumConnectionPointsOf(std::initializer_list<ConnectionPointBase*> points, IEnumConnectionPoints** ppEnum);
HRESULT FindConnectionPointOf(std::initializer_list<ConnectionPointBase*> points, REFIID riid, IConnectionPoint** ppCP);

}  // namespace qz

// Implements IConnectionPointContainer in a class over the listed connection point members (addresses), in
// the order EnumConnectionPoints gives them. An empty list makes a container with no points.
#define QZ_CONNECTION_POINT_MAP(...)                                                        \
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {                   \
    return ::qz::EnumConnectionPointsOf({__VA_ARGS__}, ppEnum);                             \
  }                                                                                         \
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {              \
    return ::qz::FindConnectionPointOf({__VA_ARGS__}, riid, ppCP);                          \
  }
