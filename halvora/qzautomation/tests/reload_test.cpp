// The channel's registry key changed by another process (the operators' registry tool): every change reloads
// the command objects; a class that cannot be made or is not of the family's category is logged and skipped;
// a deleted relay name or command class key is logged and the channel runs on.
#include "automationsite.h"

#include "testing/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using autotest::Site;

using autotest::kChannelKey;
const std::string kClassesKey = kChannelKey + "\\Command Classes";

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
  qz::testing::RunQzReg({"add", kClassesKey + "\\Bad", "/v", "CLSID", "/d", "{not-a-class}", "/f"});
  WaitForItem("0xC000100B Convert value to CLSID");
  EXPECT_EQ((std::vector<std::string>{"director ShowAllTracks -"}), Calls(u"Track.ShowAll"));

  // The diagnostics registry is a registered class, but not one of the family's automation objects.
  qz::testing::RunQzReg(
      {"add", kClassesKey + "\\Outside", "/v", "CLSID", "/d", qz::GuidToUtf8(CLSID_QZDiagnostics), "/f"});
  const std::string refused = WaitForItem("0xC0001004 Check Component Category");
  EXPECT_NE(std::string::npos, refused.find("CLSID=" + qz::GuidToUtf8(CLSID_QZDiagnostics))) << refused;
  EXPECT_EQ((std::vector<std::string>{}), Calls(u"Outside.Run"));
  WaitForItem("0xC0002085 Find automation command class object.");

  // A key without CLSID, and a removed class.
  qz::testing::RunQzReg({"add", kClassesKey + "\\Empty", "/f"});
  WaitForItem("0xC000100A Query Command Class CLSID");
  qz::testing::RunQzReg({"delete", kClassesKey + "\\Track", "/f"});
  EXPECT_EQ((std::vector<std::string>{}), Calls(u"Track.ShowAll"));
  WaitForItem("0xC0002085 Find automation command class object.");
  EXPECT_EQ((std::vector<std::string>{"reader Start -"}), Calls(u"screenplay.start"));
}

TEST_F(Reload, ADeletedRelayNameOrClassesKeyIsLoggedAndTheChannelRunsOn) {
  qz::testing::RunQzReg({"delete", kChannelKey, "/v", "Relay Name", "/f"});
  std::string item = WaitForItem("0xC000100A Query Relay Name");
  EXPECT_NE(std::string::npos, item.find("< Connect to the data relay.")) << item;
  EXPECT_EQ((std::vector<std::string>{"reader Start -"}), Calls(u"Screenplay.Start"));

  qz::testing::RunQzReg({"delete", kClassesKey, "/f"});
  item = WaitForItem("0xC0001008 Open Command Classes key");
  EXPECT_NE(std::string::npos, item.find("< Load command class objects.")) << item;
  // No command objects now: even the end mark finds none.
  site_.calls.Clear();
  EXPECT_EQ(S_OK, channel_->ExecuteCommand(qz::Variant(u"Screenplay.Start")));
  WaitForItem("0xC0002085 Find automation command class object.");
  EXPECT_TRUE(site_.calls.Calls().empty());
}

}  // namespace
