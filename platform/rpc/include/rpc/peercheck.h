// The account check of the calls between processes, for other endpoints of this machine that must admit the
// same accounts (a component's own Unix-domain sockets): root, the site's service account, members of the
// site's service group, and the account this process runs as. The names are the settings of
// HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Remote Calls (ServiceAccount, ServiceGroup).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qz::rpc {

// Who is at the other end of a connected Unix socket, as the kernel reported it.
struct PeerIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Whether the peer of the connected Unix socket fd may call this process (the check of a server's callers).
// *who receives what the kernel reported (zeros when it reported nothing, which is refused).
bool PeerAllowed(int fd, PeerIdentity* who);

// Writes a refusal to the system log and to standard error: who was refused, where, and on which endpoint.
void LogPeerRefused(const char* where, const PeerIdentity& who, const std::string& endpoint);

// The site's service group, which owns the directories of such endpoints; -1 when it does not exist.
gid_t SiteServiceGroup();

// The site's accounts besides root, as the settings name them (ServiceAccount, then SiteAccounts), those that
// exist on this machine: the resolver of base/statefiles.h's SiteAccounts.
std::vector<uid_t> SiteAccountsOfSettings();

// Gives the socket this process has just bound at path to the site's service group with mode 0660, so that
// the accounts the check above admits can connect to it (the check still decides each connection). The
// name is never followed as a symbolic link, and anything but a socket there is left alone. 0, or an errno
// value (ELOOP for a link, ENOTSOCK for anything else). Without a service group, or in a process that may
// not give files to it (neither root nor a member), only the mode is set.
int ShareSocketWithServiceGroup(const char* path);

}  // namespace qz::rpc
