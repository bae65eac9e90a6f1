// CoQZLogger: the process logger, its queue, its worker thread and its sinks; see coqzlogger.h.
#include "coqzlogger.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "framework/qzmethodframe.h"
#include "framework/qzplugin.h"
#include "kernel/semaphore.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

#include <initializer_list>
#include <utility>
#include <vector>

namespace {

// A sink's name is at most 63 characters; a sink of a longer name is left out.
constexpr DWORD kNameBufferChars = 64;
constexpr LONG kSemaphoreMaximum = 0x7FFFFFFF;

void RaiseCheckStatus(const CQZMethodContext& ctx, std::source_location loc = std::source_location::current()) {
  qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Check Status", qz::kCategoryStatus, loc).Throw();
}

void CheckStatus(const CQZMethodContext& ctx, tagQZServiceStatusCode status,
                 std::initializer_list<tagQZServiceStatusCode> accepted,
                 std::source_location loc = std::source_location::current()) {
  for (auto s : accepted) {
    if (s == status) return;
  }
  RaiseCheckStatus(ctx, loc);
}

}  // namespace

void CoQZLogger::FinalRelease() {
  StopAndJoin();
  CQZErrorInfoKeeper keep;
  sinks_.clear();
  CloseQueue(true);
  manager_ = nullptr;
}

// ---- the queue -----------------------------------------------------------------------------------------------

HRESULT CoQZLogger::LogItem(IQZLogItem* pIQZLogItem) {
  return Method(u"LogItem", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    qz::ComPtr<IQZLogItem> item(pIQZLogItem);  // the queue's reference, taken before the item is visible
    qz::ComPtr<IQZLogItem> evicted;            // released after the lock
    bool released = true;
    {
      std::lock_guard guard(queue_mutex_);
      if (queue_.size() >= kMaxQueuedItems) {
        evicted = std::move(queue_.front());
        queue_.pop_front();
        ++dropped_;
      }
      const bool was_empty = queue_.empty();
      queue_.push_back(std::move(item));
      // Without a semaphore (before Create) the item waits for the thread's first drain.
      if (was_empty && semaphore_) released = ReleaseSemaphore(semaphore_, 1, nullptr) != FALSE;
    }
    if (!released) {
      qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, qz::HResultFromLastError(), u"Release Semaphore").Throw();
    }
  });
}

HRESULT CoQZLogger::ProcessInputQueue() {
  CQZMethodContext ctx(CLSID_QZLogger, u"ProcessInputQueue");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::ComPtr<IQZLogItem> item;
    size_t dropped = 0;
    {
      std::lock_guard guard(queue_mutex_);
      dropped = TakeDroppedCount(false);
      if (!queue_.empty()) {
        item = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    if (dropped > 0) ReportDropped(ctx, dropped);
    if (!item) return dropped > 0 ? S_OK : S_FALSE;

    FILETIME time{};
    LONG category = 0, code = 0;
    HRESULT item_hr = S_OK;
    qz::ChainIfFailed(item->GetInfo(&time, &category, &code, &item_hr), item, ctx, u"GetInfo");
    Deliver(item);
    return S_OK;
  });
}

size_t CoQZLogger::TakeDroppedCount(bool flush) {
  if (dropped_ == 0) return 0;
  const uint64_t now = qz::MonotonicNanos();
  if (!flush && now < next_drop_report_) return 0;
  next_drop_report_ = now + static_cast<uint64_t>(std::chrono::nanoseconds(kQueueFullReportPeriod).count());
  return std::exchange(dropped_, 0);
}

void CoQZLogger::ReportDropped(const CQZMethodContext& ctx, size_t dropped) {
  qz::ErrorItem report(ctx, qz::kMsgQueueFull, S_OK, u"Log Queue Full", qz::kCategoryStatus);
  report.Param(u"DROPPED", static_cast<DWORD>(dropped)).Param(u"LIMIT", static_cast<DWORD>(kMaxQueuedItems));
  if (auto made = report.Get()) Deliver(made.As<IQZLogItem>());
}

DWORD CoQZLogger::DropReportWaitMs() {
  std::lock_guard guard(queue_mutex_);
  if (dropped_ == 0) return INFINITE;
  const uint64_t now = qz::MonotonicNanos();
  if (now >= next_drop_report_) return 0;
  return static_cast<DWORD>((next_drop_report_ - now + 999999) / 1000000);  // rounded up: due when it ends
}

