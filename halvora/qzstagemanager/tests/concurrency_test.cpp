// The stage manager under many threads at once: stage locks held by at most one act per track, handles on
// shared device sources requested, used and released while the stage is refreshed, and a Destroy that meets
// acts waiting for the stage. A watchdog ends the program if any call never returns. Also built under
// ThreadSanitizer.
#include "com/activation.h"
#include "idl/halvora.h"
#include "qzstagemanager/qzstagemanagertesting.h"
#include "testing/fakelogger.h"
#include "testing/registry.h"
#include "halvora/testing/testengineroot.h"
#include "halvora/testing/testgreenroom.h"
#include "halvora/testing/testproducer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Services\\Busy";

class Window : public qz::ComClass<Window, IQZShowHide> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E570002-0000-4000-8000-0000000000D1")};
  HRESULT Show() override {
    ++shows;
    return S_OK;
  }
  HRESULT Hide() override { return S_OK; }
  std::atomic<int> shows{0};
};

// A walk's callback that calls back into the stage manager: a handle on track 1's device source, requested and
// released for each element passed.
class HandleWalker : public qz::ComClass<HandleWalker, IQZForEachCallback> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E570002-0000-4000-8000-0000000000D2")};
  explicit HandleWalker(IQZStageManager* manager) : manager_(manager) {}
  HRESULT DoFunc(IUnknown*) override {
    LONG handle = -1;
    const FILETIME now{0, 0};
    if (SUCCEEDED(manager_->RequestDeviceSourceHandle(1, 0, -1, now, 0, &handle)))
      return manager_->ReleaseDeviceSourceHandle(handle);
    return S_OK;  // refused: another claim is in the way
  }

 private:
  IQZStageManager* manager_;
};

// Ends the program when the guarded scope does not finish within its limit (a call that never returned).
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: a call did not return\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

FILETIME At(uint64_t seconds) {
  const uint64_t ticks = 133'000'000'000'000'000ULL + seconds * 10'000'000;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace

TEST(StageConcurrency, LocksHandlesAndDestroyUnderLoad) {
  qz::testing::ScopedFakeLogger logger;
  qz::testing::ScopedTestGreenRoom green;
  qz::testing::LoadRegistry(R"(
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Busy\Stage Manager\Stage]
    "Device"="Stage"
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Busy\Stage Manager\Track1\VideoWindow0]
    "Source"="WinA"
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Busy\Stage Manager\Track2\VideoWindow0]
    "Source"="WinB"
    [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Busy\Stage Manager\Track3\DeviceSource0]
    "Source"="WinA"
  )");
  qz::ComPtr<qz::testing::TestEngineRoot> root;
  ASSERT_EQ(S_OK, qz::testing::TestEngineRoot::CreateObject(&root));
  qz::ComPtr<Window> stage, winA, winB;
  for (auto* w : {&stage, &winA, &winB}) ASSERT_EQ(S_OK, Window::CreateObject(w));
  ASSERT_EQ(S_OK, root->Diagnostics()->AddObject(u"Stage", stage->GetUnknown()));
  ASSERT_EQ(S_OK, root->Diagnostics()->AddObject(u"WinA", winA->GetUnknown()));
  ASSERT_EQ(S_OK, root->Diagnostics()->AddObject(u"WinB", winB->GetUnknown()));
  qz::ComPtr<qz::testing::TestProducer> producer;
  ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer));
  producer->SetHalvora(root.Get());

  qz::ComPtr<IQZStageManager4> manager;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZStageManager, nullptr, CLSCTX_INPROC_SERVER, IID_IQZStageManager4,
                                   manager.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, manager->Create(producer.Get(), kKey));

  Watchdog watchdog(std::chrono::seconds(120));
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::array<std::atomic<int>, 3> holders{};
  std::atomic<int> overlaps{0};
  std::atomic<int> owned{0};
  std::atomic<int> leaked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const int track = (t + round) % 3;
        if (manager->LockStage(track + 1) == S_OK) {
          if (++holders[track] > 1) ++overlaps;
          // A handle on a shared device source while the stage is held: a later window each time, so that each
          // new request goes first and owns.
          LONG handle = -1;
          const uint64_t start = static_cast<uint64_t>(round) * 100 + static_cast<uint64_t>(t) * 10;
          if (SUCCEEDED(manager->RequestDeviceSourceHandle(track + 1, 0, t % 3, At(start), 5000, &handle))) {
            qz::ComPtr<IQZShowHide> window;
            if (manager->RequestDeviceInterface(handle, IID_IQZShowHide, window.ReleaseAndGetVoidAddress()) == S_OK) {
              window->Show();
              ++owned;
            }
            if (FAILED(manager->ReleaseDeviceSourceHandle(handle))) ++leaked;
          }
          --holders[track];
          manager->UnlockStage(track + 1);  // may come from any thread; here the same
        }
        if (t == 1 && round % 10 == 0) {
          qz::ComPtr<HandleWalker> walker;
          if (SUCCEEDED(HandleWalker::CreateObject(&walker, manager.Get())))
            manager->ForEachDeviceSource(-1, 0, -1, walker.Get());
        }
        if (t == 0 && round % 20 == 0) {
          qz::ComPtr<IQZAutomationDispatch> dispatch;
          if (SUCCEEDED(manager->QueryInterface(IID_IQZAutomationDispatch, dispatch.ReleaseAndGetVoidAddress()))) {
            std::u16string refresh = u"Refresh";
            dispatch->Execute(refresh.data(), nullptr);
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, overlaps.load());
  EXPECT_EQ(0, leaked.load());
  EXPECT_GT(owned.load(), 0);
  EXPECT_EQ(owned.load(), winA->shows.load() + winB->shows.load());

  // Every handle was given back: the allocation sets are empty.
  qz::ComPtr<IQZStageManagerTesting> testing;
  ASSERT_EQ(S_OK, manager->QueryInterface(IID_IQZStageManagerTesting, testing.ReleaseAndGetVoidAddress()));
  for (LONG track = 1; track <= 3; ++track) {
    ULONG count = 99;
    ASSERT_EQ(S_OK, testing->GetAllocationOrder(track, 0, 0, nullptr, &count));
    EXPECT_EQ(0u, count);
  }

  // Acts waiting for held stages when the stage manager is destroyed: every wait ends.
  for (LONG track = 1; track <= 3; ++track) ASSERT_EQ(S_OK, manager->LockStage(track));
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (int t = 0; t < kThreads; ++t) {
    waiters.emplace_back([&, t] {
      if (FAILED(manager->LockStage(1 + t % 3))) ++woken;
    });
  }
  for (;;) {
    LONG count = 0, waiting = 0;
    ASSERT_EQ(S_OK, testing->GetStageLockCount(&count, &waiting));
    if (waiting == kThreads) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(S_OK, manager->Destroy());
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(kThreads, woken.load());
  LONG count = -1, waiting = -1;
  ASSERT_EQ(S_OK, testing->GetStageLockCount(&count, &waiting));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, waiting);
  testing = nullptr;
  manager = nullptr;
  root->Diagnostics()->ReleaseAllObjects();
}
