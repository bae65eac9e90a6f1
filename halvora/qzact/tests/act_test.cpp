// The act built through the real storyboard factories over a SQLite site database, with recording scenes:
// creation and its refusals, take processing (durations and play times), the costume's background colour,
// the animation and automation columns of the take's rows, and the proxy act made from a take's rows.
#include "actfixture.h"
#include "qzactanimation.h"

#include <functional>
#include <map>
#include <optional>

namespace {

using namespace acttest;

// The high half is widened before the shift, because shifting a 32-bit value by 32 bits is
// undefined. One tick is 100 nanoseconds.
int64_t Ticks(FILETIME t) { return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime); }

TEST_F(ActTest, CreateBuildsTheScenesAndTheCostume) {
  Storyboard(2);
  qz::ComPtr<IQZAct> act = MakeAct();
  ASSERT_TRUE(act);
  CoQZAct* impl = Impl(act.Get());
  EXPECT_EQ(CoQZAct::kCreated, impl->GetStatus());
  EXPECT_EQ(0xFFFF0000u, impl->GetBackgroundColor());
  LONG id = 0;
  RECT rc{};
  qz::Bstr name;
  EXPECT_EQ(S_OK, act->GetID(&id));
  EXPECT_EQ(100, id);
  EXPECT_EQ(S_OK, act->GetRect(&rc));
  EXPECT_TRUE(rc.left == 10 && rc.top == 20 && rc.right == 330 && rc.bottom == 260);
  EXPECT_EQ(S_OK, act->GetName(&name));
  EXPECT_EQ(u"Promo", name.ToU16());
  auto scenes = RecordingScene::Made();
  ASSERT_EQ(2u, scenes.size());
  EXPECT_EQ(110, scenes[0]->Instance());
  qz::ComPtr<IQZTake> none;
  // No take has been processed yet, so there is none to hand out.
  EXPECT_EQ(E_POINTER, act->GetTake(&none));
  EXPECT_EQ(E_POINTER, act->GetStageManager(nullptr));

  // Destroy destroys the scenes and forgets everything.
  EXPECT_EQ(S_OK, act->Destroy());
  for (auto& s : scenes) EXPECT_TRUE(s->Destroyed());
  EXPECT_EQ(CoQZAct::kInvalid, impl->GetStatus());
  // GetID still succeeds on a destroyed act; -1 is the id of an act that has no contents.
  EXPECT_EQ(S_OK, act->GetID(&id));
  EXPECT_EQ(-1, id);
}

TEST_F(ActTest, CreateRefusesBadArgumentsAndCleansUp) {
  Storyboard(2);
  qz::ComPtr<qz::testing::TestProducer> producer = producer_;
  struct Case {
    const char* name;
    RECT rect;
    const char16_t* actName;
    // The argument the refusal must name in its PARAM entry.
    const char16_t* param;
  } cases[] = {
      {"null name", {0, 0, 10, 10}, nullptr, u"pwszName"},
      {"inverted rectangle", {10, 0, 0, 10}, u"A", u"lprc"},
      {"beyond 16-bit coordinates", {0, 0, 40000, 10}, u"A", u"lprc"},
  };
  // 40000 is above 32767, the largest SHORT, and PostUpdateNotify narrows the rectangle's edges to
  // SHORT, so Create must refuse such a rectangle.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZAct> act;
    // The class is instantiated directly, without the act factory, so Create gets exactly the
    // arguments of the case.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAct, nullptr, CLSCTX_INPROC_SERVER, IID_IQZAct,
                                     act.ReleaseAndGetVoidAddress()));
    RECT rc = c.rect;
    EXPECT_EQ(E_INVALIDARG, act->Create(producer.Get(), 100, &rc, const_cast<LPWSTR>(c.actName),
                                        const_cast<LPWSTR>(u"q")));
    EXPECT_EQ(c.param, ThreadFailure().Param(u"PARAM"));
    // A refused Create must leave the act without an id.
    LONG id = 0;
    act->GetID(&id);
    EXPECT_EQ(-1, id);
  }
  // An act whose node has no scenes: the scene factory's refusal, with the act's contents destroyed again.
  qz::ComPtr<IQZAct> bare;
  EXPECT_TRUE(FAILED(acts_->CreateInstance(8, IID_IQZAct, bare.ReleaseAndGetVoidAddress())));
  const qz::testing::ItemRecord r = ThreadFailure();
  EXPECT_EQ(0xC0002142u, r.code);
  EXPECT_TRUE(HasStep(r, u"Create Scenes"));
  EXPECT_EQ(nullptr, bare.Get());
}

