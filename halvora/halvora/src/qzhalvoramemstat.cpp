// CoQZHalvora's memory-statistics thread and heap trimming (see coqzhalvora.h).
#include "base/lasterror.h"
#include "coqzhalvora.h"

#include "base/paths.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "qzhousekeeper/qzmemorystatistics.h"
#include "registry/scopedregkey.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kMsgCloseHandle = 0xC0001016;
constexpr DWORD kMsgWait = 0xC0001017;
constexpr DWORD kMsgSetPriority = 0xC0001019;
constexpr DWORD kMsgCreateTimer = 0xC0001047;
constexpr DWORD kMsgSetTimer = 0xC0001048;

constexpr DWORD kDefaultIntervalMinutes = 15;
constexpr DWORD kMemStatFileChars = 519;

}  // namespace

// Reads its settings once, then loops on three handles until the stop event ends it, so a changed
// registry value has no effect on a running thread. The frame's HRESULT, cast to DWORD, becomes
// the return value.
DWORD CoQZHalvora::RunThread() {
  CQZMethodContext ctx(CLSID_QZHalvora, u"RunThread");
  // Declared outside the lambda so that the close below is reached whether the body returns or
  // throws.
  HANDLE timer = nullptr;
  const HRESULT result = qz::LoggingFrame(ctx, [&] {
    // A refused priority is only logged; sampling goes on at the old one.
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST)) {
      qz::ErrorItem(ctx, kMsgSetPriority, qz::HResultFromLastError(), u"Set Thread Priority").Log();
    }
    DWORD minutes = kDefaultIntervalMinutes;
    std::u16string file_path;
    {
      qz::ScopedRegKey key;
      if (key.OpenForRead(HKEY_LOCAL_MACHINE, kHalvoraKey) == ERROR_SUCCESS) {
        // Read into a local first, so a failed read leaves the default in minutes.
        DWORD value = 0;
        if (SUCCEEDED(QueryDWORDFromRegistry(CLSID_QZHalvora, key.Get(), kHalvoraKey, u"MemStatInterval", &value)))
          minutes = value;
        QueryStringFromRegistry(CLSID_QZHalvora, key.Get(), kHalvoraKey, u"MemStatFile", &file_path,
                                kMemStatFileChars);
        qz::DiscardErrorInfo();  // a missing value takes its default
      }
    }
    QZHostMemStatFile statistics;
    if (!file_path.empty()) {
      std::string path;
      if (SUCCEEDED(qz::MapPath(file_path, &path))) statistics.Open(path);
    }
    // With 1 minute, every fourth sample completes an average: 6, 7, 8 and 9 GiB report 7.5 GiB.
    // With 0 no average ever comes, so the loop below neither trims the heap nor writes a row.
    QZMemoryStatistics figures(minutes);

    // One sample every 15 seconds of the platform's clock, whatever the probes in between.
    timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!timer) qz::ErrorItem(ctx, kMsgCreateTimer, qz::HResultFromLastError(), u"Creating waitable timer").Throw();
    LARGE_INTEGER first_due{};
    // A negative due time is relative and counts 100 ns units: 15 s gives -150000000. The period
    // beside it is in milliseconds, 15000.
    first_due.QuadPart = -static_cast<LONGLONG>(QZMemoryStatistics::kSampleSeconds) * 10000000;
    if (!SetWaitableTimer(timer, &first_due, static_cast<LONG>(QZMemoryStatistics::kSampleSeconds * 1000), nullptr,
                          nullptr, FALSE)) {
      qz::ErrorItem(ctx, kMsgSetTimer, qz::HResultFromLastError(), u"Setting waitable timer interval").Throw();
    }
    // A sample already due comes before a probe, so a probe's answer means every earlier sample was taken.
    const HANDLE handles[] = {GetStopEvent(), timer, GetQueryStatusEvent()};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_OBJECT_0 + 2) {
        SetQueryStatusAnswer(0);
        QueryStatusComplete();
        continue;
      }
      if (woke != WAIT_OBJECT_0 + 1) {
        qz::ErrorItem(ctx, kMsgWait, qz::HResultFromLastError(), u"Main wait in thread failed").Throw();
      }
      QZProcessMemory memory;
      // A skipped sample is not counted, so the next report comes one tick later.
      if (!ReadProcessMemory(&memory)) continue;  // no figures: the sample is skipped
      const std::optional<uint64_t> average = figures.Add(memory.current);
      if (!average) continue;
      // The trim follows the reading, so the row and the log item show memory as it stood before
      // it.
      qz::LogIfFailed(MinimzeHeap(), ctx, u"Minimizing heap");
      statistics.WriteLine(MemoryStatisticsLine(memory, *average));
      LogMemoryStatistics(ctx, memory, *average);
    }
  });
  // Still null if the body threw before the timer was created.
  if (timer && !CloseHandle(timer)) qz::ErrorItem(ctx, kMsgCloseHandle, qz::HResultFromLastError(), u"Close timer handle").Log();
  return static_cast<DWORD>(result);
}

HRESULT CoQZHalvora::MinimzeHeap() {
  CQZMethodContext ctx(CLSID_QZHalvora, u"MinimzeHeap");
  return qz::FunctionFrame(ctx, [&] {
    malloc_trim(0);  // gives free heap memory back to the system; it has no failure to report
  });
}
