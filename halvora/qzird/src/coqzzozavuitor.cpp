// The receiver's signal monitor; see coqzzozavuitor.h.
#include "coqzzozavuitor.h"

#include "base/clock.h"
#include "com/bstr.h"
#include "com/enumvariant.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzregistryreaders.h"
#include "irdcodes.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "registry/scopedregkey.h"

#include <cmath>

namespace {

constexpr const char16_t* kObjectName = u"DSR4200V";
constexpr const char16_t* kObjectHelp = u"IRD signal monitoring information";
constexpr LONG kDetailLevel = 100;
constexpr LONG kRawCount = 0x00010000;
constexpr DWORD kStartWaitMs = 10000;

struct CounterRow {
  LONG index;
  const char16_t* name;
  const char16_t* help;
  LONG scale;
};
constexpr CounterRow kCounters[] = {
    {1, u"SignalStrength", u"Raw Signal strength value", 0},
    {2, u"SignalToNoiseRatio", u"Raw SignalToNoiseRatio value", -1},
};

HRESULT CopyText(const char16_t* text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// One counter: a row of the map and the monitor whose value it reads (held, so it never outlives it).
class CoQZIRDCounter : public qz::ComClass<CoQZIRDCounter, IQZPerformanceCounter,
                                           qz::SupportsErrorInfo<IQZPerformanceCounter>> {
 public:
  CoQZIRDCounter(const CounterRow& row, CoQZZOZAvuitor* monitor) : row_(row), monitor_(monitor) {}
  HRESULT Collect(LONG* pValue) override {
    if (!pValue) return E_POINTER;
    *pValue = monitor_->CounterValue(row_.index);
    return S_OK;
  }
  HRESULT GetName(BSTR* pName) override { return CopyText(row_.name, pName); }
  HRESULT GetHelp(BSTR* pHelp) override { return CopyText(row_.help, pHelp); }
  HRESULT GetIndex(LONG* p) override { return p ? (*p = row_.index, S_OK) : E_POINTER; }
  HRESULT GetCounterType(LONG* p) override { return p ? (*p = kRawCount, S_OK) : E_POINTER; }
  HRESULT GetDefaultScale(LONG* p) override { return p ? (*p = row_.scale, S_OK) : E_POINTER; }
  HRESULT GetDetailLevel(LONG* p) override { return p ? (*p = kDetailLevel, S_OK) : E_POINTER; }

 private:
  CounterRow row_;
  qz::ComPtr<CoQZZOZAvuitor> monitor_;
};

}  // namespace

CoQZZOZAvuitor::~CoQZZOZAvuitor() { StopAndJoin(); }

HRESULT CoQZZOZAvuitor::Initialize(LPWSTR RegistrySource, IUnknown* pHalvora) {
  return Method(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, RegistrySource, u"RegistrySource");
    registry_key_ = RegistrySource;
    {
      std::lock_guard<std::mutex> guard(lock_);
      receiver_ = pHalvora;
    }
    engine_root_ = pHalvora;

    qz::ScopedRegKey key;
    const LONG opened = key.OpenForRead(HKEY_LOCAL_MACHINE, registry_key_.c_str());
    if (opened != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(opened)), u"Open DSR 4200 Key")
          .Param(u"RegKey", registry_key_)
          .Throw();
    }
    // A value that is missing or out of range is logged and replaced; only the key itself fails Initialize.
    auto read = [&](const char16_t* name, DWORD code, DWORD fallback) {
      DWORD value = 0;
      if (SUCCEEDED(QueryDWORDFromRegistry(CLSID_CoQZZOZAvuitor, key.Get(), registry_key_.c_str(), name, &value))) {
        return value;
      }
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, code, E_FAIL, name, code == qz::ird::kMsgInformation ? qz::kCategoryStatus : qz::kCategoryError)
          .Param(u"RegValue", name)
          .Log();
      return fallback;
    };
    auto limit = [&](const char16_t* text, DWORD raw, DWORD used) {
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, text).Param(u"RegValue", raw).Log();
      return used;
    };
    signal_threshold_ = read(u"Signal Threshold", qz::ird::kMsgInformation, 50);
    noise_threshold_ = read(u"SignalToNoiseThreshold", qz::ird::kMsgInformation, 50);
    polling_ms_ = read(u"Polling Frequency", qz::kMsgQueryRegistryValue, 60000);
    if (polling_ms_ < 15000) polling_ms_ = limit(u"Polling Frequency too short", polling_ms_, 15000);
    sample_size_ = read(u"Sample Size", qz::kMsgQueryRegistryValue, 16);
    if (sample_size_ < 16) sample_size_ = limit(u"Sample Size too small", sample_size_, 16);
    if (sample_size_ > 2000) sample_size_ = limit(u"Sample Size too large", sample_size_, 2000);
    {
      std::lock_guard<std::mutex> guard(lock_);
      samples_.assign(sample_size_, 0);
      sample_index_ = 0;
    }
    const LONG closed = key.Close();
    if (closed != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(closed)),
                    u"Close DSR 4200 Key")
          .Param(u"RegKey", registry_key_)
          .Throw();
    }
  });
}