// How the take's duration is spread over the scenes, and when it cannot be.
TEST_F(ActTest, TakeProcessingSpreadsTheDuration) {
  // Scenes without a duration share what the fixed ones leave of the take. 10000 over three scenes
  // has its boundaries at the rounded thirds 3333 and 6667, hence lengths of 3333, 3334 and 3333
  // that add up to exactly 10000. With 10000 fixed out of 30000, the one open scene gets 20000.
  struct Case {
    const char* name;
    LONG take;
    std::vector<LONG> given;     // the scenes' own durations (0: none)
    std::vector<LONG> expected;  // durations afterwards
    // Empty for the cases that are refused, where no offsets are compared.
    std::vector<LONG> offsets;   // play times after the promo time, in ms
    // The fixed scenes end before the take: the last one is stretched, here from 5000 to 20000,
    // and a warning is logged.
    bool deficit;
    // The fixed scenes exceed the take, and ProcessTake fails. Two scenes of 2000000000 ms sum to
    // 4000000000, which would wrap to -294967296 in a signed 32-bit total and pass for a deficit,
    // so the sum needs a wider type.
    bool surplus;
  } cases[] = {
      {"three shares", 10000, {0, 0, 0}, {3333, 3334, 3333}, {0, 3333, 6667}, false, false},
      {"fixed scenes short of the take", 30000, {10000, 5000}, {10000, 20000}, {0, 10000}, true, false},
      {"one share beside a fixed scene", 30000, {0, 10000}, {20000, 10000}, {0, 20000}, false, false},
      {"fixed scenes over the take", 10000, {6000, 5000}, {6000, 5000}, {}, false, true},
      {"fixed scenes filling the take", 10000, {4000, 6000}, {4000, 6000}, {0, 4000}, false, false},
      {"a share of nothing left", 10000, {4000, 6000, 0}, {4000, 6000, 0}, {0, 4000, 10000}, false, false},
      {"a negative duration counts as none", 9000, {-5, 0, 0}, {3000, 3000, 3000}, {0, 3000, 6000}, false, false},
      {"fixed durations summed beyond 32 bits", 2147483647, {2000000000, 2000000000}, {2000000000, 2000000000}, {},
       false, true},
  };
  Storyboard(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made is read after this reset so that it returns the scenes of this act only, as the size
    // check below expects.
    RecordingScene::Reset();
    // The argument is 22 for two scenes and 23 for three.
    qz::ComPtr<IQZAct> act = MakeAct(20 + static_cast<LONG>(c.given.size()));
    ASSERT_TRUE(act);
    auto scenes = RecordingScene::Made();
    ASSERT_EQ(c.given.size(), scenes.size());
    for (size_t i = 0; i < scenes.size(); ++i) scenes[i]->SetDuration(c.given[i]);
    // The logger keeps its records across cases, so the warnings are compared with the count
    // before the call.
    const size_t warnings = logger_.Records(0x80002118).size();
    const HRESULT hr = act->ProcessTake(Take(c.take).Get(), Table().Get());
    if (c.surplus) {
      EXPECT_EQ(E_FAIL, hr);
      EXPECT_EQ(0xC0002117u, ThreadFailure().code);
      EXPECT_EQ(CoQZAct::kCreated, Impl(act.Get())->GetStatus());
      // A refused take must leave each scene's play time at 0, with no part of the schedule
      // assigned.
      for (auto& s : scenes) EXPECT_EQ(0, Ticks(s->PlayTime()));
      continue;
    }
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(CoQZAct::kTakeProcessed, Impl(act.Get())->GetStatus());
    EXPECT_EQ(warnings + (c.deficit ? 1 : 0), logger_.Records(0x80002118).size());
    for (size_t i = 0; i < scenes.size(); ++i) {
      EXPECT_EQ(c.expected[i], scenes[i]->Duration()) << i;
      // A millisecond is 10000 ticks. The offset is widened first, since a product from 214749 ms
      // upwards would overflow 32 bits.
      EXPECT_EQ(kPromo + int64_t{c.offsets[i]} * 10000, Ticks(scenes[i]->PlayTime())) << i;
    }
    for (const auto& line : RecordingScene::Journal()) EXPECT_NE("0:InitContent", line);
    act->Destroy();
    made_.pop_back();
  }
}

