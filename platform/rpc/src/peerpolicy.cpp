// The account check of every connection (see peerpolicy.h).
#include "peerpolicy.h"

#include "settings.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace qz::rpc {

namespace {

// Decides by Unix account who may be at the other end of a connection, and records refusals and
// abandoned calls. The PeerPolicy constructor resolves the configured names through an
// AccountsTable into a list of uids and one gid; MayServe and Allows then only read these, so
// later edits to the account database do not reach an existing policy. Allows asks the kernel who
// the peer is: an account that may serve passes in either role, while membership of the service
// group is enough only for a caller. The log functions write each record to both syslog and
// stderr.
class SystemAccounts final : public AccountsTable {
 public:
  bool User(const std::string& name, uid_t* uid, gid_t* primary) const override {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // An unknown name can return 0 with found left null, so both are tested. The outputs are
    // written only on success.
    if (name.empty() || getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
    *uid = found->pw_uid;
    *primary = found->pw_gid;
    return true;
  }
  bool Group(const std::string& name, gid_t* gid) const override {
    std::vector<char> buf(16384);
    struct group gr {};
    struct group* found = nullptr;
    if (name.empty() || getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) != 0 || !found) return false;
    *gid = found->gr_gid;
    return true;
  }
  std::vector<std::string> Members(gid_t gid) const override {
    std::vector<char> buf(16384);
    struct group gr {};
    struct group* found = nullptr;
    int err;
    // ERANGE means the entry did not fit. The buffer doubles from 16384 bytes up to 1 << 24, ten
    // doublings at most, so the loop ends.
    while ((err = getgrgid_r(gid, &gr, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 24))
      buf.resize(buf.size() * 2);  // a group with many members
    std::vector<std::string> names;
    // A failed look-up reads as a group without members, so no account counts as listed in it.
    if (err != 0 || !found) return names;
    for (char** member = found->gr_mem; member && *member; ++member) names.emplace_back(*member);
    return names;
  }
};

// The record of a named account left out of the site's accounts, once per policy built (once per process).
void LogNotInSiteAccountGroup(const std::string& name, uid_t uid, gid_t group) {
  syslog(LOG_AUTHPRIV | LOG_WARNING,
         "qzrpc[%d]: the account %s (uid %u) is not a member of the site-account group (gid %u): it is not one of "
         "the site's accounts and does not serve",
         static_cast<int>(getpid()), name.c_str(), static_cast<unsigned>(uid), static_cast<unsigned>(group));
  std::fprintf(stderr,
               "qzrpc: the account %s (uid %u) is not a member of the site-account group (gid %u): it is not one of "
               "the site's accounts and does not serve\n",
               name.c_str(), static_cast<unsigned>(uid), static_cast<unsigned>(group));
}

}  // namespace

const AccountsTable& AccountsTable::System() {
  static const SystemAccounts* table = new SystemAccounts;
  return *table;
}

PeerPolicy::PeerPolicy(const std::string& account, const std::string& group_name,
                       const std::vector<std::string>& site_accounts, const AccountsTable& accounts,
                       gid_t site_account_group) {
  constexpr gid_t kNoGroup = static_cast<gid_t>(-1);
  std::vector<std::string> names{account};
  names.insert(names.end(), site_accounts.begin(), site_accounts.end());
  std::vector<std::string> members;  // the site-account group's member list, read once when first needed
  bool members_read = false;
  const auto listed = [&](const std::string& name) {
    // A separate flag, not members.empty(), marks the list as read; otherwise an empty group would
    // be looked up again for each name.
    if (!members_read) members = accounts.Members(site_account_group);
    members_read = true;
    return std::find(members.begin(), members.end(), name) != members.end();
  };
  for (const std::string& name : names) {
    uid_t uid = 0;
    gid_t primary = 0;
    // A configured name without an account is passed over, and the names after it still count.
    if (!accounts.User(name, &uid, &primary)) continue;
    // root serves whatever the lists say; an account is the site's only as a member of the site-account group
    // (its primary group, or listed in it), when the machine has that group.
    if (uid == 0 || std::find(site_uids_.begin(), site_uids_.end(), uid) != site_uids_.end()) continue;
    // The primary group is compared first because a group's member list need not name the accounts
    // that have it as primary. With group 990, an account whose primary is 990 passes without the
    // list being read, and one whose primary is 100 passes only if listed. With kNoGroup no
    // membership is asked for.
    if (site_account_group != kNoGroup && primary != site_account_group && !listed(name)) {
      LogNotInSiteAccountGroup(name, uid, site_account_group);
      continue;
    }
    site_uids_.push_back(uid);
  }
  gid_t gid = kNoGroup;
  // group_gid_ is assigned only when the group exists. Allows takes the value -1 as no group and
  // then admits nobody by membership.
  if (accounts.Group(group_name, &gid)) group_gid_ = gid;
}

const PeerPolicy& PeerPolicy::Get() {
  // Built once, on first use, and never deleted, so it stays usable while static objects are
  // destroyed at exit.
  static const PeerPolicy* policy =
      new PeerPolicy(Settings::Get().service_account, Settings::Get().service_group, Settings::Get().site_accounts);
  return *policy;
}

bool PeerPolicy::MayServe(uid_t uid) const {
  // The process's own account is read at each call, so a change of effective uid takes effect at
  // once, unlike site_uids_, which is fixed at construction.
  return uid == 0 || uid == geteuid() || std::find(site_uids_.begin(), site_uids_.end(), uid) != site_uids_.end();
}

bool PeerPolicy::Allows(int fd, Role role, PeerCredentials* creds) const {
  ucred uc{};
  socklen_t len = sizeof(uc);
  // The kernel recorded these credentials; the peer does not send them. They are copied to creds
  // before any verdict, so a refused peer can still be logged by its ids.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) != 0 || len != sizeof(uc)) return false;
  creds->pid = uc.pid;
  creds->uid = uc.uid;
  creds->gid = uc.gid;
  if (MayServe(uc.uid)) return true;
  if (role == Role::kServer) return false;
  if (group_gid_ == static_cast<gid_t>(-1)) return false;
  // Compared on its own because the peer's supplementary groups need not include its effective
  // gid.
  if (uc.gid == group_gid_) return true;
  // Supplementary groups of the peer, as they were when it connected.
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) == 0) {
      groups.resize(glen / sizeof(gid_t));
      break;
    }
    // On ERANGE the kernel puts the size it needs, in bytes, into glen. For a peer with 100
    // groups, the first 64 slots offer 256 bytes, glen comes back as 400 and the next try has 100
    // slots. A needed size no larger than the one offered would repeat forever, so it refuses
    // instead.
    if (errno != ERANGE || glen <= groups.size() * sizeof(gid_t)) return false;
    groups.resize(glen / sizeof(gid_t));
  }
  for (gid_t g : groups)
    if (g == group_gid_) return true;
  return false;
}

