// Activation of classes served by other processes: the local-server activator of the component runtime,
// and the class object clients receive (see rpc/rpc.h).
#include "base/clock.h"
#include "base/statefiles.h"
#include "clienttable.h"
#include "com/activation.h"
#include "com/object.h"
#include "connection.h"
#include "endpoint.h"
#include "localclasses.h"
#include "peerpolicy.h"
#include "runtime.h"
#include "rpc/peercheck.h"
#include "rpc/rpc.h"
#include "serverstart.h"
#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qz::rpc {
namespace {

constexpr HRESULT kNotRunning = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

bool PeerGone(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) ||
         hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE);
}

// The connection to the server of clsid that the link in one endpoint directory names; kNotRunning when there
// is none, E_ACCESSDENIED when the link was made by an account that may not serve or the socket it names is
// served by one.
// What a link named when it was last read. A link is never changed, only replaced by a new file, so the same
// file (device, inode, owner, change time) names the same socket: a later activation of the class reads the link
// again only when one lstat shows another file there.
struct LinkRead {
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t owner = 0;
  timespec changed{};
  std::string target;
};

bool SameLink(const LinkRead& read, const struct stat& st) {
  return read.dev == st.st_dev && read.ino == st.st_ino && read.owner == st.st_uid &&
         read.changed.tv_sec == st.st_ctim.tv_sec && read.changed.tv_nsec == st.st_ctim.tv_nsec;
}

