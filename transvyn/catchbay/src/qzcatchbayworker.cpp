// CoQZCatchbay's worker thread: runs and retires commands, answers the monitor probe, follows the
// new-configuration event, and keeps house (heap trimming, memory statistics, clean-up of the incoming
// directory).
//
// Memory figures come from /proc/self/status: "Pagefile" is VmRSS, "Peak Pagefile" VmHWM, in bytes. The
// statistics file (MemStatFile, a Windows-form or absolute path) is written anew each time the worker starts,
// never through a symbolic link and only when it is a regular file.
//
// The incoming directory is "D:\Incoming" through the path mapper. A pass deletes every entry that is not a
// directory and was neither read nor written for more than CleanUpInterval (days) days, fragment lists
// (".frags") first; sub-directories are never entered.
#include "base/lasterror.h"
#include "coqzcatchbay.h"

#include "base/clock.h"
#include "base/paths.h"
#include "base/utf.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "qzhousekeeper/qzmemorystatistics.h"
#include "registry/scopedregkey.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr DWORD kMsgSettingClamped = 0x80003089;
constexpr DWORD kMsgFileDeleted = 0x00003085;
constexpr DWORD kMsgFileNotDeleted = 0xC0003086;
constexpr DWORD kMsgCleanupStarted = 0x00003087;
constexpr DWORD kMsgCleanupStopped = 0x00003088;

constexpr uint64_t kTicksPerDay = 864000000000ull;  // 100-ns units

uint64_t Ticks(const FILETIME& ft) { return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

FILETIME FileTimeOf(const timespec& ts) {
  constexpr uint64_t kEpochDifference = 116444736000000000ull;  // 1601 to 1970 in 100-ns units
  const uint64_t ticks = ts.tv_sec < 0 ? 0
                                       : static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
                                             static_cast<uint64_t>(ts.tv_nsec) / 100 + kEpochDifference;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

CoQZCatchbay::WorkerSettings CoQZCatchbay::ReadWorkerSettings(const CQZMethodContext& ctx) {
  WorkerSettings settings;
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kServiceKey) != ERROR_SUCCESS) return settings;  // defaults
  DWORD value = 0;
  if (SUCCEEDED(QueryDWORDFromRegistry(CLSID_QZCatchbay, key.Get(), kServiceKey, u"MemStatInterval", &value)))
    settings.memstat_minutes = value;
  std::u16string file;
  if (SUCCEEDED(QueryStringFromRegistry(CLSID_QZCatchbay, key.Get(), kServiceKey, u"MemStatFile", &file, 519)))
    settings.memstat_file = file;
  if (SUCCEEDED(QueryDWORDFromRegistry(CLSID_QZCatchbay, key.Get(), kServiceKey, u"CleanUpInterval (days)", &value)))
    settings.cleanup_days = value;
  if (SUCCEEDED(QueryDWORDFromRegistry(CLSID_QZCatchbay, key.Get(), kServiceKey, u"Timer (hr)", &value)))
    settings.cleanup_hours = value;
  qz::DiscardErrorInfo();  // a missing value takes its default
  if (settings.cleanup_hours > kMaxCleanupHours) {
    qz::ErrorItem(ctx, kMsgSettingClamped, S_OK, u"Clean-up period too long", qz::kCategoryStatus)
        .Param(u"Timer (hr)", settings.cleanup_hours)
        .Param(u"Used", kMaxCleanupHours)
        .Log();
    settings.cleanup_hours = kMaxCleanupHours;
  }
  return settings;
}

