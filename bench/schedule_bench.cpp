// The scheduler's cost per event against the plainest form of the same work: a std::multiset under a std::mutex
// whose "pass" calls the same sink directly (and, for the tracks, keeps a lock count that the sink releases through
// the same ReleaseSyncLock call).
//   - asynchronous: schedule 10,000 one-shot events due now, then pulse until every one was delivered;
//   - synchronous: 8 tracks x 1,000 refreshes, each released from inside its handler, so one pass serves them.
// Passes are driven by Pulse on the real clock (the scheduler's own heartbeat pulses meanwhile too). Time is the
// CPU time of the whole process, so the delivery thread's work counts and a loaded machine's wake-up delays do
// not; the per_event_ns counters of each pair are what to compare.
#include "base/clock.h"
#include "com/activation.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "qzschedule/qzscheduletesting.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr int kAsyncEvents = 10000;
constexpr int kTracks = 8;
constexpr int kPerTrack = 1000;
// 15 ms ahead: inside the window at once, and never "in the past".
constexpr uint64_t kAheadTicks = 15 * 10000;

FILETIME Soon() { return qz::TicksToFileTime(qz::WallTicks() + kAheadTicks); }

// Counts its calls; with a scheduler, releases its track from inside the handler.
class Sink : public qz::ComClass<Sink, IQZScheduleEvent> {
 public:
  Sink(std::atomic<int>* calls, IQZSchedule* schedule, LONG track) : calls_(calls), schedule_(schedule), track_(track) {}
  HRESULT NotifyEvent(LONG, LONG, FILETIME) override { return Called(); }
  HRESULT MissedEvent(LONG, LONG, FILETIME) override { return Called(); }

 private:
  HRESULT Called() {
    calls_->fetch_add(1, std::memory_order_relaxed);
    if (schedule_) schedule_->ReleaseSyncLock(track_);
    return S_OK;
  }
  std::atomic<int>* calls_;
  IQZSchedule* schedule_;
  LONG track_;
};

// The scheduler with its heartbeat, created on a scratch key.
struct Scheduler {
  Scheduler() {
    qz::CreateInstance(CLSID_QZSchedule, &schedule, CLSCTX_INPROC_SERVER);
    schedule->Create(u"SOFTWARE\\Ventry Networks\\Bench\\Stage");
    pulse = schedule.As<IQZHeartBeatSink>();
    testing = schedule.As<IQZScheduleTesting>();
  }
  ~Scheduler() { schedule->Destroy(); }
  // Pulses and waits for passes until the sink has seen `calls` calls.
  void DeliverUntil(int calls) {
    while (delivered.load() < calls) {
      ULONG passes = 0;
      testing->GetPassCount(&passes);
      pulse->Pulse(0);
      testing->WaitForPasses(passes + 1);
    }
  }
  qz::ComPtr<IQZSchedule> schedule;
  qz::ComPtr<IQZHeartBeatSink> pulse;
  qz::ComPtr<IQZScheduleTesting> testing;
  std::atomic<int> delivered{0};
};

void BM_ScheduleAsync(benchmark::State& state) {
  Scheduler s;
  qz::ComPtr<Sink> sink;
  Sink::CreateObject(&sink, &s.delivered, nullptr, 0);
  int delivered = 0;
  for (auto _ : state) {
    for (int i = 0; i < kAsyncEvents; ++i) {
      LONG cookie;
      s.schedule->ScheduleEvent(sink->GetUnknown(), Soon(), 0, SET_AsyncUpdate_e, &cookie);
    }
    delivered += kAsyncEvents;
    s.DeliverUntil(delivered);
  }
  state.SetItemsProcessed(state.iterations() * kAsyncEvents);
  state.counters["per_event_ns"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kAsyncEvents), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScheduleAsync)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ScheduleSync(benchmark::State& state) {
  Scheduler s;
  std::vector<qz::ComPtr<Sink>> sinks(kTracks);
  for (LONG t = 0; t < kTracks; ++t) Sink::CreateObject(&sinks[t], &s.delivered, s.schedule.Get(), t);
  int delivered = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTracks * kPerTrack; ++i) {
      LONG cookie;
      s.schedule->ScheduleEvent(sinks[i % kTracks]->GetUnknown(), Soon(), i % kTracks, SET_SyncRefresh_e, &cookie);
    }
    delivered += kTracks * kPerTrack;
    s.DeliverUntil(delivered);
  }
  state.SetItemsProcessed(state.iterations() * kTracks * kPerTrack);
  state.counters["per_event_ns"] = benchmark::Counter(static_cast<double>(state.iterations() * kTracks * kPerTrack),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScheduleSync)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- the plain form -------------------------------------------------------------------------------------------------

