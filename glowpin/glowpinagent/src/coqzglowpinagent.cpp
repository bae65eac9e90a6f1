// CoQZGlowpinAgent: life cycle, worker thread and the collection run (see coqzglowpinagent.h). The settings
// are in agentsettings.cpp, the upload in agentupload.cpp.
#include "coqzglowpinagent.h"

#include "agentinternal.h"
#include "base/clock.h"
#include "base/lasterror.h"
#include "base/paths.h"
#include "ado/proccheck.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/connpoint.h"
#include "com/guid.h"
#include "com/itemcontainer.h"
#include "framework/coqzerrorinfo.h"
#include "framework/qzadowrapper.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "framework/qzserviceworker.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "registry/scopedregkey.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using namespace qz::agent;

namespace qz::agent {

void Information(const CQZMethodContext& ctx, DWORD code, std::u16string_view description,
                 std::initializer_list<std::pair<std::u16string_view, std::u16string>> params, HRESULT hr,
                 LONG category) {
  qz::ErrorItem item(ctx, code, hr, description, category);
  for (const auto& [name, value] : params) item.Param(name, value);
  item.Log();
}

}  // namespace qz::agent

CoQZGlowpinAgent::Settings::~Settings() {
  qz::ftp::WipeText(sql_password);
  qz::ftp::WipeText(nt_password);
}

// ---- construction ---------------------------------------------------------------------------------------------------

HRESULT CoQZGlowpinAgent::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    const HRESULT hr = qz::CreateInstance(CLSID_QZDiagnostics, &m_pDiagnostics, CLSCTX_INPROC_SERVER,
                                          GetControllingUnknown());
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create QZDiagnostics Object")
          .Param(u"CLSID", CLSID_QZDiagnostics)
          .Param(u"IID", IID_IUnknown)
          .Throw();
    }
    settings_ = std::make_shared<Settings>();
  });
}

void CoQZGlowpinAgent::FinalRelease() {
  CQZErrorInfoKeeper keep;
  StopAndJoin();  // the worker uses this object's members
  m_pDiagnostics = nullptr;
}

HRESULT CoQZGlowpinAgent::QueryInterfaceExtra(REFIID iid, void** ppv) {
  if ((iid == IID_IQZDiagnostics || iid == IID_IOleItemContainer) && m_pDiagnostics) {
    return m_pDiagnostics->QueryInterface(iid, ppv);
  }
  return E_NOINTERFACE;
}

CoQZGlowpinAgent::Settings CoQZGlowpinAgent::CurrentSettings() const {
  std::lock_guard lock(settings_lock_);
  return *settings_;
}

LONG CoQZGlowpinAgent::AllowanceLeft() const {
  std::lock_guard lock(send_lock_);
  return m_lAllowanceLeft;
}

// ---- service hooks ----------------------------------------------------------------------------------------------

