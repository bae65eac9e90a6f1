// A site service whose class (its PerfCLSID) hands out a named-object registry with performance objects, a
// local server on the service host frame for the consumer tool's tests: the receiver object "DSR4200V" (relative index
// 0, counters 1 and 2) and the object type "Channel" (index 3, counters 4 and 5, at most 3 instances) under the names
// "Chan A" and "Chan B". Each value is read at Collect from the DWORD of the counter's name followed by the registered
// name under HKLM\SOFTWARE\Ventry Networks\PerfTest ("SignalStrength", "Packets Chan A", ...).
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/classinfo.h"
#include "com/coinit.h"
#include "com/object.h"
#include "com/objectmap.h"
#include "com/variant.h"
#include "idl/halvora/diagnostics.h"
#include "idl/qzperformance.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "qzservicehost/servicehost.h"
#include "testing/perfobjects.h"

#include <string>
#include <vector>

namespace {

constexpr CLSID CLSID_PerfTestServer = QZ_GUID("7D3B0A52-5C2E-4F1A-9E07-3A1C2B4D6E82");
constexpr GUID APPID_PerfTestServer = QZ_GUID("7D3B0A53-5C2E-4F1A-9E07-3A1C2B4D6E83");

// A counter whose value is the DWORD `value_name` under the test's key, read at each Collect.
qz::testing::PerfCounterInfo FromRegistry(LONG index, const char16_t* name, LONG scale, std::u16string value_name) {
  return {index, name, scale, [value_name](LONG* v) {
            qz::ScopedRegKey key;
            DWORD value = 0;
            if (key.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\PerfTest") == ERROR_SUCCESS)
              qz::RegReadDword(key.Get(), value_name.c_str(), &value);
            *v = static_cast<LONG>(value);
            return S_OK;
          }};
}

// The class a service names as its PerfCLSID: each object made is a new registry holding the objects.
class PerfTestServer : public qz::ComClass<PerfTestServer, IUnknown> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_PerfTestServer,
      .progid = u"QZPerfTest.Server",
      .description = u"Performance object test server",
      .threading_model = qz::ThreadingModel::kFree,
      .app_id = APPID_PerfTestServer,
      .app_name = u"QZPerfTestService",
  };
  static HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<IQZDiagnostics> registry;
    HRESULT hr = qz::CreateInstance(CLSID_QZDiagnostics, &registry, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    auto add = [&](const char16_t* registered, LONG index, const char16_t* name, LONG max,
                   std::vector<qz::testing::PerfCounterInfo> counters) {
      qz::ComPtr<qz::testing::PerfObjectDouble> object;
      HRESULT r = qz::testing::PerfObjectDouble::CreateObject(&object, index, name, max, std::move(counters));
      return FAILED(r) ? r : registry->AddObject(registered, object->GetUnknown());
    };
    auto channel = [](const std::u16string& registered) {
      return std::vector<qz::testing::PerfCounterInfo>{FromRegistry(4, u"Packets", 0, u"Packets " + registered),
                                                       FromRegistry(5, u"Errors", 0, u"Errors " + registered)};
    };
    if (SUCCEEDED(hr))
      hr = add(u"DSR4200V", 0, u"DSR4200V", -1,
               {FromRegistry(1, u"SignalStrength", 0, u"SignalStrength"),
                FromRegistry(2, u"SignalToNoiseRatio", -1, u"SignalToNoiseRatio")});
    if (SUCCEEDED(hr)) hr = add(u"Chan A", 3, u"Channel", 3, channel(u"Chan A"));
    if (SUCCEEDED(hr)) hr = add(u"Chan B", 3, u"Channel", 3, channel(u"Chan B"));
    return FAILED(hr) ? hr : registry->QueryInterface(iid, ppv);
  }
};

HRESULT Run(qz::servicehost::ServiceHost& host) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  host.RegisterClassObjects();
  host.ReportRunning();
  host.RunMessageLoop();
  host.RevokeClassObjects();
  CoUninitialize();
  return S_OK;
}

}  // namespace

QZ_OBJECT_ENTRY(PerfTestServer)

int main(int argc, char** argv) {
  qz::servicehost::HostInfo info;
  info.service_name = u"QZPerfTestService";
  info.appid = APPID_PerfTestServer;
  info.module = &qz::ThisModule();
  info.run = &Run;
  info.plain_runs_until_stopped = true;
  return qz::servicehost::ServiceHost(info).Main(argc, argv);
}
