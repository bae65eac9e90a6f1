// Activation of classes served by other processes: the local-server activator of the component runtime,
// and the class object clients receive (see rpc/rpc.h).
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

namespace qz::rpc {
namespace {

constexpr HRESULT kNotRunning = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

bool PeerGone(HRESULT hr) {
  return hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) ||
         hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE);
}

// The connection to the server that publishes clsid now; kNotRunning when none does, E_ACCESSDENIED when
// the class's link was made by an account that may not serve or the socket it names is served by one.
HRESULT ConnectToClass(REFCLSID clsid, std::shared_ptr<Connection>* conn) {
  const std::string dir = EndpointDirectory();
  const std::string link = dir + "/" + GuidText(clsid);
  // The link itself, never followed: its owner and its target are read from the one file.
  const int fd = open(link.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return kNotRunning;
  struct stat st {};
  char target[64];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) n = readlinkat(fd, "", target, sizeof(target) - 1);
  close(fd);
  if (n <= 0) return kNotRunning;
  if (!PeerPolicy::Get().MayServe(st.st_uid)) {
    LogRefusedOwner("class link", st.st_uid, link);
    return E_ACCESSDENIED;
  }
  std::string name(target, static_cast<size_t>(n));
  // A link names a socket of the same directory, nothing else.
  if (name.rfind("server.", 0) != 0 || name.find('/') != std::string::npos) return kNotRunning;
  // Whoever listens on that socket is checked again once connected (Connection::Open).
  return GetClientConnection(dir + "/" + name, conn);
}

bool IsRunning(REFCLSID clsid) {
  std::shared_ptr<Connection> conn;
  return SUCCEEDED(ConnectToClass(clsid, &conn));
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
// a bounded number of times.
HRESULT Activate(REFCLSID clsid, uint16_t method, REFIID iid, void** ppv) {
  HRESULT hr = kNotRunning;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::shared_ptr<Connection> conn;
    hr = ConnectToClass(clsid, &conn);
    if (hr == kNotRunning) {
      hr = StartServer(clsid, IsRunning);
      if (FAILED(hr)) return hr;
      hr = ConnectToClass(clsid, &conn);
      if (hr == kNotRunning) continue;
    }
    if (FAILED(hr)) return hr;
    hr = RemoteActivate(conn.get(), method, clsid, iid, ppv);
    if (hr != CO_E_SERVER_STOPPING && !PeerGone(hr)) return hr;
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
  HRESULT hr = Activate(clsid, kActivatorGetClassObject, IID_IClassFactory, remote.ReleaseAndGetVoidAddress());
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
  HRESULT hr = pUnk->QueryInterface(IID_IUnknown, identity.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  qz::rpc::ExportTable::Dropped dropped;
  qz::rpc::Runtime::Get().exports.Disconnect(identity.Get(), &dropped);
  return S_OK;  // the references go here, on the caller's thread, as dropped ends
}
