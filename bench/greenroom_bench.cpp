// The green room's intake and its cueing, on the virtual clock with act doubles (the green room's tests'
// stand-in for the stage manager around it):
//   - Queue: 4 threads hand 10,000 acts on 8 tracks to Queue, whose whole job is to append the act's entry to
//     the intake list under its lock and release the thread's semaphore; its peer does just that with a
//     std::list under a std::mutex and the same semaphore call;
//   - SortIn/N: with N acts already queued on each of 8 tracks, the thread sorts 8 more in (the overlap test
//     against each queued act of the track) and hands a marker act its cue;
//   - Cue/N: with N acts queued on each of 8 tracks, the cue timer's pass cues three acts per track.
#include "base/clock.h"
#include "halvora/testing/greenroomouter.h"
#include "kernel/kernel.h"
#include "scratchstore.h"
#include "registry/regfile.h"
#include "halvora/testing/teststagedact.h"
#include "halvora/testing/testtake.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using qz::testing::Outer;
using qz::testing::TestStagedAct;
using namespace std::chrono_literals;

constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Services\\GreenBench";
constexpr uint64_t kMs = 10'000;
constexpr uint64_t kSecond = 1000 * kMs;
const FILETIME kStart{0x5A3C0000, 0x01DA0000};
constexpr int kTracks = 8;
constexpr int kThreads = 4;
constexpr int kActs = 10'000;

// The green room on a virtual clock standing at kStart, ready to queue.
struct Bench {
  Bench() {
    qz::RegTextError error;
    ImportRegText(R"(Windows Registry Editor Version 5.00
      [-HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\GreenBench]
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\GreenBench\Stage Manager\GreenRoom]
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\GreenBench\Stage Manager\GreenRoom\TrackRelationshipInfo]
    )",
                  &error);
    Outer::CreateObject(&outer);
    outer->QueryInterface(IID_IQZGreenRoom, green.ReleaseAndGetVoidAddress());
    ok = green && SUCCEEDED(green->Create(kKey));
  }
  ~Bench() {
    if (green) green->Destroy();
  }

  // An act of the track starting `ms` after the clock's start, lasting `duration` ms.
  static qz::ComPtr<TestStagedAct> Act(LONG track, uint64_t ms, LONG duration) {
    qz::ComPtr<qz::testing::TestTake> take;
    qz::testing::TestTake::CreateObject(&take, track, 5);
    take->Create(track, 7, 5, qz::TicksToFileTime(qz::FileTimeToTicks(kStart) + ms * kMs), duration, nullptr);
    qz::ComPtr<TestStagedAct> act;
    TestStagedAct::CreateObject(&act, take.Get(), RECT{0, 0, 10, 10});
    return act;
  }

  // Queues a marker due now on a track of its own and waits for its cue: then every act queued before it is
  // sorted in. (Markers never end here, and a track takes three cues.)
  bool Drain() {
    auto marker = Act(static_cast<LONG>(10 + markers.size()), 0, 100);
    markers.push_back(marker);
    return SUCCEEDED(green->Queue(marker.Get())) && marker->Calls().WaitFor("Cue", 1, 60s);
  }

  qz::VirtualClock clock{kStart};
  qz::ScopedTimeSource time{clock};
  qz::ComPtr<Outer> outer;
  qz::ComPtr<IQZGreenRoom> green;
  std::vector<qz::ComPtr<TestStagedAct>> markers;
  bool ok = false;
};

// 10,000 acts an hour ahead (never cued here), 2 s apart on each of 8 tracks.
std::vector<qz::ComPtr<TestStagedAct>> MakeActs() {
  std::vector<qz::ComPtr<TestStagedAct>> acts;
  acts.reserve(kActs);
  for (int i = 0; i < kActs; ++i)
    acts.push_back(Bench::Act(i % kTracks, 3600 * 1000 + static_cast<uint64_t>(i / kTracks) * 2000, 1000));
  return acts;
}

