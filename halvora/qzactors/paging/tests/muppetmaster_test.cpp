// The muppet master: a clock made from the originating master's storyboard child, handed to the next scene's
// master at the scene change, placed there by the alignments without being built again, and ticking on.
#include "../../grid/tests/clocktesting.h"
#include "halvora/testing/basictesting.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testmuppetstage.h"

#include <gtest/gtest.h>

namespace {

using namespace clocktest;
using qz::testing::Status;

constexpr LONG kClockId = 50;

class MuppetMasterTest : public ClockTest {
 protected:
  void MakeWorld() {
    MakeStage(false);
    clock_.SetWallTime(Utc(2026, 6, 30, 12, 0, 0, 500));
    // The actor factory makes the storyboard children, in process, by their class.
    ASSERT_EQ(S_OK, qz::testing::TestActorFactory::CreateObject(&factory_, [](const qz::testing::TestActorFactory::Row&,
                                                                               IQZActor** out) {
      return CoCreateInstance(CLSID_QZAClock, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                              reinterpret_cast<void**>(out));
    }));
    producer_->SetFactory(QZFID_Actor, factory_->GetUnknown());
    qz::ComPtr<qz::testing::TestCostume> c;
    ASSERT_EQ(S_OK, qz::testing::TestCostume::CreateObject(
                        &c, Dress({{u"clock-format", u"%H:%M:%S"}, {u"is-muppet", u"true"}})));
    costumes_->Add(kClockId, c->GetUnknown());
    factory_->AddRow(1, {kClockId, 0, RECT{0, 0, 200, 50}, u"clock"});
    ASSERT_EQ(S_OK, SiteScene::CreateObject(&next_scene_, static_cast<IQZAct*>(act_.Get()), kStage));
  }
  // A master in a scene: node 1 has the clock as its child.
  qz::ComPtr<IQZActor> Master(IQZScene* scene, LONG id, RECT rect, std::map<std::u16string, std::u16string> costume) {
    qz::ComPtr<qz::testing::TestCostume> c;
    EXPECT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&c, std::move(costume)));
    costumes_->Add(id, c->GetUnknown());
    qz::ComPtr<IQZActor> m;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZAMuppetMaster, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                     m.ReleaseAndGetVoidAddress()));
    const HRESULT hr = m->Create(scene, nullptr, id, CS_ParentRelative_e, &rect, 0, nullptr);
    EXPECT_EQ(S_OK, hr) << (FAILED(hr) ? Describe(qz::testing::TakeThreadItem()) : std::string());
    masters_.push_back(m);
    return m;
  }
  static RECT BoundsOf(IQZActor* a) {
    RECT rc{};
    EXPECT_EQ(S_OK, a->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc));
    return rc;
  }
  void TearDown() override {
    for (auto& m : masters_) m->Destroy();
    masters_.clear();
    ClockTest::TearDown();
  }

  qz::ComPtr<qz::testing::TestActorFactory> factory_;
  qz::ComPtr<SiteScene> next_scene_;
  std::vector<qz::ComPtr<IQZActor>> masters_;
};

