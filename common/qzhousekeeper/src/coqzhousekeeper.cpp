// CoQZHousekeeper: the housekeeper's service hooks and its worker thread; see coqzhousekeeper.h.
#include "coqzhousekeeper.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "base/utf.h"
#include "com/marshal.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "qzhousekeeper/qzmemorystatistics.h"
#include "registry/registry.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzserviceworker.h"

#include <malloc.h>

#include <cerrno>
#include <source_location>
#include <string>

namespace {

constexpr uint64_t kNanosPerMs = 1000000;
constexpr DWORD kMaxPathChars = 259;

using qz::LogIfFailed;

struct Settings {
  DWORD interval_minutes = CoQZHousekeeper::kDefaultIntervalMinutes;
  std::u16string file;  // empty: no statistics file
};

// The settings below key; a missing key or value, or one of another type, keeps its default.
Settings ReadSettings(const std::u16string& key_path) {
  Settings settings;
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) return settings;
  DWORD minutes = 0;
  if (QueryDWORDFromRegistry(CLSID_QZHousekeeper, key.Get(), key_path.c_str(), u"MemStatInterval", &minutes) == S_OK)
    settings.interval_minutes = minutes;
  std::u16string file;
  if (QueryStringFromRegistry(CLSID_QZHousekeeper, key.Get(), key_path.c_str(), u"MemStatFile", &file, kMaxPathChars) ==
      S_OK)
    settings.file = std::move(file);
  return settings;
}

// Gives the heap's free memory back to the system.
HRESULT MinimizeHeap() {
  malloc_trim(0);
  return S_OK;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------------------------

void CoQZHousekeeper::FinalRelease() {
  CQZErrorInfoKeeper keep;
  StopAndJoin();  // the worker uses this object's members
}

// ---- service hooks ----------------------------------------------------------------------------------------------

HRESULT CoQZHousekeeper::OnServiceCreate(IQZServiceManager*, LPCWSTR pwszRegKey) {
  settings_key_ = pwszRegKey;  // nothing is read until the worker starts
  return S_OK;
}

HRESULT CoQZHousekeeper::OnServiceDestroy() {
  CQZWorkerThread::Stop();
  return S_OK;
}

HRESULT CoQZHousekeeper::OnServiceStart() {
  return qz::StartServiceWorker(CLSID_QZHousekeeper, *this, [this] { return StopWorker(); });
}

HRESULT CoQZHousekeeper::OnServiceStop() { return StopWorker(); }

HRESULT CoQZHousekeeper::StopWorker() {
  return qz::StopServiceWorker(CLSID_QZHousekeeper, *this);
}

// ---- the worker thread ------------------------------------------------------------------------------------------

DWORD CoQZHousekeeper::RunThread() {
  CQZMethodContext ctx(CLSID_QZHousekeeper, u"RunThread");
  return static_cast<DWORD>(qz::LoggingFrame(ctx, [&] {
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST))
      qz::ErrorItem(ctx, qz::kMsgSetThreadPriority, qz::HResultFromLastError(), u"Set Thread Priority").Log();

    const Settings settings = ReadSettings(settings_key_);
    QZMemStatFile file;
    if (!settings.file.empty()) file.Open(qz::ToUtf8(settings.file));  // a file that does not open is not written
    ticks_per_interval_ = settings.interval_minutes * (60000 / kTickMs);
    pagefile_sum_ = 0;
    tick_count_ = 0;

    // Ticks every 15 seconds on the monotonic clock, the first 15 seconds after the start.
    const uint64_t period = uint64_t{kTickMs} * kNanosPerMs;
    uint64_t next_tick = qz::MonotonicNanos() + period;
    LogIfFailed(UpdateServiceStatus(SSC_Running_e), ctx, u"Service Running Notification");

    for (;;) {
      const uint64_t now = qz::MonotonicNanos();
      if (now >= next_tick) {
        next_tick += ((now - next_tick) / period + 1) * period;  // ticks missed while busy are not made up
        qz::ChainIfFailed(ProcessMemoryStats(file), ctx, u"Processing memory statistics");
        continue;
      }
      const DWORD woke = qz::WaitForSingleObjectUntil(GetStopEvent(), next_tick);
      if (woke == WAIT_OBJECT_0) return;
      if (woke != WAIT_TIMEOUT)
        qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Main wait in thread failed").Throw();
    }
  }));
}

HRESULT CoQZHousekeeper::ProcessMemoryStats(QZMemStatFile& file) {
  CQZMethodContext ctx(CLSID_QZHousekeeper, u"ProcessMemoryStats");
  return qz::FunctionFrame(ctx, [&] {
    QZProcessMemory memory;
    if (!ReadProcessMemory(&memory)) {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromErrno(errno),
                    u"Reading /proc/self/status")
          .Throw();
    }
    pagefile_sum_ += memory.current;
    ++tick_count_;
    if (tick_count_ != ticks_per_interval_) return;  // never, with an interval of 0 minutes

    LogIfFailed(MinimizeHeap(), ctx, u"Minimizing heap");
    const uint64_t average = pagefile_sum_ / ticks_per_interval_;
    pagefile_sum_ = 0;
    tick_count_ = 0;
    file.WriteLine(MemoryStatisticsLine(memory, average));
    LogMemoryStatistics(ctx, memory, average);
  });
}
