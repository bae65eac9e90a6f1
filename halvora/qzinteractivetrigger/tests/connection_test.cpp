// The device's connection: a second Connect leaves the running one alone, a BREAK on the line does not end the
// worker, and DisConnect (and Connect again) while the line floods the port with bytes.
#include "triggerrig.h"

#include <thread>

namespace triggertest {
namespace {

using qz::testing::WaitUntil;

const Bytes kEnquiry(qztrigger::kEnquiry.begin(), qztrigger::kEnquiry.end());

// With the inserter answering from now on: a trigger is dropped for a fresh enquiry, the answer is taken, and
// the next trigger goes out.
void AnswerAndSend(TriggerRig& rig) {
  ASSERT_TRUE(rig.sim.Command("answer ok"));
  const size_t at = rig.sim.Messages().size();
  ASSERT_EQ(S_OK, rig.Send("first")) << rig.Failure();
  EXPECT_EQ(kEnquiry, rig.MessageAt(at));
  ASSERT_TRUE(rig.WaitPresent());
  ASSERT_EQ(S_OK, rig.Send("second")) << rig.Failure();
  EXPECT_EQ(Text("\x01N_T \"second\" T2 I=015 D=001:30\r"), rig.MessageAt(at + 1));
}

TEST(TriggerConnection, ASecondConnectFailsStartThreadAndTheFirstConnectionGoesOn) {
  TriggerRig rig({"--answer=none"});
  ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
  EXPECT_EQ(E_FAIL, rig.device->Connect());
  const qztest::ItemRecord r = qztest::TakeThreadItem();
  EXPECT_EQ(0xC0001021u, r.code);
  EXPECT_TRUE(HasStep(r, u"Start Thread"));
  // Nothing was sent for it, and the worker of the first connection still takes the inserter's answer.
  AnswerAndSend(rig);
  EXPECT_EQ(3u, rig.sim.Messages().size());
}

TEST(TriggerConnection, ABreakIsLoggedAndLaterAnswersAreStillTaken) {
  TriggerRig rig({"--answer=none"});
  ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
  ASSERT_TRUE(rig.sim.Command("break"));
  ASSERT_TRUE(WaitUntil([&] { return rig.Count(u"Break received on the inserter's line") == 1; }));
  AnswerAndSend(rig);
}

TEST(TriggerConnection, DisConnectAndConnectAgainWhileTheLineFloodsThePort) {
  TriggerRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  ASSERT_TRUE(rig.sim.Command("flood on"));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Senders on two threads meet the worker (taking the flood) and DisConnect.
    std::thread sender([&] {
      Bytes text = Text("flood");
      for (int i = 0; i < 20; ++i) rig.device->SendPeriodicTrigger(text.data(), 5, 1, 1);
      qz::DiscardErrorInfo();
    });
    EXPECT_EQ(S_OK, rig.device->DisConnect());
    sender.join();
    EXPECT_EQ(S_OK, rig.device->DisConnect());  // a second one finds nothing to stop
    ASSERT_EQ(S_OK, rig.device->Connect()) << rig.Failure();
  }
  ASSERT_TRUE(rig.sim.Command("flood off"));
  // The last connection still works: the inserter, present since the first answer, gets a trigger.
  const size_t at = rig.sim.Messages().size();
  ASSERT_TRUE(WaitUntil([&] {
    if (rig.Send("after") != S_OK) return false;
    return rig.sim.WaitForMessages(at + 1);
  }));
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& m : rig.sim.Messages())
      if (m == Text("\x01N_T \"after\" T2 I=015 D=001:30\r")) return true;
    return false;
  }));
  EXPECT_EQ(S_OK, rig.device->DisConnect());
  EXPECT_EQ(S_OK, rig.device->Destroy());
  EXPECT_EQ(S_OK, rig.device->Destroy());
}

}  // namespace
}  // namespace triggertest
