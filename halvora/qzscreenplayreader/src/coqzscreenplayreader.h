// CoQZScreenPlayReader (Halvora.QZScreenPlayReader): the take pipeline's source of scheduled takes. Its thread
// polls the screenplay (usp_read_screenplay) once when it starts and at every tick of its timer, turns every
// row into a take and hands it to the executive director; it keeps the query window, watches track 0 for
// gaps and reports when the screenplay runs out of data and when it resumes. A play time is a time of day: when
// the site's clock has been set back since the last poll, the window starts at now again, and a row whose play
// time lies in a span the polls have already handed over is not handed over again. The reader follows a step
// forward at once (a second timer, on the site's clock, wakes it when the step passes the next tick's time of
// day) and polls from the landing: the window reaches the query duration beyond the landing and keeps its start
// (a day before the landing at most). A row whose start and end the step passed is not handed over but recorded
// (kMsgTakeSteppedOver); one still running at the landing is handed over late, as ever, and one starting after
// it in time for its start. The automation channel starts, stops and pauses it ("Start", "Stop", "Pause"); the
// named event "x52_reload" only wakes the thread.
// Settings under <key>\Screen Play and <key>\Screen Play\Database (HKEY_LOCAL_MACHINE).
// In the library's object map file: QZ_OBJECT_ENTRY(CoQZScreenPlayReader).
//
// Threads: Create, Start, Destroy and Execute on the caller's; every load on the reader's own thread (below
// normal priority). The members the load uses are written elsewhere only while the thread is stopped (Create
// before Start, "Stop" after the thread ended, Reset after it stopped), so they take no lock.
#pragma once

#include "com/classinfo.h"
#include "registry/registry.h"
#include "base/clock.h"
#include "com/object.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CoQZScreenPlayReader
    : public qz::ComClass<CoQZScreenPlayReader, IQZScreenPlayReader, IQZMonitorImpl<CoQZScreenPlayReader>,
                          qz::SupportsErrorInfo<IQZScreenPlayReader, IQZMonitor, IQZAutomationDispatch>,
                          IQZAutomationDispatch, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZScreenPlayReader, IQZScreenPlayReader>,
      public CQZWorkerThread {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZScreenPlayReader,
      .progid = u"Halvora.QZScreenPlayReader",
      .description = u"QZScreenPlayReader Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  static constexpr DWORD kDefaultQueryDuration = 600000;  // ms
  static constexpr DWORD kDefaultRetryInterval = 120000;  // ms
  static constexpr int64_t kLapseLimit = 5000;            // ms between track-0 rows before a lapse is reported

  CoQZScreenPlayReader();
  ~CoQZScreenPlayReader() override;
  void FinalRelease();

  // ---- IQZScreenPlayReader ---------------------------------------------------------------------------------------
  HRESULT Create(DWORD inDelay, IQZExecutiveDirector* inDirector, LPWSTR inRegKey) override;
  HRESULT Destroy() override;
  HRESULT Start() override;

  // ---- IQZAutomationDispatch --------------------------------------------------------------------------------------
  HRESULT Execute(LPWSTR method, VARIANT* pvarArgs) override;

  // One poll of the screenplay (the thread's work; public for the tests, which drive it on the virtual clock).
  HRESULT LoadData();

  // Thirtieths of a second as milliseconds, rounded; nothing for a duration of 0 or less (no end).
  static int64_t DurationMilliseconds(LONG thirtieths);

  // For the tests: the settings read, and the window start.
  DWORD QueryDuration() const { return query_duration_; }
  DWORD RetryInterval() const { return retry_interval_; }
  DWORD Tbo() const { return tbo_; }
  DWORD OutOfDataInterval() const { return out_of_data_interval_; }
  uint64_t WindowStart() const { return window_start_; }

 protected:
  DWORD RunThread() override;

 private:
  HRESULT LoadRegistryValues(LPCWSTR key);
  // Stops the thread, closes the handles, destroys the table, lets the director go, restores the settings.
  HRESULT Reset();
  HRESULT StartThread(const CQZMethodContext& ctx);
  void StopThread(const CQZMethodContext& ctx);
  // One row into a take handed to the executive director.
  void LoadRow(const CQZMethodContext& ctx, LONG row, uint64_t now, uint64_t callTime,
               const std::u16string& startText, const std::u16string& endText, int64_t queryMs);
  // The minutes of a DWORD value as milliseconds; the current value stays (with a warning) when out of range.
  void ReadMinutes(const CQZMethodContext& ctx, HKEY key, const std::u16string& path, const char16_t* name,
                   DWORD* target);
  // At the start of a poll, on the clocks read together: the window start back at now when the wall clock was
  // set back (against the monotonic clock) since the previous poll. The step forward since the previous poll
  // (100-ns ticks), or 0.
  int64_t FollowClock(const qz::ClockReading& clock);
  // Whether the site's clock was set since the last poll followed it (false before the first).
  bool ClockSetSincePoll() const;
  // Sets the twin of the poll timer on the site's clock: due at the time of day of the first tick of the poll
  // timer's grid more than half a period ahead, on the clock as the last poll followed it, so a step forward
  // past that time wakes the thread at once (and one not followed yet makes it due now). Nothing without a
  // period or while loading is off.
  void SetClockTimer(const CQZMethodContext& ctx);
  // The play times [from, to] counted as handed over; spans that meet are joined, and those a day behind `now`
  // forgotten.
  void RecordHanded(uint64_t from, uint64_t to, uint64_t now);
  bool WasHanded(uint64_t play) const;

  HANDLE m_hServiceTimer = nullptr;
  HANDLE m_hX52ReloadEvent = nullptr;
  HANDLE clock_timer_ = nullptr;  // the poll timer's twin on the site's clock (auto-reset)
  uint64_t first_tick_ = 0;       // the poll timer's first tick on the monotonic line (ns); on the reader's thread

  uint64_t window_start_;      // FILETIME ticks, UTC
  uint64_t track0_play_time_;  // the last track-0 row's play time
  uint64_t end_mark_;          // the latest end of the takes handed over
  uint64_t track0_end_;        // the end of the last track-0 row
  uint64_t reset_time_;
  uint64_t last_out_report_;
  int64_t clock_offset_ = 0;   // wall minus monotonic (100-ns ticks) at the last poll
  bool clock_read_ = false;    // clock_offset_ holds a poll's reading
  int64_t stepped_ = 0;        // the step forward the poll in progress follows (100-ns ticks), or 0
  uint64_t landing_ = 0;       // the site's clock when the poll in progress followed it (FILETIME ticks)
  std::vector<std::pair<uint64_t, uint64_t>> handed_;  // the spans of play times handed over, in order
  bool out_of_data_ = true;
  // An out-of-data message was logged since the construction or the last Reset (a clock that has not moved
  // since then must not make the out-at-start message come again).
  bool reported_since_reset_ = false;
  DWORD query_duration_ = kDefaultQueryDuration;
  DWORD retry_interval_ = kDefaultRetryInterval;
  DWORD tbo_ = 0;
  DWORD out_of_data_interval_ = 0;
  std::u16string dsn_;
  std::u16string user_;
  std::u16string password_;  // never logged or put in an item; wiped by Reset
  qz::ComPtr<IQZExecutiveDirector> director_;
  qz::ComPtr<IQZTelePrompter> table_;
  qz::ComPtr<IQZDBConnectionPool> pool_;
};