HRESULT CoQZGlowpinAgent::OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegistryKey) {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, IID_IQZService, u"OnServiceCreate");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pManager != nullptr, u"pManager");
    qz::CheckParameter(ctx, pwszRegistryKey != nullptr, u"pwszRegistryKey");
    m_wsRegistryKey = pwszRegistryKey;

    // A property manager that cannot load its rows (no database) leaves the agent on its registry values and
    // the default connection, as a database that cannot be read later does.
    HRESULT hr = CreatePropertyManager();
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, ctx, u"CreatePropertyManager");
    } else {
      hr = m_pPropertyManagerService->QueryInterface(&m_pPropertyManager);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI PropertyManager").Param(u"IID", IID_IQZPropertyManager).Throw();
    }
    {
      // The DSN first: the pool and the database steps need it.
      Settings first;
      qz::ScopedRegKey key;
      const LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, m_wsRegistryKey.c_str());
      CheckKeyOpened(ctx, rc, u"Open GlowpinAgent Key", m_wsRegistryKey);
      qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZGlowpinAgent, key.Get(), m_wsRegistryKey.c_str(),
                                                u"Local Glowpin DSN", &first.dsn),
                        ctx, u"LoadDSNFromRegistry");
      std::lock_guard lock(settings_lock_);
      settings_ = std::make_shared<Settings>(std::move(first));
    }
    if (m_pPropertyManagerService) {
      qz::ComPtr<IConnectionPointContainer> container;
      qz::ComPtr<IConnectionPoint> point;
      hr = m_pPropertyManagerService->QueryInterface(&container);
      if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZConfigurationEvents, &point);
      if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IQZConfigurationEvents*>(this), &m_dwAdviseCookie);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"AtlAdvise").Throw();
    }

    qz::CreateInstanceOrRaise(ctx, CLSID_QZConnectionManager, &m_pConnectionManager,
                              u"CoCreate CLSID_QZConnectionManager Object", CLSCTX_SERVER);
    qz::ChainIfFailed(m_pConnectionManager->Create(m_wsRegistryKey.c_str()), m_pConnectionManager, ctx,
                      u"Create connection manager");
    qz::CreateInstanceOrRaise(ctx, CLSID_QZDBConnectionPool, &m_pConnectionPool,
                              u"CoCreate CLSID_QZDBConnectionPool Object", CLSCTX_SERVER);
    qz::ChainIfFailed(m_pConnectionPool->Create(m_wsRegistryKey.c_str()), m_pConnectionPool, ctx, u"Create connection pool");

    qz::LogIfFailed(LoadDatabaseSettings(), ctx, u"LoadDatabaseSettings");  // no database: the registry's values
    qz::ChainIfFailed(LoadRegistrySettings(), ctx, u"LoadRegistrySettings");

    // Who may open and set the two named events is the named-object directory's access: the site's service
    // accounts (the database's notifier runs under one of them).
    m_hTriggerEvent = CreateEventW(nullptr, FALSE, FALSE, kTriggerEvent);
    if (!m_hTriggerEvent) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Creating new data event").Throw();
    for (HANDLE* timer : {&m_hDialupTimer, &m_hConnectionCheckTimer, &m_hDailyTimer}) {
      *timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
      if (!*timer) qz::ErrorItem(ctx, kMsgCreateTimer, qz::HResultFromLastError(), u"Creating waitable timer").Throw();
    }
    m_hResetAverageEvent = CreateEventW(nullptr, FALSE, FALSE, kResetAverageEvent);
    if (!m_hResetAverageEvent) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Creating new data event").Throw();

    qz::LogIfFailed(SetNextDialupTime(), ctx, u"SetNextDialupTime");
    // Due now: the first daily housekeeping runs as soon as the worker waits.
    LARGE_INTEGER due;
    due.QuadPart = static_cast<LONGLONG>(qz::FileTimeToTicks(qz::CurrentFileTime()));
    if (!SetWaitableTimer(m_hDailyTimer, &due, 86400000, nullptr, nullptr, FALSE))
      qz::ErrorItem(ctx, kMsgSetTimer, qz::HResultFromLastError(), u"Setting daily timer").Throw();

    qz::CreateInstanceOrRaise(ctx, CLSID_QZCompressor, &m_pCompressor, u"Create Compressor");
    std::u16string compressor_key = m_wsRegistryKey + u"//Compressor";
    qz::ChainIfFailed(m_pCompressor->Create(compressor_key.data()), m_pCompressor, ctx, u"Create Compressor object");
  });
}

