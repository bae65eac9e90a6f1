// CoQZServiceMonitor: configuration, the check passes, the probe walk, the job insert and the ".mon" file;
// see coqzservicemonitor.h.
#include "coqzservicemonitor.h"

#include "ado/adoenums.h"
#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "com/guid.h"
#include "framework/qzadowrapper.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "idl/halvora/diagnostics.h"
#include "kernel/wait.h"
#include "registry/scopedregkey.h"
#include "services/services.h"
#include "statusfile.h"

#include <algorithm>
#include <cerrno>

namespace {

using qz::datasinks::kMsgStatusFile;
using qz::datasinks::StatusFile;

constexpr char16_t kNoClassId[] = u"No class ID";

// Message codes of the monitor.
constexpr DWORD kMsgQueryServiceStatus = 0xC004600E;
constexpr DWORD kMsgServiceStopped = 0x4004600F;
constexpr DWORD kMsgCheckIntervalRaised = 0x80046010;
constexpr DWORD kMsgObjectDegraded = 0x80046011;
constexpr DWORD kMsgObjectFailed = 0xC0046012;
constexpr DWORD kMsgObjectTimedOut = 0xC0046013;

// The states of an output stream, as the status file reports a failure by them.
constexpr DWORD kEofBit = 1;
constexpr DWORD kFailBit = 2;
constexpr DWORD kBadBit = 4;

[[noreturn]] void RaiseStreamFailure(const CQZMethodContext& ctx, std::u16string_view prefix, DWORD state,
                                     const std::u16string& path) {
  std::u16string text(prefix);
  if (state & kEofBit) {
    text += u"End of file reached";
  } else if (state & kFailBit) {
    text += u"A possibly recoverable formatting or conversion error";
  } else if (state & kBadBit) {
    text += u"A severe I/O error or unknown state";
  } else {
    text += u"??? no ios mask to test this error";
  }
  qz::ErrorItem(ctx, kMsgStatusFile, HRESULT_FROM_WIN32(state), text).Param(u"File name", path).Throw();
}

uint64_t Ticks(const FILETIME& ft) { return qz::FileTimeToTicks(ft); }

}  // namespace

// ---- construction ----------------------------------------------------------------------------------------------

void CoQZServiceMonitor::FinalRelease() {
  CQZErrorInfoKeeper keep;
  StopAndJoin();  // the thread uses the service list, the settings and the output table
  qz::datasinks::WipeText(m_wsPWD);
}

// ---- IQZDatasink -----------------------------------------------------------------------------------------------

HRESULT CoQZServiceMonitor::Create(LPCWSTR pwszRegKey) {
  return MethodOf<IQZService>(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegKey");
    // The thread owns the configuration once it runs.
    qz::CheckPrecondition(ctx, GetThreadHandle() == nullptr, u"Create is called once");
    m_ftLastJobInsert = qz::CurrentFileTime();
    m_ftLastStopSeen = m_ftLastJobInsert;
    try {
      qz::ChainIfFailed(LoadRegistry(pwszRegKey), ctx, u"LoadRegistryKeys");
      if (Start() != S_OK) qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();
    } catch (...) {
      m_mapServicesList.clear();
      throw;
    }
  });
}

HRESULT CoQZServiceMonitor::Destroy() {
  CQZMethodContext ctx(CLSID_QZServiceMonitor, u"Destroy");
  return qz::MethodFrame(ctx, [&] {
    // A thread that outlives the stop's wait still uses the service list; FinalRelease waits for it.
    if (GetThreadHandle()) {
      const HRESULT hr = Stop();
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStopThread, hr, u"Stop Thread").Log();
    }
  });
}

HRESULT CoQZServiceMonitor::DumpDataToFile(LPCWSTR pwszFileName) {
  return Method(u"DumpDataToFile", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszFileName != nullptr, u"pwszFileName");
    const std::u16string path = qz::datasinks::WithExtension(pwszFileName, u".mon");
    std::unique_lock lock(output_lock_);  // a dump sees whole entries of one state of the table
    if (GetThreadHandle()) first_pass_cv_.wait(lock, [&] { return first_pass_done_; });
    StatusFile file;
    if (file.Open(path) != 0) RaiseStreamFailure(ctx, u"ofstream.open failed: ", kFailBit, path);
    for (const auto& [name, text] : m_mapOutput) {
      if (file.Write(name + u";" + text + u"|") != 0) RaiseStreamFailure(ctx, u"wofstream << FAILED: ", kBadBit, path);
    }
  });
}