// The link's owner and target, read from the one file, never followed; false when no link is there. *cached
// tells that they were taken from an earlier read; with `fresh` the link is read again whatever was read before.
bool ReadClassLink(const std::string& link, bool fresh, uid_t* owner, std::string* target, bool* cached) {
  static std::mutex lock;
  static auto* reads = new std::unordered_map<std::string, LinkRead>;
  *cached = false;
  struct stat st {};
  if (fstatat(AT_FDCWD, link.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (!fresh) {
    std::lock_guard guard(lock);
    const auto it = reads->find(link);
    if (it != reads->end() && SameLink(it->second, st)) {
      *owner = it->second.owner;
      *target = it->second.target;
      *cached = true;
      return true;
    }
  }
  const int fd = open(link.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char text[64];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) n = readlinkat(fd, "", text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return false;
  *owner = st.st_uid;
  target->assign(text, static_cast<size_t>(n));
  std::lock_guard guard(lock);
  (*reads)[link] = LinkRead{st.st_dev, st.st_ino, st.st_uid, st.st_ctim, *target};
  return true;
}

HRESULT ConnectThroughLink(const std::string& dir, const std::string& link_name, std::shared_ptr<Connection>* conn) {
  const std::string link = dir + "/" + link_name;
  for (bool fresh : {false, true}) {
    uid_t owner = 0;
    std::string name;
    bool cached = false;
    if (!ReadClassLink(link, fresh, &owner, &name, &cached)) return kNotRunning;
    if (!PeerPolicy::Get().MayServe(owner)) {
      LogRefusedOwner("class link", owner, link);
      return E_ACCESSDENIED;
    }
    // A link names a socket of the same directory, nothing else.
    if (name.rfind("server.", 0) != 0 || name.find('/') != std::string::npos) return kNotRunning;
    // Whoever listens on that socket is checked again once connected (Connection::Open). A socket named by an
    // earlier read that nobody serves any more: the link is read again.
    const HRESULT hr = GetClientConnection(dir + "/" + name, conn);
    if (SUCCEEDED(hr) || !cached) return hr;
  }
  return kNotRunning;
}

// The connection to a server that publishes clsid now: the first the site accounts' endpoint directories name,
// then this process's own account's (base/statefiles.h's LookUpDirectories). What an operator's processes
// publish is thus used by that operator alone, and never keeps the site's accounts from their own server of
// the class. kNotRunning when none does; E_ACCESSDENIED when none does and a link was refused.
HRESULT ConnectToClass(REFCLSID clsid, std::shared_ptr<Connection>* conn) {
  const std::string link_name = GuidText(clsid);
  HRESULT result = kNotRunning;
  for (const std::string& dir : qz::LookUpDirectories(EndpointDirectory())) {
    const HRESULT hr = ConnectThroughLink(dir, link_name, conn);
    if (SUCCEEDED(hr)) return hr;
    if (hr == E_ACCESSDENIED) result = hr;
  }
  return result;
}

bool IsRunning(REFCLSID clsid) {
  std::shared_ptr<Connection> conn;
  return SUCCEEDED(ConnectToClass(clsid, &conn));
}

// The server the last look-up found for a class, by endpoint directory, class and account: an activation
// within kRememberedNanos of that look-up asks the same server again, without a look at the file system
// before its request (the look-up stats the endpoint directory and the link). Who may serve is not checked
// any less: the link's owner was checked by the look-up and the server by the connection. A server that
// ended, withdrew its classes to end, or revoked the class answers so, and the activation looks again; only
// a server of the class that started meanwhile in a directory looked at before the remembered one's is found
// that much later.
constexpr uint64_t kRememberedNanos = 250'000'000;

struct Remembered {
  std::weak_ptr<Connection> conn;
  uint64_t at = 0;
};

std::mutex g_remembered_lock;

std::unordered_map<std::string, Remembered>& RememberedServers() {  // g_remembered_lock
  static auto* servers = new std::unordered_map<std::string, Remembered>;
  return *servers;
}

std::string RememberedKey(REFCLSID clsid) {
  return EndpointDirectory() + "/" + GuidText(clsid) + "/" + std::to_string(geteuid());
}

// The connection to the server of clsid, from the last look-up when it is recent enough (and `remembered`;
// *from_memory tells), else looked up now.
HRESULT FindClass(REFCLSID clsid, bool remembered, std::shared_ptr<Connection>* conn, bool* from_memory = nullptr) {
  const std::string key = RememberedKey(clsid);
  const uint64_t now = qz::RealClockMonotonicNanos();  // what is looked up changes in real time
  if (from_memory) *from_memory = false;
  if (remembered) {
    std::lock_guard guard(g_remembered_lock);
    const auto it = RememberedServers().find(key);
    if (it != RememberedServers().end() && now - it->second.at < kRememberedNanos) {
      std::shared_ptr<Connection> found = it->second.conn.lock();
      if (found && !found->IsDead()) {
        *conn = std::move(found);
        if (from_memory) *from_memory = true;
        return S_OK;
      }
    }
  }
  const HRESULT hr = ConnectToClass(clsid, conn);
  std::lock_guard guard(g_remembered_lock);
  if (SUCCEEDED(hr)) {
    RememberedServers()[key] = Remembered{*conn, now};
  } else {
    RememberedServers().erase(key);
  }
  return hr;
}

// A server that did not activate (it ended, is ending, or no longer offers the class) is looked up again next
// time.
void ForgetClass(REFCLSID clsid, const std::shared_ptr<Connection>& conn) {
  std::lock_guard guard(g_remembered_lock);
  const auto it = RememberedServers().find(RememberedKey(clsid));
  if (it != RememberedServers().end() && it->second.conn.lock() == conn) RememberedServers().erase(it);
}

// Asks the server's activator for the class object or a new instance of clsid, as iid.
HRESULT RemoteActivate(Connection* conn, uint16_t method, REFCLSID clsid, REFIID iid, void** ppv) {
  WireWriter args(conn);
  args.Put(clsid);
  args.Put(iid);
  Reply reply;
  HRESULT hr = conn->Call(kActivatorId, IID_NULL, method, args, &reply);
  if (FAILED(hr)) return hr;
  if (FAILED(reply.hr)) return reply.hr;
  WireReader r(reply.body.data() + reply.outs_at, reply.outs_size, conn);
  hr = r.GetInterface(iid, ppv);
  return FAILED(r.Status()) ? r.Status() : hr;
}

// Reaches the server of clsid (starting it when none runs) and activates through it. A server that ends
// between being found and being asked (it was idle and about to exit, or it died) is replaced by a new one,
// a bounded number of times, and all the waits for servers to start end within one ServerStartTimeout
// from the first: a client never waits longer for a server than one loaded start takes.
HRESULT Activate(REFCLSID clsid, uint16_t method, REFIID iid, void** ppv) {
  HRESULT hr = kNotRunning;
  uint64_t deadline = 0;  // set by the first start
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::shared_ptr<Connection> conn;
    bool from_memory = false;
    hr = FindClass(clsid, attempt == 0, &conn, &from_memory);
    if (hr == kNotRunning) {
      if (deadline == 0) deadline = StartDeadline();
      hr = StartServer(clsid, IsRunning, deadline);
      if (FAILED(hr)) return hr;
      hr = FindClass(clsid, false, &conn);
      if (hr == kNotRunning) continue;
    }
    if (FAILED(hr)) return hr;
    hr = RemoteActivate(conn.get(), method, clsid, iid, ppv);
    // A remembered server that revoked the class since (and runs on) withdrew its link: look again.
    const bool revoked = from_memory && hr == REGDB_E_CLASSNOTREG;
    if (hr != CO_E_SERVER_STOPPING && !PeerGone(hr) && !revoked) return hr;
    ForgetClass(clsid, conn);
  }
  return hr == kNotRunning ? CO_E_SERVER_EXEC_FAILURE : hr;
}

// The class object a client holds: the server's class object, with creation that survives the server
// ending between the activation and the creation (it activates again, starting a new server).
class ClientClassObject : public ComClass<ClientClassObject, IClassFactory> {
 public:
  ClientClassObject(const CLSID& clsid, ComPtr<IClassFactory> remote) : clsid_(clsid), remote_(std::move(remote)) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    HRESULT hr = remote_->CreateInstance(nullptr, iid, ppv);
    if (hr == CO_E_SERVER_STOPPING || PeerGone(hr)) hr = Activate(clsid_, kActivatorCreateInstance, iid, ppv);
    return hr;
  }
  HRESULT LockServer(BOOL lock) override { return remote_->LockServer(lock); }

 private:
  const CLSID clsid_;
  const ComPtr<IClassFactory> remote_;
};

HRESULT ActivateLocalServer(REFCLSID clsid, DWORD clsctx, REFIID iid, void** ppv) {
  if (iid != IID_IClassFactory && iid != IID_IUnknown) return Activate(clsid, kActivatorGetClassObject, iid, ppv);
  ComPtr<IClassFactory> remote;
  HRESULT hr = Activate(clsid, kActivatorGetClassObject, QZ_IID_PPV_ARGS(&remote));
  if (FAILED(hr)) return hr;
  return ComClass<ClientClassObject, IClassFactory>::CreateInstance(nullptr, iid, ppv, clsid, std::move(remote));
}

// Installs the hooks when the library loads: linking qzrpc is all a program does.
struct InstallHooks {
  InstallHooks() {
    qz::SetLocalServerActivator(&ActivateLocalServer);
    qz::SetLocalServerPublisher(&LocalClasses::OnPublish);
    qz::SetSiteGroupResolver(&SiteServiceGroup);  // the named objects' group
    qz::SetSiteAccountsResolver(&SiteAccountsOfSettings);
  }
  ~InstallHooks() {
    qz::SetLocalServerActivator(nullptr);
    qz::SetLocalServerPublisher(nullptr);
    qz::SetSiteGroupResolver(nullptr);
    qz::SetSiteAccountsResolver(nullptr);
  }
} g_install_hooks;

}  // namespace
}  // namespace qz::rpc

HRESULT CoDisconnectObject(IUnknown* pUnk, DWORD dwReserved) {
  if (!pUnk) return E_INVALIDARG;
  qz::ComPtr<IUnknown> identity;
  HRESULT hr = pUnk->QueryInterface(&identity);
  if (FAILED(hr)) return hr;
  qz::rpc::ExportTable::Dropped dropped;
  qz::rpc::Runtime::Get().exports.Disconnect(identity.Get(), &dropped);
  return S_OK;  // the references go here, on the caller's thread, as dropped ends
}