HRESULT CoQZGlowpinAgent::OnServiceDestroy() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, IID_IQZService, u"OnServiceDestroy");
  return qz::FunctionFrame(ctx, [&] {
    StopAndJoin();  // the worker is gone before anything it uses is closed
    for (HANDLE* handle : {&m_hTriggerEvent, &m_hDialupTimer, &m_hConnectionCheckTimer, &m_hDailyTimer,
                           &m_hResetAverageEvent}) {
      if (!*handle || !CloseHandle(*handle)) {
        qz::ErrorItem(ctx, qz::kMsgCloseHandle, *handle ? qz::HResultFromLastError() : E_HANDLE, u"Closing a handle").Log();
      }
      *handle = nullptr;
    }
    if (m_pPropertyManagerService) {
      qz::ComPtr<IConnectionPointContainer> container;
      qz::ComPtr<IConnectionPoint> point;
      HRESULT hr = m_pPropertyManagerService->QueryInterface(&container);
      if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZConfigurationEvents, &point);
      if (SUCCEEDED(hr) && m_dwAdviseCookie) hr = point->Unadvise(m_dwAdviseCookie);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"AtlUnadvise").Log();
      m_dwAdviseCookie = 0;
      qz::LogIfFailed(m_pPropertyManagerService->Stop(), m_pPropertyManagerService, ctx, u"Stop property manager");
      qz::LogIfFailed(m_pPropertyManagerService->Destroy(), m_pPropertyManagerService, ctx, u"Destroy property manager");
    }
    if (m_pConnectionManager)
      qz::LogIfFailed(m_pConnectionManager->Destroy(), m_pConnectionManager, ctx, u"Destroy connection manager");
    if (m_pConnectionPool) qz::LogIfFailed(m_pConnectionPool->Destroy(), m_pConnectionPool, ctx, u"Destroy connection pool");
    if (m_pCompressor) qz::LogIfFailed(m_pCompressor->Destroy(), m_pCompressor, ctx, u"Destroy compressor object");
    ftp_.Close();
    m_pConnectionManager = nullptr;
    m_pConnectionPool = nullptr;
    m_pCompressor = nullptr;
    m_pPropertyManager = nullptr;
    m_pPropertyManagerService = nullptr;
    m_mapDatasinkList.clear();
    m_vecFileList.clear();
    m_vecRedundantExtensions.clear();
    history_.Reset();
    m_bSending = m_bSendingMainFile = m_bSendingAncillaryFile = false;
    m_bScheduledDialup = false;
  });
}

HRESULT CoQZGlowpinAgent::OnServiceStart() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, IID_IQZService, u"OnServiceStart");
  const HRESULT hr = qz::StartServiceWorker(CLSID_QZGlowpinAgent, *this, [this] { return OnServiceStop(); });
  if (SUCCEEDED(hr)) Information(ctx, kMsgAgentStarted, u"", {});
  return hr;
}

HRESULT CoQZGlowpinAgent::OnServiceStop() { return qz::StopServiceWorker(CLSID_QZGlowpinAgent, *this); }

HRESULT CoQZGlowpinAgent::ConfigurationDataChanged() {
  return MethodOf<IQZConfigurationEvents>(u"ConfigurationDataChanged", [&](const CQZMethodContext& ctx) {
    Information(ctx, kMsgConfigurationChanged, u"Glowpin", {});
    qz::ChainIfFailed(LoadDatabaseSettings(), ctx, u"LoadDatabaseSettings");
    qz::ChainIfFailed(LoadRegistrySettings(), ctx, u"LoadRegistrySettings");
  });
}

// ---- the worker thread ----------------------------------------------------------------------------------------------

DWORD CoQZGlowpinAgent::RunThread() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"RunThread");
  return static_cast<DWORD>(qz::LoggingFrame(ctx, [&] {
    qz::LogIfFailed(UpdateServiceStatus(SSC_Running_e), ctx, u"Service Running Notification");
    const HANDLE handles[] = {GetStopEvent(), m_hTriggerEvent, m_hDialupTimer, m_hConnectionCheckTimer, m_hDailyTimer,
                              m_hResetAverageEvent};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(6, handles, FALSE, INFINITE);
      {
        std::lock_guard lock(settings_lock_);
        run_ = settings_;
      }
      switch (woke) {
        case WAIT_OBJECT_0:
          return;
        case WAIT_OBJECT_0 + 1:
          TriggeredRun(ctx);
          break;
        case WAIT_OBJECT_0 + 2:
          m_bScheduledDialup = true;
          qz::LogIfFailed(SetNextDialupTime(), ctx, u"SetNextDialupTime");
          qz::LogIfFailed(InitiateScheduledDialup(), ctx, u"InitiateScheduledDialup");
          break;
        case WAIT_OBJECT_0 + 3:
          ConnectionCheck(ctx);
          ++connection_checks_;
          break;
        case WAIT_OBJECT_0 + 4:
          DailyHousekeeping(ctx);
          break;
        case WAIT_OBJECT_0 + 5:
          qz::LogIfFailed(ResetTransferHistory(), ctx, u"ResetTransferHistory");
          Information(ctx, kMsgAllowanceReset, u"", {{u"Allowance", qz::ParamText(run_->daily_allowance)}});
          break;
        case WAIT_FAILED: {
          const HRESULT hr = qz::HResultFromLastError();
          if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgWait, hr, u"Main wait in thread failed").Throw();
          return;
        }
        default:
          break;
      }
    }
  }));
}