// ---- configuration ---------------------------------------------------------------------------------------------

HRESULT CoQZServiceMonitor::LoadRegistry(const std::u16string& key_path) {
  CQZMethodContext ctx(CLSID_QZServiceMonitor, u"LoadRegistry");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str());
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(rc), u"Open Services Key")
          .Param(u"KEY", key_path)
          .Throw();
    }
    DWORD interval = 0;
    qz::ChainIfFailed(
        QueryDWORDFromRegistry(CLSID_QZServiceMonitor, key.Get(), key_path.c_str(), u"Check Interval", &interval), ctx,
        u"Check Interval");
    if (interval < kMinCheckInterval) {
      qz::ErrorItem(ctx, kMsgCheckIntervalRaised, S_OK, u"Check Interval", qz::kCategoryStatus)
          .Param(u"Check Interval", static_cast<LONG>(interval))
          .Param(u"Used", static_cast<LONG>(kMinCheckInterval))
          .Log();
      interval = kMinCheckInterval;
    }
    m_dwCheckInterval = interval;

    struct {
      const char16_t* name;
      std::u16string* value;
    } texts[] = {{u"DSN", &m_wsDSN}, {u"PWD", &m_wsPWD}, {u"UID", &m_wsUID}};
    for (const auto& t : texts) {
      const HRESULT hr = QueryStringFromRegistry(CLSID_QZServiceMonitor, key.Get(), key_path.c_str(), t.name, t.value);
      qz::LogIfFailed(hr, ctx, t.name);
    }

    std::map<std::u16string, ServiceEntry> services;
    const auto sub_keys = qz::datasinks::ReadSubKeyNames(ctx, key_path, {u"Open Services Key", u"Enum Connections", 0});
    for (const std::u16string& sub_key : sub_keys) {
      const std::u16string sub_path = key_path + u"\\" + sub_key;
      // A sub-key that cannot be read is passed over with its record; the other services are still watched.
      qz::ScopedRegKey sub;
      rc = sub.OpenForRead(HKEY_LOCAL_MACHINE, sub_path.c_str());
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(rc), u"Open Services Key")
            .Param(u"KEY", sub_path)
            .Log();
        continue;
      }
      std::u16string name;
      const HRESULT name_hr =
          QueryStringFromRegistry(CLSID_QZServiceMonitor, sub.Get(), sub_path.c_str(), u"Name", &name);
      if (FAILED(name_hr)) {
        qz::LogIfFailed(name_hr, ctx, u"Name");
        continue;
      }
      // The service manager layer knows a service by its record.
      if (!qz::services::IsServiceRecorded(name)) {
        qz::ErrorItem(ctx, qz::kMsgSystemCall, HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST), u"Open Service")
            .Throw();
      }
      ServiceEntry entry{kNoClassId};
      std::u16string clsid;
      const HRESULT hr =
          QueryStringFromRegistry(CLSID_QZServiceMonitor, sub.Get(), sub_path.c_str(), u"MonitorCLSID", &clsid);
      if (SUCCEEDED(hr)) {
        entry.monitor_clsid = clsid;
      } else {
        qz::LogIfFailed(hr, ctx, u"Loading Service Monitor CLSID");
      }
      services[name] = entry;  // a later sub-key with the same name replaces the earlier one
    }
    m_mapServicesList = std::move(services);
  });
}

// ---- the worker thread -----------------------------------------------------------------------------------------

DWORD CoQZServiceMonitor::RunThread() {
  CQZMethodContext ctx(CLSID_QZServiceMonitor, u"RunThread");
  struct FirstPassEnd {
    CoQZServiceMonitor* self;
    void operator()() const {
      {
        std::lock_guard lock(self->output_lock_);
        self->first_pass_done_ = true;
      }
      self->first_pass_cv_.notify_all();
    }
    ~FirstPassEnd() { (*this)(); }  // the thread's end, however it ends
  } end_of_pass{this};
  return static_cast<DWORD>(qz::LoggingFrame(ctx, [&]() -> HRESULT {
    HRESULT hr = CheckServiceStatus();
    end_of_pass();
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, ctx, u"Check Service");
      return hr;
    }
    for (;;) {
      const DWORD wait = WaitForSingleObject(GetStopEvent(), m_dwCheckInterval);
      if (wait == WAIT_OBJECT_0) return S_OK;
      if (wait != WAIT_TIMEOUT) {
        qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Wait Failed").Log();
        return E_FAIL;
      }
      qz::LogIfFailed(CheckServiceStatus(), ctx, u"Check Service");
    }
  }));
}

