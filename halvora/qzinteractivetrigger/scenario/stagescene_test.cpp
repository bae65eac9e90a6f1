// The interactive-trigger actor on the real stage manager: the device registered with the engine root, a track's
// device source naming it, and the actor's scene going on stage. The inserter at the end of the line receives
// the actor's text with its checksum as one trigger, with the device's interval and duration.
#include "halvora/testing/devicetesting.h"
#include "halvora/testing/stagefixture.h"
#include "triggerrig.h"

#include <gtest/gtest.h>

namespace {

using namespace triggertest;

class TriggerOnStage : public qz::testing::StageTest {
 protected:
  void TearDown() override {
    if (actor_) actor_->Destroy();
    actor_ = nullptr;
    qz::testing::StageTest::TearDown();
  }

  // An act of a take on track 1 (priority 5) with the real stage manager, a scene playing a minute from now,
  // and the actor in it with the costume given.
  void MakeActor(std::map<std::u16string, std::u16string> costume) {
    ASSERT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take_, 1, 5));
    ASSERT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes_));
    producer_->SetFactory(QZFID_Costume, costumes_->GetUnknown());
    ASSERT_EQ(S_OK, qz::testing::TestAct::CreateObject(&act_, take_.Get(), manager_.Get()));
    act_->SetProducer(producer_->GetUnknown());
    act_->SetRect(RECT{0, 0, 640, 480});
    ASSERT_EQ(S_OK, qz::testing::TestScene::CreateObject(&scene_, act_->GetUnknown()));
    scene_->SetTimes(play_time_.GetValue(), 10000);
    qz::ComPtr<qz::testing::TestCostume> c;
    ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&c, std::move(costume)));
    costumes_->Add(1, c->GetUnknown());
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZAInteractiveTrigger, &actor_, CLSCTX_INPROC_SERVER));
    RECT rect{100, 50, 300, 150};
    ASSERT_EQ(S_OK, actor_->Create(static_cast<IQZScene*>(scene_.Get()), nullptr, 1, CS_ParentRelative_e, &rect, 0,
                                   nullptr));
    ASSERT_EQ(S_OK, qz::testing::RowTable::CreateObject(&rows_));
    ASSERT_EQ(S_OK, actor_->InitContent(rows_.Get(), 0, 1, play_time_.GetValue()));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &surface_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, surface_->Create(640, 480, nullptr));
  }

  CQZDateTime play_time_ = CQZDateTime().AddMilliseconds(60000);
  qz::ComPtr<qz::testing::TestTake> take_;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes_;
  qz::ComPtr<qz::testing::TestAct> act_;
  qz::ComPtr<qz::testing::TestScene> scene_;
  qz::ComPtr<qz::testing::RowTable> rows_;
  qz::ComPtr<IQZGraphic> surface_;
  qz::ComPtr<IQZActor> actor_;
};

TEST_F(TriggerOnStage, WhenTheSceneGoesOnStageTheInserterReceivesTheActorsTextAndChecksum) {
  TriggerRig rig({}, {}, &logger_);
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  Register(u"Trigger", rig.device.Get());
  ASSERT_EQ(S_OK, CreateStage("[Stage Manager\\Track1\\DeviceSource0]\n\"Source\"=\"Trigger\"\n")) << last_create_steps_;
  ASSERT_NO_FATAL_FAILURE(MakeActor({{u"command-format", u"abc"}, {u"checksum-format", u"[%.4hX]"}}));
  ASSERT_EQ(S_OK, actor_->Cue(manager_.Get(), play_time_.GetValue()));
  ASSERT_EQ(S_OK, actor_->Build(surface_.Get(), play_time_.GetValue()));

  const size_t at = rig.sim.Messages().size();
  ASSERT_EQ(S_OK, actor_->OnStage()) << rig.FailureSteps();
  EXPECT_EQ(Text("\x01N_T \"abc[3B9D]\" T2 I=015 D=001:30\r"), rig.MessageAt(at));
  ASSERT_EQ(S_OK, actor_->OffStage());
  EXPECT_EQ(at + 1, rig.sim.Messages().size());  // one trigger for the scene
  actor_->Destroy();
  actor_ = nullptr;
  ASSERT_EQ(S_OK, manager_->Destroy());
  manager_ = nullptr;
}

}  // namespace
