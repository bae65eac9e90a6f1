// CoQZScreenPlayReader: settings, the thread, the automation commands and the load of one poll.
#include "coqzscreenplayreader.h"

#include "ado/datasource.h"
#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzdatetime.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzregistryreaders.h"
#include "halvora/gridtick.h"
#include "halvora/qzmessagecodes.h"
#include "halvora/steppedover.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <algorithm>
#include <string>

namespace {

// Wall times in these functions are FILETIME ticks of 100 ns, so one millisecond is 10000 of them.
constexpr uint64_t kTicksPerMs = 10000;

// Folds ASCII letters only; any other character must match exactly. Command names are therefore
// accepted in any ASCII case.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::u16string Text(uint64_t ticks) { return CQZDateTime::FromTicks(ticks).Format(); }

// Falls back to the unconverted UTC time when the conversion fails, so a report still carries a
// time.
CQZDateTime Local(uint64_t ticks) {
  FILETIME local{};
  const FILETIME utc = CQZDateTime::FromTicks(ticks).GetValue();
  if (!CQZDateTime::UTCToLocalFileTime(utc, &local)) return CQZDateTime::FromTicks(ticks);
  return CQZDateTime(local);
}

uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// A zero or negative span leaves the time as it is, so a row with a bad duration ends where it
// starts and never before.
uint64_t AddMs(uint64_t ticks, int64_t ms) {
  if (ms <= 0) return ticks;
  return ticks + static_cast<uint64_t>(ms) * kTicksPerMs;
}

}  // namespace

// The marks start at the present rather than at zero, so the first track-0 row measures its lapse
// from construction and not from the year 1601.
CoQZScreenPlayReader::CoQZScreenPlayReader() {
  const uint64_t now = qz::WallTicks();
  window_start_ = track0_play_time_ = track0_end_ = now;
  reset_time_ = end_mark_ = last_out_report_ = now;
}

// The thread works on this object's members, so it has to be over before they are destroyed.
CoQZScreenPlayReader::~CoQZScreenPlayReader() { StopAndJoin(); }

void CoQZScreenPlayReader::FinalRelease() {
  CQZErrorInfoKeeper keep;
  CQZMethodContext ctx(CLSID_QZScreenPlayReader, u"FinalRelease");
  qz::LogIfFailed(Reset(), ctx, u"Reset");
  // Reset leaves the pool reference in place, so it is let go here, after Reset has stopped the
  // thread that borrows connections from it.
  pool_ = nullptr;
}

// Works in tenths of a millisecond, then adds 5 and divides by 10 to round to the nearest. One
// thirtieth gives 333 tenths and 33 ms, two give 666 and 67 ms, thirty give exactly 1000 ms. The
// 64-bit product cannot overflow for a LONG.
int64_t CoQZScreenPlayReader::DurationMilliseconds(LONG thirtieths) {
  if (thirtieths <= 0) return 0;
  return (static_cast<int64_t>(thirtieths) * 1000 / 3 + 5) / 10;
}

// ---- settings ----------------------------------------------------------------------------------------------------

void CoQZScreenPlayReader::ReadMinutes(const CQZMethodContext& ctx, HKEY key, const std::u16string& path,
                                       const char16_t* name, DWORD* target) {
  // A value that is missing or unreadable leaves the target alone, so whatever it held before the
  // call stays in force.
  DWORD minutes = 0;
  if (qz::RegReadDword(key, name, &minutes) != ERROR_SUCCESS) return;
  // Multiplied in 64 bits so that a large value is caught by the check instead of wrapping. The
  // largest accepted value is 35791 minutes (2147460000 ms); 35792 is over the limit. Zero is
  // accepted.
  const uint64_t ms = static_cast<uint64_t>(minutes) * 60000;
  if (ms > 0x7FFFFFFF) {
    // A timer period is a signed 32-bit count of milliseconds: the value would stop the reader's thread.
    qz::ErrorItem(ctx, qz::halvora::kMsgRetryInterval, S_OK, u"Minutes out of range; the default stays")
        .Param(u"RegKey", path)
        .Param(u"RegValue", name)
        .Param(u"Minutes", static_cast<LONG>(minutes > 0x7FFFFFFF ? 0x7FFFFFFF : minutes))
        .Log();
    return;
  }
  *target = static_cast<DWORD>(ms);
}

