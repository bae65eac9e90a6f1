// Which local accounts may talk to this process over its connections. Every connection, in either direction,
// is checked with the peer's kernel-reported credentials (SO_PEERCRED and the peer's groups). A caller may be
// root, the site's service account, a member of the site's service group, or the account this process runs
// as (which could reach the process anyway). A server, the peer a client connects to, may only be root, the
// service account, another of the site's accounts (SiteAccounts) or this process's own account: members of the group call and monitor, they never serve, so
// none of them can stand in for a local server by putting a socket or a link where clients look. The account
// and group names are settings of the installation.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qz::rpc {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

class PeerPolicy {
 public:
  // The policy of this process, built from the settings on first use.
  static const PeerPolicy& Get();

  PeerPolicy(const std::string& account, const std::string& group_name,
             const std::vector<std::string>& site_accounts = {});

  enum class Role { kCaller, kServer };

  // Reads the peer of a connected Unix socket and decides whether it may talk to this process in `role`.
  // *creds receives what the kernel reported.
  bool Allows(int fd, Role role, PeerCredentials* creds) const;

  // Whether files of account uid (a class's link) may say where a server is: the accounts that may serve.
  bool MayServe(uid_t uid) const;

  // The group that owns the endpoint directory (-1 when the service group does not exist).
  gid_t ServiceGroup() const { return group_gid_; }

  // The site's accounts besides root that exist on this machine: the service account, then the other site
  // accounts of the settings.
  const std::vector<uid_t>& SiteAccounts() const { return site_uids_; }

 private:
  gid_t group_gid_ = static_cast<gid_t>(-1);
  std::vector<uid_t> site_uids_;
};

// Writes a refusal to the system log and to standard error. Says who was refused and where; nothing else.
void LogRefusedPeer(const char* where, const PeerCredentials& creds, const std::string& endpoint);
// The same for a file refused for its owner (a class's link that an account which may not serve made).
void LogRefusedOwner(const char* where, uid_t owner, const std::string& path);

}  // namespace qz::rpc