TEST_F(MuppetMasterTest, AClockIsCarriedIntoTheNextSceneAndTicksOn) {
  MakeWorld();
  const FILETIME now = qz::CurrentFileTime();
  const FILETIME play = qz::TicksToFileTime(qz::FileTimeToTicks(now) + 500 * 10000ull);
  qz::ComPtr<IQZActor> first = Master(scene_.Get(), 1, RECT{10, 10, 310, 110}, {});
  qz::ComPtr<DateTable> none;
  ASSERT_EQ(S_OK, DateTable::CreateObject(&none, u"none", 0, 0.0));
  ASSERT_EQ(S_OK, first->InitContent(none.Get(), 0, 0, now));
  ASSERT_EQ(S_OK, first->Cue(manager_->GetUnknown(), now));
  ASSERT_EQ(S_OK, first->Build(Graphic().Get(), now)) << Describe(qz::testing::TakeThreadItem());
  ASSERT_EQ(S_OK, first->Refresh(Graphic().Get(), play)) << Describe(qz::testing::TakeThreadItem());
  images_ = 1;
  ASSERT_TRUE(WaitForScheduled(images_));
  ASSERT_EQ(S_OK, first->OnStage());

  // The next scene's master waits for instance 50, centred in its 300 x 100 padding.
  qz::ComPtr<IQZActor> next = Master(next_scene_.Get(), 2, RECT{100, 100, 400, 200},
                                     {{u"muppet-instance", u"50"}, {u"muppet-align", u"CENTER"},
                                      {u"muppet-vertalign", u"middle"}});
  qz::ComPtr<qz::testing::TestMuppetStage> next_stage;
  ASSERT_EQ(S_OK, qz::testing::TestMuppetStage::CreateObject(&next_stage, static_cast<IQZScene*>(next_scene_.Get())));
  next_stage->AddMuppeteer(next.Get());
  qz::ComPtr<IQZMuppeteer> outgoing = first.As<IQZMuppeteer>();
  ASSERT_TRUE(outgoing);
  ASSERT_EQ(S_OK, outgoing->TransferMuppet(next_stage.Get())) << Describe(qz::testing::TakeThreadItem());
  EXPECT_EQ((std::vector<std::string>{"AddMuppet 50 -> 0"}), next_stage->Calls().Calls());
  ASSERT_EQ(1u, next_stage->Taken().size());
  qz::ComPtr<IQZActor> clock = next_stage->Taken()[0];
  const DWORD live = Status(clock.Get());
  EXPECT_GE(live, AS_Refreshed_e);
  qz::ComPtr<IQZActor> parent;
  ASSERT_EQ(S_OK, clock->GetParentActor(IID_IQZActor, parent.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(qz::IsSameObject(parent.Get(), next.Get()));
  // Where the first master put it (its padding's top left), then where the next one does.
  EXPECT_EQ((RECT{0, 0, 200, 50}), BoundsOf(clock.Get()));
  ASSERT_EQ(S_OK, next->InitContent(none.Get(), 0, 0, now));
  ASSERT_EQ(S_OK, next->Build(Graphic().Get(), now)) << Describe(qz::testing::TakeThreadItem());
  EXPECT_EQ((RECT{50, 25, 250, 75}), BoundsOf(clock.Get()));
  EXPECT_EQ(live, Status(clock.Get()));  // placed, not built again
  ASSERT_EQ(S_OK, next->Refresh(Graphic().Get(), play)) << Describe(qz::testing::TakeThreadItem());
  ASSERT_EQ(S_OK, next->OnStage());
  // The old master lets go of nothing it no longer carries.
  EXPECT_EQ(S_OK, first->OffStage());
  EXPECT_EQ(S_OK, first->Destroy());
  EXPECT_NE(AS_None_e, Status(clock.Get()));
  // Ticking: each second's image is drawn and scheduled.
  const std::u16string before = TextOf(clock.Get());
  Step(1000);
  const std::u16string after = TextOf(clock.Get());
  EXPECT_NE(before, after);
  Step(1000);
  EXPECT_NE(after, TextOf(clock.Get()));
  // The master that carries it ends it with its scene.
  EXPECT_EQ(S_OK, next->OffStage());
  EXPECT_EQ(S_OK, next->Destroy());
  EXPECT_EQ(AS_None_e, Status(clock.Get()));
}

TEST_F(MuppetMasterTest, AcceptanceAttributesAndAlignment) {
  MakeWorld();
  const FILETIME now = qz::CurrentFileTime();
  qz::ComPtr<IQZActor> receiver = Master(scene_.Get(), 3, RECT{0, 0, 201, 101}, {{u"muppet-instance", u"50"}});
  qz::ComPtr<IQZActor> other = Master(scene_.Get(), 4, RECT{0, 0, 100, 100}, {{u"muppet-instance", u"51"}});
  qz::ComPtr<IQZActor> origin = Master(scene_.Get(), 1, RECT{0, 0, 300, 100}, {});
  qz::ComPtr<qz::testing::TestMuppetStage> stage;
  ASSERT_EQ(S_OK, qz::testing::TestMuppetStage::CreateObject(&stage, static_cast<IQZScene*>(scene_.Get())));
  stage->AddMuppeteer(other.Get());
  stage->AddMuppeteer(receiver.Get());
  // No taker: the muppet stays with its master.
  qz::ComPtr<qz::testing::TestMuppetStage> nobody;
  ASSERT_EQ(S_OK, qz::testing::TestMuppetStage::CreateObject(&nobody, static_cast<IQZScene*>(scene_.Get())));
  nobody->AddMuppeteer(other.Get());
  EXPECT_EQ(S_FALSE, origin.As<IQZMuppeteer>()->TransferMuppet(nobody.Get()));
  EXPECT_EQ(S_OK, origin.As<IQZMuppeteer>()->TransferMuppet(stage.Get()));
  EXPECT_EQ((std::vector<std::string>{"AddMuppet 50 -> 1"}), stage->Calls().Calls());
  // A master that carries one takes no second.
  qz::ComPtr<IQZMuppet> clock = stage->Taken()[0].As<IQZMuppet>();
  EXPECT_EQ(E_POINTER, receiver.As<IQZMuppeteer>()->AcceptMuppet(clock.Get()));
  EXPECT_EQ(u"m_pIQZActor", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // The alignments, as a table: the odd width 201 centres at 100.
  struct Case {
    tagQZMuppetAlign vert, horz;
    RECT at;
  } cases[] = {
      {MA_VertAlignTop_e, MA_HorzAlignLeft_e, {0, 0, 200, 50}},
      {MA_VertAlignCenter_e, MA_HorzAlignCenter_e, {0, 25, 200, 75}},
      {MA_VertAlignBottom_e, MA_HorzAlignRight_e, {1, 51, 201, 101}},
  };
  // Each case's master takes the clock from the one before (a built master still hands it on) and places it.
  qz::ComPtr<IQZActor> holder = receiver;
  LONG id = 10;
  for (const auto& c : cases) {
    qz::ComPtr<IQZActor> m = Master(scene_.Get(), ++id, RECT{0, 0, 201, 101}, {{u"muppet-instance", u"50"}});
    tagQZAMuppetMasterStruct s{0x6, 0, c.vert, c.horz};
    ASSERT_EQ(S_OK, m.As<IQZAMuppetMaster>()->SetAttributes(&s));
    qz::ComPtr<qz::testing::TestMuppetStage> to;
    ASSERT_EQ(S_OK, qz::testing::TestMuppetStage::CreateObject(&to, static_cast<IQZScene*>(scene_.Get())));
    to->AddMuppeteer(m.Get());
    ASSERT_EQ(S_OK, holder.As<IQZMuppeteer>()->TransferMuppet(to.Get()));
    ASSERT_EQ(S_OK, m->Build(Graphic().Get(), now)) << Describe(qz::testing::TakeThreadItem());
    EXPECT_EQ(c.at, BoundsOf(stage->Taken()[0].Get()));
    holder = m;
  }
  qz::ComPtr<IQZAMuppetMaster> attributes = receiver.As<IQZAMuppetMaster>();
  // A refused instance id: the alignments are stored, the bit is cleared, the call fails.
  tagQZAMuppetMasterStruct bad{0x7, 0, MA_VertAlignBottom_e, MA_HorzAlignRight_e};
  EXPECT_EQ(E_INVALIDARG, attributes->SetAttributes(&bad));
  EXPECT_EQ(0x6u, bad.dwValidFields);
  tagQZAMuppetMasterStruct read{0x7, 0, MA_VertAlignTop_e, MA_HorzAlignLeft_e};
  ASSERT_EQ(S_OK, attributes->GetAttributes(&read));
  EXPECT_EQ(50, read.lMuppetInstance);
  EXPECT_EQ(MA_VertAlignBottom_e, read.maVertAlignment);
  EXPECT_EQ(MA_HorzAlignRight_e, read.maHorzAlignment);
  // CreateProxy makes a created master as Create does.
  qz::ComPtr<IQZActor2> proxy;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAMuppetMaster, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor2,
                                   proxy.ReleaseAndGetVoidAddress()));
  RECT rc{0, 0, 10, 10};
  EXPECT_EQ(S_OK, proxy->CreateProxy(scene_.Get(), 0, 0, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(AS_Created_e, Status(proxy.Get()));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), proxy->Create(scene_.Get(), nullptr, 9, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(AS_Created_e, Status(proxy.Get()));  // a refused Create changes nothing
  proxy->Destroy();
}

}  // namespace
