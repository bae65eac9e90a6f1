// The channel subscribed through the real data relay service (started on demand): texts from a publisher
// process run in order; the relay name is switched exactly as written; a restarted relay service is found
// again by the channel's check.
#include "automationsite.h"
#include "takesite.h"

#include "base/clock.h"
#include "com/bstr.h"
#include "rpc/rpc.h"
#include "testing/program.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using autotest::CountingPool;
using autotest::ServerPid;
using autotest::Site;
using autotest::StopServer;

using autotest::kChannelKey;

class RelayChannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* library : {"QZDBConnectionPool", "QZTelePrompter", "QZExecutiveDirector"}) {
      autotest::RegisterLibrary(library);
    }
  }
  void SetUp() override {
    ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"-RegServer"}).status);
    static int databases = 0;
    const std::string dsn = "AutomationRelay" + std::to_string(++databases);
    database_ = qz::testing::CreateSiteDatabase(qz::ToUtf16(dsn), dsn + ".db");
    qz::ado::OpenSqliteSession(database_, 5)->ExecuteText(autotest::kProcedures);
    qz::testing::LoadRegistry("[-" + kChannelKey + "]\n" + autotest::ChannelRegistry("Automation") + "[" +
                              kChannelKey + "\\Command Classes\\Take]\n\"CLSID\"=\"" +
                              qz::GuidToUtf8(CLSID_QZAutomationTakeCommands) + "\"\n\"ConnectionString\"=\"" + dsn +
                              "\"\n");
    qz::ComPtr<IQZDBConnectionPool> pool;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDBConnectionPool, &pool, CLSCTX_INPROC_SERVER));
    pool->Create(nullptr);
    CountingPool::CreateObject(&pool_, pool.Get());
    site_.producer->SetPool(pool_.Get());
  }
  void CreateChannel() {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IQZAutomationChannel2, channel_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, channel_->Create(site_.Target(), autotest::kProducerKey));
  }
  // Sends from this process on the relay of that name. The relay server is held between sends, so the
  // service does not end each time this test lets go of it; a service that went away (or was ending as it
  // was reached) is activated afresh.
  HRESULT Send(const char16_t* relay_name, const char16_t* text) {
    HRESULT hr = S_OK;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!server_) {
        hr = CoCreateInstance(CLSID_QZRelayServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IQZRelayServer,
                              server_.ReleaseAndGetVoidAddress());
        if (FAILED(hr)) continue;
      }
      qz::ComPtr<IQZRelay> relay;
      hr = server_->GetRelay(qz::Bstr(relay_name), relay.GetAddressOf());
      if (SUCCEEDED(hr)) hr = relay->SendData(qz::Variant(u"test"), qz::Variant(text));
      if (SUCCEEDED(hr)) return hr;
      server_.Reset();
    }
    return hr;
  }
  // Sends "Screenplay.Pause" on the relay until it reaches the channel (a reload switches relays on the
  // channel's thread). Then a last text behind it is waited for: the channel runs texts in order, so no
  // earlier send is still queued when this returns.
  bool Reaches(const char16_t* relay_name) {
    bool reached = false;
    for (int i = 0; i < 200 && !reached; ++i) {
      site_.calls.Clear();
      reached = SUCCEEDED(Send(relay_name, u"Screenplay.Pause")) &&
                site_.calls.WaitFor("reader Pause", 1, std::chrono::milliseconds(100));
    }
    if (!reached || FAILED(Send(relay_name, u"Track.ShowAll"))) return false;
    const bool drained = site_.calls.WaitFor("director ShowAllTracks", 1);
    site_.calls.Clear();
    return drained;
  }
  void TearDown() override {
    server_.Reset();
    if (channel_) {
      EXPECT_EQ(S_OK, channel_->Destroy());
    }
    channel_.Reset();
    if (pid_t pid = ServerPid()) {
      EXPECT_TRUE(StopServer(pid));
    }
  }

  Site site_;
  std::string database_;
  qz::ComPtr<CountingPool> pool_;
  qz::ComPtr<IQZAutomationChannel2> channel_;
  qz::ComPtr<IQZRelayServer> server_;
};

TEST_F(RelayChannel, APublisherProcessSendsTextsThatRunInOrder) {
  CreateChannel();
  const auto published = qz::testing::RunProgramApart(
      "qzautomation_publisher",
      {"Automation", "Take.Insert \"exec usp_test_takes 3\"|Track.Hide 1, 2|screenplay.STOP",
       "Screenplay.Start\r\nTrack.ShowAll\r\n", "Take.Insert \"exec usp_test_past\"", "Stage.SetDefVidFmt \"end\""});
  ASSERT_EQ(0, published.status) << published.err;
  EXPECT_EQ("0x00000000\n0x00000000\n0x00000000\n0x00000000\n", published.out);
  ASSERT_TRUE(site_.calls.WaitFor("stage SetDefVidFmt S:end", 1));
  EXPECT_EQ((std::vector<std::string>{
                "director ProcessTake 1 101 9 01/01/2099 01:00:00.000 1000 ",
                "director ProcessTake 2 102 8 01/01/2099 02:00:00.000 2000 ",
                "director ProcessTake 3 103 7 01/01/2099 03:00:00.000 3000 ",
                "director HideTrack I4:1", "director HideTrack I4:2", "reader Stop -", "director FlushAllTracks -",
                "reader Start -", "director ShowAllTracks -", "stage SetDefVidFmt S:end"}),
            site_.calls.Calls());
  std::vector<std::string> items = site_.NewItems();
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ("0x00002086 Inserting a take. {PromoTime=01/01/2099 01:00:00.000,Track=1,ActID=101}", items[0]);
  // The row of 2001 is inserted, then dropped by the executive director as late.
  const std::string inserted = "0x00002086 Inserting a take. {PromoTime=02/03/2001 04:05:06.000,Track=4,ActID=44}";
  size_t at = 0;
  while (at < items.size() && items[at] != inserted) ++at;
  ASSERT_LT(at + 1, items.size());
  EXPECT_EQ(0u, items[at + 1].rfind("0x40002065  {Scheduled=02/03/2001 04:05:06.000,Current=", 0)) << items[at + 1];
  EXPECT_EQ(0, pool_->lent.load());
}

