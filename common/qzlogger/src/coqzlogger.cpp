// CoQZLogger: the process logger, its queue, its worker thread and its sinks; see coqzlogger.h.
#include "coqzlogger.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzmethodframe.h"
#include "framework/qzplugin.h"
#include "kernel/event.h"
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
  if (stop_all_) SetEvent(stop_all_);
  for (auto& [name, entry] : sinks_) entry->thread->StopAndJoin();
  std::deque<qz::ComPtr<IQZLogItem>> pending;  // released after the lock
  {
    std::lock_guard guard(queue_mutex_);
    intake_open_ = false;
    fed_.clear();
    pending.swap(pending_);
  }
  sinks_.clear();
  manager_ = nullptr;
  if (stop_all_) CloseHandle(stop_all_);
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

bool CoQZLogger::Enqueue(const qz::ComPtr<IQZLogItem>& item, bool* refused) {
  std::vector<qz::ComPtr<IQZLogItem>> evicted;  // released after the lock
  bool released = true;
  std::lock_guard guard(queue_mutex_);
  if (refused && (*refused = refusing_)) return true;
  if (!intake_open_) {
    Append(pending_, pending_dropped_, item, evicted);  // waits for the next Start, or Destroy's last delivery
  } else {
    for (Sink* s : fed_) {
      if (Append(s->queue, s->lost, item, evicted) && !ReleaseSemaphore(s->semaphore, 1, nullptr)) released = false;
    }
  }
  return released;
}

HRESULT CoQZLogger::LogItem(IQZLogItem* pIQZLogItem) {
  return Method(u"LogItem", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    qz::ComPtr<IQZLogItem> item(pIQZLogItem);  // the queues' reference, taken before the item is visible
    bool refused = false;
    const bool released = Enqueue(item, &refused);
    if (refused) RaiseCheckStatus(ctx);  // destroyed: nothing would take the item
    if (!released) {
      qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, qz::HResultFromLastError(), u"Release Semaphore").Throw();
    }
  });
}

namespace {

// A report of losses that the logger made: its own failure to reach a sink is not counted again.
bool IsLossReport(IQZLogItem* item) {
  FILETIME time{};
  LONG category = 0, code = 0;
  HRESULT hr = S_OK;
  CLSID clsid{};
  IID iid{};
  qz::Bstr function, file, description;
  LONG line = 0;
  return SUCCEEDED(item->GetInfo(&time, &category, &code, &hr)) && static_cast<DWORD>(code) == qz::kMsgQueueFull &&
         item->GetContext(0, &clsid, &iid, &function, &file, &line, &description) == S_OK && clsid == CLSID_QZLogger;
}

}  // namespace

HRESULT CoQZLogger::Deliver(Sink& s, IQZLogItem* item) {
  CQZMethodContext ctx(CLSID_QZLogger, u"ProcessInputQueue");
  return qz::FunctionFrame(ctx, [&] {
    FILETIME time{};
    LONG category = 0, code = 0;
    HRESULT item_hr = S_OK;
    qz::ChainIfFailed(item->GetInfo(&time, &category, &code, &item_hr), item, ctx, u"GetInfo");
    return s.sink->LogItem(item);
  });
}

void CoQZLogger::NoteFailure(Sink& s, HRESULT hr) {
  if (s.failing) {
    qz::DiscardErrorInfo();
    return;
  }
  s.failing = true;
  CQZMethodContext ctx(CLSID_QZLogger, u"ProcessInputQueue");
  LogSinkFailure(ctx, s.name, [&] { qz::ChainIfFailed(hr, ctx, u"Sink Failing"); });
}

