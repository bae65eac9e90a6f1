// Requests for named events: the wire form, the asker and the listener of the site's processes.
#include "eventrequests.h"

#include "base/hresult.h"
#include "base/statefiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace qz::kernel {
namespace {

constexpr uint32_t kRequestMagic = 0x52455A51;  // "QZER"
constexpr uint16_t kRequestVersion = 1;
constexpr size_t kRequestFixed = 4 + 2 + 2 + 8 + 8 + 4 + 4 + 1 + 2;
constexpr size_t kAnswerSize = 4 + 2 + 1 + 1 + 4 + 4;
constexpr size_t kMaxKey = 255;
// How long one listener is waited for while its process lives (one that stopped answering is passed over), and
// how often the asker looks whether it still does (one that ended meanwhile never answers).
constexpr int kAnswerWaitMs = 10000;
constexpr int kLivenessStepMs = 50;
constexpr const char* kListenerPrefix = ".events-";

void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t ReadLe(const char* data, size_t& at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{static_cast<unsigned char>(data[at + i])} << (8 * i);
  at += bytes;
  return value;
}

// A path of at most a few dozen bytes for an entry of the directory open at dir_fd, for a socket address
// (whose path is limited to 107 bytes, less than the state directory may take).
bool AddressOf(int dir_fd, const std::string& name, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  const int n = std::snprintf(address->sun_path, sizeof address->sun_path, "/proc/self/fd/%d/%s", dir_fd, name.c_str());
  if (n <= 0 || static_cast<size_t>(n) >= sizeof address->sun_path) return false;
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + 1);
  return true;
}

// The listeners' sockets in the directory open at dir_fd: made by its owner (or root), nobody else can.
std::vector<std::string> Listeners(int dir_fd, uid_t owner) {
  std::vector<std::string> names;
  const int list_fd = dup(dir_fd);
  if (list_fd < 0) return names;
  DIR* d = fdopendir(list_fd);
  if (!d) {
    close(list_fd);
    return names;
  }
  while (dirent* e = readdir(d)) {
    if (std::strncmp(e->d_name, kListenerPrefix, std::strlen(kListenerPrefix)) != 0) continue;
    struct stat st {};
    if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
        (st.st_uid == owner || st.st_uid == 0))
      names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

// What connecting to that socket of the directory open at dir_fd gives: 0 while a process listens on it,
// ECONNREFUSED once none does.
int ConnectError(int dir_fd, const std::string& name) {
  sockaddr_un to{};
  socklen_t length = 0;
  if (!AddressOf(dir_fd, name, &to, &length)) return ENAMETOOLONG;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  const int err = connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0 ? 0 : errno;
  close(fd);
  return err;
}

// One listener's answer; false when it gave none (it has ended, it is not reachable or it kept silent).
bool AskOne(int dir_fd, const std::string& name, const std::string& wire, EventAnswer* answer) {
  sockaddr_un to{};
  socklen_t to_length = 0;
  if (!AddressOf(dir_fd, name, &to, &to_length)) return false;
  // The answer comes back on one end of a pair of sockets whose other end goes with the request: it reaches
  // this process wherever the listener runs (an address of the kernel's choosing would be one of this network
  // namespace only), and only the listener holds the end it comes from.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  bool answered = false;
  iovec iov{const_cast<char*>(wire.data()), wire.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &pair[1], sizeof(int));
  const bool sent = connect(fd, reinterpret_cast<const sockaddr*>(&to), to_length) == 0 &&
                    sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(wire.size());
  close(pair[1]);
  close(fd);
  if (sent) {
    pollfd p{pair[0], POLLIN, 0};
    int ready = 0;
    for (int waited = 0; waited < kAnswerWaitMs; waited += kLivenessStepMs) {
      ready = poll(&p, 1, kLivenessStepMs);
      if (ready < 0 && errno == EINTR) ready = 0;
      if (ready != 0) break;
      const int err = ConnectError(dir_fd, name);
      if (err == ECONNREFUSED || err == ENOENT) break;
    }
    if (ready == 1) {
      char buf[64];
      const ssize_t n = recv(pair[0], buf, sizeof buf, MSG_DONTWAIT);
      answered = n > 0 && DecodeEventAnswer(buf, static_cast<size_t>(n), answer);
    }
  }
  close(pair[0]);
  return answered;
}

// Whether the /proc status of pid shows uid among its user ids and gid among its groups.
bool ProcessInGroup(pid_t pid, uid_t uid, gid_t gid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool uid_seen = false, gid_seen = false;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    unsigned long id = 0;
    if (label == "Uid:") {
      while (fields >> id) uid_seen |= id == uid;
    } else if (label == "Gid:" || label == "Groups:") {
      while (fields >> id) gid_seen |= id == gid;
    }
  }
  return uid_seen && gid_seen;
}

