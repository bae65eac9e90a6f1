// Muppets between two generic scenes: what the scene on stage hands over, to whom the next scene gives a muppet,
// and when it declines one.
#include "scenefixture.h"

namespace scenetest {
namespace {

constexpr LONG kSource = 20;
constexpr LONG kDestination = 30;

class MuppetTest : public SceneTest {
 protected:
  static qz::ComPtr<IQZMuppetStage> Stage(IQZScene* scene) {
    qz::ComPtr<IQZMuppetStage> stage;
    EXPECT_EQ(S_OK, scene->QueryInterface(IID_IQZMuppetStage, stage.ReleaseAndGetVoidAddress()));
    return stage;
  }
  // A muppet made outside any scene, as the next scene's AddMuppet receives it.
  qz::ComPtr<ScriptedActor> LooseMuppet(const std::string& name, LONG instance, LONG sequence = 5) {
    qz::ComPtr<ScriptedActor> muppet;
    EXPECT_EQ(S_OK, ScriptedActor::CreateObject(&muppet, name, sequence, kMuppetRole, log_));
    muppet->SetInstance(instance);
    made_[name] = muppet;
    return muppet;
  }
  static IQZMuppet* AsMuppet(ScriptedActor* actor) { return static_cast<IQZMuppet*>(actor); }
};

TEST_F(MuppetTest, TheSceneOnStageHandsOverItsMuppetsAndAsksItsMastersToTransfer) {
  AddActor(kSource, "clock", 9, kMuppetRole, 77);
  AddActor(kSource, "text", 1);
  AddActor(kSource, "master", 2, kMasterRole);
  AddActor(kDestination, "dmaster", 4, kMasterRole);
  auto source = CreatedScene(kSource);
  auto destination = CreatedScene(kDestination);
  Actor("master")->AcceptInstance(88);
  Actor("dmaster")->AcceptInstance(77);
  // The source's master holds a muppet of its own.
  auto video = LooseMuppet("video", 88);
  ASSERT_EQ(S_OK, Stage(source)->AddMuppet(AsMuppet(video)));
  ASSERT_EQ(Actor("master")->GetUnknown(), video->parent_actor());

  log_->Clear();
  ASSERT_EQ(S_OK, Stage(source)->TransferMuppets(Stage(destination)));
  // The clock went to the destination's master; the video, whose master is of the old scene, stayed.
  EXPECT_EQ("text master", Names(source));
  EXPECT_EQ("dmaster", Names(destination));
  EXPECT_EQ(static_cast<IQZMuppet*>(Actor("clock")), Actor("dmaster")->held());
  EXPECT_EQ(Actor("dmaster")->GetUnknown(), Actor("clock")->parent_actor());
  qz::ComPtr<IUnknown> destination_unknown;
  destination->QueryInterface(IID_IUnknown, destination_unknown.ReleaseAndGetVoidAddress());
  qz::ComPtr<IUnknown> clock_scene;
  Actor("clock")->parent_scene()->QueryInterface(IID_IUnknown, clock_scene.ReleaseAndGetVoidAddress());
  EXPECT_EQ(destination_unknown.Get(), clock_scene.Get());
  EXPECT_EQ(static_cast<IQZMuppet*>(video.Get()), Actor("master")->held());
  EXPECT_EQ("master", log_->Of("TransferMuppet"));
  EXPECT_EQ("", log_->Of("Refresh"));
}

TEST_F(MuppetTest, AMuppetThatIsNotOneNowOrIsDeclinedStays) {
  AddActor(kSource, "sleeping", 1, kMuppetRole | kMasterRole, 77);
  AddActor(kSource, "clock", 2, kMuppetRole, 78);
  AddActor(kDestination, "text", 1);
  auto source = CreatedScene(kSource);
  auto destination = CreatedScene(kDestination);
  Actor("sleeping")->SetMuppetAnswer(S_FALSE);
  // The clock still belongs to a master of an older scene: the destination declines it.
  qz::ComPtr<ScriptedActor> old_master;
  ASSERT_EQ(S_OK, ScriptedActor::CreateObject(&old_master, "old", 1, kMasterRole, log_));
  Actor("clock")->SetParentActor(old_master.Get());
  log_->Clear();
  ASSERT_EQ(S_OK, Stage(source)->TransferMuppets(Stage(destination)));
  EXPECT_EQ("sleeping clock", Names(source));
  EXPECT_EQ("text", Names(destination));
  EXPECT_EQ("", log_->Of("TransferMuppet"));  // a muppet is never asked to transfer as a master
  Actor("clock")->Destroy();

  EXPECT_EQ(E_POINTER, Stage(source)->TransferMuppets(nullptr));
  EXPECT_EQ(u"pIQZMSDestination", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

TEST_F(MuppetTest, AddMuppetGoesToTheFirstWillingMasterOrJoinsTheScene) {
  AddActor(kDestination, "first", 3, kMasterRole);
  AddActor(kDestination, "second", 4, kMasterRole);
  AddActor(kDestination, "low", 1);
  AddActor(kDestination, "high", 9);
  auto destination = CreatedScene(kDestination);
  Actor("first")->AcceptInstance(77);
  Actor("second")->AcceptInstance(77);
  auto clock = LooseMuppet("clock", 77);
  ASSERT_EQ(S_OK, Stage(destination)->AddMuppet(AsMuppet(clock)));
  EXPECT_EQ(AsMuppet(clock), Actor("first")->held());
  EXPECT_EQ(nullptr, Actor("second")->held());

  // No master wants it and it has no parent actor: it joins the container by its sequence order.
  auto video = LooseMuppet("video", 55, 5);
  ASSERT_EQ(S_OK, Stage(destination)->AddMuppet(AsMuppet(video)));
  EXPECT_EQ("low first second video high", Names(destination));
  EXPECT_EQ(nullptr, video->parent_actor());
  EXPECT_NE(nullptr, video->parent_scene());
}

}  // namespace
}  // namespace scenetest