void CoQZGlowpinAgent::TriggeredRun(const CQZMethodContext& ctx) {
  if (!m_bScheduledDialup) Information(ctx, kMsgUnscheduledTrigger, u"", {{u"Cause:", u"???"}});
  m_bScheduledDialup = false;
  m_dwZipFileSize = 0;
  m_dwTransferSeconds = 0;
  if (m_bSending) return;  // a run is under way: the trigger is dropped
  m_bSending = true;
  Information(ctx, kMsgRunStarted, u"", {});
  HRESULT hr = BuildDataArchive();
  if (FAILED(hr)) {
    qz::LogIfFailed(hr, ctx, u"BuildDataArchive");
  } else {
    hr = BeginFileSend();
    if (FAILED(hr)) qz::LogIfFailed(hr, ctx, u"BeginFileSend");
  }
  if (FAILED(hr)) {
    Information(ctx, kMsgFileNotSent, u"", {}, S_OK, qz::kCategoryError);
    qz::LogIfFailed(DeleteRedundantFiles(), ctx, u"DeleteRedundantFiles");
    m_bSending = false;
  }
  Information(ctx, kMsgRunEnded, u"", {});
}

void CoQZGlowpinAgent::ConnectionCheck(const CQZMethodContext& ctx) {
  std::lock_guard lock(send_lock_);
  HRESULT status = m_pConnectionManager->CheckStatusOfConnection();
  if (FAILED(status)) qz::LogIfFailed(status, m_pConnectionManager, ctx, u"CheckStatusOfConnection");
  if (m_bSending) {
    if (status != S_CONNECTED && status != S_OK) {
      Information(ctx, kMsgLineLostDuringRun, u"", {}, S_OK, qz::kCategoryError);
      const HRESULT down = m_pConnectionManager->Disconnect();
      qz::LogIfFailed(down, m_pConnectionManager, ctx, u"Disconnect");
      if (SUCCEEDED(down)) qz::LogIfFailed(m_pConnectionManager->Connect(), m_pConnectionManager, ctx, u"Connect");
    }
    return;
  }
  if (status == S_CONNECTED) {
    Information(ctx, kMsgLineStillUp, u"", {}, S_OK, qz::kCategoryError);
    qz::LogIfFailed(m_pConnectionManager->Disconnect(), m_pConnectionManager, ctx, u"Disconnect");
  }
  if (!CancelWaitableTimer(m_hConnectionCheckTimer))
    qz::ErrorItem(ctx, kMsgCancelTimer, qz::HResultFromLastError(), u"Cancel connection monitor timer").Throw();
}

void CoQZGlowpinAgent::DailyHousekeeping(const CQZMethodContext& ctx) {
  {
    std::lock_guard lock(send_lock_);
    m_lAllowanceLeft = run_->daily_allowance;
  }
  Information(ctx, kMsgAllowanceReset, u"", {{u"Allowance", qz::ParamText(run_->daily_allowance)}});
  qz::LogIfFailed(DeleteFiles(u"*.*", run_->days_to_delete_by), ctx, u"DeleteFiles");
  Information(ctx, kMsgHousekeeping, u"",
              {{u"Backhaul Path", run_->pathname}, {u"Days to delete by", qz::ParamText(run_->days_to_delete_by)}});
}

HRESULT CoQZGlowpinAgent::ResetTransferHistory() {
  history_.Reset();
  return S_OK;
}

// ---- schedule -------------------------------------------------------------------------------------------------------

