// QZDataRelayService: the data relay service program, a site service that is also a local server of
// QZRelayServer and QZRelay, on the service host frame.
//
// Who may call in is the transport's check of every connection: local peers only (Unix domain sockets), of
// root, the site's service account, members of the site's service group, or this process's own account. The
// account and group are settings of the installation (HKLM\SOFTWARE\Ventry Networks\Remote Calls,
// ServiceAccount and ServiceGroup).
#include "com/activation.h"
#include "com/coinit.h"
#include "com/objectmap.h"
#include "coqzrelay.h"
#include "coqzrelayserver.h"
#include "rpc/rpc.h"
#include "qzservicehost/servicehost.h"

QZ_OBJECT_ENTRY(CoQZRelayServer)
QZ_OBJECT_ENTRY(CoQZRelay)

namespace {

// Cuts every relay off from the clients of other processes, so that their proxies fail from now on.
void DisconnectRelays() {
  qz::ComPtr<IClassFactory> factory;
  if (FAILED(qz::ThisModule().GetClassObject(CLSID_QZRelayServer, QZ_IID_PPV_ARGS(&factory))))
    return;
  qz::ComPtr<IQZRelayServer> server;
  if (FAILED(factory->CreateInstance(nullptr, QZ_IID_PPV_ARGS(&server)))) return;
  for (const auto& relay : static_cast<CoQZRelayServer*>(server.Get())->Relays()) CoDisconnectObject(relay.Get(), 0);
}

HRESULT Run(qz::servicehost::ServiceHost& host) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  host.RegisterClassObjects();
  host.LogEvent(u"Service started");
  host.ReportRunning();
  host.RunMessageLoop();
  DisconnectRelays();
  host.RevokeClassObjects();
  CoUninitialize();
  return S_OK;
}

}  // namespace

int main(int argc, char** argv) {
  qz::servicehost::HostInfo info;
  info.service_name = u"QZDataRelayService";
  info.appid = APPID_QZDataRelayService;
  info.module = &qz::ThisModule();
  info.run = &Run;
  return qz::servicehost::ServiceHost(info).Main(argc, argv);
}
