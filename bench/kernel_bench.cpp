// Kernel objects: the cost of an uncontended event set and wait, and of a wait on eight handles, so later
// changes to the wait engine can be compared.
#include "kernel/kernel.h"

#include "scratchstore.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

// SetEvent then a wait that takes it, on one thread: the round trip through the handle table and the
// dispatcher with nobody else around.
void BM_EventSetWaitUncontended(benchmark::State& state) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(e);
    benchmark::DoNotOptimize(WaitForSingleObject(e, INFINITE));
  }
  CloseHandle(e);
}
BENCHMARK(BM_EventSetWaitUncontended);

// The same through a named event (the shared segment instead of process-local state).
void BM_NamedEventSetWaitUncontended(benchmark::State& state) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"kernel_bench_event");
  for (auto _ : state) {
    SetEvent(e);
    benchmark::DoNotOptimize(WaitForSingleObject(e, INFINITE));
  }
  CloseHandle(e);
}
BENCHMARK(BM_NamedEventSetWaitUncontended);

// A wait-any on eight auto-reset events of which only the last is set: the whole list is looked at.
void BM_WaitAnyOfEight(benchmark::State& state) {
  HANDLE events[8];
  for (HANDLE& e : events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(events[7]);
    benchmark::DoNotOptimize(WaitForMultipleObjects(8, events, FALSE, INFINITE));
  }
  for (HANDLE e : events) CloseHandle(e);
}
BENCHMARK(BM_WaitAnyOfEight);

// A wait-all on eight events, all set before each wait.
void BM_WaitAllOfEight(benchmark::State& state) {
  HANDLE events[8];
  for (HANDLE& e : events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    for (HANDLE e : events) SetEvent(e);
    benchmark::DoNotOptimize(WaitForMultipleObjects(8, events, TRUE, INFINITE));
  }
  for (HANDLE e : events) CloseHandle(e);
}
BENCHMARK(BM_WaitAllOfEight);

// Two threads passing the turn through two auto-reset events: a set that wakes a blocked waiter.
void BM_EventPingPong(benchmark::State& state) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread partner([&] {
    const HANDLE handles[] = {stop, ping};
    while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) SetEvent(pong);
  });
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  SetEvent(stop);
  partner.join();
  for (HANDLE h : {ping, pong, stop}) CloseHandle(h);
}
BENCHMARK(BM_EventPingPong);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzkernelbench")