TEST_F(RelayChannel, TheRelayNameIsComparedExactlyAndAnEmptyNameUnsubscribes) {
  CreateChannel();
  ASSERT_TRUE(Reaches(u"Automation"));
  ASSERT_EQ(0, qz::testing::RunProgram("qzreg", {"add", kChannelKey, "/v", "Relay Name", "/d", "automation", "/f"}).status);
  ASSERT_TRUE(Reaches(u"automation"));
  site_.calls.Clear();
  EXPECT_EQ(S_OK, Send(u"Automation", u"Screenplay.Start"));  // nobody listens there now
  EXPECT_EQ(S_OK, Send(u"automation", u"Screenplay.Stop"));
  ASSERT_TRUE(site_.calls.WaitFor("director FlushAllTracks", 1));
  EXPECT_EQ((std::vector<std::string>{"reader Stop -", "director FlushAllTracks -"}), site_.calls.Calls());

  ASSERT_EQ(0, qz::testing::RunProgram("qzreg", {"add", kChannelKey, "/v", "Relay Name", "/d", "", "/f"}).status);
  // The reload has run once ExecuteCommand's text behind it ran: the worker does one thing at a time, but the
  // reload may come after it, so ask until the relay is left.
  bool left = false;
  for (int i = 0; i < 500 && !left; ++i) {
    site_.calls.Clear();
    EXPECT_EQ(S_OK, Send(u"automation", u"Screenplay.Start"));
    EXPECT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(u"Screenplay.Pause")));
    ASSERT_TRUE(site_.calls.WaitFor("reader Pause", 1));
    left = site_.calls.Calls() == std::vector<std::string>{"reader Pause -"};
  }
  EXPECT_TRUE(left);
}

TEST_F(RelayChannel, AFailedCreateLeavesNoSubscriberAndNoLiveObject) {
  // Subscribed first, then the load fails: no command class key.
  qz::testing::LoadRegistry("[-" + kChannelKey + "\\Command Classes]\n");
  qz::ComPtr<IQZAutomationChannel2> channel;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutomationChannel, nullptr, CLSCTX_INPROC_SERVER, IID_IQZAutomationChannel2,
                                   channel.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(E_FAIL, channel->Create(site_.Target(), autotest::kProducerKey));
  // The relay service lets go of its proxy of the channel (the release reaches this process on its own
  // time); then this test's is the only reference.
  IQZAutomationChannel2* raw = channel.Detach();
  ULONG others = 0;
  for (int i = 0; i < 500; ++i) {
    raw->AddRef();
    others = raw->Release() - 1;
    if (others == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(0u, others);
  EXPECT_EQ(0u, raw->Release());
  site_.calls.Clear();
  EXPECT_EQ(S_OK, Send(u"Automation", u"Screenplay.Start"));
  EXPECT_TRUE(site_.calls.Calls().empty());
}

TEST_F(RelayChannel, AfterTheRelayServiceRestartsTheChannelSubscribesAfreshAtItsCheck) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  CreateChannel();
  ASSERT_TRUE(Reaches(u"Automation"));
  ASSERT_TRUE(StopServer(ServerPid()));

  // The next activation starts a fresh service, whose relay has no subscriber yet: the publisher hears S_OK.
  site_.calls.Clear();
  EXPECT_EQ(S_OK, Send(u"Automation", u"Screenplay.Start"));
  EXPECT_TRUE(site_.calls.Calls().empty());

  // The channel's check finds its relay gone and subscribes to the new service's.
  clock.Advance(std::chrono::milliseconds(30000));
  EXPECT_TRUE(Reaches(u"Automation"));
}

TEST_F(RelayChannel, ASubscriptionThatFailedAtAReloadIsTriedAgainAtTheCheck) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  CreateChannel();
  ASSERT_TRUE(Reaches(u"Automation"));
  site_.NewItems();

  // The relay service goes and cannot be started again: the reload to the new name fails to subscribe.
  server_.Reset();
  ASSERT_TRUE(StopServer(ServerPid()));
  ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"-UnregServer"}).status);
  ASSERT_EQ(0, qz::testing::RunProgram("qzreg", {"add", kChannelKey, "/v", "Relay Name", "/d", "automation", "/f"}).status);
  std::vector<std::string> logged;
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    for (std::string& item : site_.NewItems()) logged.push_back(std::move(item));
    for (const std::string& item : logged) {
      if (item.find("CoCreate CLSID_QZRelayServer Object") != std::string::npos) return true;
    }
    return false;
  })) << ::testing::PrintToString(logged);

  // Once the service can be reached again, the channel's check subscribes to the relay it names.
  ASSERT_EQ(0, qz::testing::RunProgram("QZDataRelayService", {"-RegServer"}).status);
  site_.calls.Clear();
  EXPECT_EQ(S_OK, Send(u"automation", u"Screenplay.Start"));
  EXPECT_TRUE(site_.calls.Calls().empty());
  clock.Advance(std::chrono::milliseconds(30000));
  EXPECT_TRUE(Reaches(u"automation"));
}

}  // namespace