void CoQZServiceMonitor::RecordOutput(const std::u16string& name, const std::u16string& text) {
  std::lock_guard lock(output_lock_);
  m_mapOutput[name] = text;
}

HRESULT CoQZServiceMonitor::CheckServiceStatus() {
  CQZMethodContext ctx(CLSID_QZServiceMonitor, IID_IQZServiceMonitorCheck, u"CheckServiceStatus");
  return qz::FunctionFrame(ctx, [&] {
    m_bInsertJob = false;
    {
      std::lock_guard lock(output_lock_);
      m_mapOutput.clear();
    }
    probed_.clear();
    probed_objects_.clear();
    for (const auto& [name, entry] : m_mapServicesList) {
      qz::services::ServiceState state{};
      pid_t pid = 0;
      if (FAILED(qz::services::QueryServiceState(name, &state, &pid))) {
        qz::ErrorItem(ctx, kMsgQueryServiceStatus, E_FAIL, u"QueryServiceStatus").Param(u"Object name", name).Throw();
      }
      if (state == qz::services::ServiceState::kStopped) {
        RecordOutput(name, u"Service has been stopped.");
        qz::ErrorItem(ctx, kMsgServiceStopped, S_OK, u"Stopped", qz::kCategoryStatus).Param(u"NAME", name).Log();
        const FILETIME now = qz::CurrentFileTime();
        m_ftLastStopSeen = now;
        if (Ticks(m_ftLastJobInsert) + uint64_t{m_dwCheckInterval} * 10000 < Ticks(now)) m_bInsertJob = true;
      } else if (state == qz::services::ServiceState::kRunning) {
        RecordOutput(name, u"Service is running.");
        if (entry.monitor_clsid.empty() || entry.monitor_clsid == kNoClassId) continue;
        CLSID clsid{};
        HRESULT hr = CLSIDFromString(entry.monitor_clsid.c_str(), &clsid);
        if (FAILED(hr)) {
          qz::ErrorItem(ctx, qz::kMsgConvertToClsid, hr, u"Convert to CLSID").Param(u"CLSID", entry.monitor_clsid).Throw();
        }
        qz::ComPtr<IUnknown> probe;
        qz::CreateInstanceOrRaise(ctx, clsid, &probe, u"Create Connection", CLSCTX_SERVER);
        qz::ChainIfFailed(CheckServiceDiagnostics(0, name.c_str(), probe.Get()), ctx, u"CheckObjectDiagnostics");
      }
      // Start and stop pending and the other states give no record.
    }
    probed_.clear();
    probed_objects_.clear();
    if (m_bInsertJob) qz::ChainIfFailed(InsertBackhaulJob(), ctx, u"InsertBackhaulJob");
  });
}

