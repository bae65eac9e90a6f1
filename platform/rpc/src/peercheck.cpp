// The account check for endpoints outside the calls between processes (see rpc/peercheck.h).
#include "rpc/peercheck.h"

#include "peerpolicy.h"

namespace qz::rpc {

bool PeerAllowed(int fd, PeerIdentity* who) {
  PeerCredentials creds;
  const bool allowed = PeerPolicy::Get().Allows(fd, &creds);
  who->pid = creds.pid;
  who->uid = creds.uid;
  who->gid = creds.gid;
  return allowed;
}

void LogPeerRefused(const char* where, const PeerIdentity& who, const std::string& endpoint) {
  PeerCredentials creds;
  creds.pid = who.pid;
  creds.uid = who.uid;
  creds.gid = who.gid;
  LogRefusedPeer(where, creds, endpoint);
}

gid_t SiteServiceGroup() { return PeerPolicy::Get().ServiceGroup(); }

}  // namespace qz::rpc
