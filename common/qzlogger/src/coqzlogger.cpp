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

#include <algorithm>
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

// The thread that feeds one sink: its body is the logger's FeedSink for that sink's entry.
class CoQZLogger::SinkThread : public CQZWorkerThread {
 public:
  SinkThread(CoQZLogger* logger, Sink* sink) : logger_(logger), sink_(sink) {}
  ~SinkThread() override { StopAndJoin(); }

 protected:
  DWORD RunThread() override { return logger_->FeedSink(*sink_, GetStopEvent()); }

 private:
  CoQZLogger* const logger_;
  Sink* const sink_;
};

CoQZLogger::Sink::Sink() = default;

CoQZLogger::Sink::~Sink() {
  thread.reset();  // ends before what it touches goes
  if (semaphore) CloseHandle(semaphore);
}

void CoQZLogger::FinalRelease() {
  CQZErrorInfoKeeper keep;
  for (auto& [name, entry] : sinks_) entry->thread->StopAndJoin();
  std::deque<qz::ComPtr<IQZLogItem>> pending;  // released after the lock
  {
    std::lock_guard guard(queue_mutex_);
    fed_.clear();
    pending.swap(pending_);
  }
  sinks_.clear();
  manager_ = nullptr;
}

// ---- the queues ----------------------------------------------------------------------------------------------

bool CoQZLogger::Append(std::deque<qz::ComPtr<IQZLogItem>>& queue, size_t& dropped, const qz::ComPtr<IQZLogItem>& item,
                        std::vector<qz::ComPtr<IQZLogItem>>& evicted) {
  if (queue.size() >= kMaxQueuedItems) {
    evicted.push_back(std::move(queue.front()));
    queue.pop_front();
    ++dropped;
  }
  const bool was_empty = queue.empty();
  queue.push_back(item);
  return was_empty;
}

HRESULT CoQZLogger::LogItem(IQZLogItem* pIQZLogItem) {
  return Method(u"LogItem", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    qz::ComPtr<IQZLogItem> item(pIQZLogItem);  // the queues' reference, taken before the item is visible
    std::vector<qz::ComPtr<IQZLogItem>> evicted;  // released after the lock
    bool released = true;
    {
      std::lock_guard guard(queue_mutex_);
      if (fed_.empty()) {
        Append(pending_, pending_dropped_, item, evicted);  // waits for the sinks Create loads
      } else {
        for (Sink* s : fed_) {
          if (Append(s->queue, s->dropped, item, evicted) && !ReleaseSemaphore(s->semaphore, 1, nullptr))
            released = false;
        }
      }
    }
    if (!released) {
      qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, qz::HResultFromLastError(), u"Release Semaphore").Throw();
    }
  });
}

void CoQZLogger::Deliver(Sink& s, IQZLogItem* item) {
  CQZMethodContext ctx(CLSID_QZLogger, u"ProcessInputQueue");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    FILETIME time{};
    LONG category = 0, code = 0;
    HRESULT item_hr = S_OK;
    qz::ChainIfFailed(item->GetInfo(&time, &category, &code, &item_hr), item, ctx, u"GetInfo");
    return s.sink->LogItem(item);
  });
  if (FAILED(hr)) qz::DiscardErrorInfo();  // the item is lost for this sink only
}

size_t CoQZLogger::TakeDroppedCount(Sink& s, bool flush) {
  if (s.dropped == 0) return 0;
  const uint64_t now = qz::MonotonicNanos();
  if (!flush && now < s.next_drop_report) return 0;
  s.next_drop_report = now + static_cast<uint64_t>(std::chrono::nanoseconds(kQueueFullReportPeriod).count());
  return std::exchange(s.dropped, 0);
}

void CoQZLogger::ReportDropped(Sink& s, size_t dropped) {
  CQZMethodContext ctx(CLSID_QZLogger, u"ProcessInputQueue");
  qz::ErrorItem report(ctx, qz::kMsgQueueFull, S_OK, u"Log Queue Full", qz::kCategoryStatus);
  report.Param(u"DROPPED", static_cast<DWORD>(dropped)).Param(u"LIMIT", static_cast<DWORD>(kMaxQueuedItems));
  if (auto made = report.Get()) Deliver(s, made.As<IQZLogItem>());
}

