// CoQZGlowpinAgent (GlowpinAgent.QZGlowpinAgent): the data-collection agent, the one object of the GlowpinAgent
// program. Its worker thread waits on the stop event, the trigger event "qz_backhaul_trigger", the dial-up
// timer, the connection-check timer, the daily timer and the event "qz_backhaul_reset_average", lowest first:
//   - the dial-up timer fires at the day's slots and the agent asks the database for a "Scheduled" job
//     (usp_backhaul_insert_job); the database answers by setting the trigger;
//   - the trigger runs a collection: the job's actions (usp_backhaul_job_action: stored procedures that write
//     a file, data sinks under Datasinks), a zip of the site's files, and the upload within the day's
//     allowance over the connection manager's connection: the zip, the announcement file and an empty
//     trigger file, then the database's current jobs are cleared (usp_backhaul_delete_current_jobs);
//   - the connection check watches the line after an upload until no run is in progress;
//   - the daily timer gives the allowance back and deletes old files of the working directory.
//
// Settings under HKEY_LOCAL_MACHINE\<key given to Create> (Software\Ventry Networks\GlowpinAgent), copied
// there from the database's gpn_* properties when it can be reached, then read into a settings record that
// the worker takes a copy of at each wake-up (a configuration change swaps in a fresh record).
//
// What changes the agent answers only root and the site's accounts (and calls inside the process): the
// service's lifecycle (IQZService Create, Destroy, Start, Stop, Suspend, Resume), Complete, which moves an upload
// on, and entering or releasing objects in the named registry it answers as IQZDiagnostics. Any other caller is
// refused with E_ACCESSDENIED and one record naming its uid and the method (framework/qzsitecaller.h). Open to
// members of the site's group: QueryStatus, the registry's enumeration and look-ups, Progress (which changes
// nothing) and ConfigurationDataChanged, the operator's request to read the settings again.
//
// Every file path goes through the path mapper; the working directory's files are handled by name inside it
// (never through a link, never through the process's current directory).
#pragma once

#include "ado/ado.h"
#include "agentrules.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/iqzserviceimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/glowpin.h"
#include "idl/glowpin/datasinks.h"
#include "idl/halvora/diagnostics.h"
#include "idl/qzcommon.h"
#include "idl/transvyn.h"
#include "qzftpclient/qzftpclient.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The agent's class and application identifiers.
inline constexpr CLSID CLSID_QZGlowpinAgent = QZ_GUID("DABCC001-1998-11D1-B9E5-00805FCD9693");
inline constexpr GUID APPID_GlowpinAgent = QZ_GUID("DABC0001-1998-11D1-B9E5-00805FCD9693");