// The Database key and its three values are required, and a failure there ends the load with an
// error. The Screen Play key and its values are optional.
HRESULT CoQZScreenPlayReader::LoadRegistryValues(LPCWSTR key) {
  CQZMethodContext ctx(CLSID_QZScreenPlayReader, u"LoadRegistryValues");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, key != nullptr, u"pwszRegistryKey");
    const std::u16string base(key);
    {
      const std::u16string path = base + u"\\Screen Play\\Database";
      qz::ScopedRegKey db;
      if (db.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS)
        qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Screen Play Database Key").Param(u"RegKey", path).Throw();
      struct Value {
        const char16_t* name;
        std::u16string* target;
      };
      const Value values[] = {{u"DSN", &dsn_}, {u"UserId", &user_}, {u"Password", &password_}};
      for (const Value& v : values)
        qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZScreenPlayReader, db.Get(), path.c_str(), v.name, v.target),
                          ctx, v.name);
      // Closed explicitly, not left to the destructor, so that a failing close can be raised as an
      // error.
      const LONG closed = db.Close();
      if (closed != ERROR_SUCCESS)
        qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, HRESULT_FROM_WIN32(closed), u"Close registry key").Throw();
    }
    const std::u16string path = base + u"\\Screen Play";
    qz::ScopedRegKey play;
    // Leaves the lambda only, so the load still succeeds; the intervals and the TBO setting keep
    // what they held.
    if (play.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return;
    ReadMinutes(ctx, play.Get(), path, u"Query Duration", &query_duration_);
    ReadMinutes(ctx, play.Get(), path, u"Retry Interval", &retry_interval_);
    DWORD value = 0;
    // Absent means 0. Any other value keeps the thread running and answering its events, but
    // without loading the screenplay.
    tbo_ = qz::RegReadDword(play.Get(), u"TBO", &value) == ERROR_SUCCESS ? value : 0;
    out_of_data_interval_ = 0;
    // Accepts 1 to 1439 minutes, that is, less than a day. Anything else leaves 0, which turns the
    // repeated out-of-data message off. The largest product, 86340000 ms, fits a DWORD.
    if (qz::RegReadDword(play.Get(), u"OutOfDataMsgInterval", &value) == ERROR_SUCCESS && value >= 1 && value <= 1439)
      out_of_data_interval_ = value * 60000;
    const LONG closed = play.Close();
    if (closed != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, HRESULT_FROM_WIN32(closed), u"Close registry key").Throw();
  });
}

// ---- Create, Start, Destroy ------------------------------------------------------------------------------------

HRESULT CoQZScreenPlayReader::Create(DWORD inDelay, IQZExecutiveDirector* inDirector, LPWSTR inRegKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, inDirector != nullptr, u"pIQZExecutiveDirector");
    qz::CheckParameter(ctx, inRegKey != nullptr, u"pwszRegistryKey");
    director_ = inDirector;
    // The delay moves the start of the first query window into the future, so screenplay before
    // that point is not asked for.
    window_start_ = AddMs(qz::WallTicks(), inDelay);
    qz::ChainIfFailed(LoadRegistryValues(inRegKey), ctx, u"LoadReg");
    // Both timers reset automatically: the wait that sees a tick also consumes it. An existing
    // handle is kept, so a repeated Create does not leak one.
    if (!m_hServiceTimer) m_hServiceTimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!m_hServiceTimer)
      qz::ErrorItem(ctx, qz::kMsgCreateWaitableTimer, qz::HResultFromLastError(), u"m_hServiceTimer").Throw();
    if (!clock_timer_) clock_timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!clock_timer_)
      qz::ErrorItem(ctx, qz::kMsgCreateWaitableTimer, qz::HResultFromLastError(), u"Clock timer").Throw();
    // The platform's named event: processes of the site's service group may open and set it.
    if (!m_hX52ReloadEvent) m_hX52ReloadEvent = CreateEventW(nullptr, TRUE, FALSE, kQZScreenPlayReloadEventName);
    if (!m_hX52ReloadEvent)
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"x52 Event").Throw();
    qz::ComPtr<IQZProducer> producer;
    qz::ChainIfFailed(director_->GetProducer(QZ_IID_PPV_ARGS(&producer)), director_, ctx,
                      u"Get Producer");
    qz::ChainIfFailed(producer->GetDBConnectionPool(&pool_), producer, ctx, u"GetDBConnectionPool");
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &table_, u"CoCreate CLSID_QZTelePrompter Object");
    qz::ChainIfFailed(table_->Create(), table_, ctx, u"Create on TelePrompter");
  });
}