void CoQZLogger::Deliver(IQZLogItem* item) {
  for (auto& [name, entry] : sinks_) {
    if (FAILED(entry.sink->LogItem(item))) qz::DiscardErrorInfo();  // the item is lost for this sink only
  }
}

void CoQZLogger::DrainQueue() {
  for (auto& [name, entry] : sinks_) {
    if (entry.run && FAILED(entry.run->BeginRun())) qz::DiscardErrorInfo();
  }
  for (;;) {
    HRESULT hr = ProcessInputQueue();
    if (hr == S_FALSE) break;
    if (FAILED(hr)) qz::DiscardErrorInfo();  // that item is lost; the rest still go out
  }
  for (auto& [name, entry] : sinks_) {
    if (entry.run && FAILED(entry.run->EndRun())) qz::DiscardErrorInfo();  // lost for this sink only
  }
}

void CoQZLogger::CloseQueue(bool dropItems) {
  std::deque<qz::ComPtr<IQZLogItem>> dropped;  // released after the lock
  std::lock_guard guard(queue_mutex_);
  if (semaphore_) CloseHandle(semaphore_);
  semaphore_ = nullptr;
  if (dropItems) {
    dropped.swap(queue_);
    dropped_ = 0;
  }
}

DWORD CoQZLogger::RunThread() {
  CQZMethodContext ctx(CLSID_QZLogger, u"RunThread");
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST)) {
    qz::ErrorItem(ctx, qz::kMsgThreadPriority, qz::HResultFromLastError(), u"QZLogger Thread").Log();
  }
  SignalStarted();
  HANDLE semaphore = nullptr;
  {
    std::lock_guard guard(queue_mutex_);
    semaphore = semaphore_;  // closed only by Destroy, after this thread has ended
  }
  DrainQueue();  // what was queued while no thread ran, before Create included

  const HANDLE handles[] = {GetStopEvent(), semaphore};
  const DWORD count = semaphore ? 2 : 1;
  for (;;) {
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, DropReportWaitMs());
    if (result == WAIT_OBJECT_0 + 1 || result == WAIT_TIMEOUT) {  // items, or a report of dropped ones is due
      DrainQueue();
    } else if (result == WAIT_OBJECT_0) {
      DrainQueue();
      size_t dropped = 0;
      {
        std::lock_guard guard(queue_mutex_);
        dropped = TakeDroppedCount(true);  // nothing dropped goes unreported when the thread ends
      }
      if (dropped > 0) ReportDropped(ctx, dropped);
      return 0;
    } else if (result == WAIT_FAILED) {
      return GetLastError();
    }
  }
}

// ---- sinks ---------------------------------------------------------------------------------------------------

HRESULT CoQZLogger::LoadSinks(LPCWSTR pwszLoggerKey) {
  CQZMethodContext ctx(CLSID_QZLogger, u"LoadSinks");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pwszLoggerKey != nullptr, u"pwszLoggerKey");
    const std::u16string sinks_path = std::u16string(pwszLoggerKey) + u"\\Sinks";
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, sinks_path.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Sinks Key").Param(u"KEY", sinks_path).Throw();
    }
    DWORD found = 0, created = 0;
    for (DWORD index = 0;; ++index) {
      char16_t name[kNameBufferChars];
      DWORD chars = kNameBufferChars;
      LONG rc = RegEnumKeyExW(key.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc == ERROR_MORE_DATA) {
        // A name too long for a sink: that sink is left out like one that does not load.
        ++found;
        char16_t whole[256];
        DWORD whole_chars = 256;
        const std::u16string long_name =
            RegEnumKeyExW(key.Get(), index, whole, &whole_chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS
                ? std::u16string(whole, whole_chars)
                : u"";
        LogSinkFailure(ctx, long_name, [&] {
          qz::ChainedStep(ctx, u"Sink Failed", [&] {
            qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, HRESULT_FROM_WIN32(ERROR_MORE_DATA), u"Enum Key")
                .Param(u"KEY", sinks_path)
                .Throw();
          });
        });
        continue;
      }
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, E_FAIL, u"Enum Key").Param(u"KEY", sinks_path).Throw();
      }
      ++found;
      const std::u16string sink_name(name, chars);
      // A sink that does not load is left out, with a record of why; the others go on.
      const HRESULT hr = qz::FunctionFrame(ctx, [&] { LoadSink(ctx, sinks_path, sink_name); });
      if (SUCCEEDED(hr)) {
        ++created;
      } else {
        LogSinkFailure(ctx, sink_name, [&] { qz::ChainIfFailed(hr, ctx, u"Sink Failed"); });
      }
    }
    if (found == 0) qz::ErrorItem(ctx, qz::kMsgNoSinks, E_FAIL, u"No Sinks", qz::kCategoryStatus).Throw();
    if (created == 0) qz::ErrorItem(ctx, qz::kMsgNotAllSinks, E_FAIL, u"No Sink Loaded", qz::kCategoryStatus).Throw();
  });
}

