// The channel's lifecycle: a failed Create leaves no subscriber and no live object and may be tried again;
// Destroy while publishers send and a command blocks past the stop time-out (on the platform clock): every
// call gets S_OK or "Setting Exec Event", and nothing runs after Destroy.
#include "automationsite.h"

#include "base/clock.h"
#include "com/bstr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using autotest::Site;

using autotest::kChannelKey;

TEST(Lifecycle, AFailedCreateLeavesNothingBehindAndMayBeTriedAgain) {
  Site site;
  struct Case {
    std::string registry;
    std::string item;  // the failure Create returns, as its thread error info
  } cases[] = {
      {"", "Open Automation Channel key"},
      {"[" + kChannelKey + "]\n", "Query Relay Name"},
      {"[" + kChannelKey + "]\n\"Relay Name\"=\"\"\n", "Open Command Classes key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    qz::testing::LoadRegistry("[-" + kChannelKey + "]\n" + c.registry);
    qz::ComPtr<IQZAutomationChannel2> channel;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IQZAutomationChannel2, channel.ReleaseAndGetVoidAddress()));
    EXPECT_TRUE(FAILED(channel->Create(site.Target(), autotest::kProducerKey)));
    qz::ComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
    qz::Bstr description;
    info->GetDescription(&description);
    EXPECT_EQ(qz::ToUtf16(c.item), description.View());
    // Nothing queues, and the channel goes with its last reference (a weak check: Release reaches zero).
    EXPECT_EQ(E_FAIL, channel->ExecuteCommand(qz::Variant(u"Screenplay.Start")));
    IQZAutomationChannel2* raw = channel.Detach();
    EXPECT_EQ(0u, raw->Release());
  }
  // Set right, the same key now works.
  qz::testing::LoadRegistry(autotest::ChannelRegistry(""));
  qz::ComPtr<IQZAutomationChannel2> channel;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQZAutomationChannel2, channel.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(S_OK, channel->Create(site.Target(), autotest::kProducerKey));
  EXPECT_EQ(S_OK, channel->Destroy());
}

TEST(Lifecycle, DestroyWhileTextsArriveAndACommandBlocksPastTheStopTimeOut) {
  Site site;
  qz::testing::LoadRegistry(autotest::ChannelRegistry(""));
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  qz::ComPtr<IQZAutomationChannel2> channel;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQZAutomationChannel2, channel.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, channel->Create(site.Target(), autotest::kProducerKey));

  // The reader blocks in Start until the test lets it go.
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  site.reader->SetHook([&](const std::u16string& method) {
    if (method == u"Start") std::lock_guard wait(gate);
  });
  ASSERT_EQ(S_OK, channel->ExecuteCommand(qz::Variant(u"Screenplay.Start|Screenplay.Pause")));
  ASSERT_TRUE(site.calls.WaitFor("reader Start", 1));

  // Publishers keep sending while Destroy runs (fewer texts in all than the queue holds): each gets S_OK or
  // "Setting Exec Event".
  std::atomic<bool> destroyed{false};
  std::atomic<int> after_destroy_ok{0};
  std::vector<std::thread> publishers;
  for (int t = 0; t < 3; ++t) {
    publishers.emplace_back([&] {
      for (int sent = 0; !destroyed && sent < 300; ++sent) {
        const HRESULT hr = channel->ExecuteCommand(qz::Variant(u"Screenplay.Stop"));
        EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << std::hex << hr;
      }
      while (!destroyed) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        if (channel->ExecuteCommand(qz::Variant(u"Screenplay.Stop")) == S_OK) ++after_destroy_ok;
      }
    });
  }
  std::thread destroyer([&] {
    EXPECT_EQ(S_OK, channel->Destroy());
    destroyed = true;
  });
  // Destroy waits 60 s on the platform clock for the worker, then leaves it.
  ASSERT_TRUE(clock.WaitForTimedWaiters(1));
  clock.Advance(std::chrono::seconds(61));
  destroyer.join();
  for (auto& p : publishers) p.join();
  EXPECT_EQ(0, after_destroy_ok.load());
  const auto items = site.NewItems();
  bool stop_logged = false;
  for (const auto& item : items) stop_logged |= item.rfind("0xC0001021 Stop Thread", 0) == 0;
  EXPECT_TRUE(stop_logged);

  // The blocked command ends; nothing runs after it (not its text's next line, not the queued texts).
  site.calls.Clear();
  held.unlock();
  site.reader->SetHook(nullptr);
  channel.Reset();  // the last reference waits for the worker
  EXPECT_EQ((std::vector<std::string>{}), site.calls.Calls());
}

}  // namespace