HRESULT CoQZScreenPlayReader::StartThread(const CQZMethodContext& ctx) {
  const HRESULT hr = CQZWorkerThread::Start();
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStartThread, hr, u"Start Thread").Throw();
  return S_OK;
}

// A failure is logged and not thrown, so that callers such as Reset can carry on with their
// remaining steps.
void CoQZScreenPlayReader::StopThread(const CQZMethodContext& ctx) {
  const HRESULT hr = Stop();
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStopThread, hr, u"Stop Thread").Log();
}

HRESULT CoQZScreenPlayReader::Start() {
  return Method(u"Start", [&](const CQZMethodContext& ctx) { return StartThread(ctx); });
}

// Brings the settings and the poll state back to their starting values so that Create can be
// called again. The window start is not touched here because Create sets it.
HRESULT CoQZScreenPlayReader::Reset() {
  CQZMethodContext ctx(CLSID_QZScreenPlayReader, u"Reset");
  return qz::FunctionFrame(ctx, [&] {
    // Comes first: the thread waits on the handles closed below and uses the table and the
    // director released after them.
    StopThread(ctx);
    if (m_hServiceTimer) CloseHandle(m_hServiceTimer);
    if (m_hX52ReloadEvent) CloseHandle(m_hX52ReloadEvent);
    if (clock_timer_) CloseHandle(clock_timer_);
    // The null handles make Create open new ones and let a second Reset pass over the closing.
    m_hServiceTimer = m_hX52ReloadEvent = clock_timer_ = nullptr;
    if (table_) qz::LogIfFailed(table_->Destroy(), table_.Get(), ctx, u"Destroy TelePrompter");
    table_ = nullptr;
    director_ = nullptr;
    // Wiped before it is cleared, since clearing a string only sets its length and can leave the
    // characters in memory.
    qz::ado::WipeSecret(password_);
    password_.clear();
    out_of_data_interval_ = 0;
    // The defaults must be put back here, because reading the registry leaves an interval
    // unchanged when its value is missing.
    query_duration_ = kDefaultQueryDuration;
    retry_interval_ = kDefaultRetryInterval;
    out_of_data_ = true;
    reported_since_reset_ = false;
    reset_time_ = qz::WallTicks();
    end_mark_ = last_out_report_ = reset_time_;
    // Makes the next poll take its clock offset as a fresh base instead of comparing it with one
    // from before the reset.
    clock_read_ = false;
    handed_.clear();
  });
}

HRESULT CoQZScreenPlayReader::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    // A failed Reset is logged but does not make Destroy fail.
    if (FAILED(Reset())) qz::ErrorItem(ctx, qz::kMsgReset, E_FAIL, u"Reset", qz::kCategoryStatus).Log();
  });
}

HRESULT CoQZScreenPlayReader::Execute(LPWSTR method, VARIANT* pvarArgs) {
  return MethodOf<IQZAutomationDispatch>(u"Execute", [&](const CQZMethodContext& ctx) {
    // The commands take no arguments: a null pointer or an empty VARIANT passes, anything else is
    // refused.
    qz::CheckParameter(ctx, pvarArgs == nullptr || pvarArgs->vt == VT_EMPTY, u"pvarArgs");
    qz::CheckParameter(ctx, method != nullptr, u"method");
    const std::u16string_view name(method);
    if (SameName(name, u"Start")) return StartThread(ctx);
    if (SameName(name, u"Stop")) {
      // A stop reads the screenplay afresh from now: what was handed over before comes again.
      StopThread(ctx);
      // Set once the thread has been stopped, since the thread moves the window and the spans
      // itself.
      window_start_ = qz::WallTicks();
      handed_.clear();
      return S_OK;
    }
    // Unlike Stop, this keeps the window start and the handed-over spans, so a later Start goes on
    // where the reader left off.
    if (SameName(name, u"Pause")) {
      StopThread(ctx);
      return S_OK;
    }
    qz::ErrorItem(ctx, qz::halvora::kMsgUnknownMethod, E_NOTIMPL, u"Unknown method", qz::kCategoryStatus)
        .Param(u"Method", std::u16string(name))
        .Param(u"Target", u"QZScreenPlayReader")
        .Throw();
  });
}

