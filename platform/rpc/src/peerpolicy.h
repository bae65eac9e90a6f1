// Which local accounts may talk to this process over its connections. Every connection, in either direction,
// is checked with the peer's kernel-reported credentials (SO_PEERCRED and the peer's groups). A caller may be
// root, the site's service account, a member of the site's service group, or the account this process runs
// as (which could reach the process anyway). A server, the peer a client connects to, may only be root, the
// service account, another of the site's accounts (SiteAccounts) or this process's own account: members of the
// group call and monitor, they never serve, so none of them can stand in for a local server by putting a socket
// or a link where clients look. The account and group names are settings of the installation.
//
// A named account counts as a site account only while it is also a member of the site-account group
// (base/statefiles.h SiteAccountGroup: its primary group, or listed in /etc/group, which only root writes), so
// a setting alone never makes an account serve. The package's own accounts are held to the same rule. A machine
// without a site-account group at all (one that has not installed the package's groups) keeps the accounts the
// settings name, as before that group existed.
#pragma once

#include "base/statefiles.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace qz::rpc {

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// What the policy reads of the machine's accounts: /etc/passwd and /etc/group through the C library (System),
// or a test's table.
class AccountsTable {
 public:
  virtual ~AccountsTable() = default;
  // The uid and primary group of the account named `name`; false when there is none.
  virtual bool User(const std::string& name, uid_t* uid, gid_t* primary) const = 0;
  // The gid of the group named `name`; false when there is none.
  virtual bool Group(const std::string& name, gid_t* gid) const = 0;
  // The accounts listed as members of group gid (none when there is no such group).
  virtual std::vector<std::string> Members(gid_t gid) const = 0;

  static const AccountsTable& System();
};

class PeerPolicy {
 public:
  // The policy of this process, built from the settings on first use.
  static const PeerPolicy& Get();

  // site_account_group: the group whose members alone count as site accounts, -1 for none (every named account
  // counts).
  PeerPolicy(const std::string& account, const std::string& group_name,
             const std::vector<std::string>& site_accounts = {}, const AccountsTable& accounts = AccountsTable::System(),
             gid_t site_account_group = qz::SiteAccountGroup());

  enum class Role { kCaller, kServer };

  // Reads the peer of a connected Unix socket and decides whether it may talk to this process in `role`.
  // *creds receives what the kernel reported.
  bool Allows(int fd, Role role, PeerCredentials* creds) const;

  // Whether files of account uid (a class's link) may say where a server is: the accounts that may serve.
  bool MayServe(uid_t uid) const;

  // The group that owns the endpoint directory (-1 when the service group does not exist).
  gid_t ServiceGroup() const { return group_gid_; }

  // The site's accounts besides root that exist on this machine and are members of the site-account group: the
  // service account, then the other site accounts of the settings.
  const std::vector<uid_t>& SiteAccounts() const { return site_uids_; }

 private:
  gid_t group_gid_ = static_cast<gid_t>(-1);
  std::vector<uid_t> site_uids_;
};

// Writes a refusal to the system log and to standard error. Says who was refused and where; nothing else.
void LogRefusedPeer(const char* where, const PeerCredentials& creds, const std::string& endpoint);
// Writes to the system log and to standard error that a call into the peer's object got no answer within
// limit_ms and was given up: who, where and how long; nothing of the call's values.
void LogUnansweredCall(const PeerCredentials& creds, const std::string& endpoint, unsigned limit_ms);
// The same for a call given up before it was sent, its deadline having passed.
void LogUnsentCall(const PeerCredentials& creds, const std::string& endpoint);
// The same for the reply to the peer's own call, which it left no room for within limit_ms: the connection ends.
void LogUntakenReply(const PeerCredentials& creds, const std::string& endpoint, unsigned limit_ms);
// The same for a file refused for its owner (a class's link that an account which may not serve made).
void LogRefusedOwner(const char* where, uid_t owner, const std::string& path);

}  // namespace qz::rpc
