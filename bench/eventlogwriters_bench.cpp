// Event-log writers in several processes at once, each appending the benchmarks' record one call at a time, beside
// as many plain SQLite writers of the same records.
//   BM_ReportEventWriters/N        N processes, each registering its source and making kAppends ReportEventW calls
//                                  of the record the event-log sink makes; the time until all of them are done
//                                  (N = 1 beside 2 and 4 shows how far the writers of either side overlap)
//   BM_ReportEventWriters_Peer/N   N processes, each appending the same records to a plain file of the same tables
//                                  with the same synchronisation, one transaction a record, waiting for the others
//                                  inside SQLite (its busy time-out)
// The writers are forked for each iteration and open their files themselves, on both sides; the files are made
// before the first iteration. The log's bound
// (MaxSize) is the default, 20 MB, which a run stays below, so that no side deletes records.
#include "eventlog/eventlog.h"
#include "plaineventlog.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace {

constexpr int kAppends = 250;

using qzbench::Check;

// Runs `write` in `processes` children at once and waits for them all; false when one failed.
bool InProcesses(int64_t processes, const std::function<void()>& write) {
  std::vector<pid_t> children;
  for (int64_t p = 0; p < processes; ++p) {
    const pid_t child = fork();
    if (child == 0) {
      try {
        write();
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    if (child < 0) return false;
    children.push_back(child);
  }
  bool ok = true;
  for (const pid_t child : children) {
    int status = 0;
    ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

void BM_ReportEventWriters(benchmark::State& state) {
  HANDLE made = RegisterEventSourceW(nullptr, u"QZEventLogBench");  // the file made before the writers start
  Check(made != nullptr, "RegisterEventSourceW");
  DeregisterEventSource(made);
  for (auto _ : state) {
    const bool ok = InProcesses(state.range(0), [] {
      HANDLE log = RegisterEventSourceW(nullptr, u"QZEventLogBench");
      Check(log != nullptr, "RegisterEventSourceW");
      for (int i = 0; i < kAppends; ++i) {
        Check(ReportEventW(log, EVENTLOG_ERROR_TYPE, 1, 0xC000100D, nullptr, 4, sizeof qzbench::kEventData,
                           qzbench::kEventStrings, qzbench::kEventData),
              "ReportEventW");
      }
      DeregisterEventSource(log);
    });
    if (!ok) state.SkipWithError("a writer failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kAppends);
}
BENCHMARK(BM_ReportEventWriters)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

void BM_ReportEventWriters_Peer(benchmark::State& state) {
  { qzbench::PlainLog made; }  // the file and its tables made before the writers start
  for (auto _ : state) {
    const bool ok = InProcesses(state.range(0), [] {
      qzbench::PlainLog plain;
      for (int i = 0; i < kAppends; ++i) plain.Append(1);
    });
    if (!ok) state.SkipWithError("a writer failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kAppends);
}
BENCHMARK(BM_ReportEventWriters_Peer)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("qzeventlogwritersbench")