HRESULT CoQZZOZAvuitor::Connect() {
  return Method(u"Connect", [&](const CQZMethodContext& ctx) -> HRESULT {
    {
      std::lock_guard<std::mutex> guard(lock_);
      qz::CheckPrecondition(ctx, !samples_.empty(), u"Initialize");
    }
    if (GetThreadHandle()) return S_OK;  // already running
    // Returns once the thread has armed its poll timer, so the first poll is one interval from now.
    const HRESULT started = StartAndWait(kStartWaitMs);
    if (FAILED(started)) qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Start Thread").Throw();
    return S_OK;
  });
}

HRESULT CoQZZOZAvuitor::DisConnect() {
  return Method(u"DisConnect", [&](const CQZMethodContext&) {
    Stop();
    std::lock_guard<std::mutex> guard(lock_);
    receiver_.Reset();
  });
}

HRESULT CoQZZOZAvuitor::GetStatus(LONG* pStatus) {
  return Method(u"GetStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pStatus, u"pStatus");
    LONG noise = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      noise = latest_noise_;
    }
    if (signal_threshold_ == 0) {
      *pStatus = 1;
      return;
    }
    const double v = static_cast<double>(noise) - 30.0;
    const double p = std::trunc(v / static_cast<double>(signal_threshold_) * 100.0);
    *pStatus = p >= 100 ? 0 : p <= 0 ? 1 : static_cast<LONG>(p);
  });
}

HRESULT CoQZZOZAvuitor::Status(int, HRESULT, LONG lCookie, VARIANT* pvarValue) {
  const LONG v = pvarValue && pvarValue->vt == VT_I4 ? pvarValue->lVal : 0;
  std::lock_guard<std::mutex> guard(lock_);
  if (lCookie == pending_quality_cookie_) {
    latest_quality_ = v;
    pending_quality_cookie_ = -1;
    return S_OK;
  }
  latest_noise_ = v;
  published_noise_ = v - 30;
  if (!samples_.empty()) {
    samples_[sample_index_++] = v;
    if (sample_index_ >= samples_.size()) {
      sample_index_ = 0;
      if (sample_set_event_) SetEvent(sample_set_event_);
    }
  }
  if (sample_event_) SetEvent(sample_event_);
  return S_OK;
}

void CoQZZOZAvuitor::ComputeSignalStrengthStatisitics() {
  std::vector<LONG> samples;
  {
    std::lock_guard<std::mutex> guard(lock_);
    samples = samples_;
  }
  if (samples.empty()) return;
  // Each sample in decibels, truncated toward zero; summed signed, so a poor signal (below 30) pulls the mean
  // down rather than wrapping it.
  int64_t sum = 0;
  for (LONG s : samples) sum += static_cast<int32_t>(std::trunc((static_cast<double>(s) - 30.0) * 0.1));
  const double mean = static_cast<double>(sum) / static_cast<double>(samples.size());
  if (mean < static_cast<double>(noise_threshold_)) {
    CQZMethodContext ctx(CLSID_CoQZZOZAvuitor, u"ComputeSignalStrengthStatisitics");
    qz::ErrorItem(ctx, qz::ird::kMsgSignalNoiseMeanLow, E_FAIL,
                  u"The Signal To Noise Ratio mean was below the registry set threshold.")
        .Param(u"MEAN", mean)
        .Param(u"LASTMEAN", 0.0)
        .Param(u"STDERR", 0.0)
        .Param(u"LSTSTDE", 0.0)
        .Param(u"STDDEV", 0.0)
        .Log();
  }
}

LONG CoQZZOZAvuitor::CounterValue(LONG index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return index == 1 ? latest_quality_ : index == 2 ? published_noise_ : 0;
}

// Asks the receiver for one metric with this monitor as the callback. The quality request's cookie is stored
// under the lock that Status takes, so its answer is never taken for a noise sample.
HRESULT CoQZZOZAvuitor::Request(int command, bool keep_cookie) {
  CQZMethodContext ctx(CLSID_CoQZZOZAvuitor, u"RunThread");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IUnknown> receiver;
    {
      std::lock_guard<std::mutex> guard(lock_);
      receiver = receiver_;
    }
    if (!receiver) qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Checking Pointer").Param(u"PARAM", u"pHalvora").Throw();
    qz::ComPtr<IQZIRDControl> control;
    const HRESULT asked = receiver->QueryInterface(&control);
    if (FAILED(asked)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, asked, u"QI IQZIRDControl").Param(u"IID", IID_IQZIRDControl).Throw();
    qz::ComPtr<IQZIRDCommand> self;
    const HRESULT own = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(own)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, own, u"QI QZIRDCommand").Param(u"IID", IID_IQZIRDCommand).Throw();
    LONG cookie = 0;
    std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
    if (keep_cookie) guard.lock();
    qz::ChainIfFailed(control->Get(command, self.Get(), &cookie), control, ctx, u"Get");
    if (keep_cookie) pending_quality_cookie_ = cookie;
  });
}

