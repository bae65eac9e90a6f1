// The endpoint of a local server: one listening Unix socket per server process, "server.<pid>" in the
// endpoint directory of the server's account, and one link per published class, named by the class's CLSID in
// registry form ("{XXXXXXXX-...}"), that points at the socket. A client finds a running server of a class by
// connecting through the class's link, looking in the site accounts' endpoint directories and then its own.
//
// The shared directory "rpc" is created with mode 1770 and given to the site's service group; in it each
// account has an endpoint directory of its own, which nobody else can write to (base/statefiles.h), so only the
// site's accounts reach the sockets, and nothing another account makes can stand where a client of the site
// looks. Each connection is checked again with the peer's credentials, and a client takes a class's link only
// from an account that may serve (see peerpolicy.h).
#pragma once

#include "base/types.h"
#include "socketaddress.h"

#include <mutex>
#include <string>

namespace qz::rpc {

// The registry form of a GUID, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidText(REFGUID g);

// Creates this account's endpoint directory when missing (base/statefiles.h's MakeOwnAccountDirectory; what
// another account put at its name is moved aside with a record). S_OK or the failure.
HRESULT EnsureEndpointDirectory(std::string* dir);

class Endpoint {
 public:
  static Endpoint& Get();

  // Opens the listening socket (once) and publishes a link for clsid to it.
  HRESULT Publish(REFCLSID clsid);
  // Removes the link of clsid if it still points at this process's socket.
  void Withdraw(REFCLSID clsid);

 private:
  HRESULT Listen();  // with lock_ held
  void AcceptLoop(int fd, std::string path);

  std::mutex lock_;
  int listen_fd_ = -1;   // guarded by lock_
  std::string dir_;      // guarded by lock_
  std::string name_;     // guarded by lock_: the socket's file name in dir_
  SocketAddress listen_addr_;  // guarded by lock_: the listening socket's address, kept open once listening
};

}  // namespace qz::rpc
