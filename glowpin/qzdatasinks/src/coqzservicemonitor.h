// CoQZServiceMonitor (QZDatasinks.QZServiceMonitor): the data sink that watches a configured set of the
// site's services. Each running service may name a monitor-probe class; the monitor creates it, asks it for
// its health through IQZMonitor and then asks every object the probe lists through IQZDiagnostics, down to
// level 32 and at most 16 objects per registry. One status text per service and per probed object goes
// into the output table, which DumpDataToFile writes as a ".mon" file (one line: "name;status|" per entry,
// in name order). A service found stopped once a whole check interval has passed since the last job, or a
// probe that fails its test, makes the monitor insert the backhaul job "Service Monitor".
//
// Configuration, below the key given to Create: "Check Interval" (DWORD, milliseconds, required; below
// kMinCheckInterval counts as that), "DSN", "UID", "PWD" (the job insert's database; a missing value is
// logged and left empty) and up to 100 sub-keys, one per service: "Name" (required; a recorded service) and
// "MonitorCLSID" (the braced class of its probe; missing means none).
//
// One worker thread makes the passes: the first at once, then one per check interval, until Destroy. Each
// object (by its IUnknown identity) is probed once per pass, so a registry that lists itself or an object
// above it ends the walk there. The service list and the pass state belong to the thread once it runs; the
// output table is shared with DumpDataToFile under output_lock_. The password is wiped when the object goes.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/glowpin/datasinks.h"
#include "idl/qzcommon.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CoQZServiceMonitor
    : public qz::ComClass<CoQZServiceMonitor, IQZDatasink,
                          // ISupportErrorInfo, also for the check pass's own identifier
                          qz::SupportsErrorInfo<IQZDatasink, IQZService, IQZServiceMonitorCheck>,
                          qz::FreeThreadedMarshaler>,  // IMarshal
      public qz::ClassMethods<CoQZServiceMonitor, IQZDatasink>,
      public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZServiceMonitor,
      .progid = u"QZDatasinks.QZServiceMonitor.1",
      .version_independent_progid = u"QZDatasinks.QZServiceMonitor",
      .description = u"QZServiceMonitor Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_QZDatasinksTypeLibrary,
  };

  // The shortest interval between passes; a smaller "Check Interval" (0 made the passes follow each other
  // without a pause) counts as this, with a warning.
  static constexpr DWORD kMinCheckInterval = 1000;
  // Probe answers are awaited this long, objects are walked this deep and this many per registry.
  static constexpr DWORD kProbeTimeout = 30000;
  static constexpr LONG kMaxLevel = 32;
  static constexpr ULONG kObjectsPerRegistry = 16;

  void FinalRelease();

  // ---- IQZDatasink ---------------------------------------------------------------------------------------
  HRESULT Create(LPCWSTR pwszRegKey) override;
  HRESULT Destroy() override;
  HRESULT DumpDataToFile(LPCWSTR pwszFileName) override;

 protected:
  // ---- CQZWorkerThread -----------------------------------------------------------------------------------
  DWORD RunThread() override;

  // One check pass.
  virtual HRESULT CheckServiceStatus();

 private:
  struct ServiceEntry {
    std::u16string monitor_clsid;  // braced class text, or kNoClassId
  };

  HRESULT LoadRegistry(const std::u16string& key);
  HRESULT CheckServiceDiagnostics(LONG level, LPCWSTR pwszMonitorName, IUnknown* pObject);
  HRESULT TestAndIterateSubObjects(LONG level, LPCWSTR pwszObjectName, IUnknown* pObject);
  HRESULT InsertBackhaulJob();
  void RecordOutput(const std::u16string& name, const std::u16string& text);

  // Filled by Create before the thread starts; then read by the thread alone.
  std::map<std::u16string, ServiceEntry> m_mapServicesList;
  DWORD m_dwCheckInterval = kMinCheckInterval;
  std::u16string m_wsDSN;
  std::u16string m_wsUID;
  std::u16string m_wsPWD;  // wiped in FinalRelease

  // The thread's pass state.
  FILETIME m_ftLastJobInsert{};
  FILETIME m_ftLastStopSeen{};
  bool m_bInsertJob = false;
  std::set<IUnknown*> probed_;                        // identities probed in this pass
  std::vector<qz::ComPtr<IUnknown>> probed_objects_;  // holds them, so no identity is reused within the pass

  std::mutex output_lock_;
  std::map<std::u16string, std::u16string> m_mapOutput;  // guarded by output_lock_
  // Set when the thread's first pass has ended (or the thread has): a dump waits for it, so the dump that
  // follows Create at once (as the agent makes it) holds the first pass.
  bool first_pass_done_ = false;  // guarded by output_lock_
  std::condition_variable first_pass_cv_;
};
