// The connections this process opened to local servers, one per server process, so that every proxy of
// one server shares a connection (and an object that comes back twice gets the same proxy).
#pragma once

#include "base/types.h"

#include <memory>
#include <string>

namespace qz::rpc {

class Connection;

// The open connection to the server socket at path (dir/name), opening it when there is none.
HRESULT GetClientConnection(const std::string& path, std::shared_ptr<Connection>* out);
// Forgets a connection that died (no effect for connections this process accepted).
void ForgetClientConnection(Connection* conn);

}  // namespace qz::rpc