void LogRefusedPeer(const char* where, const PeerCredentials& creds, const std::string& endpoint) {
  const auto uid = static_cast<unsigned>(creds.uid);
  const auto gid = static_cast<unsigned>(creds.gid);
  const auto pid = static_cast<int>(creds.pid);
  // The facility is given in the call itself, so the record goes to the authorization log whatever
  // facility the program opened syslog with.
  syslog(LOG_AUTHPRIV | LOG_WARNING, "qzrpc[%d]: %s: refused peer uid %u gid %u pid %d on %s",
         static_cast<int>(getpid()), where, uid, gid, pid, endpoint.c_str());
  std::fprintf(stderr, "qzrpc: %s: refused peer uid %u gid %u pid %d on %s\n", where, uid, gid, pid,
               endpoint.c_str());
}

// creds names the process that was called and did not answer, not the one that made the call.
void LogUnansweredCall(const PeerCredentials& creds, const std::string& endpoint, unsigned limit_ms) {
  const auto uid = static_cast<unsigned>(creds.uid);
  const auto pid = static_cast<int>(creds.pid);
  syslog(LOG_AUTHPRIV | LOG_WARNING, "qzrpc[%d]: call into an object of uid %u pid %d on %s not answered within %u ms: "
         "given up", static_cast<int>(getpid()), uid, pid, endpoint.c_str(), limit_ms);
  std::fprintf(stderr, "qzrpc: call into an object of uid %u pid %d on %s not answered within %u ms: given up\n", uid,
               pid, endpoint.c_str(), limit_ms);
}

void LogUnsentCall(const PeerCredentials& creds, const std::string& endpoint) {
  const auto uid = static_cast<unsigned>(creds.uid);
  const auto pid = static_cast<int>(creds.pid);
  syslog(LOG_AUTHPRIV | LOG_WARNING,
         "qzrpc[%d]: call into an object of uid %u pid %d on %s not sent: its deadline passed first",
         static_cast<int>(getpid()), uid, pid, endpoint.c_str());
  std::fprintf(stderr, "qzrpc: call into an object of uid %u pid %d on %s not sent: its deadline passed first\n", uid,
               pid, endpoint.c_str());
}

// The roles are reversed here: creds names the caller, which did not take the reply it had asked
// for.
void LogUntakenReply(const PeerCredentials& creds, const std::string& endpoint, unsigned limit_ms) {
  const auto uid = static_cast<unsigned>(creds.uid);
  const auto pid = static_cast<int>(creds.pid);
  syslog(LOG_AUTHPRIV | LOG_WARNING,
         "qzrpc[%d]: reply to a call of uid %u pid %d on %s not taken within %u ms: connection closed",
         static_cast<int>(getpid()), uid, pid, endpoint.c_str(), limit_ms);
  std::fprintf(stderr, "qzrpc: reply to a call of uid %u pid %d on %s not taken within %u ms: connection closed\n",
               uid, pid, endpoint.c_str(), limit_ms);
}

// Takes a bare uid because a file has an owner but no peer process; a class link, for one, is
// refused before any connection is made.
void LogRefusedOwner(const char* where, uid_t owner, const std::string& path) {
  const auto uid = static_cast<unsigned>(owner);
  syslog(LOG_AUTHPRIV | LOG_WARNING, "qzrpc[%d]: %s: refused the file of uid %u at %s (an account that may not serve)",
         static_cast<int>(getpid()), where, uid, path.c_str());
  std::fprintf(stderr, "qzrpc: %s: refused the file of uid %u at %s (an account that may not serve)\n", where, uid,
               path.c_str());
}

}  // namespace qz::rpc