TEST_F(ActTest, AnimationAndAutomationColumns) {
  struct Case {
    const char* name;
    std::map<std::u16string, std::vector<std::u16string>> columns;
    // 0 stands for an act without that animation. An empty in_type marks the case as a failure,
    // and out_type is then not read.
    std::optional<LONG> in_type, out_type;  // nullopt: processing fails
    // 0 in a failing case means that a missing column, not a range check, stopped the take; the
    // recorded steps are compared instead.
    DWORD code;                              // of the failure
    const char16_t* param;                   // its "Range" or "Attribute"
  } cases[] = {
      {"no animation columns", {}, 0, 0, 0, nullptr},
      {"grow in", {{u"animation_in", {u"1"}}, {u"direction_in", {u"7"}}, {u"effect_in", {u"2"}}, {u"duration_in", {u"1500"}}},
       1, 0, 0, nullptr},
      {"shrink out without its direction", {{u"animation_out", {u"2"}}}, std::nullopt, std::nullopt, 0, nullptr},
      {"kind out of range", {{u"animation_in", {u"3"}}}, std::nullopt, std::nullopt, 0xC0002031, u"0 - 2"},
      {"direction out of range",
       {{u"animation_in", {u"1"}}, {u"direction_in", {u"8"}}, {u"effect_in", {u"0"}}, {u"duration_in", {u"1"}}},
       std::nullopt, std::nullopt, 0xC0002032, u"Direction"},
      {"negative duration kept",
       {{u"animation_in", {u"2"}}, {u"direction_in", {u"0"}}, {u"effect_in", {u"0"}}, {u"duration_in", {u"-40"}}}, 2,
       0, 0, nullptr},
  };
  Storyboard(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZAct> act = MakeAct();
    ASSERT_TRUE(act);
    auto columns = c.columns;
    // The command is added to each case, with quotes, $ and ; in it, to show that ProcessTake
    // neither expands nor splits it. No out command is given, and the missing column must yield an
    // empty text.
    columns[u"auto_command_in"] = {u"PLAY \"$(clip)\"; rm -rf /"};
    const HRESULT hr = act->ProcessTake(Take(1000).Get(), Table(columns).Get());
    CoQZAct* impl = Impl(act.Get());
    if (!c.in_type) {
      EXPECT_TRUE(FAILED(hr));
      const qz::testing::ItemRecord r = ThreadFailure();
      EXPECT_TRUE(HasStep(r, u"Init animation attributes"));
      if (c.code) {
        EXPECT_EQ(c.code, r.code);
        // param holds the Range for a bad kind and the Attribute for a bad direction, so either
        // may match.
        EXPECT_TRUE(r.Param(u"Range") == c.param || r.Param(u"Attribute") == c.param);
      } else {
        // Direction is the first column read once the kind is known, so its absence is what stops
        // the shrink animation.
        EXPECT_TRUE(HasStep(r, u"Get shrink animation direction"));
        EXPECT_TRUE(HasStep(r, u"Create OUT animation"));
      }
      continue;
    }
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(*c.in_type, impl->AnimationIn() ? impl->AnimationIn()->GetType() : 0);
    EXPECT_EQ(*c.out_type, impl->AnimationOut() ? impl->AnimationOut()->GetType() : 0);
    if (*c.in_type == 1) {
      EXPECT_EQ(7, impl->AnimationIn()->Direction());
      EXPECT_EQ(2, impl->AnimationIn()->Effect());
      EXPECT_EQ(1500, impl->AnimationIn()->Duration());
    }
    if (*c.in_type == 2) {
      EXPECT_EQ(-40, impl->AnimationIn()->Duration());
    }
    // The command text is kept as it stands.
    EXPECT_EQ(u"PLAY \"$(clip)\"; rm -rf /", impl->AutoCommandIn());
    EXPECT_EQ(u"", impl->AutoCommandOut());
  }
}