HRESULT CoQZServiceMonitor::CheckServiceDiagnostics(LONG level, LPCWSTR pwszMonitorName, IUnknown* pObject) {
  CQZMethodContext ctx(CLSID_QZServiceMonitor, u"CheckServiceDiagnostics");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszMonitorName != nullptr, u"pwszMonitorName");
    qz::CheckParameter(ctx, pObject != nullptr, u"pObject");
    const std::u16string name(pwszMonitorName);
    // Once per pass: an object listed again (by another name, by a registry below it, by itself) is passed over.
    qz::ComPtr<IUnknown> identity;
    HRESULT hr = pObject->QueryInterface(&identity);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QueryInterface").Throw();
    if (!probed_.insert(identity.Get()).second) return;
    probed_objects_.push_back(identity);

    qz::ComPtr<IQZMonitor> monitor;
    hr = pObject->QueryInterface(&monitor);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QueryInterface").Throw();
    LONG status = 0;
    DWORD elapsed = 0;
    hr = monitor->QueryStatus(1, kProbeTimeout, &status, &elapsed);
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, monitor.Get(), ctx, u"Monitor");
      if (hr == static_cast<HRESULT>(qz::kMsgTimeout)) {
        qz::ErrorItem(ctx, kMsgObjectTimedOut, S_OK, u"Timeout", qz::kCategoryStatus).Param(u"NAME", name).Log();
        RecordOutput(name, u"Object timed out.");
      }
    } else if (status == 0) {
      RecordOutput(name, u"Object running normally.");
    } else if (status >= 1 && status <= 99) {
      qz::ErrorItem(ctx, kMsgObjectDegraded, S_OK, u"Degraded", qz::kCategoryStatus)
          .Param(u"NAME", name)
          .Param(u"LEVEL", status)
          .Log();
      RecordOutput(name, u"Object running in a degraded state - level " + qz::ParamText(status));
    } else {
      qz::ErrorItem(ctx, kMsgObjectFailed, S_OK, u"Failed", qz::kCategoryStatus)
          .Param(u"NAME", name)
          .Param(u"STATUS", status)
          .Log();
      RecordOutput(name, u"Object failed diagnostic test.");
      m_bInsertJob = true;
    }
    qz::LogIfFailed(TestAndIterateSubObjects(level, pwszMonitorName, pObject), ctx, u"TestAndIterateSubObjects");
  });
}

HRESULT CoQZServiceMonitor::TestAndIterateSubObjects(LONG level, LPCWSTR pwszObjectName, IUnknown* pObject) {
  CQZMethodContext ctx(CLSID_QZServiceMonitor, u"TestAndIterateSubObjects");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszObjectName != nullptr, u"pwszObjectName");
    qz::CheckParameter(ctx, pObject != nullptr, u"pObject");
    if (level >= kMaxLevel) return;
    qz::ComPtr<IQZDiagnostics> registry;
    if (FAILED(pObject->QueryInterface(&registry))) {
      qz::DiscardErrorInfo();
      return;
    }
    qz::ComPtr<IQZEnumObjects> objects;
    if (FAILED(registry->EnumObjects(objects.GetAddressOf())) || !objects) {
      qz::DiscardErrorInfo();
      return;
    }
    tagQZOBJECTDATA records[kObjectsPerRegistry] = {};
    ULONG fetched = 0;
    if (FAILED(objects->Next(kObjectsPerRegistry, records, &fetched))) {
      qz::DiscardErrorInfo();
      fetched = 0;
    }
    fetched = std::min(fetched, kObjectsPerRegistry);
    for (ULONG i = 0; i < kObjectsPerRegistry; ++i) {
      tagQZOBJECTDATA& record = records[i];
      record.wszName[63] = 0;
      if (i < fetched && record.pIUnknown) {
        // An object without IQZMonitor, or one that fails, is passed over.
        if (FAILED(CheckServiceDiagnostics(level + 1, record.wszName, record.pIUnknown))) qz::DiscardErrorInfo();
      }
      if (record.pIUnknown) record.pIUnknown->Release();
      record.pIUnknown = nullptr;
    }
  });
}

// ---- the job insert --------------------------------------------------------------------------------------------

HRESULT CoQZServiceMonitor::InsertBackhaulJob() {
  CQZMethodContext ctx(CLSID_QZServiceMonitor, u"InsertBackhaulJob");
  return qz::FunctionFrame(ctx, [&] {
    QZADOWrapper db;
    try {
      qz::ChainIfFailed(db.Connect(m_wsDSN.c_str(), m_wsUID.c_str(), m_wsPWD.c_str()), ctx, u"Connect");
      qz::ChainIfFailed(db.CreateCommand(u"usp_backhaul_insert_job", adCmdStoredProc), ctx, u"Create Cmd");
      qz::ChainIfFailed(db.AddParameter(u"@job_name", u"Service Monitor", false), ctx, u"Set scheduled job type");
      qz::ChainIfFailed(db.RunCommand(), ctx, u"Execute");
      qz::ChainIfFailed(db.Close(), ctx, u"Close");
    } catch (...) {
      CQZErrorInfoKeeper keep;
      db.CloseCommand();
      qz::DiscardErrorInfo();
      qz::LogIfFailed(db.Close(), ctx, u"Close");
      throw;
    }
    m_ftLastJobInsert = qz::CurrentFileTime();  // a failed insert leaves it, so the next pass tries again
  });
}
