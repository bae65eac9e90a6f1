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

PeerPolicy::PeerPolicy(const std::string& account, const std::string& group_name,
                       const std::vector<std::string>& site_accounts) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* pwp = nullptr;
  if (!account.empty() && getpwnam_r(account.c_str(), &pw, buf.data(), buf.size(), &pwp) == 0 && pwp) {
    site_uids_.push_back(pwp->pw_uid);
  }
  for (const std::string& name : site_accounts) {
    pwp = nullptr;
    if (name.empty() || getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &pwp) != 0 || !pwp) continue;
    if (pwp->pw_uid != 0 && std::find(site_uids_.begin(), site_uids_.end(), pwp->pw_uid) == site_uids_.end())
      site_uids_.push_back(pwp->pw_uid);
  }
  struct group gr {};
  struct group* grp = nullptr;
  if (!group_name.empty() && getgrnam_r(group_name.c_str(), &gr, buf.data(), buf.size(), &grp) == 0 && grp) {
    group_gid_ = grp->gr_gid;
  }
}

const PeerPolicy& PeerPolicy::Get() {
  static const PeerPolicy* policy =
      new PeerPolicy(Settings::Get().service_account, Settings::Get().service_group, Settings::Get().site_accounts);
  return *policy;
}

bool PeerPolicy::MayServe(uid_t uid) const {
  return uid == 0 || uid == geteuid() || std::find(site_uids_.begin(), site_uids_.end(), uid) != site_uids_.end();
}

bool PeerPolicy::Allows(int fd, Role role, PeerCredentials* creds) const {
  ucred uc{};
  socklen_t len = sizeof(uc);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &uc, &len) != 0 || len != sizeof(uc)) return false;
  creds->pid = uc.pid;
  creds->uid = uc.uid;
  creds->gid = uc.gid;
  if (MayServe(uc.uid)) return true;
  if (role == Role::kServer) return false;
  if (group_gid_ == static_cast<gid_t>(-1)) return false;
  if (uc.gid == group_gid_) return true;
  // Supplementary groups of the peer, as they were when it connected.
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t glen = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &glen) == 0) {
      groups.resize(glen / sizeof(gid_t));
      break;
    }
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
  syslog(LOG_AUTHPRIV | LOG_WARNING, "qzrpc[%d]: %s: refused peer uid %u gid %u pid %d on %s",
         static_cast<int>(getpid()), where, uid, gid, pid, endpoint.c_str());
  std::fprintf(stderr, "qzrpc: %s: refused peer uid %u gid %u pid %d on %s\n", where, uid, gid, pid,
               endpoint.c_str());
}

void LogRefusedOwner(const char* where, uid_t owner, const std::string& path) {
  const auto uid = static_cast<unsigned>(owner);
  syslog(LOG_AUTHPRIV | LOG_WARNING, "qzrpc[%d]: %s: refused the file of uid %u at %s (an account that may not serve)",
         static_cast<int>(getpid()), where, uid, path.c_str());
  std::fprintf(stderr, "qzrpc: %s: refused the file of uid %u at %s (an account that may not serve)\n", where, uid,
               path.c_str());
}

}  // namespace qz::rpc
