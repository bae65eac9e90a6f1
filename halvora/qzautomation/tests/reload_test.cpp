// The channel's registry key changed by another process (the operators' registry tool): every change reloads
// the command objects; a class that cannot be made or is not of the family's category is logged and skipped;
// a deleted relay name or command class key is logged and the channel runs on. And the lifecycle: a failed
// Create leaves no subscriber and no live object; Destroy while texts arrive and a command blocks past the
// stop time-out.
#include "automationsite.h"

#include "base/clock.h"
#include "testing/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using autotest::Site;

const std::string kChannelKey = autotest::kChannelKeyText;
const std::string kClassesKey = kChannelKey + "\\Command Classes";

int Reg(const std::vector<std::string>& args) {
  const auto result = qz::testing::RunProgram("qzreg", args);
  EXPECT_EQ(0, result.status) << result.output;
  return result.status;
}

class Reload : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::testing::LoadRegistry("[-" + kChannelKey + "]\n" + autotest::ChannelRegistry(""));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IQZAutomationChannel2, channel_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, channel_->Create(site_.Target(), autotest::kProducerKey));
    site_.NewItems();
  }
  void TearDown() override {
    if (channel_) {
      EXPECT_EQ(S_OK, channel_->Destroy());
    }
  }
  // Waits (real time, bounded) until an item starting with prefix is logged, and returns it.
  std::string WaitForItem(const std::string& prefix) {
    for (int i = 0; i < 1000; ++i) {
      for (auto& item : site_.NewItems())
        if (item.rfind(prefix, 0) == 0) return item;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no item " << prefix;
    return {};
  }
  // Runs the text with a screenplay Pause behind it as the end mark; the calls before the mark.
  std::vector<std::string> Calls(const std::u16string& text) {
    site_.calls.Clear();
    EXPECT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(text + u"|Screenplay.Pause")));
    EXPECT_TRUE(site_.calls.WaitFor("reader Pause", 1));
    auto calls = site_.calls.Calls();
    calls.pop_back();
    return calls;
  }

  Site site_;
  qz::ComPtr<IQZAutomationChannel2> channel_;
};

TEST_F(Reload, ClassesThatCannotBeMadeOrAreOutsideTheFamilyAreSkippedAndTheOthersLoad) {
  Reg({"add", kClassesKey + "\\Bad", "/v", "CLSID", "/d", "{not-a-class}", "/f"});
  WaitForItem("0xC000100B Convert value to CLSID");
  EXPECT_EQ((std::vector<std::string>{"director ShowAllTracks -"}), Calls(u"Track.ShowAll"));

  // The diagnostics registry is a registered class, but not one of the family's automation objects.
  Reg({"add", kClassesKey + "\\Outside", "/v", "CLSID", "/d", qz::GuidToUtf8(CLSID_QZDiagnostics), "/f"});
  const std::string refused = WaitForItem("0xC0001004 Check Component Category");
  EXPECT_NE(std::string::npos, refused.find("CLSID=" + qz::GuidToUtf8(CLSID_QZDiagnostics))) << refused;
  EXPECT_EQ((std::vector<std::string>{}), Calls(u"Outside.Run"));
  WaitForItem("0xC0002085 Find automation command class object.");

  // A key without CLSID, and a removed class.
  Reg({"add", kClassesKey + "\\Empty", "/f"});
  WaitForItem("0xC000100A Query Command Class CLSID");
  Reg({"delete", kClassesKey + "\\Track", "/f"});
  EXPECT_EQ((std::vector<std::string>{}), Calls(u"Track.ShowAll"));
  WaitForItem("0xC0002085 Find automation command class object.");
  EXPECT_EQ((std::vector<std::string>{"reader Start -"}), Calls(u"screenplay.start"));
}

TEST_F(Reload, ADeletedRelayNameOrClassesKeyIsLoggedAndTheChannelRunsOn) {
  Reg({"delete", kChannelKey, "/v", "Relay Name", "/f"});
  std::string item = WaitForItem("0xC000100A Query Relay Name");
  EXPECT_NE(std::string::npos, item.find("< Connect to the data relay.")) << item;
  EXPECT_EQ((std::vector<std::string>{"reader Start -"}), Calls(u"Screenplay.Start"));

  Reg({"delete", kClassesKey, "/f"});
  item = WaitForItem("0xC0001008 Open Command Classes key");
  EXPECT_NE(std::string::npos, item.find("< Load command class objects.")) << item;
  // No command objects now: even the end mark finds none.
  site_.calls.Clear();
  EXPECT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(u"Screenplay.Start")));
  WaitForItem("0xC0002085 Find automation command class object.");
  EXPECT_TRUE(site_.calls.Calls().empty());
}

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
