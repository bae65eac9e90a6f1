// The connections this process opened (see clienttable.h).
#include "clienttable.h"

#include "connection.h"

#include <map>
#include <mutex>

namespace qz::rpc {
namespace {

struct ClientTable {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<Connection>> by_path;  // guarded by lock
};

ClientTable& Table() {
  static ClientTable* table = new ClientTable;
  return *table;
}

}  // namespace

HRESULT GetClientConnection(const std::string& path, std::shared_ptr<Connection>* out) {
  ClientTable& t = Table();
  // Held across the connect, so two threads reaching one server share one connection.
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.by_path.find(path);
  if (it != t.by_path.end() && !it->second->IsDead()) {
    *out = it->second;
    return S_OK;
  }
  std::shared_ptr<Connection> conn;
  HRESULT hr = Connection::Open(path, &conn);
  if (FAILED(hr)) return hr;
  t.by_path[path] = conn;
  *out = std::move(conn);
  return S_OK;
}

void ForgetClientConnection(Connection* conn) {
  ClientTable& t = Table();
  std::shared_ptr<Connection> last;  // dropped outside the lock
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto it = t.by_path.begin(); it != t.by_path.end(); ++it) {
    if (it->second.get() == conn) {
      last = std::move(it->second);
      t.by_path.erase(it);
      break;
    }
  }
}

}  // namespace qz::rpc