DWORD CoQZZOZAvuitor::RunThread() {
  CQZMethodContext ctx(CLSID_CoQZZOZAvuitor, u"RunThread");
  HANDLE timer = nullptr;
  qz::LoggingFrame(ctx, [&] {
    HANDLE sample = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!sample) qz::ErrorItem(ctx, qz::kMsgCreateEvent, E_FAIL, u"Create SQ Event").Throw();
    HANDLE sample_set = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!sample_set) {
      CloseHandle(sample);
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, E_FAIL, u"Create EbNo Event").Throw();
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      sample_event_ = sample;
      sample_set_event_ = sample_set;
    }
    timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!timer) qz::ErrorItem(ctx, qz::kMsgCreateWaitableTimer, E_FAIL, u"Creating waitable timer for Signal Strength Monitoring").Throw();
    LARGE_INTEGER due{};
    due.QuadPart = static_cast<LONGLONG>(qz::WallTicks() + static_cast<uint64_t>(polling_ms_) * 10000);
    if (!SetWaitableTimer(timer, &due, static_cast<LONG>(polling_ms_), nullptr, nullptr, FALSE))
      qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, E_FAIL, u"Setting waitable timer interval").Throw();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    SignalStarted();
    const HANDLE handles[] = {sample_set, GetStopEvent(), timer, sample};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(4, handles, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0) {
        ComputeSignalStrengthStatisitics();
      } else if (woke == WAIT_OBJECT_0 + 2) {
        qz::ChainIfFailed(Request(QZ_SIGNAL_QUALITY_NOISE, false), ctx, u"Get");
      } else if (woke == WAIT_OBJECT_0 + 3) {
        qz::ChainIfFailed(Request(QZ_SIGNAL_QUALITY, true), ctx, u"Get");
      } else if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_FAILED) {
        return;
      }
    }
  });
  HANDLE sample = nullptr, sample_set = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    sample = sample_event_;
    sample_set = sample_set_event_;
    sample_event_ = sample_set_event_ = nullptr;
  }
  if (sample) CloseHandle(sample);
  if (sample_set) CloseHandle(sample_set);
  if (timer) CloseHandle(timer);
  return 0;
}

// ---- IQZPerformanceObject ---------------------------------------------------------------------------------

HRESULT CoQZZOZAvuitor::GetObjectIndex(LONG* pIndex) { return pIndex ? (*pIndex = 0, S_OK) : E_POINTER; }
HRESULT CoQZZOZAvuitor::GetObjectName(BSTR* pName) { return CopyText(kObjectName, pName); }
HRESULT CoQZZOZAvuitor::GetObjectHelp(BSTR* pHelp) { return CopyText(kObjectHelp, pHelp); }
HRESULT CoQZZOZAvuitor::GetNumCounters(LONG* p) { return p ? (*p = 2, S_OK) : E_POINTER; }
HRESULT CoQZZOZAvuitor::GetDetailLevel(LONG* p) { return p ? (*p = kDetailLevel, S_OK) : E_POINTER; }
HRESULT CoQZZOZAvuitor::GetDefaultCounter(LONG* p) { return p ? (*p = 2, S_OK) : E_POINTER; }
HRESULT CoQZZOZAvuitor::GetMaxInstances(LONG* p) { return p ? (*p = -1, S_OK) : E_POINTER; }

HRESULT CoQZZOZAvuitor::GetCounters(IUnknown** pCounters) {
  if (!pCounters) return E_POINTER;
  std::vector<qz::Variant> items;
  for (const CounterRow& row : kCounters) {
    qz::ComPtr<CoQZIRDCounter> counter;
    const HRESULT hr = CoQZIRDCounter::CreateObject(&counter, row, this);
    if (FAILED(hr)) return hr;
    items.emplace_back(static_cast<IUnknown*>(static_cast<IQZPerformanceCounter*>(counter.Get())));
  }
  qz::ComPtr<IEnumVARIANT> e;
  const HRESULT hr = qz::CreateEnumVariant(std::move(items), &e);
  return FAILED(hr) ? hr : e->QueryInterface(pCounters);
}

HRESULT CoQZZOZAvuitor::Counter(LONG Id, IQZPerformanceCounter** ppIPC) {
  if (!ppIPC) return E_POINTER;
  *ppIPC = nullptr;
  for (const CounterRow& row : kCounters) {
    if (row.index != Id) continue;
    qz::ComPtr<CoQZIRDCounter> counter;
    const HRESULT hr = CoQZIRDCounter::CreateObject(&counter, row, this);
    if (FAILED(hr)) return hr;
    *ppIPC = counter.Get();
    (*ppIPC)->AddRef();
    return S_OK;
  }
  return S_OK;
}
