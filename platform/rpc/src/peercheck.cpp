// The account check for endpoints outside the calls between processes (see rpc/peercheck.h).
#include "rpc/peercheck.h"

#include "peerpolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qz::rpc {

bool PeerAllowed(int fd, PeerIdentity* who) {
  PeerCredentials creds;
  const bool allowed = PeerPolicy::Get().Allows(fd, PeerPolicy::Role::kCaller, &creds);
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

std::vector<uid_t> SiteAccountsOfSettings() { return PeerPolicy::Get().SiteAccounts(); }

int ShareSocketWithServiceGroup(const char* path) {
  // Changed through a descriptor of the file itself: a link or another file put in its place by an account
  // that may write the directory is never changed instead.
  const int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  struct stat st {};
  const gid_t group = SiteServiceGroup();
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (S_ISLNK(st.st_mode)) {
    error = ELOOP;
  } else if (!S_ISSOCK(st.st_mode)) {
    error = ENOTSOCK;
  } else if (group != static_cast<gid_t>(-1) && st.st_gid != group &&
             fchownat(fd, "", static_cast<uid_t>(-1), group, AT_EMPTY_PATH) != 0 && errno != EPERM) {
    error = errno;  // EPERM: an account outside the group cannot give it files; the socket keeps its group
  } else {
    char self[40];
    std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
    if (chmod(self, 0660) != 0) error = errno;
  }
  close(fd);
  return error;
}

}  // namespace qz::rpc