void CoQZLogger::ReportLosses(bool flush) {
  struct Due {
    std::u16string name;
    size_t lost;
  };
  std::vector<Due> due;
  {
    std::lock_guard guard(queue_mutex_);
    const uint64_t now = qz::MonotonicNanos();
    for (Sink* s : fed_) {
      if (s->lost == 0 || (!flush && now < s->next_loss_report)) continue;
      s->next_loss_report = now + static_cast<uint64_t>(std::chrono::nanoseconds(kQueueFullReportPeriod).count());
      due.push_back({s->name, std::exchange(s->lost, 0)});
    }
  }
  CQZMethodContext ctx(CLSID_QZLogger, u"ProcessInputQueue");
  for (const Due& d : due) {
    qz::ErrorItem report(ctx, qz::kMsgQueueFull, S_OK, u"Log Queue Full", qz::kCategoryStatus);
    report.Param(u"DROPPED", static_cast<DWORD>(d.lost))
        .Param(u"SINK", d.name)
        .Param(u"LIMIT", static_cast<DWORD>(kMaxQueuedItems));
    if (auto made = report.Get()) {
      qz::ComPtr<IQZLogItem> item;
      made->QueryInterface(&item);
      Enqueue(item);
    }
  }
}

void CoQZLogger::BeginStopLimit() {
  stop_limit_ = qz::MonotonicNanos() + static_cast<uint64_t>(std::chrono::nanoseconds(kStopLimit).count());
}

bool CoQZLogger::PastStopLimit() const {
  const uint64_t limit = stop_limit_.load();
  return limit != 0 && qz::MonotonicNanos() >= limit;
}

DWORD CoQZLogger::StopWaitMs() const {
  const uint64_t limit = stop_limit_.load();
  if (limit == 0) return CQZWorkerThread::kStopTimeoutMs;
  const uint64_t now = qz::MonotonicNanos();
  const uint64_t left_ms = now >= limit ? 0 : (limit - now + 999999) / 1000000;
  return static_cast<DWORD>(left_ms + static_cast<uint64_t>(kStopGrace.count()));
}

DWORD CoQZLogger::LossReportWaitMs() {
  std::lock_guard guard(queue_mutex_);
  uint64_t first = UINT64_MAX;
  for (Sink* s : fed_) {
    if (s->lost > 0) first = std::min(first, s->next_loss_report);
  }
  if (first == UINT64_MAX) return INFINITE;
  const uint64_t now = qz::MonotonicNanos();
  if (now >= first) return 0;
  return static_cast<DWORD>((first - now + 999999) / 1000000);  // rounded up: due when it ends
}

void CoQZLogger::DrainSink(Sink& s) {
  ReportLosses(false);
  bool failed = false;
  bool stored = false;  // the sink took an item this run
  if (s.run) {
    const HRESULT begun = s.run->BeginRun();
    if (FAILED(begun)) {
      failed = true;
      NoteFailure(s, begun);
    }
  }
  std::vector<qz::ComPtr<IQZLogItem>> taken;
  taken.reserve(kTakeItems);
  for (;;) {
    {
      std::lock_guard guard(queue_mutex_);
      const size_t n = std::min(kTakeItems, s.queue.size());
      for (size_t i = 0; i < n; ++i) {
        taken.push_back(std::move(s.queue.front()));
        s.queue.pop_front();
      }
      s.in_hand += n;
    }
    if (taken.empty()) break;
    size_t lost = 0;
    bool batch_failed = false;
    bool batch_stored = false;
    for (const auto& item : taken) {
      // Past the stop's time limit only the reports of losses still go out; the rest is counted.
      if (PastStopLimit() && !IsLossReport(item)) {
        ++lost;
        continue;
      }
      const HRESULT hr = Deliver(s, item);
      if (SUCCEEDED(hr)) {
        stored = batch_stored = true;
        continue;
      }
      failed = batch_failed = true;
      if (!IsLossReport(item)) ++lost;
      NoteFailure(s, hr);
    }
    {
      std::lock_guard guard(queue_mutex_);
      if (!s.run) s.in_hand -= std::min(s.in_hand, taken.size());  // settled; a run's settle at its end
      if (!s.abandoned) s.lost += lost;
    }
    taken.clear();
    // Outside a run each batch stands alone: a sink that fails the first items of a long drain and takes the
    // later ones whole has recovered, though the drain as a whole had failures.
    if (!s.run && batch_stored && !batch_failed) NoteRecovered(s);
    ReportLosses(false);  // another sink's losses are not held up by a long drain
  }
  if (s.run) {
    ULONG lost = 0;
    const HRESULT ended = s.run->EndRun(&lost);
    {
      std::lock_guard guard(queue_mutex_);
      s.in_hand = 0;
      if (!s.abandoned) s.lost += lost;
    }
    if (FAILED(ended) || lost > 0) {
      failed = true;
      NoteFailure(s, FAILED(ended) ? ended : E_FAIL);
    }
  }
  if (stored && !failed) NoteRecovered(s);
}