HRESULT CoQZGlowpinAgent::SetNextDialupTime() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"SetNextDialupTime");
  return qz::FunctionFrame(ctx, [&] {
    const Settings settings = CurrentSettings();
    const uint64_t due = NextDialupTicks(qz::FileTimeToTicks(qz::CurrentFileTime()), settings.dialup_offset_ms,
                                         settings.dialups_per_day);
    LARGE_INTEGER when;
    when.QuadPart = static_cast<LONGLONG>(due);
    if (!SetWaitableTimer(m_hDialupTimer, &when, 0, nullptr, nullptr, FALSE))
      qz::ErrorItem(ctx, kMsgSetTimer, qz::HResultFromLastError(), u"Setting dialup timer interval").Throw();
    Information(ctx, kMsgNextDialup, u"", {{u"Dial-up Time", qz::ParamText(qz::TicksToFileTime(due))}});
  });
}

HRESULT CoQZGlowpinAgent::InitiateScheduledDialup() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"InitiateScheduledDialup");
  QZADOWrapper db;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    Information(ctx, kMsgStoredProcedure, u"", {{u"Stored procedure", u"usp_backhaul_insert_job"}});
    const Settings settings = CurrentSettings();
    qz::ChainIfFailed(db.Connect(settings.dsn.c_str(), settings.sql_user.c_str(), settings.sql_password.c_str()), ctx,
                      u"Connect");
    qz::ChainIfFailed(db.CreateCommand(u"usp_backhaul_insert_job", adCmdStoredProc), ctx, u"Create Cmd");
    qz::ChainIfFailed(db.AddParameter(u"@job_name", u"Scheduled", false), ctx, u"Set scheduled job type");
    qz::ChainIfFailed(db.RunCommand(), ctx, u"Execute");
    qz::LogIfFailed(db.CloseCommand(), ctx, u"CloseCommand");
    qz::LogIfFailed(db.Close(), ctx, u"Close");
    m_dwZipFileSize = 0;
    m_dwConnectSeconds = 0;
    m_dwTransferSeconds = 0;
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    m_bScheduledDialup = false;
    (void)db.CloseCommand();
    (void)db.Close();
    qz::DiscardErrorInfo();
  }
  return hr;
}

// ---- the collection run -----------------------------------------------------------------------------------------------

HRESULT CoQZGlowpinAgent::BuildDataArchive() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"BuildDataArchive");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(DumpDataToFiles(), ctx, u"DumpDataToFile");
    qz::ChainIfFailed(BuildFileList(), ctx, u"BuildFileList");
    qz::ChainIfFailed(CompressFiles(), ctx, u"CompressFiles");
  });
}

namespace {

struct Action {
  std::u16string name;
  LONG type = 0;
};

void RefuseRow(const CQZMethodContext& ctx, std::u16string_view column, const std::u16string& value) {
  qz::ErrorItem(ctx, kMsgBadActionRow, S_OK, u"Glowpin")
      .Param(u"Value", value)
      .Param(u"Column", column)
      .Param(u"Table", u"backhaul_tourist_action")
      .Log();
}

}  // namespace