DWORD CoQZCatchbay::RunThread() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"RunThread");
  HANDLE memory_timer = nullptr;
  HANDLE cleanup_timer = nullptr;
  const HRESULT hr = qz::LoggingFrame(ctx, [&] {
    const WorkerSettings settings = ReadWorkerSettings(ctx);
    cleanup_days_ = settings.cleanup_days;
    QZHostMemStatFile statistics;
    if (!settings.memstat_file.empty()) {
      std::string path;
      if (SUCCEEDED(qz::MapPath(settings.memstat_file, &path))) statistics.Open(path);
    }

    memory_timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!memory_timer) {
      qz::ErrorItem(ctx, qz::kMsgCreateWaitableTimer, qz::HResultFromLastError(),
                    u"Creating waitable timer for memory compaction")
          .Throw();
    }
    cleanup_timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!cleanup_timer) {
      qz::ErrorItem(ctx, qz::kMsgCreateWaitableTimer, qz::HResultFromLastError(),
                    u"Creating waitable timer for Cleanup of files")
          .Throw();
    }
    LARGE_INTEGER first_due{};
    first_due.QuadPart = -static_cast<LONGLONG>(kMemoryTickMs) * 10000;  // 15 s from now
    if (!SetWaitableTimer(memory_timer, &first_due, static_cast<LONG>(kMemoryTickMs), nullptr, nullptr, FALSE)) {
      qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(), u"Setting waitable timer interval")
          .Throw();
    }
    if (settings.cleanup_hours != 0 &&
        !SetWaitableTimer(cleanup_timer, &first_due, static_cast<LONG>(settings.cleanup_hours * 3600000u), nullptr,
                          nullptr, FALSE)) {
      qz::ErrorItem(ctx, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(),
                    u"Setting waitable timer interval for cleanup")
          .Throw();
    }

    QZMemoryStatistics figures(settings.memstat_minutes);
    const HANDLE handles[] = {GetStopEvent(),           arrived_semaphore_, finished_semaphore_,   memory_timer,
                              GetQueryStatusEvent(),    new_configuration_event_, cleanup_timer};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(7, handles, FALSE, INFINITE);
      switch (woke) {
        case WAIT_OBJECT_0:
          return;
        case WAIT_OBJECT_0 + 1:
          qz::LogIfFailed(CommandArrival(), ctx, u"Command Arrival");
          break;
        case WAIT_OBJECT_0 + 2:
          qz::LogIfFailed(CommandCompletion(), ctx, u"Command Completion");
          break;
        case WAIT_OBJECT_0 + 3: {
          QZProcessMemory memory;
          if (!ReadProcessMemory(&memory)) break;
          const std::optional<uint64_t> average = figures.Add(memory.current);
          if (!average) break;
          qz::LogIfFailed(MinimzeHeap(), ctx, u"Minimizing heap");
          statistics.WriteLine(MemoryStatisticsLine(memory, *average));
          LogMemoryStatistics(ctx, memory, *average);
          break;
        }
        case WAIT_OBJECT_0 + 4:
          SetQueryStatusAnswer(0);
          QueryStatusComplete();
          break;
        case WAIT_OBJECT_0 + 5:
          qz::LogIfFailed(StartReceiveChannels(), ctx, u"Command Start Receive Channels");
          break;
        case WAIT_OBJECT_0 + 6:
          qz::LogIfFailed(CleanupFiles(), ctx, u"Cleanup Files In the Incoming Directory");
          break;
        default: {
          const HRESULT failed = qz::HResultFromLastError();
          qz::ErrorItem(ctx, qz::kMsgWait, failed, u"Main wait in thread failed").Throw();
        }
      }
    }
  });
  for (HANDLE* timer : {&memory_timer, &cleanup_timer}) {
    if (*timer && !CloseHandle(*timer))
      qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), u"Close waitables timer handle").Log();
  }
  return static_cast<DWORD>(hr);
}

HRESULT CoQZCatchbay::MinimzeHeap() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"MinimzeHeap");
  return qz::FunctionFrame(ctx, [&] {
    malloc_trim(0);  // gives free heap memory back to the system; it has no failure to report
  });
}

HRESULT CoQZCatchbay::CleanupFiles() {
  CQZMethodContext ctx(CLSID_QZCatchbay, u"CleanupFiles");
  return qz::FunctionFrame(ctx, [&] {
    qz::ErrorItem(ctx, kMsgCleanupStarted, S_OK, u"Cleanup Started", qz::kCategoryStatus).Log();
    std::string directory;
    DIR* dir = nullptr;
    if (SUCCEEDED(qz::MapPath(u"D:\\Incoming", &directory))) {
      const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0 && !(dir = fdopendir(fd))) close(fd);
    }
    if (dir) {
      FILETIME now_ft{};
      GetSystemTimeAsFileTime(&now_ft);
      const uint64_t now = Ticks(now_ft);
      const uint64_t limit = uint64_t{cleanup_days_} * kTicksPerDay;
      for (const bool fragment_lists : {true, false}) {
        rewinddir(dir);
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
          const std::string name = entry->d_name;
          if (name == "." || name == "..") continue;
          const bool is_list = name.size() > 6 && name.compare(name.size() - 6, 6, ".frags") == 0;
          if (!fragment_lists || is_list) names.push_back(name);
        }
        for (const std::string& name : names) {
          struct stat st {};
          if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
          // relatime and noatime keep no fresh access time: a file's age counts from its last read or write.
          const FILETIME accessed = FileTimeOf(st.st_atim), written = FileTimeOf(st.st_mtim);
          const FILETIME last = Ticks(accessed) >= Ticks(written) ? accessed : written;
          if (now <= Ticks(last) || now - Ticks(last) <= limit) continue;
          const std::u16string shown = qz::ToUtf16(name);
          if (unlinkat(dirfd(dir), name.c_str(), 0) != 0) {
            qz::ErrorItem(ctx, kMsgFileNotDeleted, S_OK, u"File Did Not Deleted", qz::kCategoryStatus)
                .Param(u"Filename", shown)
                .Log();
            continue;
          }
          qz::ErrorItem(ctx, kMsgFileDeleted, S_OK, u"Filename Deleted", qz::kCategoryStatus)
              .Param(u"Filename Deleted", shown)
              .Param(u"Last Accuess Date", CQZDateTime(last))
              .Log();
        }
      }
      closedir(dir);
    }
    qz::ErrorItem(ctx, kMsgCleanupStopped, S_OK, u"Cleanup Stopped", qz::kCategoryStatus).Log();
  });
}
