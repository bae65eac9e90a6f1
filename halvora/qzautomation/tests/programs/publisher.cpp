// A publisher of automation texts for the cross-process tests:
//   qzautomation_publisher <relay name> <text>...
// activates QZRelayServer (starting the service when none runs), sends each text as it stands on the relay
// (source "qzautomation_publisher") and prints one line per send, in order: "0x<HRESULT>".
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/variant.h"
#include "idl/qzcommon.h"

#include <cstdio>

namespace {

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "qzautomation_publisher: %s: 0x%08X\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qzautomation_publisher <relay name> <text>...\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status = 0;
  {
    qz::ComPtr<IQZRelayServer> server;
    HRESULT hr = CoCreateInstance(CLSID_QZRelayServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZRelayServer,
                                  server.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return Fail("activate the relay server", hr);
    qz::ComPtr<IQZRelay> relay;
    hr = server->GetRelay(qz::Bstr(qz::ToUtf16(argv[1])), relay.GetAddressOf());
    if (FAILED(hr)) return Fail("GetRelay", hr);
    const qz::Variant source(u"qzautomation_publisher");
    for (int i = 2; i < argc; ++i) {
      const qz::Variant text(qz::ToUtf16(argv[i]));
      hr = relay->SendData(source, text);
      std::printf("0x%08X\n", static_cast<unsigned>(hr));
      std::fflush(stdout);
    }
  }
  CoUninitialize();
  return status;
}