HRESULT CoQZGlowpinAgent::DumpDataToFiles() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"DumpDataToFiles");
  QZADOWrapper db;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    const Settings& settings = run_ ? *run_ : *settings_;
    m_vecRedundantExtensions.clear();
    std::map<std::u16string, std::u16string> sql_list, sink_list;
    std::u16string run_text;

    // Reading the actions: nothing here ends the run.
    LONG cookie = 0;
    qz::ComPtr<IUnknown> connection;
    const HRESULT read = qz::FunctionFrame(ctx, [&] {
      qz::ComPtr<_Connection> ado;
      LONG rows = 0;
      qz::ComPtr<IQZTelePrompter> table =
          LoadProcedureTable(ctx, settings.dsn, u"EXEC usp_backhaul_job_action", &connection, &cookie, &ado, &rows);
      for (LONG row = 0; row < rows; ++row) {
        qz::Bstr action, extension;
        LONG type = 0, remove = 0;
        qz::ChainIfFailed(table->GetBSTRValue(u"backhaul_tourist_action", row, action.GetAddress()), table, ctx,
                          u"Getting command from TelePrompter");
        qz::ChainIfFailed(table->GetBSTRValue(u"backhaul_tourist_file_ext", row, extension.GetAddress()), table, ctx,
                          u"Getting file extension from TelePrompter");
        qz::ChainIfFailed(table->GetLongValue(u"backhaul_action_type_id", row, &type), table, ctx,
                          u"Getting command_type from TelePrompter");
        const std::u16string ext = extension.ToU16();
        const std::u16string name = action.ToU16();
        // An extension names a file in the working directory: nothing else may come through it.
        if (!IsValidExtension(ext)) {
          RefuseRow(ctx, u"backhaul_tourist_file_ext", ext);
          continue;
        }
        if (type == 1) {
          // A procedure name from a row runs only as a call of a procedure this database defines.
          qz::ado::ProcedureCallCheck check;
          bool defined = IsPlainIdentifier(name);
          if (defined) {
            const HRESULT asked = qz::ado::CheckProcedureCall(ado.Get(), u"EXEC " + name, &check);
            if (FAILED(asked)) qz::DiscardErrorInfo();
            defined = SUCCEEDED(asked) && check.accepted();
          }
          if (!defined) {
            RefuseRow(ctx, u"backhaul_tourist_action", name);
          } else {
            sql_list[ext] = name;
            run_text += u"\r\nSQLList[" + ext + u"] = " + name;
          }
        } else if (type == 2) {
          sink_list[ext] = name;
          run_text += u"\r\nDatasinkList[" + ext + u"] = " + name;
        } else {
          RefuseRow(ctx, u"backhaul_action_type_id", qz::ParamText(type));
        }
        qz::ChainIfFailed(table->GetLongValue(u"backhaul_tourist_file_delete", row, &remove), table, ctx,
                          u"Getting file_delete type from TelePrompter");
        if (remove == 1) {
          m_vecRedundantExtensions.push_back(ext);
          run_text += u"\r\nDelete file type: " + ext;
        } else if (remove != 2) {
          RefuseRow(ctx, u"backhaul_tourist_file_delete", qz::ParamText(remove));
        }
      }
      Information(ctx, kMsgRunText, u"Glowpin", {{u"Info", run_text}});
      connection = nullptr;
      const LONG given = cookie;
      cookie = 0;
      qz::ChainIfFailed(m_pConnectionPool->ReleaseConnection(given), m_pConnectionPool, ctx, u"ReleaseConnection");
    });
    if (FAILED(read)) {
      CQZErrorInfoKeeper keep;
      connection = nullptr;
      if (cookie) qz::LogIfFailed(m_pConnectionPool->ReleaseConnection(cookie), m_pConnectionPool, ctx, u"ReleaseConnection");
    }

    m_wsFileHead = FileHead(settings.machine_name, qz::FileTimeToTicks(qz::CurrentFileTime()));
    // The database is needed only for procedures: a site whose database is down still sends its files.
    if (!sql_list.empty()) {
      qz::ChainIfFailed(db.Connect(settings.dsn.c_str(), settings.sql_user.c_str(), settings.sql_password.c_str()), ctx,
                        u"Connect");
    }
    for (const auto& [ext, procedure] : sql_list) {
      // The procedure writes the file itself; it gets the mapped, absolute name.
      const std::u16string file = qz::ToUtf16(settings.directory) + u"/" + m_wsFileHead + u"." + ext;
      const HRESULT one = qz::FunctionFrame(ctx, [&] {
        qz::ChainIfFailed(db.CreateCommand(procedure.c_str(), adCmdStoredProc), ctx, u"Create Cmd");
        qz::ChainIfFailed(db.AddParameter(u"@filename", file.c_str(), false), ctx, u"Set filename");
        qz::ChainIfFailed(db.RunCommand(), ctx, u"RunCommand");
      });
      if (FAILED(one)) qz::DiscardErrorInfo();
      qz::LogIfFailed(db.CloseCommand(), ctx, u"CloseCommand");
    }
    if (!sql_list.empty()) qz::ChainIfFailed(db.Close(), ctx, u"Close");

    qz::ChainIfFailed(LoadDatasinks(), ctx, u"Load the Datasink objects");
    for (const auto& [ext, sink_name] : sink_list) {
      const std::u16string file = qz::ToUtf16(settings.directory) + u"/" + m_wsFileHead + u"." + ext;
      qz::LoggingFrame(ctx, [&] {
        auto found = m_mapDatasinkList.find(sink_name);
        if (found == m_mapDatasinkList.end()) {
          qz::ErrorItem(ctx, kMsgNoDatasink, E_FAIL, u"Datasink doesn't exist.", qz::kCategoryStatus)
              .Param(u"Datasink", sink_name)
              .Throw();
        }
        qz::ChainIfFailed(found->second->DumpDataToFile(file.c_str()), found->second, ctx, u"Dumping datasink to file");
      });
    }
    qz::ChainIfFailed(ReleaseDatasinks(), ctx, u"Release the Datasink objects");
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    (void)db.Close();
  }
  return hr;
}