void CoQZLogger::NoteRecovered(Sink& s) {
  if (!s.failing) return;
  s.failing = false;
  CQZMethodContext ctx(CLSID_QZLogger, u"ProcessInputQueue");
  qz::ErrorItem(ctx, qz::kMsgSinkRecovered, S_OK, u"Sink Recovered", qz::kCategoryStatus)
      .Param(u"SINK", s.name)
      .Log();
}

DWORD CoQZLogger::FeedSink(Sink& s, HANDLE stopEvent) {
  struct Feeding {
    std::atomic<bool>& flag;
    ~Feeding() { flag = false; }
  } feeding{s.feeding};
  s.feeding = true;
  CQZMethodContext ctx(CLSID_QZLogger, u"RunThread");
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST)) {
    qz::ErrorItem(ctx, qz::kMsgThreadPriority, qz::HResultFromLastError(), u"QZLogger Thread").Log();
  }
  s.thread->SignalStarted();
  DrainSink(s);  // what was queued while no thread ran, before Create included

  const HANDLE handles[] = {stopEvent, stop_all_, s.semaphore};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(3, handles, FALSE, LossReportWaitMs());
    if (result == WAIT_OBJECT_0 + 2 || result == WAIT_TIMEOUT) {  // items, or a report of losses is due
      DrainSink(s);
    } else if (result == WAIT_OBJECT_0 || result == WAIT_OBJECT_0 + 1) {
      DrainSink(s);  // intake is closed: the queue ends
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
  qz::CreateInstanceOrRaise(ctx, clsid, &entry->service, u"Create Sink Object");
  qz::ComPtr<IQZServiceManager> self;
  HRESULT hr = GetUnknown()->QueryInterface(&self);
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
  for (auto& [name, entry] : sinks_) entry->thread->Stop(StopWaitMs());
  {
    std::lock_guard guard(queue_mutex_);
    intake_open_ = false;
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
    entry->lost = pending_dropped_;
    entry->next_loss_report = 0;
    fed_.push_back(entry.get());
  }
  pending.swap(pending_);
  pending_dropped_ = 0;
  intake_open_ = true;
}

void CoQZLogger::CloseIntake() {
  std::lock_guard guard(queue_mutex_);
  intake_open_ = false;
}

void CoQZLogger::OpenIntake() {
  std::vector<qz::ComPtr<IQZLogItem>> evicted;  // released after the lock
  std::deque<qz::ComPtr<IQZLogItem>> pending;
  std::lock_guard guard(queue_mutex_);
  if (intake_open_) return;
  for (Sink* s : fed_) {
    for (const auto& item : pending_) Append(s->queue, s->lost, item, evicted);
    s->lost += pending_dropped_;
  }
  pending.swap(pending_);
  pending_dropped_ = 0;
  intake_open_ = true;
}