// Answers on the socket that came with the request; an asker that sent none wants no answer.
void Answer(int reply, const EventAnswer& answer) {
  if (reply < 0) return;
  const std::string wire = EncodeEventAnswer(answer);
  send(reply, wire.data(), wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void Serve(int fd) {
  for (;;) {
    char buf[kRequestFixed + kMaxKey + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int))];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR || errno == ENOMEM || errno == ENOBUFS) continue;
      return;
    }
    const ucred* peer = nullptr;
    int reply = -1;  // the asker's socket for the answer
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
        peer = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      // One descriptor is asked for, a socket to answer on; whatever else came is closed.
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int passed;
          std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
          struct stat st {};
          if (reply < 0 && fstat(passed, &st) == 0 && S_ISSOCK(st.st_mode)) {
            reply = passed;
          } else {
            close(passed);
          }
        }
      }
    }
    EventAnswer answer;
    EventRequest request;
    if (!peer || !MayAskForEvents(peer->pid, peer->uid, peer->gid)) {
      answer.status = EventStatus::kRefused;
      if (peer)
        syslog(LOG_WARNING, "named events: a request of uid %u (process %d) was refused: not an account of the site",
               static_cast<unsigned>(peer->uid), static_cast<int>(peer->pid));
    } else if ((msg.msg_flags & MSG_TRUNC) || !DecodeEventRequest(buf, static_cast<size_t>(n), &request)) {
      answer.status = EventStatus::kMalformed;
    } else if (!IsServedEventOp(request.op)) {
      answer.status = EventStatus::kRefused;
      syslog(LOG_WARNING, "named events: a request of op %u from uid %u (process %d) was refused: not served",
             static_cast<unsigned>(request.op), static_cast<unsigned>(peer->uid), static_cast<int>(peer->pid));
    } else if (request.op == EventOp::kReset && !IsSiteAsker(peer->uid)) {
      // An operator's reset would take a set from the waiter it is for.
      answer.status = EventStatus::kRefused;
      syslog(LOG_WARNING, "named events: a reset from uid %u (process %d) was refused: an operator may only wake",
             static_cast<unsigned>(peer->uid), static_cast<int>(peer->pid));
    } else {
      ApplyEventRequest(request, IsSiteAsker(peer->uid), [&](const EventAnswer& a) { Answer(reply, a); });
      if (reply >= 0) close(reply);
      continue;
    }
    Answer(reply, answer);
    if (reply >= 0) close(reply);
  }
}

// Removes the sockets of this account's ended processes from its directory (connecting to one is refused).
void RemoveEndedListeners(int dir_fd, const std::string& own_name) {
  for (const std::string& name : Listeners(dir_fd, geteuid()))
    if (name != own_name && ConnectError(dir_fd, name) == ECONNREFUSED) unlinkat(dir_fd, name.c_str(), 0);
}

}  // namespace

std::string EncodeEventRequest(const EventRequest& r) {
  std::string out;
  PutLe(out, kRequestMagic, 4);
  PutLe(out, kRequestVersion, 2);
  PutLe(out, static_cast<uint16_t>(r.op), 2);
  PutLe(out, r.device, 8);
  PutLe(out, r.inode, 8);
  PutLe(out, r.pulse_seen, 4);
  PutLe(out, r.change_seen, 4);
  PutLe(out, r.took, 1);
  PutLe(out, r.key.size(), 2);
  out += r.key;
  return out;
}

bool DecodeEventRequest(const char* data, size_t size, EventRequest* r) {
  if (size < kRequestFixed) return false;
  size_t at = 0;
  if (ReadLe(data, at, 4) != kRequestMagic || ReadLe(data, at, 2) != kRequestVersion) return false;
  const uint64_t op = ReadLe(data, at, 2);
  if (op < static_cast<uint16_t>(EventOp::kHeld) || op > static_cast<uint16_t>(EventOp::kGiveBack)) return false;
  r->op = static_cast<EventOp>(op);
  r->device = ReadLe(data, at, 8);
  r->inode = ReadLe(data, at, 8);
  r->pulse_seen = static_cast<uint32_t>(ReadLe(data, at, 4));
  r->change_seen = static_cast<uint32_t>(ReadLe(data, at, 4));
  r->took = static_cast<uint8_t>(ReadLe(data, at, 1));
  const size_t length = ReadLe(data, at, 2);
  if (length == 0 || length > kMaxKey || size != kRequestFixed + length || r->took > 2) return false;
  r->key.assign(data + at, length);
  return r->key.find('/') == std::string::npos && r->key.find('\0') == std::string::npos;
}

std::string EncodeEventAnswer(const EventAnswer& a) {
  std::string out;
  PutLe(out, kRequestMagic, 4);
  PutLe(out, static_cast<uint16_t>(a.status), 2);
  PutLe(out, a.took, 1);
  PutLe(out, a.own_change ? 1 : 0, 1);
  PutLe(out, a.pulse_seen, 4);
  PutLe(out, a.change_seen, 4);
  return out;
}