// ---- the thread ----------------------------------------------------------------------------------------------------

DWORD CoQZScreenPlayReader::RunThread() {
  CQZMethodContext ctx(CLSID_QZScreenPlayReader, u"RunThread");
  const HRESULT hr = qz::LoggingFrame(ctx, [&] {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    if (!tbo_) qz::LogIfFailed(LoadData(), ctx, u"LoadData");
    // The first poll one interval from now (relative, so a step of the wall clock back does not hold it up; its
    // twin on the site's clock follows a step forward); an interval of 0 polls at once.
    first_tick_ = qz::MonotonicNanos() + static_cast<uint64_t>(retry_interval_) * 1000000;
    LARGE_INTEGER due;
    // A negative due time is relative to now. For an interval of 0 the next line replaces it with
    // the present wall time, which is due at once, and the period of 0 then makes the timer fire a
    // single time.
    due.QuadPart = -static_cast<LONGLONG>(retry_interval_) * static_cast<LONGLONG>(kTicksPerMs);
    if (retry_interval_ == 0) due.QuadPart = static_cast<LONGLONG>(qz::WallTicks());
    if (!SetWaitableTimer(m_hServiceTimer, &due, static_cast<LONG>(retry_interval_), nullptr, nullptr, FALSE))
      qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(), u"Start timer").Throw();
    SetClockTimer(ctx);
    // The order matters twice: the switch below matches these positions, and when several handles
    // are signalled the wait reports the lowest, so a stop goes ahead of a pending poll.
    const HANDLE handles[] = {GetStopEvent(), m_hServiceTimer, GetQueryStatusEvent(), m_hX52ReloadEvent,
                              clock_timer_};
    for (;;) {
      const DWORD waited = WaitForMultipleObjects(5, handles, FALSE, INFINITE);
      // A failed wait also ends the loop, since repeating it would spin without ever blocking.
      if (waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) {
        CancelWaitableTimer(clock_timer_);
        if (!CancelWaitableTimer(m_hServiceTimer))
          qz::ErrorItem(ctx, qz::halvora::kMsgStopTimer, qz::HResultFromLastError(), u"Stop timer").Throw();
        return;
      }
      // A frame for each turn keeps an error in one event from ending the thread.
      qz::LoggingFrame(ctx, [&] {
        switch (waited) {
          case WAIT_OBJECT_0 + 1:
            if (!tbo_) qz::LogIfFailed(LoadData(), ctx, u"LoadData");
            // The clock timer is set for one shot without a period, so it has to be armed again
            // after each poll.
            SetClockTimer(ctx);
            break;
          case WAIT_OBJECT_0 + 2:
            // The answer is stored before the completion is signalled, so that whoever waits for
            // it finds it there.
            SetQueryStatusAnswer(0);
            QueryStatusComplete();
            break;
          case WAIT_OBJECT_0 + 3:
            // Only wakes the thread; the next load comes with the timer.
            if (!ResetEvent(m_hX52ReloadEvent))
              qz::ErrorItem(ctx, qz::kMsgResetEvent, qz::HResultFromLastError(), u"m_hX52ReloadEvent").Throw();
            break;
          case WAIT_OBJECT_0 + 4:
            // The twin: at a step of the site's clock the window is read anew from the landing; at the tick's
            // own time of day (no step) the tick polls.
            if (!tbo_ && ClockSetSincePoll()) qz::LogIfFailed(LoadData(), ctx, u"LoadData");
            SetClockTimer(ctx);
            break;
          default:
            break;
        }
      });
    }
  });
  return SUCCEEDED(hr) ? 0 : 1;
}