void CoQZLogger::DeliverLast(bool refuse) {
  {
    std::lock_guard guard(queue_mutex_);
    intake_open_ = false;
    if (refuse) refusing_ = true;  // from here on nothing would deliver an item: LogItem says so
  }
  // Each round delivers what the last one left: the items logged since intake closed, then the reports of
  // what that delivery lost. A sink that fails every report is not retried for ever.
  for (int round = 0; round < 3; ++round) {
    {
      std::lock_guard guard(queue_mutex_);
      for (Sink* s : fed_) s->lost += pending_dropped_;
      pending_dropped_ = 0;
    }
    ReportLosses(true);
    std::deque<qz::ComPtr<IQZLogItem>> items;
    {
      std::lock_guard guard(queue_mutex_);
      items.swap(pending_);
    }
    if (items.empty()) return;
    for (auto& [name, entry] : sinks_) {
      if (entry->feeding) {  // stuck in a call since Stop: what it would have got is lost for it
        std::lock_guard guard(queue_mutex_);
        for (const auto& item : items) {
          if (!IsLossReport(item)) ++entry->lost;
        }
        continue;
      }
      {
        std::lock_guard guard(queue_mutex_);
        entry->abandoned = false;  // its thread came back and ended: what this delivery loses counts
        entry->queue.insert(entry->queue.end(), items.begin(), items.end());
      }
      DrainSink(*entry);
    }
  }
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
  if (!stop_all_) stop_all_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_all_) return qz::HResultFromLastError();
  ResetEvent(stop_all_);
  stop_limit_ = 0;
  {
    std::lock_guard guard(queue_mutex_);
    for (auto& [name, entry] : sinks_) {
      if (!entry->feeding) entry->abandoned = false;
    }
  }
  OpenIntake();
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
  // All at once: each delivers what it was given, the slowest holds none of the others; all within the
  // stop's time limit (and a little more, for a thread to count what it could not deliver in time).
  if (stop_all_) SetEvent(stop_all_);
  HRESULT result = S_OK;
  for (auto& [name, entry] : sinks_) {
    const HRESULT stopped = entry->thread->Stop(StopWaitMs());
    if (FAILED(stopped) && SUCCEEDED(result)) result = stopped;
  }
  // A thread still in its sink's call after the stop wait is abandoned there: its queue and the items it had
  // in hand (taken, or accepted into a run the sink has not ended) are lost for it, and whatever it does
  // from then on is not counted again.
  std::vector<qz::ComPtr<IQZLogItem>> left;  // released after the lock
  std::lock_guard guard(queue_mutex_);
  for (auto& [name, entry] : sinks_) {
    if (!entry->feeding || entry->abandoned) continue;
    entry->abandoned = true;
    entry->lost += entry->queue.size() + entry->in_hand;
    entry->in_hand = 0;
    for (auto& item : entry->queue) left.push_back(std::move(item));
    entry->queue.clear();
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
    {
      std::lock_guard guard(queue_mutex_);
      refusing_ = false;  // what the sinks log while they load waits for them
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
    BeginStopLimit();
    CloseIntake();  // what is logged from now on waits for the next Start or for Destroy
    HRESULT stopped = StopThreads();  // each thread delivers its queue before it ends
    if (FAILED(stopped)) qz::ErrorItem(ctx, qz::kMsgStartThread, stopped, u"Stop Thread").Throw();
    // What clients logged while the threads wrote out their queues, while the sinks still run (some take no
    // item once stopped).
    DeliverLast(false);
    ForEachSink(ctx, [](IQZService* sink) { return sink->Stop(); });
    ReportLosses(true);  // queued with the rest for the next Start or for Destroy
    status_ = SSC_Stopped_e;
  });
}

HRESULT CoQZLogger::Suspend(LONG nTimePeriod) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  return MethodOf<IQZService>(u"Suspend", [&](const CQZMethodContext& ctx) {
    CheckStatus(ctx, status_, {SSC_Running_e});
    status_ = SSC_Suspending_e;
    CloseIntake();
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
      if (stop_limit_ == 0) BeginStopLimit();  // from a failed Start: no Stop began it
      CloseIntake();
      StopThreads();
      if (status_ == SSC_StartFailed_e) {
        for (auto& [name, entry] : sinks_) entry->service->Stop();  // those the failed Start had started
      }
      // The sinks take items until they are destroyed: what was logged since Stop goes to them here.
      DeliverLast(true);
    }
    CloseSinks();
    manager_ = nullptr;
    registry_key_.clear();
    stop_limit_ = 0;
    status_ = SSC_Destroyed_e;
  });
}

HRESULT CoQZLogger::QueryStatus(tagQZServiceStatusCode* pnStatusCode) {
  return MethodOf<IQZService>(u"QueryStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnStatusCode, u"pnStatusCode");
    *pnStatusCode = status_.load();
  });
}