bool DecodeEventAnswer(const char* data, size_t size, EventAnswer* a) {
  if (size != kAnswerSize) return false;
  size_t at = 0;
  if (ReadLe(data, at, 4) != kRequestMagic) return false;
  const uint64_t status = ReadLe(data, at, 2);
  if (status > static_cast<uint16_t>(EventStatus::kMalformed)) return false;
  a->status = static_cast<EventStatus>(status);
  a->took = static_cast<uint8_t>(ReadLe(data, at, 1));
  a->own_change = ReadLe(data, at, 1) != 0;
  a->pulse_seen = static_cast<uint32_t>(ReadLe(data, at, 4));
  a->change_seen = static_cast<uint32_t>(ReadLe(data, at, 4));
  return true;
}

EventAnswer AskEventOwner(const std::string& directory, const EventRequest& request) {
  EventAnswer none;
  none.status = EventStatus::kNotHeld;
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return none;
  struct stat dir_st {};
  if (fstat(dir_fd, &dir_st) != 0 || (dir_st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(dir_fd);
    return none;
  }
  const std::string wire = EncodeEventRequest(request);
  bool refused = false;
  for (const std::string& name : Listeners(dir_fd, dir_st.st_uid)) {
    EventAnswer answer;
    if (!AskOne(dir_fd, name, wire, &answer)) continue;
    if (answer.status == EventStatus::kDone) {
      close(dir_fd);
      return answer;
    }
    refused |= answer.status == EventStatus::kRefused;
  }
  close(dir_fd);
  if (refused) none.status = EventStatus::kRefused;
  return none;
}

bool IsSiteAsker(uid_t uid) { return uid == 0 || uid == geteuid() || IsSiteAccount(uid); }

bool MayAskForEvents(pid_t pid, uid_t uid, gid_t gid) {
  if (IsSiteAsker(uid)) return true;
  const gid_t group = SiteGroup();
  if (group == static_cast<gid_t>(-1)) return false;
  return gid == group || ProcessInGroup(pid, uid, group);
}

namespace {

std::mutex& ListeningLock() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
// The directories this process listens in, and its sockets' paths there. ListeningLock.
std::set<std::string>& Listening() {
  static auto* listening = new std::set<std::string>;
  return *listening;
}
std::vector<std::string>& ListeningSockets() {
  static auto* sockets = new std::vector<std::string>;
  return *sockets;
}
// The process that listens on them: a child of fork inherits the list, not the listener, and leaves them be.
pid_t g_listener_pid = 0;  // ListeningLock

}  // namespace

void StopListeningForEventRequests() {
  std::lock_guard lock(ListeningLock());
  if (g_listener_pid != getpid()) return;
  for (const std::string& path : ListeningSockets()) unlink(path.c_str());
  ListeningSockets().clear();
}

DWORD ListenForEventRequests(const std::string& directory) {
  std::lock_guard lock(ListeningLock());
  std::set<std::string>* listening = &Listening();
  if (g_listener_pid != 0 && g_listener_pid != getpid()) {
    // A child of fork: what its parent listened on is not its own.
    listening->clear();
    ListeningSockets().clear();
    g_listener_pid = 0;
  }
  if (listening->count(directory)) return ERROR_SUCCESS;
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return ERROR_PATH_NOT_FOUND;
  const std::string name = kListenerPrefix + std::to_string(getpid());
  // Bound at a name of its own, given its mode and group there, and only then renamed into place: an asker
  // never meets the socket with the mode the process's umask gave it.
  const std::string made = ".new" + name;
  RemoveEndedListeners(dir_fd, name);
  unlinkat(dir_fd, name.c_str(), 0);  // one of an ended process of this account that had this process id
  unlinkat(dir_fd, made.c_str(), 0);
  sockaddr_un address{};
  socklen_t length = 0;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  DWORD error = ERROR_SUCCESS;
  const gid_t group = SiteGroup();
  // The group's members may send to it; the directory (0750, this account's) keeps everyone else out.
  const auto give = [&] {
    (void)fchmodat(dir_fd, made.c_str(), 0660, 0);
    if (group != static_cast<gid_t>(-1)) (void)fchownat(dir_fd, made.c_str(), static_cast<uid_t>(-1), group, AT_SYMLINK_NOFOLLOW);
    return true;
  };
  if (fd < 0 || !AddressOf(dir_fd, made, &address, &length) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 || !give() ||
      renameat(dir_fd, made.c_str(), dir_fd, name.c_str()) != 0) {
    error = ERROR_ACCESS_DENIED;
    unlinkat(dir_fd, made.c_str(), 0);
  }
  close(dir_fd);
  if (error != ERROR_SUCCESS) {
    if (fd >= 0) close(fd);
    syslog(LOG_ERR, "named events: cannot listen for requests in %s: %s", directory.c_str(), std::strerror(errno));
    return error;
  }
  std::thread([fd] { Serve(fd); }).detach();
  listening->insert(directory);
  static const bool at_exit = std::atexit([] { StopListeningForEventRequests(); }) == 0;
  (void)at_exit;
  g_listener_pid = getpid();
  ListeningSockets().push_back(directory + "/" + name);
  return ERROR_SUCCESS;
}

}  // namespace qz::kernel
