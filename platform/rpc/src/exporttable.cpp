// The export table of the process (see exporttable.h).
#include "exporttable.h"

#include "connection.h"
#include "serverlock.h"

namespace qz::rpc {

// Gives objects handed to peers numeric ids and turns those ids back into interface pointers, with
// all the maps under one lock_. AddRef finds or makes the entry and counts a reference for the
// connection; Resolve answers later messages by id and remembers the interfaces it found. Release,
// Unpin and ReleaseAll drop an entry once it has neither counts nor pins, while Disconnect drops
// it regardless. All four leave the entry's references in the caller's Dropped, because a last
// release can run an object's destructor, which must not run under lock_.
uint64_t ExportTable::AddRef(IUnknown* identity, Connection* conn, bool class_object) {
  int lock_delta = 0;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Checked under lock_, which ReleaseAll also takes: a connection marked dead before its
    // ReleaseAll cannot gain a count afterwards that nothing would clear.
    if (conn->IsDead()) return 0;
    auto found = by_identity_.find(identity);
    if (found != by_identity_.end()) {
      id = found->second;
    } else {
      id = next_id_++;
      Entry& e = by_id_[id];
      e.identity = identity;
      e.class_object = class_object;
      by_identity_[identity] = id;
      if (!class_object) lock_delta = 1;
    }
    ++by_id_[id].refs[conn];
  }
  if (lock_delta) ServerLock::Get().Adjust(lock_delta);
  return id;
}

HRESULT ExportTable::Resolve(uint64_t id, REFIID iid, IUnknown** out, bool* class_object) {
  *out = nullptr;
  ComPtr<IUnknown> identity;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return RPC_E_DISCONNECTED;
    if (class_object) *class_object = it->second.class_object;
    for (auto& [known, itf] : it->second.interfaces) {
      if (known == iid) {
        *out = ComPtr<IUnknown>(itf).Detach();
        return S_OK;
      }
    }
    identity = it->second.identity;
  }
  // The query runs outside the lock: the object may be a proxy whose answer comes from another process.
  ComPtr<IUnknown> itf;
  HRESULT hr = identity->QueryInterface(iid, itf.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  {
    // While lock_ was free the entry may have gone or another thread may have stored the same iid,
    // so both are checked again. If the entry went, the caller still gets the pointer, but it is
    // not remembered.
    std::lock_guard<std::mutex> guard(lock_);
    auto it = by_id_.find(id);
    if (it != by_id_.end()) {
      bool known = false;
      for (auto& entry : it->second.interfaces) known = known || entry.first == iid;
      if (!known) it->second.interfaces.emplace_back(iid, itf);
    }
  }
  *out = itf.Detach();
  return S_OK;
}

ExportTable::Dropped::~Dropped() {
  refs.clear();
  if (lock_delta) ServerLock::Get().Adjust(lock_delta);
}

void ExportTable::Remove(std::unordered_map<uint64_t, Entry>::iterator it, Dropped* dropped) {
  Entry& e = it->second;
  if (!e.class_object) --dropped->lock_delta;
  for (auto& itf : e.interfaces) dropped->refs.push_back(std::move(itf.second));
  // Must come before the move below, which leaves e.identity null and so loses the key.
  by_identity_.erase(e.identity.Get());
  dropped->refs.push_back(std::move(e.identity));
  by_id_.erase(it);
}

void ExportTable::Release(uint64_t id, Connection* conn, uint32_t count, Dropped* dropped) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  auto ref = it->second.refs.find(conn);
  if (ref == it->second.refs.end()) return;
  // With 3 counted, releasing 2 leaves 1; releasing 3 or 5 erases the count, so it never wraps
  // below zero.
  if (ref->second > count) {
    ref->second -= count;
    return;
  }
  it->second.refs.erase(ref);
  if (it->second.refs.empty() && it->second.pins == 0) Remove(it, dropped);
}

bool ExportTable::Pin(uint64_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  ++it->second.pins;
  return true;
}

void ExportTable::Unpin(uint64_t id, Dropped* dropped) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = by_id_.find(id);
  if (it == by_id_.end() || it->second.pins == 0) return;
  if (--it->second.pins == 0 && it->second.refs.empty()) Remove(it, dropped);
}

void ExportTable::ReleaseAll(Connection* conn, Dropped* dropped) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto it = by_id_.begin(); it != by_id_.end();) {
    // Taken first because Remove erases it; erasing from an unordered_map leaves the other
    // iterators valid.
    auto next = std::next(it);
    if (it->second.refs.erase(conn) && it->second.refs.empty() && it->second.pins == 0) Remove(it, dropped);
    it = next;
  }
}

HRESULT ExportTable::Disconnect(IUnknown* identity, Dropped* dropped) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = by_identity_.find(identity);
  if (found == by_identity_.end()) return S_FALSE;
  Remove(by_id_.find(found->second), dropped);
  return S_OK;
}

}  // namespace qz::rpc