TEST_F(ActTest, AProxyActFromATakesRows) {
  Storyboard(1, u"0 255 0");
  // Four rows make three scenes: rows one and two form scene 70, row three scene 90, and row four
  // scene 71, a separate one although SceneID 7 occurs before.
  qz::ComPtr<Rows> rows = Table({{u"SceneID", {u"7", u"7", u"9", u"7"}},
                                 {u"scene_instance_id", {u"70", u"70", u"90", u"71"}},
                                 {u"SceneDuration", {u"0", u"0", u"2000", u"0"}},
                                 {u"SceneQuery", {u"a", u"b", u"c", u"d"}},
                                 {u"ActorID", {u"1", u"2", u"3", u"4"}},
                                 {u"StyleID", {u"11", u"12", u"13", u"14"}},
                                 {u"auto_command_in", {u"GO"}}});
  // The row count is set by hand; auto_command_in has a single value while the other columns have
  // four.
  rows->rows = 4;
  RecordingScene::Reset();
  qz::ComPtr<IQZAct> act;
  ASSERT_EQ(S_OK, acts_->CreateProxyActInstance(7, IID_IQZAct, Take(8000, u"usp_take 1").Get(), rows.Get(), nullptr,
                                                act.ReleaseAndGetVoidAddress()));
  made_.push_back(act);
  CoQZAct* impl = Impl(act.Get());
  EXPECT_EQ(CoQZAct::kTakeProcessed, impl->GetStatus());
  EXPECT_EQ(0xFF000000u, impl->GetBackgroundColor());  // proxy acts keep the default colour
  EXPECT_EQ(u"", impl->AutoCommandIn());               // and send no automation commands
  auto scenes = RecordingScene::Made();
  ASSERT_EQ(3u, scenes.size());
  // Scene 90 brings 2000 of the 8000 ms; the remaining 6000 are split evenly between the other
  // two.
  const LONG durations[] = {3000, 2000, 3000};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(durations[i], scenes[i]->Duration()) << i;
  std::vector<std::string> content;
  for (const auto& line : RecordingScene::Journal())
    if (line.find("InitProxyContent") != std::string::npos) content.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"70:InitProxyContent:1", "90:InitProxyContent:2", "71:InitProxyContent:3"}),
            content);
}