class CoQZGlowpinAgent
    : public qz::ComClass<CoQZGlowpinAgent, IQZServiceManagerImpl<CoQZGlowpinAgent>, IQZServiceImpl<CoQZGlowpinAgent>,
                          IQZConfigurationEvents, IQZCompressorEvent2,
                          qz::SupportsErrorInfoWithInner<CoQZGlowpinAgent, IQZService, IQZServiceManager>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZGlowpinAgent, IQZService>,
      public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGlowpinAgent,
      .progid = u"GlowpinAgent.QZGlowpinAgent.1",
      .version_independent_progid = u"GlowpinAgent.QZGlowpinAgent",
      .description = u"QZGlowpinAgent Class",
      .threading_model = qz::ThreadingModel::kFree,
      .factory = qz::FactoryKind::kSingleton,
      .aggregatable = false,
      .app_id = APPID_GlowpinAgent,
      .app_name = u"GlowpinAgent",
  };

  static constexpr char16_t kAgentKey[] = u"Software\\Ventry Networks\\GlowpinAgent";
  static constexpr char16_t kTriggerEvent[] = u"qz_backhaul_trigger";
  static constexpr char16_t kResetAverageEvent[] = u"qz_backhaul_reset_average";
  static constexpr size_t kMaxFiles = 255;

  // Everything the registry settles for the agent, read at once and handed to the worker as a copy.
  struct Settings {
    std::u16string pathname;     // Backhaul Local Path as written, ending in "\"
    std::string directory;       // the same, mapped: a POSIX directory without the trailing "/"
    DWORD connection_check_interval = 5000;
    uint64_t dialup_offset_ms = 0;
    DWORD dialups_per_day = 2;
    DWORD retries = 1;
    LONG daily_allowance = 1000;
    std::u16string dsn, sql_user, sql_password, nt_user, nt_password;
    LONG days_to_delete_by = 0;
    std::u16string machine_name = u"Unknown";
    ~Settings();
  };

  HRESULT FinalConstruct();
  void FinalRelease();
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);
  IUnknown* ErrorInfoInner() const { return m_pDiagnostics.Get(); }

  // ---- IQZConfigurationEvents ----------------------------------------------------------------------------------
  HRESULT ConfigurationDataChanged() override;

  // ---- IQZCompressorEvent2: the upload's steps end here ----------------------------------------------------------
  HRESULT Complete(LONG nID, HRESULT hrStatus) override;
  HRESULT Progress(LONG nPercent) override;

  // ---- steps, public for the tests ------------------------------------------------------------------------------
  HRESULT LoadRegistrySettings();
  HRESULT LoadDatabaseSettings();
  HRESULT SetNextDialupTime();
  HRESULT InitiateScheduledDialup();
  HRESULT BuildDataArchive();
  HRESULT DumpDataToFiles();
  HRESULT BuildFileList();
  HRESULT CompressFiles();
  HRESULT DeleteFiles(const std::u16string& pattern, LONG age);
  HRESULT DeleteRedundantFiles();
  HRESULT BeginFileSend();
  HRESULT ResetTransferHistory();

  Settings CurrentSettings() const;
  bool Sending() const { return m_bSending.load(); }
  LONG AllowanceLeft() const;
  const std::u16string& FileHeadForTest() const { return m_wsFileHead; }
  int ConnectionChecksForTest() const { return connection_checks_.load(); }
  const qz::agent::TransferHistory& History() const { return history_; }

 protected:
  // ---- IQZServiceImpl hooks ---------------------------------------------------------------------------------------
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegistryKey) override;
  HRESULT OnServiceDestroy() override;
  HRESULT OnServiceStart() override;
  HRESULT OnServiceStop() override;
  HRESULT OnServiceSuspend(LONG) override { return S_OK; }
  HRESULT OnServiceResume() override { return S_OK; }

  DWORD RunThread() override;

 private:
  HRESULT CreatePropertyManager();
  HRESULT LoadGeneralDataFromDB();
  HRESULT LoadDefaultConnTypeToReg();
  HRESULT PersistConnDataFromDBtoReg(IQZTelePrompter* table, LONG row, const std::u16string& name);
  HRESULT DeleteConnectionFromReg(const std::u16string& name);
  // Borrows a connection to the site database from the pool (connection and cookie, for the caller to give
  // back; its ADO form in *ado) and loads the result of the procedure call into a new table; its row count in
  // *rows. Throws.
  qz::ComPtr<IQZTelePrompter> LoadProcedureTable(const CQZMethodContext& ctx, const std::u16string& dsn,
                                                 const char16_t* call, IUnknown** connection, LONG* cookie,
                                                 _Connection** ado, LONG* rows);
  std::vector<std::u16string> RegistryConnections(const CQZMethodContext& ctx);
  void TriggeredRun(const CQZMethodContext& ctx);
  void ConnectionCheck(const CQZMethodContext& ctx);
  void DailyHousekeeping(const CQZMethodContext& ctx);
  HRESULT LoadDatasinks();
  HRESULT ReleaseDatasinks();
  HRESULT SendFile();
  HRESULT SendZipFile();
  HRESULT SendAncillaryFile();
  void DeleteCurrentJobs(const CQZMethodContext& ctx);
  // After a failed announcement or trigger file: the run's zip, announcement and redundant files go, the other
  // files and the jobs stay, so the next run sends them again with its own announcement and trigger.
  void KeepForTheNextRun(const CQZMethodContext& ctx);
  // Reports an FTP failure of the current step (connect or send) and closes the client.
  [[noreturn]] void FtpFailure(const CQZMethodContext& ctx, bool sending, HRESULT hr, HRESULT itemHr);
  // Has the FTP client remove this site's partial files that earlier uploads left beside the remote path.
  void ClaimPartialUploads(const CQZMethodContext& ctx, const Settings& settings, const std::string& remote);
  void CancelCheckTimerInCleanup(const CQZMethodContext& ctx, bool* cancelled);

  // Made in FinalConstruct, let go in FinalRelease.
  qz::ComPtr<IUnknown> m_pDiagnostics;

  // Set by OnServiceCreate, let go by OnServiceDestroy; the worker runs only in between.
  qz::ComPtr<IQZConnectionManager> m_pConnectionManager;
  qz::ComPtr<IQZService> m_pPropertyManagerService;
  qz::ComPtr<IQZPropertyManager> m_pPropertyManager;
  qz::ComPtr<IQZDBConnectionPool> m_pConnectionPool;
  qz::ComPtr<IQZCompressor3> m_pCompressor;
  DWORD m_dwAdviseCookie = 0;
  HANDLE m_hTriggerEvent = nullptr;
  HANDLE m_hDialupTimer = nullptr;
  HANDLE m_hConnectionCheckTimer = nullptr;
  HANDLE m_hDailyTimer = nullptr;
  HANDLE m_hResetAverageEvent = nullptr;
  std::u16string m_wsRegistryKey;
  // The database's machine_name as last read (checked), for the next settings record; written and read by
  // the settings load, which Create and a configuration change run one after the other.
  std::u16string machine_name_from_db_;

  mutable std::mutex settings_lock_;
  std::shared_ptr<const Settings> settings_;  // guarded by settings_lock_; swapped whole by a reload
  // The worker's copy for the wake-up it serves (worker thread only).
  std::shared_ptr<const Settings> run_;

  // Worker thread (and the upload's steps on it) only, unless noted.
  std::atomic<bool> m_bSendingMainFile{false};       // also read by an outside Complete under send_lock_
  std::atomic<bool> m_bSendingAncillaryFile{false};  // likewise
  std::atomic<bool> m_bSending{false};
  std::atomic<int> connection_checks_{0};  // connection checks served to their end, for the tests
  bool m_bScheduledDialup = false;
  DWORD m_dwBillingInterval = 6;
  DWORD m_dwZipFileSize = 0;
  DWORD m_dwConnectSeconds = 0, m_dwTransferSeconds = 0, m_dwTotalSeconds = 0;
  mutable std::recursive_mutex send_lock_;  // the upload's steps and the connection check
  LONG m_lAllowanceLeft = 1000;             // guarded by send_lock_
  double m_dCostPerInterval = 0.0;
  qz::agent::TransferHistory history_;
  std::map<std::u16string, qz::ComPtr<IQZDatasink>> m_mapDatasinkList;
  std::vector<std::u16string> m_vecFileList;  // full POSIX paths
  std::vector<std::u16string> m_vecRedundantExtensions;
  std::u16string m_wsDestination;
  std::u16string m_wsFileHead;
  qz::ftp::CQZFtpClient ftp_{CLSID_QZGlowpinAgent, 2};
};