DWORD CoQZLogger::DropReportWaitMs(Sink& s) {
  std::lock_guard guard(queue_mutex_);
  if (s.dropped == 0) return INFINITE;
  const uint64_t now = qz::MonotonicNanos();
  if (now >= s.next_drop_report) return 0;
  return static_cast<DWORD>((s.next_drop_report - now + 999999) / 1000000);  // rounded up: due when it ends
}

void CoQZLogger::DrainSink(Sink& s) {
  if (s.run && FAILED(s.run->BeginRun())) qz::DiscardErrorInfo();
  std::vector<qz::ComPtr<IQZLogItem>> taken;
  taken.reserve(kTakeItems);
  for (;;) {
    size_t dropped = 0;
    {
      std::lock_guard guard(queue_mutex_);
      dropped = TakeDroppedCount(s, false);
      const size_t n = std::min(kTakeItems, s.queue.size());
      for (size_t i = 0; i < n; ++i) {
        taken.push_back(std::move(s.queue.front()));
        s.queue.pop_front();
      }
    }
    if (dropped > 0) ReportDropped(s, dropped);
    if (taken.empty() && dropped == 0) break;
    for (const auto& item : taken) Deliver(s, item);
    taken.clear();
  }
  if (s.run && FAILED(s.run->EndRun())) qz::DiscardErrorInfo();  // lost for this sink only
}

DWORD CoQZLogger::FeedSink(Sink& s, HANDLE stopEvent) {
  CQZMethodContext ctx(CLSID_QZLogger, u"RunThread");
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST)) {
    qz::ErrorItem(ctx, qz::kMsgThreadPriority, qz::HResultFromLastError(), u"QZLogger Thread").Log();
  }
  s.thread->SignalStarted();
  DrainSink(s);  // what was queued while no thread ran, before Create included

  const HANDLE handles[] = {stopEvent, s.semaphore};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, DropReportWaitMs(s));
    if (result == WAIT_OBJECT_0 + 1 || result == WAIT_TIMEOUT) {  // items, or a report of dropped ones is due
      DrainSink(s);
    } else if (result == WAIT_OBJECT_0) {
      DrainSink(s);
      size_t dropped = 0;
      {
        std::lock_guard guard(queue_mutex_);
        dropped = TakeDroppedCount(s, true);  // nothing dropped goes unreported when the thread ends
      }
      if (dropped > 0) ReportDropped(s, dropped);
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

  auto entry = std::make_unique<Sink>();
  entry->name = name;
  HRESULT hr = qz::CreateInstance(clsid, &entry->service, CLSCTX_INPROC_SERVER);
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
  qz::ChainIfFailed(entry->service->Create(self, path.c_str()), entry->service, ctx, u"Create");
  hr = entry->service->QueryInterface(&entry->sink);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZLogItemSink").Param(u"IID", IID_IQZLogItemSink).Throw();
  }
  if (FAILED(entry->service->QueryInterface(&entry->run))) entry->run = nullptr;  // stores each item by itself
  entry->semaphore = CreateSemaphoreW(nullptr, 0, kSemaphoreMaximum, nullptr);
  if (!entry->semaphore) {
    qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, qz::HResultFromLastError(), u"Create Semaphore").Throw();
  }
  entry->thread = std::make_unique<SinkThread>(this, entry.get());
  sinks_[name] = std::move(entry);
  qz::ErrorItem(ctx, qz::kMsgSinkCreated, S_OK, u"Sink Created", qz::kCategoryStatus).Param(u"NAME", name).Log();
}

void CoQZLogger::CloseSinks() {
  CQZErrorInfoKeeper keep;
  for (auto& [name, entry] : sinks_) entry->thread->Stop();
  {
    std::lock_guard guard(queue_mutex_);
    fed_.clear();
  }
  for (auto& [name, entry] : sinks_) entry->service->Destroy();  // a refusal changes nothing here
  sinks_.clear();  // with what the queues still hold
}