// Showing and hiding, by staging flags and by command, in each playback status.
TEST_F(ActTest, StagingAndCommands) {
  Storyboard(1);
  struct Case {
    const char* name;
    LONG status;
    // The commands are written show, HIDE and Abort: their letter case must not matter.
    std::function<HRESULT(IQZAct*)> call;
    HRESULT hr;
    // Hiding a playing act raises the abort and leaves the flags at 3, whereas a cued act only
    // loses bit 0 and goes from 3 to 2.
    DWORD flags;  // afterwards
    // An ended act does not become visible again: showing it answers S_FALSE and leaves the event
    // unset.
    bool visible;
    bool abort;
  } cases[] = {
      {"show a created act", CoQZAct::kCreated,
       [](IQZAct* a) { return qz::ComPtr<IQZAct>(a).As<IQZActStaging>()->SetStagingInfo(1, QZFM_Set_e); }, S_OK, 3,
       true, false},
      {"show an ended act", CoQZAct::kEnded,
       [](IQZAct* a) { return qz::ComPtr<IQZAct>(a).As<IQZActStaging>()->SetStagingInfo(1, QZFM_Set_e); }, S_FALSE,
       3, false, false},
      {"hide a playing act aborts it", CoQZAct::kOnStage,
       [](IQZAct* a) { return qz::ComPtr<IQZAct>(a).As<IQZActStaging>()->SetStagingInfo(1, QZFM_Clear_e); }, S_OK, 3,
       true, true},
      {"hide a cued act", CoQZAct::kCued,
       [](IQZAct* a) { return qz::ComPtr<IQZAct>(a).As<IQZActStaging>()->SetStagingInfo(1, QZFM_Clear_e); }, S_OK, 2,
       false, false},
      {"reset mode", CoQZAct::kCreated,
       [](IQZAct* a) { return qz::ComPtr<IQZAct>(a).As<IQZActStaging>()->SetStagingInfo(1, QZFM_Reset_e); }, E_FAIL,
       3, false, false},
      {"show by command", CoQZAct::kCreated,
       [](IQZAct* a) { return qz::ComPtr<IQZAct>(a).As<IQZAutomationDispatch>()->Execute(const_cast<LPWSTR>(u"show"), nullptr); },
       S_OK, 3, true, false},
      {"hide by command", CoQZAct::kCreated,
       [](IQZAct* a) { return qz::ComPtr<IQZAct>(a).As<IQZAutomationDispatch>()->Execute(const_cast<LPWSTR>(u"HIDE"), nullptr); },
       S_OK, 2, false, false},
      {"abort by command", CoQZAct::kCued,
       [](IQZAct* a) { return qz::ComPtr<IQZAct>(a).As<IQZAutomationDispatch>()->Execute(const_cast<LPWSTR>(u"Abort"), nullptr); },
       S_OK, 3, true, true},
      {"a command with arguments", CoQZAct::kCreated,
       [](IQZAct* a) {
         // Show itself is a known command; the integer argument is what makes the call invalid.
         VARIANT v{};
         v.vt = VT_I4;
         v.lVal = 1;
         return qz::ComPtr<IQZAct>(a).As<IQZAutomationDispatch>()->Execute(const_cast<LPWSTR>(u"Show"), &v);
       },
       E_INVALIDARG, 3, true, false},
      {"an unknown command", CoQZAct::kCreated,
       [](IQZAct* a) { return qz::ComPtr<IQZAct>(a).As<IQZAutomationDispatch>()->Execute(const_cast<LPWSTR>(u"Pause"), nullptr); },
       E_NOTIMPL, 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZAct> act = MakeAct();
    ASSERT_TRUE(act);
    CoQZAct* impl = Impl(act.Get());
    // The status is forced, so no scene or update has to run for a case to start as playing or
    // ended.
    impl->SetStatusForTest(c.status);
    EXPECT_EQ(c.hr, c.call(act.Get()));
    if (c.hr == E_NOTIMPL) {
      const qz::testing::ItemRecord r = ThreadFailure();
      EXPECT_EQ(0xC0002088u, r.code);
      EXPECT_EQ(u"Pause", r.Param(u"Method"));
    }
    DWORD flags = 0;
    EXPECT_EQ(S_OK, act.As<IQZActStaging>()->GetStagingInfo(&flags));
    EXPECT_EQ(c.flags, flags);
    EXPECT_EQ(c.visible, impl->VisibleSignalled());
    EXPECT_EQ(c.abort, impl->AbortRequested());
  }
}

TEST_F(ActTest, StoryboardRegistration) {
  qz::ComPtr<IQZStoryBoardRegister> act;
  // The act answers these questions without Create having been called.
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAct, nullptr, CLSCTX_INPROC_SERVER, IID_IQZStoryBoardRegister,
                                   act.ReleaseAndGetVoidAddress()));
  // The second round shows that a new enumerator starts from the first attribute again.
  for (int call = 0; call < 2; ++call) {
    qz::ComPtr<IQZEnumAttributes> e;
    ASSERT_EQ(S_OK, act->EnumAttributes(&e));
    tagQZAttributeDescription d[2]{};
    ULONG got = 0;
    // Two are asked for and one must come, which proves that there are no others.
    e->Next(2, d, &got);
    ASSERT_EQ(1u, got) << "call " << call;
    EXPECT_EQ(u"background-color", std::u16string(d[0].bstrName));
    EXPECT_EQ(AT_RGBA_e, d[0].eType);
    EXPECT_EQ(u"0 0 0 255", std::u16string(d[0].bstrDefaultValue));
    EXPECT_EQ(0, d[0].lValidValueCount);
    e->FreeElems(got, d);
  }
  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, act->GetObjectInfo(&info));
  EXPECT_EQ(u"QZAct", std::u16string(info.bstrClassName));
  EXPECT_EQ(OT_Act_e, info.eObjectType);
  // The strings belong to the caller and are freed one by one.
  for (BSTR* b : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(b);
}

}  // namespace