struct PlainEntry {
  uint64_t target;
  LONG cookie;
  IQZScheduleEvent* sink;
  bool operator<(const PlainEntry& o) const { return target < o.target; }
};

// One multiset per track (track -1: the asynchronous queue) under one mutex, and a lock count per track that the
// sink releases through the same interface call as with the scheduler.
class PlainScheduler : public qz::ComClass<PlainScheduler, IQZSchedule> {
 public:
  LONG Schedule(IQZScheduleEvent* sink, uint64_t target, LONG track) {
    std::lock_guard lock(mutex_);
    sink->AddRef();
    tracks_[track].insert(PlainEntry{target, ++next_cookie_, sink});
    return next_cookie_;
  }
  // Delivers what is due; a track's next event only once the previous one was released.
  void Pass(LONG type) {
    std::lock_guard lock(mutex_);
    const uint64_t now = qz::WallTicks();
    for (auto& [track, queue] : tracks_) {
      std::atomic<LONG>* held = track >= 0 ? &locks_[track] : nullptr;
      while (!queue.empty() && queue.begin()->target <= now + 16 * 10000 && (!held || held->load() == 0)) {
        PlainEntry e = *queue.begin();
        queue.erase(queue.begin());
        if (held) held->fetch_add(1);
        if (e.sink->NotifyEvent(type, e.cookie, qz::TicksToFileTime(e.target)) != S_OK && held) held->fetch_sub(1);
        e.sink->Release();
      }
    }
  }

  HRESULT ReleaseSyncLock(LONG nTrack) override {
    if (locks_[nTrack].load() > 0) locks_[nTrack].fetch_sub(1);
    return S_OK;
  }
  HRESULT ScheduleEvent(IUnknown*, FILETIME, LONG, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT ScheduleAutoEvent(IUnknown*, FILETIME, DWORD, LONG*) override { return E_NOTIMPL; }
  HRESULT CancelEvent(LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT CancelAutoEvent(LONG) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT Create(LPCWSTR) override { return S_OK; }

 private:
  std::mutex mutex_;
  std::map<LONG, std::multiset<PlainEntry>> tracks_;  // guarded by mutex_
  LONG next_cookie_ = 0;                               // guarded by mutex_
  std::atomic<LONG> locks_[kTracks] = {};
};

void BM_MultisetAsync(benchmark::State& state) {
  qz::ComPtr<PlainScheduler> plain;
  PlainScheduler::CreateObject(&plain);
  std::atomic<int> calls{0};
  qz::ComPtr<Sink> sink;
  Sink::CreateObject(&sink, &calls, nullptr, 0);
  for (auto _ : state) {
    for (int i = 0; i < kAsyncEvents; ++i) plain->Schedule(sink.Get(), qz::WallTicks() + kAheadTicks, -1);
    plain->Pass(SET_AsyncUpdate_e);
  }
  state.SetItemsProcessed(state.iterations() * kAsyncEvents);
  state.counters["per_event_ns"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kAsyncEvents), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_MultisetAsync)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_MultisetSync(benchmark::State& state) {
  qz::ComPtr<PlainScheduler> plain;
  PlainScheduler::CreateObject(&plain);
  std::atomic<int> calls{0};
  std::vector<qz::ComPtr<Sink>> sinks(kTracks);
  for (LONG t = 0; t < kTracks; ++t) Sink::CreateObject(&sinks[t], &calls, plain.Get(), t);
  for (auto _ : state) {
    for (int i = 0; i < kTracks * kPerTrack; ++i)
      plain->Schedule(sinks[i % kTracks].Get(), qz::WallTicks() + kAheadTicks, i % kTracks);
    plain->Pass(SET_SyncRefresh_e);
  }
  state.SetItemsProcessed(state.iterations() * kTracks * kPerTrack);
  state.counters["per_event_ns"] = benchmark::Counter(static_cast<double>(state.iterations() * kTracks * kPerTrack),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MultisetSync)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) { return qzbench::RunInScratchStore(argc, argv, "qzschedbench", [] {}); }
