// The cost of a publisher's delivery to the automation channel: OnSendData of a 100-character text on a
// running channel (the copy into the bounded queue under its lock and the wake-up of the channel's thread,
// which meanwhile drains the queue and parses each text, a line of blanks that runs nothing).
//   BM_OnSendData       OnSendData through IQZRelayEvents on a channel made by Create
//   BM_OnSendData_Peer  what a plain queue does: a copy of the text pushed on a std::deque under a mutex and
//                       SetEvent on an auto-reset event, with a thread draining the deque
// A push the full queue refuses is repeated outside the timing. The channel runs against a scratch registry
// store of its own.
#include "coqzautomationchannel.h"

#include "com/bstr.h"
#include "com/coinit.h"
#include "com/variant.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "scratchstore.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr char16_t kProducerKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Bench Producer";

// The automation target: nothing is asked of it, as no command class is configured.
class Target : public qz::ComClass<Target, IQZAutomationCommand> {
 public:
  HRESULT Create(IUnknown*, LPCWSTR) override { return S_OK; }
  HRESULT Destroy() override { return S_OK; }
  HRESULT Execute(LPCWSTR, VARIANT) override { return S_OK; }
};

const qz::Variant& Text() {
  static const qz::Variant text(std::u16string(100, u' '));
  return text;
}

void BM_OnSendData(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    qz::ScopedRegKey key;
    const std::u16string path = std::u16string(kProducerKey) + u"\\Automation Channel";
    key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS);
    qz::RegWriteString(key.Get(), u"Relay Name", u"");
    qz::ScopedRegKey classes;
    classes.Create(key.Get(), u"Command Classes", KEY_ALL_ACCESS);
  }
  qz::ComPtr<CoQZAutomationChannel> channel;
  qz::ComPtr<Target> target;
  CoQZAutomationChannel::CreateObject(&channel);
  Target::CreateObject(&target);
  if (FAILED(static_cast<IQZAutomationChannel2*>(channel.Get())->Create(target->GetUnknown(), kProducerKey))) {
    state.SkipWithError("the channel cannot be created");
    return;
  }
  IQZRelayEvents* sink = channel.Get();
  const qz::Variant source(u"bench");
  int64_t refused = 0;
  for (auto _ : state) {
    if (sink->OnSendData(source, Text()) != S_OK) {
      state.PauseTiming();
      ++refused;
      while (sink->OnSendData(source, Text()) != S_OK) std::this_thread::yield();
      state.ResumeTiming();
    }
  }
  state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
  static_cast<IQZAutomationChannel2*>(channel.Get())->Destroy();
  channel.Reset();
  CoUninitialize();
}
BENCHMARK(BM_OnSendData);

void BM_OnSendData_Peer(benchmark::State& state) {
  std::mutex lock;
  std::deque<std::u16string> queue;  // guarded by lock
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    while (!stop) {
      WaitForSingleObject(wake, 100);
      for (;;) {
        std::u16string text;
        {
          std::lock_guard guard(lock);
          if (queue.empty()) break;
          text = std::move(queue.front());
          queue.pop_front();
        }
        benchmark::DoNotOptimize(text.find_first_not_of(u' '));
      }
    }
  });
  const qz::Variant& text = Text();
  for (auto _ : state) {
    {
      std::lock_guard guard(lock);
      queue.emplace_back(qz::BstrView(text.bstrVal));
    }
    SetEvent(wake);
  }
  stop = true;
  SetEvent(wake);
  drain.join();
  CloseHandle(wake);
}
BENCHMARK(BM_OnSendData_Peer);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("automation_bench")