// Before the first poll there is no offset to compare with, so the answer is no.
bool CoQZScreenPlayReader::ClockSetSincePoll() const {
  return clock_read_ && qz::IsClockStep(clock_offset_, qz::ReadClock().Offset());
}

// Arms the one-shot timer at the wall time that the next poll tick will have if the clock is not
// set. An absolute timer follows the system clock, so a step past that time fires it early, while
// the relative service timer keeps its own pace.
void CoQZScreenPlayReader::SetClockTimer(const CQZMethodContext& ctx) {
  if (retry_interval_ == 0 || tbo_) return;
  const uint64_t monotonic = qz::MonotonicNanos() / 100;  // all in 100-ns ticks
  const uint64_t period = static_cast<uint64_t>(retry_interval_) * kTicksPerMs;
  // Looking from half a period ahead avoids picking the tick that has just fired. With a 60 s
  // interval and the first tick at 60 s, a call at 60.01 s looks beyond 90.01 s and gets 120 s; a
  // call at 0 s looks beyond 30 s and gets 60 s.
  const uint64_t next = qz::halvora::GridTickAfter(first_tick_ / 100, period, monotonic + period / 2);
  // Uses the offset of the last poll and not the current one, so the target stays on the clock as
  // it was before a step that no poll has followed yet.
  const int64_t offset = clock_read_ ? clock_offset_ : qz::ReadClock().Offset();
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(next) + offset;
  // Only logged, because the service timer still brings the regular polls.
  if (!SetWaitableTimer(clock_timer_, &at, 0, nullptr, nullptr, FALSE))
    qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(), u"Setting the clock timer").Log();
}

// ---- one poll ------------------------------------------------------------------------------------------------------

namespace {

// Handed spans ending this long before now are forgotten (a clock set back further hands their rows again).
constexpr uint64_t kHandedKeepTicks = 24ull * 3600 * 1000 * 10000;

}  // namespace

// Compares the wall clock's offset with that of the previous poll and returns the size of a
// forward step in ticks, or 0 when there was none, when the clock was set back or at the first
// reading.
int64_t CoQZScreenPlayReader::FollowClock(const qz::ClockReading& clock) {
  const uint64_t now = clock.wall;
  const int64_t offset = clock.Offset();
  const bool stepped = clock_read_ && qz::IsClockStep(clock_offset_, offset);
  const int64_t moved = offset - clock_offset_;
  // Stored at every poll, even without a step, so that slow drift is taken in bit by bit and does
  // not add up to a false step.
  clock_offset_ = offset;
  clock_read_ = true;
  // Set back: what the window start had passed comes again, and the rows already handed over are kept out by
  // their spans instead.
  if (stepped && moved < 0 && window_start_ > now) window_start_ = now;
  // Set forward: the window keeps its start, so the rows the step jumped are read (and passed over) too.
  return stepped && moved > 0 ? moved : 0;
}

// Keeps the spans sorted and disjoint, with both ends included, and merges those that overlap or
// touch. With [10,20] and [30,40] stored, adding [15,30] leaves the single span [10,40]. The load
// calls this after its row loop; otherwise rows of the same query would find themselves already
// handed over.
void CoQZScreenPlayReader::RecordHanded(uint64_t from, uint64_t to, uint64_t now) {
  if (to < from) return;
  std::erase_if(handed_, [&](const auto& span) { return span.second + kHandedKeepTicks < now; });
  std::pair<uint64_t, uint64_t> joined{from, to};
  // The joined span grows while the list is being walked. One pass is enough because the stored
  // spans are sorted and do not overlap.
  std::erase_if(handed_, [&](const auto& span) {
    if (span.second < joined.first || span.first > joined.second) return false;
    joined = {std::min(span.first, joined.first), std::max(span.second, joined.second)};
    return true;
  });
  handed_.insert(std::upper_bound(handed_.begin(), handed_.end(), joined), joined);
}

