// The registered proxy/stub pairs of the process, by IID (see rpc/proxy.h).
#include "rpc/proxy.h"

#include <mutex>
#include <unordered_map>

namespace qz::rpc {
namespace {

struct InterfaceTable {
  std::mutex lock;
  std::unordered_map<IID, InterfaceEntry> by_iid;  // guarded by lock
};

// Created on first use, since generated code registers from static initialisers of other libraries.
InterfaceTable& Interfaces() {
  static InterfaceTable* table = new InterfaceTable;
  return *table;
}

}  // namespace

InterfaceRegistration::InterfaceRegistration(const InterfaceEntry& entry) : iid_(entry.iid) {
  InterfaceTable& t = Interfaces();
  std::lock_guard<std::mutex> guard(t.lock);
  t.by_iid[entry.iid] = entry;
}

InterfaceRegistration::~InterfaceRegistration() {
  InterfaceTable& t = Interfaces();
  std::lock_guard<std::mutex> guard(t.lock);
  t.by_iid.erase(iid_);
}

const InterfaceEntry* FindInterface(REFIID iid) {
  InterfaceTable& t = Interfaces();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.by_iid.find(iid);
  return it == t.by_iid.end() ? nullptr : &it->second;
}

}  // namespace qz::rpc
