// The generic scene over scripted actors: its costume, the order and reach of its walks, the rows it hands
// out, the fail modes of a failing build, muppets first in a refresh, clean-up, and its registration record.
#include "halvora/qzmessagecodes.h"
#include "scenefixture.h"

#include "com/bstr.h"

#include <vector>

namespace scenetest {
namespace {

constexpr LONG kSceneNode = 10;

// The scripted actors ignore the surface they are given, so the tests need it just as a valid
// argument that is not null.
qz::ComPtr<IQZGraphic> Surface() {
  qz::ComPtr<IQZGraphic> surface;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, surface->Create(720, 480, nullptr));
  return surface;
}

// A percentage is taken of the take's duration: 50% of 20000 is 10000, 33% of 100 is 33. Anything
// without a percent sign is absolute, as 7000 shows. An attribute that is present but has no
// digits still overwrites the duration with 0, while an absent one leaves it alone.
TEST_F(SceneTest, TheCostumeGivesDurationAndFailMode) {
  struct Row {
    const char16_t* duration;   // null: no attribute
    const char16_t* fail_mode;  // null: no attribute
    LONG take_duration;
    LONG expected_duration;
    tagQZFailMode expected_mode;
  } rows[] = {
      {u"7000", u"IGNORE", 20000, 7000, FM_Ignore_e},
      {u"50%", u"alt", 20000, 10000, FM_Alt_e},
      {u"0%", u"log", 20000, 0, FM_Log_e},
      {u"50%", u"Throw", 0, 0, FM_Throw_e},
      {u"33%", u"drop", 100, 33, FM_Throw_e},  // an unknown word throws
      {u"\"forever\"", nullptr, 100, 0, static_cast<tagQZFailMode>(7)},  // no digits; mode kept
      {nullptr, nullptr, 100, 1234, static_cast<tagQZFailMode>(7)},      // both kept
  };
  for (const Row& r : rows) {
    std::map<std::u16string, std::u16string> attributes;
    if (r.duration) attributes[u"duration"] = r.duration;
    if (r.fail_mode) attributes[u"fail-mode"] = r.fail_mode;
    qz::ComPtr<TestCostume> costume;
    ASSERT_EQ(S_OK, TestCostume::CreateObject(&costume, attributes));
    costumes_->Add(kSceneNode, costume->GetUnknown());
    take_->SetDuration(r.take_duration);
    qz::ComPtr<IQZScene2> scene = NewScene();
    // 1234 here and mode 7 below are markers set before Create, so that a kept value can be told
    // from one the costume wrote.
    scene->SetDuration(1234);
    qz::ComPtr<IQZFailMode> mode;
    ASSERT_EQ(S_OK, scene->QueryInterface(IID_IQZFailMode, mode.ReleaseAndGetVoidAddress()));
    mode->SetFailMode(static_cast<tagQZFailMode>(7));
    ASSERT_EQ(S_OK, scene->Create(act_.Get(), kSceneNode, 1, nullptr, nullptr));
    LONG duration = -1;
    tagQZFailMode got = FM_Throw_e;
    scene->GetDuration(&duration);
    mode->GetFailMode(&got);
    EXPECT_EQ(r.expected_duration, duration) << (r.duration ? "duration row" : "no duration");
    EXPECT_EQ(r.expected_mode, got);
  }
}

TEST_F(SceneTest, WithoutACostumeTheSceneIsCreatedAsItWas) {
  AddActor(kSceneNode, "a", 1);
  qz::ComPtr<IQZScene2> scene = NewScene();
  scene->SetDuration(500);
  ASSERT_EQ(S_OK, scene->Create(act_.Get(), kSceneNode, 3, nullptr, nullptr));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  LONG duration = 0, id = 0, sequence = 0;
  scene->GetDuration(&duration);
  scene->GetInstanceID(&id);
  scene->GetSequence(&sequence);
  EXPECT_EQ(500, duration);
  EXPECT_EQ(kSceneNode, id);
  EXPECT_EQ(3, sequence);
  qz::Bstr name;
  ASSERT_EQ(S_OK, scene->GetName(&name));
  EXPECT_EQ(u"", name.ToU16());  // a null name gives an empty string
  EXPECT_EQ("a", Names(scene));
}

// The actors are added out of order on purpose. Equal sequence numbers keep the order of arrival,
// so "five" stays ahead of "fiveb".
TEST_F(SceneTest, EveryWalkFollowsSequenceOrderAndStopsAtTheFirstFailure) {
  AddActor(kSceneNode, "five", 5);
  AddActor(kSceneNode, "one", 1);
  AddActor(kSceneNode, "fiveb", 5);
  qz::ComPtr<IQZScene2> scene = CreatedScene(kSceneNode);
  // A table without columns is enough, since the scripted actors record the row numbers and do not
  // read the table.
  qz::ComPtr<LongRows> rows;
  ASSERT_EQ(S_OK, LongRows::CreateObject(&rows, std::map<std::u16string, std::vector<LONG>>{}));
  ASSERT_EQ(S_OK, scene->InitContent(rows.Get(), 0, -1));
  ASSERT_EQ(S_OK, scene->Cue(act_->GetUnknown()));
  ASSERT_EQ(S_OK, scene->OnStage());
  ASSERT_EQ(S_OK, scene->OffStage());
  for (const char* op : {"InitContent", "Cue", "OnStage", "OffStage"}) EXPECT_EQ("one five fiveb", log_->Of(op)) << op;

  log_->Clear();
  Actor("five")->FailCall("Cue", E_ACCESSDENIED);
  EXPECT_EQ(E_ACCESSDENIED, scene->Cue(act_->GetUnknown()));
  // The failing actor is in the log because it records a call before it answers. "fiveb" is
  // missing because the walk ended at "five".
  EXPECT_EQ("one five", log_->Of("Cue"));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  // The last context is the one the scene's own walk added on the way out.
  EXPECT_EQ(u"Container Actors Cue", item.contexts.back().description);
}

TEST_F(SceneTest, InitContentTakesTheRowsFromBaseRowZeroOnly) {
  AddActor(kSceneNode, "a", 1);
  qz::ComPtr<IQZScene2> scene = CreatedScene(kSceneNode);
  qz::ComPtr<LongRows> rows;
  ASSERT_EQ(S_OK, LongRows::CreateObject(&rows, std::map<std::u16string, std::vector<LONG>>{}));
  struct Row {
    LONG base;
    HRESULT expected;
  } table[] = {{0, S_OK}, {1, E_INVALIDARG}, {-5, E_INVALIDARG}};
  for (const Row& r : table) {
    log_->Clear();
    EXPECT_EQ(r.expected, scene->InitContent(rows.Get(), r.base, -1)) << r.base;
    // A refused base row must be caught before the walk starts, so no actor may have seen the
    // call.
    EXPECT_EQ(r.expected == S_OK ? "a" : "", log_->Of("InitContent"));
    if (r.expected != S_OK) {
      EXPECT_EQ(u"lBaseRow", qz::testing::TakeThreadItem().Param(u"PARAM"));
    }
    // The proxy variant has the same rule for the base row. With base 0 it succeeds although the
    // table has no rows and hence none for scene 1.
    EXPECT_EQ(r.expected, scene->InitProxyContent(rows.Get(), r.base, -1, scene.Get(), 1, nullptr));
  }
  EXPECT_EQ(E_INVALIDARG, scene->InitContent(nullptr, 0, -1));
  EXPECT_EQ(u"pIQZTPDataSource", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

// Scene 2 first appears at row 2 of the SceneID column, so the three actors get base rows 2, 3 and
// 4 in sequence order. The maximum they receive is 5, the row count of the whole table, not the
// number of rows the scene has.
TEST_F(SceneTest, InitProxyContentGivesEachActorOneRowFromTheScenesFirst) {
  qz::ComPtr<LongRows> rows;
  ASSERT_EQ(S_OK, LongRows::CreateObject(&rows, std::map<std::u16string, std::vector<LONG>>{
                                                     {u"SceneID", {1, 1, 2, 2, 2}}}));
  AddActor(kSceneNode, "a", 1);
  AddActor(kSceneNode, "b", 2);
  AddActor(kSceneNode, "c", 3);
  qz::ComPtr<IQZScene2> scene = CreatedScene(kSceneNode);
  ASSERT_EQ(S_OK, scene->InitProxyContent(rows.Get(), 0, -1, scene.Get(), 2, nullptr));
  const char* names[] = {"a", "b", "c"};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(2 + k, Actor(names[k])->base_row());
    EXPECT_EQ(5, Actor(names[k])->max_rows());
  }
  log_->Clear();
  // No row carries scene 3. That counts as success, and no actor is initialised.
  EXPECT_EQ(S_OK, scene->InitProxyContent(rows.Get(), 0, -1, scene.Get(), 3, nullptr));
  EXPECT_EQ("", log_->Of("InitContent"));
}

// Ignore, alt and log drop the failing actor and carry on; log also writes one item. Throw, an
// unknown mode or an actor without IQZFailMode ends the build at once and leaves the scene's
// actors in place. In the last row the scripted ignore mode has no effect, because the role that
// would expose it is not set.
TEST_F(SceneTest, AFailingActorBuildFollowsItsFailMode) {
  struct Row {
    unsigned roles;
    tagQZFailMode mode;
    HRESULT expected;
    const char* built;
    const char* left;
    size_t logged;
  } rows[] = {
      {kFailModeRole, FM_Ignore_e, S_OK, "first middle last", "first last", 0},
      {kFailModeRole, FM_Alt_e, S_OK, "first middle last", "first last", 0},
      {kFailModeRole, FM_Log_e, S_OK, "first middle last", "first last", 1},
      {kFailModeRole, FM_Throw_e, E_ABORT, "first middle", "first middle last", 0},
      {kFailModeRole, static_cast<tagQZFailMode>(7), E_ABORT, "first middle", "first middle last", 0},
      {kPlain, FM_Ignore_e, E_ABORT, "first middle", "first middle last", 0},  // no fail mode to be had
  };
  LONG node = 100;
  for (const Row& r : rows) {
    // A fresh node per row keeps the actor rows of earlier rounds out of this scene.
    ++node;
    made_.clear();
    AddActor(node, "first", 1);
    AddActor(node, "middle", 2, r.roles);
    AddActor(node, "last", 3);
    qz::ComPtr<IQZScene2> scene = CreatedScene(node);
    Actor("middle")->FailBuild(E_ABORT);
    Actor("middle")->SetMode(r.mode);
    log_->Clear();
    // The logger collects over all rounds, so each row compares the growth and not the total.
    const size_t logged_before = logger_.Items().size();
    EXPECT_EQ(r.expected, scene->Build(Surface()));
    EXPECT_EQ(r.built, log_->Of("Build")) << r.mode;
    EXPECT_EQ(r.left, Names(scene)) << r.mode;
    EXPECT_EQ(r.logged, logger_.Items().size() - logged_before) << r.mode;
    // An actor dropped from the scene is also destroyed. When the build throws, nothing is
    // destroyed.
    EXPECT_EQ(r.expected == S_OK ? "middle" : "", log_->Of("Destroy"));
    if (r.expected == S_OK) {
      // A tolerated failure must not leave error info behind, since the caller sees S_OK.
      EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
    }
  }
}

TEST_F(SceneTest, ASecondBuildBuildsOnlyWhatIsNotBuiltYet) {
  AddActor(kSceneNode, "a", 1);
  AddActor(kSceneNode, "b", 2);
  qz::ComPtr<IQZScene2> scene = CreatedScene(kSceneNode);
  // "b" counts as built already because its status says refreshed. "a" reaches the built status in
  // the first call, so the second call builds neither and the log holds a single "a".
  Actor("b")->SetStatus(AS_Refreshed_e);
  ASSERT_EQ(S_OK, scene->Build(Surface()));
  ASSERT_EQ(S_OK, scene->Build(Surface()));
  EXPECT_EQ("a", log_->Of("Build"));
  // The status decides whether an actor is built, so a failure to read it ends the build with that
  // error.
  Actor("a")->FailCall("GetStatus", E_UNEXPECTED);
  EXPECT_EQ(E_UNEXPECTED, scene->Build(Surface()));
  EXPECT_EQ(E_INVALIDARG, scene->Build(nullptr));
  EXPECT_EQ(E_POINTER, scene->Refresh(nullptr));
}

TEST_F(SceneTest, RefreshDrawsTheMuppetsFirst) {
  AddActor(kSceneNode, "text", 1);
  AddActor(kSceneNode, "notnow", 2, kMuppetRole);
  AddActor(kSceneNode, "odd", 3, kMuppetRole);
  AddActor(kSceneNode, "clock", 9, kMuppetRole);
  qz::ComPtr<IQZScene2> scene = CreatedScene(kSceneNode);
  Actor("notnow")->SetMuppetAnswer(S_FALSE);
  Actor("odd")->SetMuppetAnswer(static_cast<HRESULT>(2));  // neither answer: refreshed in neither pass
  ASSERT_EQ(S_OK, scene->Refresh(Surface()));
  // "clock" comes first despite sequence 9 because it answers S_OK to IsMuppet. The second pass
  // takes the actors without the muppet interface and those that answer S_FALSE, here in sequence
  // order.
  EXPECT_EQ("clock text notnow", log_->Of("Refresh"));

  // An error from IsMuppet, unlike an odd success code, stops the refresh.
  Actor("odd")->SetMuppetAnswer(E_FAIL);
  EXPECT_EQ(E_FAIL, scene->Refresh(Surface()));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"Check to see if actor is a muppet", item.contexts.back().description);
}

TEST_F(SceneTest, DestroyEmptiesTheSceneWhateverItsActorsAnswer) {
  AddActor(kSceneNode, "a", 1);
  AddActor(kSceneNode, "b", 2);
  qz::ComPtr<IQZScene2> scene = CreatedScene(kSceneNode);
  Actor("a")->FailCall("Destroy", E_FAIL);
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(S_OK, scene->Destroy());
  EXPECT_EQ("a b", log_->Of("Destroy"));
  EXPECT_EQ("", Names(scene));
  // The failure of "a" is logged and not returned, which is why Destroy answers S_OK and still
  // reaches "b".
  EXPECT_EQ(1u, logger_.Items().size());
  LONG id = -1;
  scene->GetInstanceID(&id);
  EXPECT_EQ(0, id);
  // Without its act the scene refuses to name one.
  qz::ComPtr<IQZAct> act;
  EXPECT_EQ(E_POINTER, scene->GetParentAct(IID_IQZAct, act.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"m_pIQZParentAct", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // A destroyed scene can be created again.
  EXPECT_EQ(S_OK, scene->Create(act_.Get(), kSceneNode, 1, nullptr, nullptr));
  EXPECT_EQ(S_OK, scene->GetParentAct(IID_IQZAct, act.ReleaseAndGetVoidAddress()));
}

TEST_F(SceneTest, ProxyScenesTakeTheirDurationAndActorsOneByOne) {
  qz::ComPtr<IQZScene2> scene = NewScene();
  scene->SetDuration(700);
  // The third argument is the duration. Zero means keep what is there, so 700 survives; the second
  // call passes 5000 and replaces it.
  ASSERT_EQ(S_OK, scene->CreateProxy(act_.Get(), 4, 0, 2, const_cast<LPWSTR>(u"p"), nullptr, 99));
  LONG duration = 0;
  scene->GetDuration(&duration);
  EXPECT_EQ(700, duration);
  ASSERT_EQ(S_OK, scene->CreateProxy(act_.Get(), 4, 5000, 2, nullptr, nullptr, 99));
  scene->GetDuration(&duration);
  EXPECT_EQ(5000, duration);
  qz::Bstr name;
  scene->GetName(&name);
  EXPECT_EQ(u"p", name.ToU16());  // a null name keeps the previous one
  EXPECT_EQ(E_INVALIDARG, scene->CreateProxy(nullptr, 4, 0, 2, nullptr, nullptr, 0));
}

TEST_F(SceneTest, DescribesItselfAndItsTwoAttributes) {
  qz::ComPtr<IQZScene2> scene = NewScene();
  qz::ComPtr<IQZStoryBoardRegister> reg;
  ASSERT_EQ(S_OK, scene->QueryInterface(IID_IQZStoryBoardRegister, reg.ReleaseAndGetVoidAddress()));
  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, reg->GetObjectInfo(&info));
  EXPECT_EQ(u"QZScene", std::u16string(info.bstrClassName));
  EXPECT_EQ(u"1.1", std::u16string(info.bstrVersion));
  EXPECT_EQ(u"Scene used by QZAct", std::u16string(info.bstrDisplayName));
  EXPECT_EQ(OT_Scene_e, info.eObjectType);
  const std::u16string file(info.bstrFileVersion);
  // Three dots, hence a version of four parts; the numbers themselves are not pinned.
  EXPECT_EQ(3, std::count(file.begin(), file.end(), u'.'));
  // The strings in the record belong to the caller, who has to free each one.
  for (BSTR* b : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(b);
  EXPECT_EQ(E_POINTER, reg->GetObjectInfo(nullptr));

  // The second round shows that a new enumeration still delivers both descriptions after the
  // strings of the first were freed.
  for (int round = 0; round < 2; ++round) {
    qz::ComPtr<IQZEnumAttributes> attributes;
    ASSERT_EQ(S_OK, reg->EnumAttributes(&attributes));
    // Room for three, so that fetching exactly two also proves there is no third attribute.
    tagQZAttributeDescription d[3]{};
    ULONG fetched = 0;
    attributes->Next(3, d, &fetched);
    ASSERT_EQ(2u, fetched);
    EXPECT_EQ(u"duration", std::u16string(d[0].bstrName));
    EXPECT_EQ(AT_Int_Percent_e, d[0].eType);
    ASSERT_EQ(4, d[0].lValidValueCount);
    EXPECT_EQ(u"36000", std::u16string(d[0].bstrValidValues[1]));
    EXPECT_EQ(u"fail-mode", std::u16string(d[1].bstrName));
    EXPECT_EQ(u"throw", std::u16string(d[1].bstrDefaultValue));
    attributes->FreeElems(fetched, d);
  }
}

}  // namespace
}  // namespace scenetest