// Runs fn(first, last) for each thread's quarter of [0, kActs) on kThreads threads.
template <class Fn>
void OnThreads(Fn&& fn) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] { fn(t * kActs / kThreads, (t + 1) * kActs / kThreads); });
  for (auto& thread : threads) thread.join();
}

void BM_GreenRoomQueue(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>();
    auto acts = MakeActs();
    state.ResumeTiming();
    OnThreads([&](int first, int last) {
      for (int i = first; i < last; ++i) bench->green->Queue(acts[i].Get());
    });
    state.PauseTiming();
    if (!bench->ok || !bench->Drain()) state.SkipWithError("the green room did not take the acts");
    bench.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kActs);
}
BENCHMARK(BM_GreenRoomQueue)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_GreenRoomQueue_Peer(benchmark::State& state) {
  struct Entry {
    qz::ComPtr<IQZAct> act;
  };
  for (auto _ : state) {
    state.PauseTiming();
    auto acts = MakeActs();
    std::mutex mutex;
    std::list<std::shared_ptr<Entry>> inbound;
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    state.ResumeTiming();
    OnThreads([&](int first, int last) {
      for (int i = first; i < last; ++i) {
        auto entry = std::make_shared<Entry>(Entry{acts[i]});
        {
          std::lock_guard lock(mutex);
          inbound.push_back(std::move(entry));
        }
        ReleaseSemaphore(semaphore, 1, nullptr);
      }
    });
    state.PauseTiming();
    CloseHandle(semaphore);
    inbound.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kActs);
}
BENCHMARK(BM_GreenRoomQueue_Peer)->UseRealTime()->Unit(benchmark::kMillisecond);

// N acts queued per track, an hour ahead; each iteration sorts 8 more in behind them.
void BM_GreenRoomSortIn(benchmark::State& state) {
  const int perTrack = static_cast<int>(state.range(0));
  Bench bench;
  std::vector<qz::ComPtr<TestStagedAct>> acts;
  uint64_t next = 0;
  auto queueRound = [&] {
    for (LONG track = 0; track < kTracks; ++track) {
      acts.push_back(Bench::Act(track, 3600 * 1000 + next * 2000, 1000));
      bench.green->Queue(acts.back().Get());
    }
    ++next;
  };
  for (int i = 0; i < perTrack; ++i) queueRound();
  if (!bench.ok || !bench.Drain()) state.SkipWithError("the green room did not take the acts");
  for (auto _ : state) {
    queueRound();
    if (!bench.Drain()) state.SkipWithError("the marker was not cued");
  }
  state.counters["queued_per_track"] = perTrack;
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_GreenRoomSortIn)->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// N acts queued per track, 100 ms long and back to back from 200 s on: out of the cue range (120 s) at the
// timer's passes at 30 and 60 s; the pass at 90 s, the one timed, finds them in range and cues three per track.
void BM_GreenRoomCue(benchmark::State& state) {
  const int perTrack = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>();
    std::vector<qz::ComPtr<TestStagedAct>> acts;
    for (int i = 0; i < perTrack; ++i) {
      for (LONG track = 0; track < kTracks; ++track) {
        acts.push_back(Bench::Act(track, 200 * 1000 + static_cast<uint64_t>(i) * 100, 100));
        bench->green->Queue(acts.back().Get());
      }
    }
    if (!bench->ok || !bench->Drain()) state.SkipWithError("the green room did not take the acts");
    bench->clock.Advance(60s);
    state.ResumeTiming();
    bench->clock.Advance(30s);
    for (size_t i = 0; i < 3 * kTracks && i < acts.size(); ++i) {
      if (!acts[i]->Calls().WaitFor("Cue", 1, 60s)) state.SkipWithError("an act due was not cued");
    }
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  state.counters["queued_per_track"] = perTrack;
  state.SetItemsProcessed(state.iterations() * 3 * kTracks);
}
BENCHMARK(BM_GreenRoomCue)->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("greenroom_bench")