void CoQZLogger::PublishSinks() {
  std::deque<qz::ComPtr<IQZLogItem>> pending;  // released after the lock
  std::lock_guard guard(queue_mutex_);
  fed_.clear();
  for (auto& [name, entry] : sinks_) {
    entry->queue = pending_;
    entry->dropped = pending_dropped_;
    entry->next_drop_report = 0;
    fed_.push_back(entry.get());
  }
  pending.swap(pending_);
  pending_dropped_ = 0;
}

void CoQZLogger::DropSink(const std::u16string& name) {
  auto it = sinks_.find(name);
  if (it == sinks_.end()) return;
  {
    std::lock_guard guard(queue_mutex_);
    fed_.erase(std::remove(fed_.begin(), fed_.end(), it->second.get()), fed_.end());
  }
  CQZErrorInfoKeeper keep;
  it->second->service->Destroy();
  sinks_.erase(it);
}

HRESULT CoQZLogger::StartThreads(bool wait) {
  for (auto& [name, entry] : sinks_) {
    const HRESULT started = wait ? entry->thread->StartAndWait(kStartWaitMs) : entry->thread->Start();
    if (FAILED(started)) {
      StopThreads();
      return started;
    }
  }
  return S_OK;
}

HRESULT CoQZLogger::StopThreads() {
  // One by one: the threads not yet told to stop go on delivering meanwhile.
  HRESULT result = S_OK;
  for (auto& [name, entry] : sinks_) {
    const HRESULT stopped = entry->thread->Stop();
    if (FAILED(stopped) && SUCCEEDED(result)) result = stopped;
  }
  return result;
}

template <class Call>
std::vector<std::u16string> CoQZLogger::ForEachSink(const CQZMethodContext& ctx, Call&& call) {
  std::vector<std::u16string> failed;
  for (auto& [name, entry] : sinks_) {
    const HRESULT hr = call(entry->service.Get());
    if (FAILED(hr)) {
      LogSinkFailure(ctx, name, [&] { qz::ChainIfFailed(hr, entry->service, ctx, u"Sink Failed"); });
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
      registry_key_ = pwszRegistryKey;
      qz::ChainIfFailed(LoadSinks((registry_key_ + u"\\Logger").c_str()), ctx, u"Load Sinks");
    });
    if (FAILED(hr)) {
      CQZErrorInfoKeeper keep;  // the clean-up must not replace the failure
      CloseSinks();             // items logged meanwhile stay queued for a later run
      registry_key_.clear();
      return hr;
    }
    PublishSinks();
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
      DropSink(name);
    }
    if (sinks_.empty()) qz::ErrorItem(ctx, qz::kMsgNotAllSinks, E_FAIL, u"No Sink Started", qz::kCategoryStatus).Throw();
    HRESULT started = StartThreads(true);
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
    HRESULT stopped = StopThreads();  // each thread delivers its queue before it ends
    if (FAILED(stopped)) qz::ErrorItem(ctx, qz::kMsgStartThread, stopped, u"Stop Thread").Throw();
    // The records of sinks that failed to stop go out here: the threads have ended, and Destroy would drop them.
    if (!ForEachSink(ctx, [](IQZService* sink) { return sink->Stop(); }).empty()) {
      for (auto& [name, entry] : sinks_) DrainSink(*entry);
    }
    status_ = SSC_Stopped_e;
  });
}

HRESULT CoQZLogger::Suspend(LONG nTimePeriod) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  return MethodOf<IQZService>(u"Suspend", [&](const CQZMethodContext& ctx) {
    CheckStatus(ctx, status_, {SSC_Running_e});
    status_ = SSC_Suspending_e;
    HRESULT stopped = StopThreads();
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
    HRESULT started = StartThreads(false);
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
      StopThreads();
      if (status_ == SSC_StartFailed_e) {
        for (auto& [name, entry] : sinks_) entry->service->Stop();  // those the failed Start had started
      }
    }
    CloseSinks();  // with the items still queued for them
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