// Goes by play time alone, not by track or act. It also drops a row at exactly the play time where
// the previous query's span ended, since the next window can start at that same time.
bool CoQZScreenPlayReader::WasHanded(uint64_t play) const {
  return std::any_of(handed_.begin(), handed_.end(),
                     [&](const auto& span) { return span.first <= play && play <= span.second; });
}

// Turns one row into a take and hands it to the director. A failing step throws, and the caller's
// frame for each row logs it and goes on with the next. The row's steps also move the window
// start, the track-0 marks and the out-of-data state.
void CoQZScreenPlayReader::LoadRow(const CQZMethodContext& ctx, LONG row, uint64_t now, uint64_t callTime,
                                   const std::u16string& startText, const std::u16string& endText, int64_t queryMs) {
  // A value that cannot be read, or is NULL, skips the row with the column's description.
  const auto readLong = [&](const char16_t* column, const char16_t* step) {
    LONG value = 0;
    const HRESULT hr = table_->GetLongValue(column, row, &value);
    // NULL arrives as a success code other than S_OK, which would not count as a failure, so it is
    // turned into E_FAIL here.
    if (hr != S_OK) {
      qz::ChainIfFailed(FAILED(hr) ? hr : E_FAIL, table_, ctx, step);
    }
    return value;
  };
  const auto readText = [&](const char16_t* column, const char16_t* step) {
    qz::Bstr text;
    qz::ChainIfFailed(table_->GetBSTRValue(column, row, &text), table_, ctx, step);  // NULL reads as empty text
    return std::u16string(text.View());
  };
  const LONG track = readLong(u"Track", u"Get Track");
  const LONG act_id = readLong(u"ActID", u"Get ActID");
  const LONG priority = readLong(u"Priority", u"Get Priority");
  FILETIME play{};
  {
    const HRESULT hr = table_->GetFileTimeValue(u"Play_Time", row, &play);
    if (hr != S_OK) qz::ChainIfFailed(FAILED(hr) ? hr : E_FAIL, table_, ctx, u"Get Play_Time");
  }
  const LONG duration = readLong(u"Duration", u"Get Duration");
  // Handed over before the clock was set back over it: it waits in its director's queue for its time of day.
  if (WasHanded(Ticks(play))) return;
  // Start and end passed by the step forward this poll follows (after the time of day the clock showed before
  // it, ended by the landing): not played. One that runs at the landing or starts after it is handed over.
  if (stepped_ != 0 && duration > 0 && Ticks(play) + static_cast<uint64_t>(stepped_) > landing_ &&
      AddMs(Ticks(play), DurationMilliseconds(duration)) <= landing_) {
    // Say the clock goes from 10:00 to 10:10. A row from 10:03 to 10:05 started after 10:00 and
    // ended before the landing, so it is logged and dropped. One from 10:09 to 10:11 still runs at
    // the landing and goes on to the director.
    qz::halvora::LogTakeSteppedOver(ctx, track, act_id, Ticks(play), DurationMilliseconds(duration), stepped_);
    return;
  }
  const std::u16string parameters = readText(u"Parameters", u"Get Parameters");
  // The values of these six columns are not used further. Reading them makes a row with an
  // unreadable column, or a NULL in one of the numeric ones, drop out before a take is made.
  readText(u"File_Name", u"Get File_Name");
  readLong(u"Edit_ID", u"Get Edit_ID");
  readLong(u"National_Local", u"Get National_Local");
  readLong(u"Plot_ID", u"Get Plot_ID");
  readLong(u"Alternate_ID", u"Get Alternate_ID");
  LONG paging = 0;
  {
    const HRESULT hr = table_->GetLongValue(u"Paging", row, &paging);  // NULL reads as off
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, table_.Get(), ctx, u"Get Paging Mode");
      paging = 0;
    }
  }

  qz::ComPtr<IQZTake> take;
  qz::CreateInstanceOrRaise(ctx, CLSID_QZTake, &take, u"CoCreate CLSID_QZTake Object");
  qz::ChainIfFailed(take->Create(track, act_id, priority, play, duration, parameters.c_str()), take, ctx,
                    u"Create Take");
  qz::ChainIfFailed(take->SetPaging(paging != 0 ? 1 : 0), take, ctx, u"Set Paging");

  const uint64_t play_ticks = Ticks(play);
  // Moves before the director is asked, so a take it turns down still counts as covered and is not
  // queried again at the next poll. The maximum is kept, so the rows need not come in order of
  // play time.
  if (play_ticks > window_start_) window_start_ = play_ticks;
  if (track == 0) {
    // The gap is measured from the end of the previous track-0 row to this row's own play time.
    track0_play_time_ = play_ticks;
    // Signed arithmetic, since a row may start before the previous one ends; the gap is then
    // negative and no lapse is reported.
    const int64_t gap = (static_cast<int64_t>(track0_play_time_) - static_cast<int64_t>(track0_end_)) /
                        static_cast<int64_t>(kTicksPerMs);
    if (gap > kLapseLimit) {
      qz::ErrorItem(ctx, qz::halvora::kMsgScreenPlayLapse, S_OK, u"Lapse in ScreenPlay greater than 5 seconds.")
          .Param(u"Track", track)
          .Param(u"LastEndTime", CQZDateTime::FromTicks(track0_end_))
          .Param(u"PlayTime", CQZDateTime::FromTicks(track0_play_time_))
          .Param(u"Difference(sec)", static_cast<LONG>(std::min<int64_t>(gap / 1000, 0x7FFFFFFF)))
          .Log();
    }
    track0_end_ = AddMs(track0_play_time_, static_cast<int64_t>(std::max<LONG>(duration, 0)) * 1000 / 30);
  }
  // The present here was read after the query, so a slow query can make a row late; the logged
  // query duration shows that. The row is handed over all the same.
  if (play_ticks < now) {
    qz::ErrorItem(ctx, qz::halvora::kMsgScreenPlayPast, S_OK, u"Play Time in ScreenPlay is in the past.")
        .Param(u"Track", track)
        .Param(u"PlayTime", CQZDateTime::FromTicks(play_ticks))
        .Param(u"ActID", act_id)
        .Param(u"Query Call Time", CQZDateTime::FromTicks(callTime))
        .Param(u"QueryStartParam", startText)
        .Param(u"QueryEndParam", endText)
        .Param(u"QueryDuration(ms)", static_cast<LONG>(std::min<int64_t>(queryMs, 0x7FFFFFFF)))
        .Log();
  }
  const HRESULT handed = director_->ProcessTake(take.Get());
  qz::ChainIfFailed(handed, director_, ctx, u"Process Take");
  take = nullptr;
  // A success code other than S_OK ends the row here: it neither ends the out-of-data state nor
  // moves the end mark.
  if (handed != S_OK) return;
  if (out_of_data_) {
    qz::ErrorItem(ctx, qz::halvora::kMsgScreenPlayResumed, S_OK, u"", qz::kCategoryDatabase)
        .Param(u"TIME", CQZDateTime::FromTicks(play_ticks))
        .Log();
    out_of_data_ = false;
  }
  const uint64_t end = AddMs(play_ticks, DurationMilliseconds(duration));
  // The latest end so far is kept, because a long take can outlast ones that start after it.
  if (end > end_mark_) end_mark_ = end;
}