template <class Chain>
void CoQZLogger::LogSinkFailure(const CQZMethodContext& ctx, const std::u16string& name, Chain&& chain) {
  qz::LoggingFrame(ctx, [&] {
    try {
      chain();
    } catch (IQZErrorInfo* item) {
      item->AddParam(u"SINK", name.c_str());
      throw;
    }
  });
}

void CoQZLogger::LoadSink(const CQZMethodContext& ctx, const std::u16string& sinksPath, const std::u16string& name) {
  const std::u16string path = sinksPath + u"\\" + name;
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Sink Key").Param(u"KEY", path).Throw();
  }
  const CLSID clsid = qz::ReadPluginClass(ctx, key.Get(), path);
  key.Close();
  qz::CheckPluginCategory(ctx, clsid, CATID_QZCommonLogSinkObjects);

  Sink entry;
  HRESULT hr = qz::CreateInstance(clsid, &entry.service, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create Sink Object")
        .Param(u"CLSID", clsid)
        .Param(u"IID", IID_IQZService)
        .Throw();
  }
  qz::ComPtr<IQZServiceManager> self;
  hr = GetUnknown()->QueryInterface(&self);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get Self Service Manager").Param(u"IID", IID_IQZServiceManager).Throw();
  }
  qz::ChainIfFailed(entry.service->Create(self, path.c_str()), entry.service, ctx, u"Create");
  hr = entry.service->QueryInterface(&entry.sink);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZLogItemSink").Param(u"IID", IID_IQZLogItemSink).Throw();
  }
  if (FAILED(entry.service->QueryInterface(&entry.run))) entry.run = nullptr;  // stores each item by itself
  sinks_[name] = std::move(entry);
  qz::ErrorItem(ctx, qz::kMsgSinkCreated, S_OK, u"Sink Created", qz::kCategoryStatus).Param(u"NAME", name).Log();
}

void CoQZLogger::CloseSinks() {
  CQZErrorInfoKeeper keep;
  for (auto& [name, entry] : sinks_) entry.service->Destroy();  // a refusal changes nothing here
  sinks_.clear();
}

template <class Call>
std::vector<std::u16string> CoQZLogger::ForEachSink(const CQZMethodContext& ctx, Call&& call) {
  std::vector<std::u16string> failed;
  for (auto& [name, entry] : sinks_) {
    const HRESULT hr = call(entry.service.Get());
    if (FAILED(hr)) {
      LogSinkFailure(ctx, name, [&] { qz::ChainIfFailed(hr, entry.service, ctx, u"Sink Failed"); });
      failed.push_back(name);
    }
  }
  return failed;
}

// ---- lifecycle -------------------------------------------------------------------------------------------------

HRESULT CoQZLogger::Create(IQZServiceManager* pManager, LPCWSTR pwszRegistryKey) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  return MethodOf<IQZService>(u"Create", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pManager != nullptr, u"pManager");
    qz::CheckParameter(ctx, pwszRegistryKey != nullptr, u"pwszRegistryKey");
    CheckStatus(ctx, status_, {SSC_Invalid_e, SSC_Destroyed_e});

    qz::ComPtr<IQZServiceManager> manager;
    HRESULT hr = pManager->QueryInterface(&manager);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI Manager").Param(u"IID", IID_IQZServiceManager).Throw();
    }
    hr = qz::FunctionFrame(ctx, [&] {
      HANDLE semaphore = CreateSemaphoreW(nullptr, 0, kSemaphoreMaximum, nullptr);
      if (!semaphore) {
        qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, qz::HResultFromLastError(), u"Create Semaphore").Throw();
      }
      {
        std::lock_guard guard(queue_mutex_);
        semaphore_ = semaphore;
      }
      registry_key_ = pwszRegistryKey;
      qz::ChainIfFailed(LoadSinks((registry_key_ + u"\\Logger").c_str()), ctx, u"Load Sinks");
    });
    if (FAILED(hr)) {
      CQZErrorInfoKeeper keep;  // the clean-up must not replace the failure
      CloseQueue(false);        // items logged meanwhile stay queued for a later run
      CloseSinks();
      registry_key_.clear();
      return hr;
    }
    manager_ = std::move(manager);
    status_ = SSC_Created_e;
    return S_OK;
  });
}

