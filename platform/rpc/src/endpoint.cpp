// The endpoint of a local server (see endpoint.h).
#include "endpoint.h"

#include "base/lasterror.h"
#include "base/statefiles.h"
#include "connection.h"
#include "peerpolicy.h"
#include "rpc/peercheck.h"
#include "settings.h"
#include "socketaddress.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

namespace qz::rpc {
namespace {

// Removes sockets of server processes that no longer run, and class links that point at nothing.
void SweepStaleEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    std::string path = dir + "/" + name;
    if (name.rfind("server.", 0) == 0) {
      char* end = nullptr;
      long pid = std::strtol(name.c_str() + 7, &end, 10);
      if (end && *end == 0 && pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        unlink(path.c_str());
    } else if (name.size() == 38 && name[0] == '{') {
      struct stat st{};
      if (stat(path.c_str(), &st) != 0 && errno == ENOENT) unlink(path.c_str());
    }
  }
  closedir(d);
}

// The socket of this process (its short path, see socketaddress.h), removed when the process ends normally;
// the socket of a server that was killed is swept by the next server that starts. Set once under the
// endpoint's lock.
char g_socket_path[sizeof(sockaddr_un::sun_path)] = {};
pid_t g_socket_owner = 0;

void RemoveSocketAtExit() {
  if (g_socket_owner == getpid() && g_socket_path[0]) unlink(g_socket_path);  // not in a child of fork
}

}  // namespace

std::string GuidText(REFGUID g) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

HRESULT EnsureEndpointDirectory(std::string* dir) {
  const int err = qz::MakeOwnAccountDirectory(EndpointDirectory(), dir);
  if (err == ELOOP || err == ENOTDIR) return HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME);
  if (err == EPERM) {
    // Another account's directory stays at this account's name: that account is named. Otherwise what was refused
    // is the shared directory above it, which has been recorded with its reason; this account is not to blame.
    struct stat st {};
    if (lstat(dir->c_str(), &st) == 0 && st.st_uid != geteuid()) LogRefusedOwner("endpoint directory", st.st_uid, *dir);
    return E_ACCESSDENIED;
  }
  return err != 0 ? qz::HResultFromErrno(err) : S_OK;
}

Endpoint& Endpoint::Get() {
  static Endpoint* endpoint = new Endpoint;
  return *endpoint;
}

HRESULT Endpoint::Listen() {
  if (listen_fd_ >= 0) return S_OK;
  HRESULT hr = EnsureEndpointDirectory(&dir_);
  if (FAILED(hr)) return hr;
  SweepStaleEntries(dir_);
  name_ = "server." + std::to_string(getpid());
  const std::string path = dir_ + "/" + name_;
  hr = listen_addr_.Open(dir_, name_);
  if (FAILED(hr)) return hr;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return qz::HResultFromErrno(errno);
  unlink(listen_addr_.Path());  // left by an earlier process that had this pid
  int error = bind(fd, listen_addr_.Get(), listen_addr_.Size()) != 0 ? errno : 0;
  // Members of the service group connect too, as the peer check admits them.
  if (error == 0) error = ShareSocketWithServiceGroup(listen_addr_.Path());
  if (error == 0 && listen(fd, 128) != 0) error = errno;
  if (error != 0) {
    hr = qz::HResultFromErrno(error);
    close(fd);
    unlink(listen_addr_.Path());
    return hr;
  }
  listen_fd_ = fd;
  // The address keeps the directory open for the life of the process, so its short path stays valid.
  std::snprintf(g_socket_path, sizeof(g_socket_path), "%s", listen_addr_.Path());
  if (g_socket_owner == 0) std::atexit(RemoveSocketAtExit);
  g_socket_owner = getpid();
  std::thread([this, fd, path] { AcceptLoop(fd, path); }).detach();
  return S_OK;
}

void Endpoint::AcceptLoop(int fd, std::string path) {
  for (;;) {
    int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) {
      Connection::Accept(conn, path);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
        errno == ENOMEM || errno == EPROTO)
      continue;
    break;  // the listener was shut down
  }
  close(fd);
}

HRESULT Endpoint::Publish(REFCLSID clsid) {
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Listen();
  if (FAILED(hr)) return hr;
  std::string link = dir_ + "/" + GuidText(clsid);
  std::string temp = dir_ + "/." + GuidText(clsid) + "." + std::to_string(getpid());
  unlink(temp.c_str());
  // The link appears whole, replacing a stale one from a server that died.
  if (symlink(name_.c_str(), temp.c_str()) != 0) return qz::HResultFromErrno(errno);
  if (rename(temp.c_str(), link.c_str()) != 0) {
    hr = qz::HResultFromErrno(errno);
    unlink(temp.c_str());
    return hr;
  }
  return S_OK;
}

void Endpoint::Withdraw(REFCLSID clsid) {
  std::lock_guard<std::mutex> guard(lock_);
  if (listen_fd_ < 0) return;
  std::string link = dir_ + "/" + GuidText(clsid);
  char target[256];
  ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == name_) unlink(link.c_str());
}

}  // namespace qz::rpc
