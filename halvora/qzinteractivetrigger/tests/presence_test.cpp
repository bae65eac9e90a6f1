// The inserter's presence: triggers wait for its answer to the enquiry (dropped, with a fresh enquiry, until
// it came), only the four answer bytes count, and they count however the line splits them.
#include "triggerrig.h"

namespace triggertest {
namespace {

TEST(TriggerPresence, ATriggerBeforeTheAnswerIsDroppedAndAskedAgainAfterItTriggersGoOut) {
  TriggerRig rig({"--answer=none"});
  ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
  EXPECT_EQ(kEnquiry, rig.MessageAt(0));

  ASSERT_EQ(S_OK, rig.Send("early")) << rig.FailureSteps();
  EXPECT_EQ(kEnquiry, rig.MessageAt(1));  // a new enquiry instead of the trigger
  EXPECT_EQ(1u, rig.Count(u"Failing to send trigger"));
  for (const auto& r : rig.logger.Records())
    if (HasStep(r, u"Failing to send trigger")) {
      EXPECT_EQ(0xC0002089u, r.code);
      EXPECT_EQ(2, r.category);
    }

  // The inserter answers the next enquiry; from then on triggers go out.
  ASSERT_TRUE(rig.sim.Command("answer ok"));
  ASSERT_EQ(S_OK, rig.Send("still early"));
  EXPECT_EQ(kEnquiry, rig.MessageAt(2));
  ASSERT_TRUE(rig.WaitPresent());
  ASSERT_EQ(S_OK, rig.Send("ABC"));
  EXPECT_EQ(Text("\x01N_T \"ABC\" T2 I=015 D=001:30\r"), rig.MessageAt(3));
  EXPECT_EQ(2u, rig.Count(u"Failing to send trigger"));
}

TEST(TriggerPresence, OnlyTheFourAnswerBytesCountHoweverTheLineSplitsThem) {
  struct Row {
    const char* what;
    std::vector<std::string> sim;
    size_t writes;
    bool present;
  } rows[] = {
      {"answer", {}, 1, true},
      {"answer in two reads", {"--split"}, 2, true},
      {"three bytes", {"--answer=short"}, 1, false},
      {"other bytes", {"--answer=other"}, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TriggerRig rig(row.sim);
    ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
    ASSERT_TRUE(rig.sim.WaitForAnswers(row.writes));
    if (row.present) {
      ASSERT_TRUE(rig.WaitPresent());
    } else {
      // A BREAK behind the answer: once the worker reports it, the answer's bytes (read first) were looked at.
      ASSERT_TRUE(rig.sim.Command("break"));
      ASSERT_TRUE(qz::testing::WaitUntil([&] { return rig.Count(u"Break received on the inserter's line") > 0; }));
    }
    ASSERT_EQ(S_OK, rig.Send("T"));
    const Bytes sent = rig.MessageAt(1);
    EXPECT_EQ(row.present ? Text("\x01N_T \"T\" T2 I=015 D=001:30\r") : kEnquiry, sent);
    EXPECT_EQ(row.present ? 0u : 1u, rig.Count(u"Failing to send trigger"));
    EXPECT_EQ(row.present ? 1u : 0u, rig.Count(u"Inserter answered the enquiry"));
  }
}

TEST(TriggerPresence, ThePortsSettingsComeFromTheKeyTwoLevelsUp) {
  // The device's key "...\Halvora\Devices\Trigger" (with or without a trailing separator) puts the line's
  // settings under "...\Halvora\Serial Port\Line1": the device opens the simulator's line and talks to it. A
  // key of two components leaves the port its own default, which is that same key.
  for (const char16_t* key : {kDeviceKey, u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Trigger\\",
                              u"SOFTWARE\\Trigger"}) {
    TriggerRig rig;
    WriteSettings({}, key);
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZInteractiveTrigger, &rig.device, CLSCTX_INPROC_SERVER));
    std::u16string path(key);
    ASSERT_EQ(S_OK, rig.device->Initialize(path.data(), nullptr)) << rig.FailureSteps();
    ASSERT_EQ(S_OK, rig.device->Connect());
    EXPECT_EQ(kEnquiry, rig.MessageAt(0));
  }
}

}  // namespace
}  // namespace triggertest