// One poll: follow the clock, fix the window, borrow a connection, run the query, hand over its
// rows and report an empty screenplay. The connection goes back to the pool on success and on
// failure alike.
HRESULT CoQZScreenPlayReader::LoadData() {
  CQZMethodContext ctx(CLSID_QZScreenPlayReader, u"LoadData");
  qz::ComPtr<IUnknown> connection;
  LONG connection_id = 0;
  // True while a borrowed connection still has to be returned; the code after the frame relies on
  // it when a step in between throws.
  bool held = false;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, table_.Get(), u"m_pTelePrompter");
    qz::CheckPointer(ctx, pool_.Get(), u"m_pDBConnectionPool");
    qz::CheckPointer(ctx, director_.Get(), u"m_pExecutiveDirector");
    const qz::ClockReading clock = qz::ReadClock();
    uint64_t now = clock.wall;
    landing_ = now;
    // Has to come before the window start is moved up, because the result decides whether the past
    // part of the window is kept.
    stepped_ = FollowClock(clock);
    // Without a forward step, time that has already passed is not queried. After one, the old
    // start stays so that the jumped rows are read and judged one by one.
    if (window_start_ < now && stepped_ == 0) window_start_ = now;
    // What a step forward jumped is read back a day at most, the span the handed-over spans are kept for (a
    // clock set right after it had been years behind must not read the screenplay's years).
    if (now > kHandedKeepTicks && window_start_ < now - kHandedKeepTicks) window_start_ = now - kHandedKeepTicks;
    // Saved because handling the rows moves the window start, and the recorded span must begin
    // where this query began.
    const uint64_t query_start = window_start_;
    const uint64_t window_end = AddMs(now, query_duration_);
    const uint64_t call_time = qz::WallTicks();
    const std::u16string start_text = Text(window_start_);
    const std::u16string end_text = Text(window_end);
    // The third argument is passed only while the reader is out of data.
    const std::u16string statement = u"exec usp_read_screenplay '" + start_text + u"', '" + end_text +
                                     (out_of_data_ ? u"', 1" : u"'");
    qz::ChainIfFailed(pool_->RequestConnection(dsn_.c_str(), user_.c_str(), password_.c_str(), &connection,
                                               &connection_id),
                      pool_, ctx, u"Get Connection");
    held = true;
    qz::ChainIfFailed(table_->LoadDBWithConn(connection.Get(), statement.c_str()), table_, ctx, u"LoadDBWithConn");
    // Read again after the query so that rows are judged late by the time they are handled; the
    // landing keeps the time from before it.
    now = qz::WallTicks();
    const int64_t query_ms = static_cast<int64_t>((now - call_time) / kTicksPerMs);
    LONG rows = 0;
    qz::ChainIfFailed(table_->GetRowCount(&rows), table_, ctx, u"Getting row count");
    for (LONG row = 0; row < rows; ++row) {
      qz::LoggingFrame(ctx, [&] { LoadRow(ctx, row, now, call_time, start_text, end_text, query_ms); });
    }
    // The query's span is handed over now, up to the latest play time among its rows.
    if (rows > 0) RecordHanded(query_start, window_start_, now);
    if (rows <= 0) {
      if (!out_of_data_) {
        // An empty result alone does not mean out of data: while a take handed over earlier still
        // runs past the present, nothing is reported.
        if (end_mark_ <= now) {
          out_of_data_ = true;
          qz::ErrorItem(ctx, qz::halvora::kMsgScreenPlayRanOut, S_OK, u"", qz::kCategoryDatabase)
              .Param(u"TIME", CQZDateTime::FromTicks(end_mark_))
              .Log();
          last_out_report_ = now;
        }
      } else if (out_of_data_interval_ != 0 && now - last_out_report_ >= out_of_data_interval_ * kTicksPerMs) {
        // Repeats the message once per configured interval, counted from the last out-of-data
        // report of any kind.
        qz::ErrorItem(ctx, qz::halvora::kMsgScreenPlayStillOut, S_OK, u"", qz::kCategoryDatabase)
            .Param(u"TIME", Local(end_mark_))
            .Log();
        last_out_report_ = now;
      } else if (!reported_since_reset_) {
        // Covers a start with no screenplay, where no take has ended the initial out-of-data
        // state. The flag limits this message to once per reset; with the interval turned off no
        // repeat follows.
        reported_since_reset_ = true;
        qz::ErrorItem(ctx, qz::halvora::kMsgScreenPlayOutAtStart, S_OK, u"", qz::kCategoryDatabase)
            .Param(u"TIME", Local(end_mark_))
            .Log();
        last_out_report_ = now;
      }
    }
    connection = nullptr;
    // Cleared before the release is tried, so that a failing release is not repeated by the code
    // after the frame.
    held = false;
    qz::ChainIfFailed(pool_->ReleaseConnection(connection_id), pool_, ctx, u"Release Conn");
  });
  if (SUCCEEDED(hr) || !held) return hr;
  CQZErrorInfoKeeper keep;
  connection = nullptr;
  // A failure here is only logged, so the caller gets the error that ended the poll.
  qz::LogIfFailed(pool_->ReleaseConnection(connection_id), pool_.Get(), ctx, u"Release Conn");
  return hr;
}
