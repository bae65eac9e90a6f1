// Performance objects and counters written from their contract (idl/qzperformance.h), for the tests of the
// performance-counter provider and its consumer: an object describes itself from its values and hands out
// one counter object per counter, each reading its value through the function it was given at each Collect
// (a failing read returns the failure).
//
//   auto object = qz::testing::MakePerfObject(0, u"DSR4200V", -1,
//       {{1, u"SignalStrength", 0, [&](LONG* v) { *v = strength; return S_OK; }}});
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/enumvariant.h"
#include "com/object.h"
#include "com/variant.h"
#include "idl/qzperformance.h"

namespace qz::testing {

struct PerfCounterInfo {
  LONG index;
  std::u16string name;
  LONG scale;
  std::function<HRESULT(LONG*)> read;
};

class PerfCounterDouble : public ComClass<PerfCounterDouble, IQZPerformanceCounter> {
 public:
  explicit PerfCounterDouble(PerfCounterInfo info) : info_(std::move(info)) {}
  HRESULT Collect(LONG* v) override { return info_.read(v); }
  HRESULT GetName(BSTR* p) override { return Bstr(info_.name).CopyTo(p); }
  HRESULT GetHelp(BSTR* p) override { return Bstr(info_.name + u" help").CopyTo(p); }
  HRESULT GetIndex(LONG* p) override { return *p = info_.index, S_OK; }
  HRESULT GetCounterType(LONG* p) override { return *p = 0x00010000, S_OK; }  // a raw count
  HRESULT GetDefaultScale(LONG* p) override { return *p = info_.scale, S_OK; }
  HRESULT GetDetailLevel(LONG* p) override { return *p = 100, S_OK; }

 private:
  PerfCounterInfo info_;
};

class PerfObjectDouble : public ComClass<PerfObjectDouble, IQZPerformanceObject> {
 public:
  PerfObjectDouble(LONG index, std::u16string name, LONG max_instances, std::vector<PerfCounterInfo> counters)
      : index_(index), name_(std::move(name)), max_(max_instances), counters_(std::move(counters)) {}
  HRESULT GetObjectIndex(LONG* p) override { return *p = index_, S_OK; }
  HRESULT GetObjectName(BSTR* p) override { return Bstr(name_).CopyTo(p); }
  HRESULT GetObjectHelp(BSTR* p) override { return Bstr(name_ + u" help").CopyTo(p); }
  HRESULT GetNumCounters(LONG* p) override { return *p = static_cast<LONG>(counters_.size()), S_OK; }
  HRESULT GetDetailLevel(LONG* p) override { return *p = 100, S_OK; }
  HRESULT GetDefaultCounter(LONG* p) override { return *p = 2, S_OK; }
  HRESULT GetMaxInstances(LONG* p) override { return *p = max_, S_OK; }
  HRESULT GetCounters(IUnknown** out) override {
    std::vector<Variant> items;
    for (const PerfCounterInfo& c : counters_) {
      ComPtr<IQZPerformanceCounter> counter;
      HRESULT hr = Counter(c.index, &counter);
      if (FAILED(hr)) return hr;
      items.emplace_back(static_cast<IUnknown*>(counter.Get()));
    }
    ComPtr<IEnumVARIANT> e;
    HRESULT hr = CreateEnumVariant(std::move(items), &e);
    return FAILED(hr) ? hr : e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  }
  HRESULT Counter(LONG id, IQZPerformanceCounter** out) override {
    for (const PerfCounterInfo& c : counters_) {
      if (c.index != id) continue;
      ComPtr<PerfCounterDouble> counter;
      HRESULT hr = PerfCounterDouble::CreateObject(&counter, c);
      return FAILED(hr) ? hr : counter->QueryInterface(out);
    }
    return E_INVALIDARG;
  }

 private:
  LONG index_;
  std::u16string name_;
  LONG max_;
  std::vector<PerfCounterInfo> counters_;
};

}  // namespace qz::testing
