// CoQZHousekeeper (QZCommon.QZHousekeeper): a service plug-in that a long-running host loads to keep its memory
// use in view. While it runs, a worker thread of lowest priority samples the process's memory every 15 seconds
// and, at the end of every statistics interval, gives free heap memory back to the system (malloc_trim),
// appends one line to the memory-statistics file and logs an information item with the same figures.
//
// Settings, below the key given to Create (HKEY_LOCAL_MACHINE), read by the worker each time it starts:
//   MemStatInterval  REG_DWORD  minutes per statistics interval (default 15; 0: sampling only)
//   MemStatFile      REG_SZ     path of the memory-statistics file (none: no file), at most 259 characters
//
// Memory figures come from /proc/self/status: "Pagefile" is VmRSS (the resident set now) and "Peak Pagefile"
// is VmHWM (the largest resident set so far), both in bytes; "Avg Pagefile" is the mean of the interval's
// VmRSS samples.
//
// The statistics file (CSV, one line per interval, header "Datetime,Pagefile,Avg Pagefile,Peak Pagefile"):
// the worker opens it for appending when it starts (never emptying it, never through a symbolic link, and only
// if it is a regular file), writes the header when the file is empty, flushes every line, and closes it when it
// ends, so a Start after Stop goes on writing to the same file. A file that cannot be opened is not written;
// the log items and the trimming go on.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/iqzserviceimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzworkerthread.h"
#include "idl/qzcommon.h"
#include "qzmemstatfile.h"

#include <cstdint>
#include <string>

class CoQZHousekeeper
    : public qz::ComClass<CoQZHousekeeper, IQZHousekeeper, qz::SupportsErrorInfo<IQZHousekeeper, IQZService>,
                          IQZServiceImpl<CoQZHousekeeper>, qz::FreeThreadedMarshaler>,
      public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZHousekeeper,
      .progid = u"QZCommon.QZHousekeeper.1",
      .version_independent_progid = u"QZCommon.QZHousekeeper",
      .description = u"QZHousekeeper Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  static constexpr DWORD kDefaultIntervalMinutes = 15;
  static constexpr DWORD kTickMs = 15000;

  void FinalRelease();

 protected:
  // ---- IQZServiceImpl hooks --------------------------------------------------------------------------------
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override;
  HRESULT OnServiceStart() override;
  HRESULT OnServiceStop() override;

  // ---- CQZWorkerThread -------------------------------------------------------------------------------------
  DWORD RunThread() override;

 private:
  // Stops the worker and reports Stopped (also after a failed start).
  HRESULT StopWorker();
  // One 15-second tick: samples the memory and closes an interval when it is full.
  HRESULT ProcessMemoryStats(QZMemStatFile& file);

  std::u16string settings_key_;     // set by OnServiceCreate, before the worker starts

  // Touched only by the worker thread (one at a time), reset when it starts.
  uint32_t ticks_per_interval_ = 0;
  uint64_t pagefile_sum_ = 0;  // bytes summed over the interval's ticks
  uint32_t tick_count_ = 0;
};