HRESULT CoQZLogger::Start() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  HRESULT hr = MethodOf<IQZService>(u"Start", [&](const CQZMethodContext& ctx) {
    CheckStatus(ctx, status_, {SSC_Created_e, SSC_Stopped_e});
    status_ = SSC_Starting_e;
    // A sink that does not start is destroyed and left out; the logger runs with the others.
    for (const std::u16string& name : ForEachSink(ctx, [](IQZService* sink) { return sink->Start(); })) {
      CQZErrorInfoKeeper keep;
      sinks_[name].service->Destroy();
      sinks_.erase(name);
    }
    if (sinks_.empty()) qz::ErrorItem(ctx, qz::kMsgNotAllSinks, E_FAIL, u"No Sink Started", qz::kCategoryStatus).Throw();
    HRESULT started = StartAndWait(kStartWaitMs);
    if (FAILED(started)) qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Start Thread").Throw();
    status_ = SSC_Running_e;
  });
  if (FAILED(hr) && status_ == SSC_Starting_e) status_ = SSC_StartFailed_e;
  return hr;
}

HRESULT CoQZLogger::Stop() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  return MethodOf<IQZService>(u"Stop", [&](const CQZMethodContext& ctx) {
    CheckStatus(ctx, status_, {SSC_Running_e, SSC_Suspended_e});
    status_ = SSC_Stopping_e;
    HRESULT stopped = CQZWorkerThread::Stop();  // the thread delivers what is queued before it ends
    if (FAILED(stopped)) qz::ErrorItem(ctx, qz::kMsgStartThread, stopped, u"Stop Thread").Throw();
    // The records of sinks that failed to stop go out here: the thread has ended, and Destroy would drop them.
    if (!ForEachSink(ctx, [](IQZService* sink) { return sink->Stop(); }).empty()) DrainQueue();
    status_ = SSC_Stopped_e;
  });
}

HRESULT CoQZLogger::Suspend(LONG nTimePeriod) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  return MethodOf<IQZService>(u"Suspend", [&](const CQZMethodContext& ctx) {
    CheckStatus(ctx, status_, {SSC_Running_e});
    status_ = SSC_Suspending_e;
    HRESULT stopped = CQZWorkerThread::Stop();
    if (FAILED(stopped)) qz::ErrorItem(ctx, qz::kMsgStartThread, stopped, u"Stop Thread").Throw();
    ForEachSink(ctx, [nTimePeriod](IQZService* sink) { return sink->Suspend(nTimePeriod); });
    status_ = SSC_Suspended_e;
  });
}

HRESULT CoQZLogger::Resume() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  return MethodOf<IQZService>(u"Resume", [&](const CQZMethodContext& ctx) {
    CheckStatus(ctx, status_, {SSC_Suspended_e});
    status_ = SSC_Resuming_e;
    ForEachSink(ctx, [](IQZService* sink) { return sink->Resume(); });
    HRESULT started = CQZWorkerThread::Start();
    if (FAILED(started)) qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Start Thread").Throw();
    status_ = SSC_Running_e;
  });
}

HRESULT CoQZLogger::Destroy() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  return MethodOf<IQZService>(u"Destroy", [&](const CQZMethodContext& ctx) {
    CheckStatus(ctx, status_, {SSC_Stopped_e, SSC_StartFailed_e});
    {
      CQZErrorInfoKeeper keep;
      CQZWorkerThread::Stop();
      if (status_ == SSC_StartFailed_e) {
        for (auto& [name, entry] : sinks_) entry.service->Stop();  // those the failed Start had started
      }
    }
    CloseSinks();
    CloseQueue(true);
    manager_ = nullptr;
    registry_key_.clear();
    status_ = SSC_Destroyed_e;
  });
}

HRESULT CoQZLogger::QueryStatus(tagQZServiceStatusCode* pnStatusCode) {
  return MethodOf<IQZService>(u"QueryStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnStatusCode, u"pnStatusCode");
    *pnStatusCode = status_.load();
  });
}
