// CoQZZOZAvuitor (QZIRD.CoQZZOZAvuitor.1): the satellite receiver's signal monitor. A worker thread asks the
// receiver (its IQZIRDControl) every Polling Frequency for the signal-to-noise metric, and after each answer
// for the signal-quality metric. Every Sample Size noise answers it checks their mean against
// SignalToNoiseThreshold and logs an error when it is below; GetStatus gives a weakness figure from the latest
// noise answer; the two latest values are published as performance counters (IQZPerformanceObject), each
// monitor's counters reading that monitor's values.
//
// Threads: the monitor's worker (requests, statistics), the receiver's worker (Status), callers of the
// interfaces and the counter reader. lock_ guards the values, the samples and the pending cookie; the
// statistics work on a copy of the samples taken under it.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora/ird.h"
#include "idl/qzperformance.h"

#include <mutex>
#include <string>
#include <vector>

class CoQZZOZAvuitor : public qz::ComClass<CoQZZOZAvuitor, IQZZOZAvuitor, IQZIRDCommand, IQZPerformanceObject,
                                           qz::SupportsErrorInfo<IQZZOZAvuitor>>,
                       public qz::ClassMethods<CoQZZOZAvuitor, IQZZOZAvuitor>,
                       public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_CoQZZOZAvuitor,
      .progid = u"QZIRD.CoQZZOZAvuitor.1",
      .version_independent_progid = u"QZIRD.CoQZZOZAvuitor",
      .description = u"CoQZZOZAvuitor Class",
      .threading_model = qz::ThreadingModel::kBoth,
  };

  ~CoQZZOZAvuitor() override;

  // ---- IQZZOZAvuitor ----
  HRESULT Connect() override;
  HRESULT DisConnect() override;
  HRESULT Initialize(LPWSTR RegistrySource, IUnknown* pHalvora) override;
  HRESULT GetStatus(LONG* pStatus) override;
  // ---- IQZIRDCommand ----
  HRESULT Status(int iCommand, HRESULT hrReturn, LONG lCookie, VARIANT* pvarValue) override;
  // ---- IQZPerformanceObject ----
  HRESULT GetObjectIndex(LONG* pIndex) override;
  HRESULT GetObjectName(BSTR* pName) override;
  HRESULT GetObjectHelp(BSTR* pHelp) override;
  HRESULT GetNumCounters(LONG* pNumCounters) override;
  HRESULT GetDetailLevel(LONG* pDetailLevel) override;
  HRESULT GetDefaultCounter(LONG* pDefaultCounter) override;
  HRESULT GetMaxInstances(LONG* pMaxInstances) override;
  HRESULT GetCounters(IUnknown** pCounters) override;
  HRESULT Counter(LONG Id, IQZPerformanceCounter** ppIPC) override;

  // One statistics cycle over the current samples (the worker runs it on the sample-set event).
  void ComputeSignalStrengthStatisitics();
  // The counters' values: 1 the signal strength, 2 the signal-to-noise value.
  LONG CounterValue(LONG index) const;

 protected:
  DWORD RunThread() override;

 private:
  HRESULT Request(int command, bool keep_cookie);

  mutable std::mutex lock_;
  std::vector<LONG> samples_;          // guarded by lock_; sized to Sample Size by Initialize
  size_t sample_index_ = 0;            // guarded by lock_
  LONG pending_quality_cookie_ = -1;   // guarded by lock_
  LONG latest_noise_ = 0;              // guarded by lock_
  LONG latest_quality_ = 0;            // guarded by lock_
  LONG published_noise_ = 0;           // guarded by lock_

  // Configuration: written by Initialize before Connect starts the worker.
  DWORD signal_threshold_ = 50;
  DWORD noise_threshold_ = 50;
  DWORD polling_ms_ = 60000;
  DWORD sample_size_ = 16;
  std::u16string registry_key_;
  qz::ComPtr<IUnknown> receiver_;     // guarded by lock_ (DisConnect clears it while the worker may read it)
  qz::ComPtr<IUnknown> engine_root_;  // until the object goes

  HANDLE sample_set_event_ = nullptr;  // the worker's; made and closed by RunThread
  HANDLE sample_event_ = nullptr;      // the worker's; Status sets it (guarded by lock_ for that)
};