HRESULT CoQZGlowpinAgent::LoadDatasinks() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"LoadDatasinks");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string path = m_wsRegistryKey + u"\\Datasinks";
    qz::ScopedRegKey key;
    LONG rc = key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
    if (rc == ERROR_FILE_NOT_FOUND) return;  // no data sink configured
    CheckKeyOpened(ctx, rc, u"Open Services Key", path);
    for (DWORD index = 0; index < 100; ++index) {
      char16_t name[kKeyNameChars];
      DWORD chars = kKeyNameChars;
      rc = RegEnumKeyExW(key.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"Enum Connections")
            .Param(u"KEY", path)
            .Throw();
      }
      const std::u16string sink_name(name, chars);
      const std::u16string sink_path = path + u"\\" + sink_name;
      qz::ScopedRegKey sink_key;
      rc = sink_key.OpenForRead(HKEY_LOCAL_MACHINE, sink_path.c_str());
      CheckKeyOpened(ctx, rc, u"Open Services Key", sink_path);
      std::u16string clsid_text;
      qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZGlowpinAgent, sink_key.Get(), sink_path.c_str(), u"CLSID",
                                                &clsid_text),
                        ctx, u"CLSID");
      CLSID clsid{};
      if (FAILED(CLSIDFromString(clsid_text.c_str(), &clsid))) qz::ErrorItem(ctx, qz::kMsgSystemCall, E_FAIL, u"CLSIDFromString").Throw();
      qz::ComPtr<IQZDatasink> sink;
      qz::CreateInstanceOrRaise(ctx, clsid, &sink, u"Create Datasink", CLSCTX_SERVER);
      qz::ChainIfFailed(sink->Create(sink_path.c_str()), sink, ctx, u"Create datasink");
      m_mapDatasinkList[sink_name] = sink;
    }
  });
}

HRESULT CoQZGlowpinAgent::ReleaseDatasinks() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"ReleaseDatasinks");
  return qz::FunctionFrame(ctx, [&] {
    for (auto& [name, sink] : m_mapDatasinkList) {
      qz::LogIfFailed(sink->Destroy(), sink, ctx, u"Destroy datasink");
    }
    m_mapDatasinkList.clear();
  });
}

// ---- the working directory ----------------------------------------------------------------------------------------------

HRESULT CoQZGlowpinAgent::BuildFileList() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"BuildFileList");
  return qz::FunctionFrame(ctx, [&] {
    const Settings& settings = run_ ? *run_ : *settings_;
    m_vecFileList.clear();
    const std::string prefix = qz::ToUtf8(settings.machine_name);
    std::vector<std::string> names;
    size_t matching = 0;
    const HRESULT listed = ListRegularFiles(settings.directory, [&](const std::string& name, const struct stat&) {
      if (name.compare(0, prefix.size(), prefix) != 0) return;
      ++matching;
      names.push_back(name);
    });
    if (FAILED(listed) || names.empty()) {
      qz::ErrorItem(ctx, kMsgFileStep, FAILED(listed) ? listed : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"Glowpin")
          .Param(u"Specifics", u"Could not find any files!")
          .Throw();
    }
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxFiles) {
      names.resize(kMaxFiles);
      qz::ErrorItem(ctx, kMsgTooManyFiles, S_OK, u"Glowpin", qz::kCategoryStatus)
          .Param(u"Specifics", u"More files than one archive holds; the first 255 are archived")
          .Param(u"Files", static_cast<LONG>(matching))
          .Log();
    }
    for (const auto& name : names) m_vecFileList.push_back(qz::ToUtf16(settings.directory + "/" + name));
  });
}

