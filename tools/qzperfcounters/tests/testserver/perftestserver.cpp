// A site service whose class (its PerfCLSID) hands out a named-object registry with performance objects, a
// local server on the service host frame for the consumer tool's tests: the receiver object "DSR4200V" (relative index 0,
// counters 1 and 2) and the object type "Channel" (index 3, counters 4 and 5, at most 3 instances) under the
// names "Chan A" and "Chan B". Each value is read at Collect from the DWORD of the counter's name followed by
// the registered name under HKLM\SOFTWARE\Ventry Networks\PerfTest ("SignalStrength", "Packets Chan A", ...).
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/classinfo.h"
#include "com/enumvariant.h"
#include "com/coinit.h"
#include "com/object.h"
#include "com/objectmap.h"
#include "com/variant.h"
#include "idl/halvora/diagnostics.h"
#include "idl/qzperformance.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "servicehost/servicehost.h"

#include <string>
#include <vector>

namespace {

constexpr CLSID CLSID_PerfTestServer = QZ_GUID("7D3B0A52-5C2E-4F1A-9E07-3A1C2B4D6E82");
constexpr GUID APPID_PerfTestServer = QZ_GUID("7D3B0A53-5C2E-4F1A-9E07-3A1C2B4D6E83");

struct CounterInfo {
  LONG index;
  const char16_t* name;
  LONG scale;
};

class TestCounter : public qz::ComClass<TestCounter, IQZPerformanceCounter> {
 public:
  TestCounter(CounterInfo info, std::u16string value_name) : info_(info), value_name_(std::move(value_name)) {}
  HRESULT Collect(LONG* v) override {
    qz::ScopedRegKey key;
    DWORD value = 0;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\PerfTest") == ERROR_SUCCESS)
      qz::RegReadDword(key.Get(), value_name_.c_str(), &value);
    *v = static_cast<LONG>(value);
    return S_OK;
  }
  HRESULT GetName(BSTR* p) override { return qz::Bstr(info_.name).CopyTo(p); }
  HRESULT GetHelp(BSTR* p) override { return qz::Bstr(std::u16string(info_.name) + u" help").CopyTo(p); }
  HRESULT GetIndex(LONG* p) override { return *p = info_.index, S_OK; }
  HRESULT GetCounterType(LONG* p) override { return *p = 0x00010000, S_OK; }
  HRESULT GetDefaultScale(LONG* p) override { return *p = info_.scale, S_OK; }
  HRESULT GetDetailLevel(LONG* p) override { return *p = 100, S_OK; }

 private:
  CounterInfo info_;
  std::u16string value_name_;
};

class TestObject : public qz::ComClass<TestObject, IQZPerformanceObject> {
 public:
  TestObject(LONG index, std::u16string name, LONG max_instances, std::u16string registered,
             std::vector<CounterInfo> counters)
      : index_(index), name_(std::move(name)), max_(max_instances), registered_(std::move(registered)),
        counters_(std::move(counters)) {}
  HRESULT GetObjectIndex(LONG* p) override { return *p = index_, S_OK; }
  HRESULT GetObjectName(BSTR* p) override { return qz::Bstr(name_).CopyTo(p); }
  HRESULT GetObjectHelp(BSTR* p) override { return qz::Bstr(name_ + u" help").CopyTo(p); }
  HRESULT GetNumCounters(LONG* p) override { return *p = static_cast<LONG>(counters_.size()), S_OK; }
  HRESULT GetDetailLevel(LONG* p) override { return *p = 100, S_OK; }
  HRESULT GetDefaultCounter(LONG* p) override { return *p = 0, S_OK; }
  HRESULT GetMaxInstances(LONG* p) override { return *p = max_, S_OK; }
  HRESULT GetCounters(IUnknown** out) override {
    std::vector<qz::Variant> items;
    for (const CounterInfo& c : counters_) {
      qz::ComPtr<IQZPerformanceCounter> counter;
      HRESULT hr = Counter(c.index, &counter);
      if (FAILED(hr)) return hr;
      items.emplace_back(static_cast<IUnknown*>(counter.Get()));
    }
    qz::ComPtr<IEnumVARIANT> e;
    HRESULT hr = CreateEnumVariant(std::move(items), &e);
    return FAILED(hr) ? hr : e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  }
  HRESULT Counter(LONG id, IQZPerformanceCounter** out) override {
    for (const CounterInfo& c : counters_) {
      if (c.index != id) continue;
      qz::ComPtr<TestCounter> counter;
      const std::u16string value = registered_.empty() ? std::u16string(c.name) : c.name + (u" " + registered_);
      HRESULT hr = TestCounter::CreateObject(&counter, c, value);
      return FAILED(hr) ? hr : counter->QueryInterface(out);
    }
    return E_INVALIDARG;
  }

 private:
  LONG index_;
  std::u16string name_;
  LONG max_;
  std::u16string registered_;
  std::vector<CounterInfo> counters_;
};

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
                   std::vector<CounterInfo> counters) {
      qz::ComPtr<TestObject> object;
      HRESULT r = TestObject::CreateObject(&object, index, name, max, max == -1 ? u"" : registered, std::move(counters));
      return FAILED(r) ? r : registry->AddObject(registered, object->GetUnknown());
    };
    if (SUCCEEDED(hr)) hr = add(u"DSR4200V", 0, u"DSR4200V", -1, {{1, u"SignalStrength", 0}, {2, u"SignalToNoiseRatio", -1}});
    if (SUCCEEDED(hr)) hr = add(u"Chan A", 3, u"Channel", 3, {{4, u"Packets", 0}, {5, u"Errors", 0}});
    if (SUCCEEDED(hr)) hr = add(u"Chan B", 3, u"Channel", 3, {{4, u"Packets", 0}, {5, u"Errors", 0}});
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
