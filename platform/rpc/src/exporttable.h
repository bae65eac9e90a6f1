// The objects of this process that peers hold references to. An entry is keyed by the object's identity
// (its IUnknown) and counts, per connection, the references that were handed to that peer; the entry holds
// one reference of its own on the object while any peer count is non-zero. A peer's Release lowers its
// count, a peer's death clears every count of its connection, and CoDisconnectObject removes the entry
// whatever the counts, so that later calls to it fail with RPC_E_DISCONNECTED.
//
// Entries other than class objects are the outstanding client references of a local server: the number of
// such entries feeds the server's lock count (serverlock.h).
#pragma once

#include "com/unknown.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qz::rpc {

class Connection;

class ExportTable {
 public:
  // References the table let go of, released by whoever holds the list, outside every lock, when it ends;
  // the change of the server's lock count follows the releases, so a server told it is idle has nothing
  // left to release.
  class Dropped {
   public:
    Dropped() = default;
    Dropped(Dropped&& o) noexcept : refs(std::move(o.refs)), lock_delta(std::exchange(o.lock_delta, 0)) {}
    Dropped& operator=(Dropped&&) = delete;
    ~Dropped();
    bool Empty() const { return refs.empty() && lock_delta == 0; }

    std::vector<ComPtr<IUnknown>> refs;
    int lock_delta = 0;
  };

  // Gives conn one reference on the object whose identity is given and returns the object's id. Fails
  // (0) when conn is dead: a dead connection can no longer hold references.
  uint64_t AddRef(IUnknown* identity, Connection* conn, bool class_object);

  // The object of id answering iid, with a new reference. RPC_E_DISCONNECTED for an unknown id (released or
  // disconnected), E_NOINTERFACE when the object does not answer iid. class_object, when given, tells
  // whether the entry is a class object.
  HRESULT Resolve(uint64_t id, REFIID iid, IUnknown** out, bool* class_object = nullptr);

  // Drops up to count references of conn on id.
  void Release(uint64_t id, Connection* conn, uint32_t count, Dropped* dropped);
  // Drops every reference of conn (the connection died).
  void ReleaseAll(Connection* conn, Dropped* dropped);
  // Removes the entry of the object whatever its counts. S_OK, or S_FALSE when the object was not exported.
  HRESULT Disconnect(IUnknown* identity, Dropped* dropped);

  // Keeps the entry of id while a received message that names it is read, even when the peers' counts drop
  // to zero meanwhile. False when there is no such entry.
  bool Pin(uint64_t id);
  void Unpin(uint64_t id, Dropped* dropped);

 private:
  struct Entry {
    ComPtr<IUnknown> identity;
    std::unordered_map<Connection*, uint32_t> refs;
    std::vector<std::pair<IID, ComPtr<IUnknown>>> interfaces;  // answers found by Resolve
    uint32_t pins = 0;  // received messages naming the entry that are still being read
    bool class_object = false;
  };

  void Remove(std::unordered_map<uint64_t, Entry>::iterator it, Dropped* dropped);

  std::mutex lock_;
  uint64_t next_id_ = 1;                                // guarded by lock_
  std::unordered_map<uint64_t, Entry> by_id_;           // guarded by lock_
  std::unordered_map<IUnknown*, uint64_t> by_identity_;  // guarded by lock_
};

}  // namespace qz::rpc