HRESULT CoQZGlowpinAgent::CompressFiles() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"CompressFiles");
  return qz::FunctionFrame(ctx, [&] {
    const Settings& settings = run_ ? *run_ : *settings_;
    std::u16string zip = qz::ToUtf16(settings.directory) + u"/" + m_wsFileHead + u".zip";
    if (m_vecFileList.empty()) qz::ErrorItem(ctx, kMsgCompressFiles, E_FAIL, u"CompressFiles").Throw();
    std::u16string joined;
    for (const auto& file : m_vecFileList) {
      if (!joined.empty()) joined += u'|';
      joined += file;
    }
    qz::ChainIfFailed(m_pCompressor->ZipCreate(joined.data(), zip.data(), 1), m_pCompressor, ctx, u"Compressing file");
    Information(ctx, kMsgZipCreated, u"Glowpin", {{u"Filename", zip}});
    m_vecRedundantExtensions.push_back(u"zip");
    struct stat st{};
    if (lstat(qz::ToUtf8(zip).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      qz::ErrorItem(ctx, kMsgFileStep, S_OK, u"Glowpin").Param(u"Specifics", u"Could not find the zip file").Log();
      throw qz::ComError(E_FAIL);
    }
    m_dwZipFileSize = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
  });
}

HRESULT CoQZGlowpinAgent::DeleteFiles(const std::u16string& pattern, LONG age) {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"DeleteFiles");
  return qz::FunctionFrame(ctx, [&] {
    const Settings& settings = run_ ? *run_ : *settings_;
    // "*.*" is every file, as it always was (a name starting with "." too); any other pattern is "*." and a
    // checked extension.
    std::string glob = "*";
    const int match_flags = pattern == u"*.*" ? 0 : FNM_PERIOD;
    if (pattern != u"*.*") {
      const std::u16string_view ext = std::u16string_view(pattern).substr(std::min<size_t>(2, pattern.size()));
      qz::CheckParameter(ctx, pattern.starts_with(u"*.") && IsValidExtension(ext), u"pwszFilesToDelete");
      glob = "*." + qz::ToUtf8(ext);
    }
    bool negative = false;
    (void)IsPastAge(0, age, 0, &negative);
    if (negative) {
      qz::ErrorItem(ctx, kMsgFileStep, S_OK, u"Glowpin", qz::kCategoryStatus)
          .Param(u"Specifics", u"A negative age counts as 0")
          .Param(u"Days to delete by", age)
          .Log();
    }
    const int dir = open(settings.directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
      qz::ErrorItem(ctx, kMsgFileStep, qz::HResultFromErrno(errno), u"Glowpin").Param(u"Specifics", u"FindFirstFile error.").Throw();
    }
    const uint64_t now = qz::FileTimeToTicks(qz::CurrentFileTime());
    const HRESULT listed = ListRegularFilesAt(dir, [&](const std::string& name, const struct stat& st) {
      if (fnmatch(glob.c_str(), name.c_str(), match_flags) != 0) return;
      const uint64_t written = UnixTimeToTicks(st.st_mtim);
      if (!IsPastAge(written, age, now)) return;
      if (unlinkat(dir, name.c_str(), 0) != 0) {
        // One file that cannot go does not stop the others.
        qz::ErrorItem(ctx, kMsgFileStep, qz::HResultFromErrno(errno), u"Glowpin")
            .Param(u"Specifics", u"DeleteFile command threw an error. dwError is " +
                                     qz::ParamText(static_cast<LONG>(qz::Win32ErrorFromErrno(errno))) + u".")
            .Log();
      }
    });
    close(dir);
    if (FAILED(listed)) qz::ErrorItem(ctx, kMsgFileStep, listed, u"Glowpin").Param(u"Specifics", u"FindNextFile error.").Throw();
  });
}

HRESULT CoQZGlowpinAgent::DeleteRedundantFiles() {
  CQZMethodContext ctx(CLSID_QZGlowpinAgent, u"DeleteRedundantFiles");
  return qz::FunctionFrame(ctx, [&] {
    for (const auto& ext : m_vecRedundantExtensions) qz::LogIfFailed(DeleteFiles(u"*." + ext, 0), ctx, u"DeleteFiles");
  });
}
