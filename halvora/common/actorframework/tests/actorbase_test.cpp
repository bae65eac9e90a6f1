// The actor base: the status rules of every operation, creation through the storyboard chain (plain, proxy,
// aggregated), the failed-creation rules, accessors, destruction and cloning.
#include "actorframework/qzactoraggbase.h"
#include "testing/itemreader.h"
#include "world.h"

#include <functional>

using namespace qz::testing;
using qz::testing::TakeThreadItem;

namespace {

// Drives TestActorClass, and an OuterActor wrapped around it, against a World that supplies the
// scene and the costumes and records costume requests. The first test runs a table of operations
// through five statuses; the others follow actors through Create, use and Destroy. Errors returned
// to the caller are read with TakeThreadItem right after the failing call, while the thread's item
// still belongs to it. Errors that Destroy swallows are read from the fake logger instead.
IQZTelePrompter* const kRows = reinterpret_cast<IQZTelePrompter*>(0x10);  // passed on, never called

// One row of the status table. A status under least, or one at or above a nonzero below, must be
// refused with kHrPreconditionNotMet; least 2 with below 4 therefore accepts only 2 and 3.
struct Op {
  const char* name;
  DWORD least;   // the lowest status the operation runs at
  DWORD below;   // the status from which it is refused again (0: none)
  // The expected PARAM text of the error item for each kind of refusal; empty where that refusal
  // cannot occur.
  std::u16string tooLow, tooHigh;
  // Not S_OK in every row: getters for a parent actor, costume or background that was not set
  // answer S_FALSE, and the base's Build answers E_NOTIMPL.
  HRESULT allowed;  // the result where it runs
  std::function<HRESULT(IQZActor2*, World&)> call;
};

}  // namespace

TEST(ActorBase, EveryOperationChecksTheStatusByOrder) {
  World w;
  RECT rc{0, 0, 10, 10};
  RECT out{};
  POINT pt{};
  LONG l = 0;
  DWORD d = 0;
  BSTR name = nullptr;
  // Shared by the getter rows, so each of them has to pass through release before the next one
  // runs.
  void* p = nullptr;
  tagQZDisplayExtents extents{};
  auto costume = w.AddCostume(5);
  qz::ComPtr<TestBackground> background;
  ASSERT_EQ(S_OK, TestBackground::CreateObject(&background, Layers{0, 0, 0}));
  const std::u16string B = kNotCreated, b = kNotCreatedLower, C = kAlreadyBuilt, D = kActorNotBuilt;
  // Frees the interface or name that a getter returned and passes its result on. This keeps a row
  // to one expression and lets no reference leak into the next row.
  auto release = [&](HRESULT hr) {
    if (p) static_cast<IUnknown*>(p)->Release();
    p = nullptr;
    qz::ClearBstr(&name);
    return hr;
  };
  const Op ops[] = {
      {"InitContent", 2, 4, B, C, S_OK, [&](IQZActor2* a, World&) { return a->InitContent(kRows, 0, 1, kT); }},
      {"InitProxyContent", 2, 4, B, C, S_OK, [&](IQZActor2* a, World&) { return a->InitProxyContent(kRows, 0, 1, kT); }},
      {"SetParentScene", 1, 0, B, u"", S_OK, [&](IQZActor2* a, World& w) { return a->SetParentScene(w.Scene()); }},
      {"GetParentScene", 1, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return release(a->GetParentScene(IID_IQZScene, &p)); }},
      {"SetParentActor", 1, 0, b, u"", S_OK, [&](IQZActor2* a, World&) { return a->SetParentActor(nullptr); }},
      {"GetParentActor", 1, 0, b, u"", S_FALSE, [&](IQZActor2* a, World&) { return release(a->GetParentActor(IID_IQZActor, &p)); }},
      {"SetCostume", 1, 4, B, C, S_OK, [&](IQZActor2* a, World&) { return a->SetCostume(costume.Get()); }},
      {"GetCostume", 1, 0, B, u"", S_FALSE, [&](IQZActor2* a, World&) { return release(a->GetCostume(IID_IQZCostume, &p)); }},
      {"SetBackground", 1, 4, B, C, S_OK, [&](IQZActor2* a, World&) { return a->SetBackground(background.Get()); }},
      {"GetBackground", 1, 0, B, u"", S_FALSE, [&](IQZActor2* a, World&) { return release(a->GetBackground(IID_IQZPBackground, &p)); }},
      {"SetSeqOrder", 1, 4, B, C, S_OK, [&](IQZActor2* a, World&) { return a->SetSeqOrder(3); }},
      {"GetSeqOrder", 1, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return a->GetSeqOrder(&l); }},
      {"GetInstanceID", 1, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return a->GetInstanceID(&l); }},
      {"GetName", 1, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return release(a->GetName(&name)); }},
      {"SetBoundsRect", 1, 4, B, C, S_OK, [&](IQZActor2* a, World&) { return a->SetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc); }},
      {"GetBoundsRect", 1, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return a->GetBoundsRect(RT_Bounding_e, CS_SelfRelative_e, &out); }},
      {"SetBoundsPosition", 2, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return a->SetBoundsPosition(RT_Bounding_e, CS_ParentRelative_e, 0, pt); }},
      {"GetBoundsPosition", 2, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return a->GetBoundsPosition(RT_Bounding_e, CS_ParentRelative_e, 0, &pt); }},
      {"SetBoundsWidth", 2, 4, B, C, S_OK, [&](IQZActor2* a, World&) { return a->SetBoundsWidth(RT_Bounding_e, 10); }},
      {"GetBoundsWidth", 2, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return a->GetBoundsWidth(RT_Bounding_e, &l); }},
      {"SetBoundsHeight", 2, 4, B, C, S_OK, [&](IQZActor2* a, World&) { return a->SetBoundsHeight(RT_Bounding_e, 10); }},
      {"GetBoundsHeight", 2, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return a->GetBoundsHeight(RT_Bounding_e, &l); }},
      {"OffsetBoundsRect", 2, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return a->OffsetBoundsRect(0, 0); }},
      {"TransformBoundsRect", 2, 4, B, C, S_OK, [&](IQZActor2* a, World&) { return a->TransformBoundsRect(100, 0, 100, 0); }},
      {"GetDisplayExtents", 2, 0, B, u"", S_OK, [&](IQZActor2* a, World&) { return a->GetDisplayExtents(kSurface, kT, &extents); }},
      {"GetRequiredSurfaceRect", 4, 0, D, u"", S_OK, [&](IQZActor2* a, World&) { return a->GetRequiredSurfaceRect(CS_ParentRelative_e, &out); }},
      {"Cue", 2, 4, B, B, S_OK, [&](IQZActor2* a, World& w) { return a->Cue(w.Scene(), kT); }},
      {"Build", 2, 4, B, B, E_NOTIMPL,
       [&](IQZActor2* a, World&) { return static_cast<QZActorImpl*>(a)->QZActorImpl::Build(kSurface, kT); }},
      {"Render", 4, 0, D, u"", S_OK, [&](IQZActor2* a, World&) { return a->Render(kSurface, kT); }},
      {"Refresh", 4, 0, D, u"", S_OK, [&](IQZActor2* a, World&) { return a->Refresh(kSurface, kT); }},
      {"OnStage", 4, 0, D, u"", S_OK, [&](IQZActor2* a, World&) { return a->OnStage(); }},
      {"OffStage", 4, 0, D, u"", S_OK, [&](IQZActor2* a, World&) { return a->OffStage(); }},
      {"SetStatus", 0, 0, u"", u"", S_OK, [&](IQZActor2* a, World&) { return a->SetStatus(0x12345); }},
      {"GetStatus", 0, 0, u"", u"", S_OK, [&](IQZActor2* a, World&) { return a->GetStatus(&d); }},
  };
  // Every combination gets a fresh actor, so the effects of one operation cannot change the result
  // of another.
  for (const Op& op : ops) {
    for (DWORD status : {AS_None_e, AS_Invalid_e, AS_Created_e, AS_Built_e, AS_OnStage_e}) {
      SCOPED_TRACE(std::string(op.name) + " at status " + std::to_string(status));
      qz::ComPtr<TestActorClass> actor = NewActor();
      IQZActor2* a = Itf(actor.Get());
      // SetParentScene is refused at the lowest status, so the actor is first raised to
      // AS_Invalid_e and only then given the status under test. SetStatus works at every status,
      // as its own row checks.
      ASSERT_EQ(S_OK, a->SetStatus(AS_Invalid_e));
      ASSERT_EQ(S_OK, a->SetParentScene(w.Scene()));
      ASSERT_EQ(S_OK, a->SetStatus(status));
      const HRESULT hr = op.call(a, w);
      if (status < op.least) {
        EXPECT_EQ(qz::kHrPreconditionNotMet, hr);
        EXPECT_EQ(op.tooLow, TakeThreadItem().Param(u"PARAM"));
      } else if (op.below && status >= op.below) {
        EXPECT_EQ(qz::kHrPreconditionNotMet, hr);
        EXPECT_EQ(op.tooHigh, TakeThreadItem().Param(u"PARAM"));
      } else {
        EXPECT_EQ(op.allowed, hr);
        // Only the Build row gets here. Its qualified call to QZActorImpl::Build bypasses virtual
        // dispatch, so the base's own body answers, and its error must still name the step.
        if (op.allowed == E_NOTIMPL) {
          EXPECT_EQ(u"Build Actor", TakeThreadItem().contexts.at(0).description);
        }
      }
    }
  }
}

namespace {

// An actor built on the aggregating base around the test actor; it records the costume its own SetCostume saw.
class OuterActor : public qz::ComClass<OuterActor, QZActorAggBase<TestActorClass>, ISupportErrorInfo> {
 public:
  const char16_t* InnerClassName() const override { return u"CLSID_TestActor"; }
  const CLSID& GetObjectCLSID() const override { return kOuter; }
  // Passing on the controlling unknown ties the inner actor to this object; the creation test
  // relies on that when it expects the costume to arrive at the outer SetCostume.
  HRESULT FinalConstruct() { return AggFinalConstruct(GetControllingUnknown()); }
  void FinalRelease() { AggFinalRelease(); }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QueryInner(iid, ppv); }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IID_IQZActor ? S_OK : S_FALSE; }

  HRESULT Create(IQZScene* scene, IQZActor* parent, LONG id, tagQZCoordinateSystem cs, RECT* rc, LONG seq,
                 LPWSTR name) override {
    // The outer object keeps its status by hand: AS_Invalid_e while the base's Create runs, since
    // SetCostume is called during it, then AS_Created_e or AS_None_e by the result.
    m_dwStatus = AS_Invalid_e;
    HRESULT hr = QZActorAggBase<TestActorClass>::Create(scene, parent, id, cs, rc, seq, name);
    m_dwStatus = SUCCEEDED(hr) ? AS_Created_e : AS_None_e;
    return hr;
  }
  HRESULT SetCostume(IQZCostume* costume) override {
    // Recorded before the call is forwarded, so it is set even if the base refuses the costume.
    seen = costume;
    return QZActorAggBase<TestActorClass>::SetCostume(costume);
  }
  // Holds no reference; the test only compares the address.
  IQZCostume* seen = nullptr;
  static constexpr CLSID kOuter = QZ_GUID("7E570001-0000-4000-8000-000000000003");
};

}  // namespace

TEST(ActorBase, CreateFetchesTheCostumeThroughActProducerAndFactory) {
  qz::testing::ScopedFakeLogger logger;
  World w;
  // The quotes, blanks and capitals must not stop the value from being read as FM_Ignore_e further
  // down.
  auto costume = w.AddCostume(7, {{u"fail-mode", u" \"IGNORE\" "}});
  // A second costume for the same node 7, told apart by the 9 that CreateProxy passes below.
  auto styled = w.AddCostume(7, {}, 9);
  // The corners are given in reverse, with left 30 beyond right 10 and top 40 beyond bottom 20;
  // Create must put them in order as {10,20,30,40}.
  RECT rc{30, 40, 10, 20};

  qz::ComPtr<TestActorClass> plain = NewActor();
  ASSERT_EQ(S_OK, Itf(plain.Get())->Create(w.Scene(), nullptr, 7, CS_ParentRelative_e, &rc, 3, const_cast<LPWSTR>(u"n")));
  EXPECT_EQ(AS_Created_e, plain->Status());
  EXPECT_EQ((RECT{10, 20, 30, 40}), plain->Bounds());
  EXPECT_EQ(1, plain->costumesSeen);
  tagQZFailMode mode{};
  ASSERT_EQ(S_OK, plain->GetFailMode(&mode));
  EXPECT_EQ(FM_Ignore_e, mode);
  auto* background = static_cast<TestBackground*>(plain->Background());
  ASSERT_NE(nullptr, background);
  // The background must have been created once, with the scene, and have received the fetched
  // costume exactly once.
  EXPECT_EQ(1, background->creates);
  EXPECT_EQ(w.Scene(), background->createdWith);
  EXPECT_EQ(std::vector<IQZCostume*>{costume.Get()}, background->costumes);

  // A second costume keeps the background object and gives it the new costume.
  ASSERT_EQ(S_OK, Itf(plain.Get())->SetCostume(styled.Get()));
  EXPECT_EQ(background, plain->Background());
  EXPECT_EQ(2u, background->costumes.size());

  qz::ComPtr<TestActorClass> proxy = NewActor();
  ASSERT_EQ(S_OK, Itf(proxy.Get())->CreateProxy(w.Scene(), 7, 9, CS_ParentRelative_e, &rc, 1, nullptr));
  qz::ComPtr<IQZCostume> got;
  ASSERT_EQ(S_OK, Itf(proxy.Get())->GetCostume(IID_IQZCostume, got.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(static_cast<IQZCostume*>(styled.Get()), got.Get());
  // Create asks with 0 as the second number and CreateProxy with its 9. The direct SetCostume in
  // between adds no request, as it was handed the costume.
  EXPECT_EQ((std::vector<std::pair<LONG, LONG>>{{7, 0}, {7, 9}}), w.costumes->Requests());

  // Aggregated: the inner actor hands the costume to the outer object's SetCostume.
  qz::ComPtr<OuterActor> outer;
  ASSERT_EQ(S_OK, OuterActor::CreateObject(&outer));
  IQZActor* o = static_cast<IQZActor*>(outer.Get());
  ASSERT_EQ(S_OK, o->Create(w.Scene(), nullptr, 7, CS_ParentRelative_e, &rc, 0, nullptr));
  // Seen by the outer object and counted once by the inner one: the costume took the way through
  // the outer SetCostume and was not applied twice.
  EXPECT_EQ(static_cast<IQZCostume*>(costume.Get()), outer->seen);
  EXPECT_EQ(1, outer->InnerObject()->costumesSeen);
  LONG width = 0;
  EXPECT_EQ(S_OK, o->GetBoundsWidth(RT_Padding_e, &width));
  EXPECT_EQ(8, width);  // the costume gave a background: 20 less 2 x (1 + 2 + 3)
  EXPECT_EQ(S_OK, o->Destroy());
  // Destroy has dropped the inner actor, so the refusal names the missing inner pointer and not a
  // status.
  EXPECT_EQ(qz::kHrPreconditionNotMet, o->GetBoundsWidth(RT_Bounding_e, &width));
  EXPECT_EQ(u"m_pIQZAInner", TakeThreadItem().Param(u"PARAM"));
  for (auto* a : {plain.Get(), proxy.Get()}) Itf(a)->Destroy();
}

TEST(ActorBase, ARefusedCreateChangesNothingAndOtherFailuresDestroy) {
  qz::testing::ScopedFakeLogger logger;
  World w;
  w.AddCostume(7);
  RECT rc{0, 0, 10, 10};

  // A built actor stays built, named and undestroyed.
  qz::ComPtr<TestActorClass> built = NewActor();
  // Node 0 has no costume in this world, yet Create succeeds; node 8 in the cases below has none
  // either and must fail.
  ASSERT_EQ(S_OK, Itf(built.Get())->Create(w.Scene(), nullptr, 0, CS_ParentRelative_e, &rc, 0, const_cast<LPWSTR>(u"keep")));
  ASSERT_EQ(S_OK, Itf(built.Get())->Build(kSurface, kT));
  // Create on a built actor must be refused before it touches anything, which is why status,
  // destroy count and name are all read back afterwards.
  EXPECT_EQ(qz::kHrPreconditionNotMet, Itf(built.Get())->Create(w.Scene(), nullptr, 7, CS_ParentRelative_e, &rc, 0, nullptr));
  EXPECT_EQ(kNotInvalid, TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(AS_Built_e, built->Status());
  EXPECT_EQ(0, built->destroys);
  qz::Bstr name;
  ASSERT_EQ(S_OK, Itf(built.Get())->GetName(&name));
  EXPECT_EQ(u"keep", name);

  // The cases fail at three successive stages: the parameter check, the fetching of the costume,
  // and the class's own step after the base has finished.
  struct Case {
    const char* what;
    LONG node;
    bool nullRect;
    bool failOwnStep;
    std::u16string first;  // the description of the item the caller gets, origin first
  } cases[] = {
      {"null rectangle", 7, true, false, u"Checking Parameter"},
      {"unknown node", 8, false, false, u"Get IQZCostume from Factory"},
      {"the class's own step", 7, false, true, u"Own create step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<TestActorClass> a = NewActor();
    // Makes the test class fail after the base part of Create has succeeded, so there is a
    // complete actor to undo.
    a->failCreateAfterBase = c.failOwnStep;
    const HRESULT hr = Itf(a.Get())->Create(w.Scene(), nullptr, c.node, CS_ParentRelative_e, c.nullRect ? nullptr : &rc,
                                            2, const_cast<LPWSTR>(u"gone"));
    EXPECT_TRUE(FAILED(hr));
    qz::testing::ItemRecord r = TakeThreadItem();
    // Looks through all contexts of the item, so the check does not depend on how many steps added
    // their own.
    bool found = false;
    for (const auto& ctx : r.contexts) found = found || ctx.description == c.first;
    EXPECT_TRUE(found);
    EXPECT_EQ(AS_None_e, a->Status());
    // Exactly one destroy: the cleanup has to run after each of these failures, and must not run
    // twice.
    EXPECT_EQ(1, a->destroys);
    EXPECT_EQ(nullptr, a->Background());
    // GetName is refused at AS_None_e, so the status is raised by hand to show that the name
    // passed to Create was not kept.
    a->SetStatus(AS_Invalid_e);
    qz::Bstr gone;
    EXPECT_EQ(S_OK, Itf(a.Get())->GetName(&gone));
    EXPECT_EQ(nullptr, gone.Get());
  }
  Itf(built.Get())->Destroy();
}

TEST(ActorBase, AccessorsDestroyAndClone) {
  qz::testing::ScopedFakeLogger logger;
  World w;
  w.AddCostume(7, {{u"fail-mode", u"log"}});
  RECT rc{0, 0, 10, 10};
  qz::ComPtr<TestActorClass> a = NewActor();
  IQZActor2* itf = Itf(a.Get());

  // Before a scene is known, asking for it fails; with none, the parent actor and costume are S_FALSE.
  a->SetStatus(AS_Invalid_e);
  // A nonzero start value, so the null checked below must have been written by the calls.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_POINTER, itf->GetParentScene(IID_IQZScene, &p));
  EXPECT_EQ(u"m_pIQZSParentScene", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(S_FALSE, itf->GetParentActor(IID_IQZActor, &p));
  EXPECT_EQ(nullptr, p);
  BSTR empty = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(S_OK, itf->GetName(&empty));
  EXPECT_EQ(nullptr, empty);
  a->SetStatus(AS_None_e);

  ASSERT_EQ(S_OK, itf->Create(w.Scene(), nullptr, 7, CS_ParentRelative_e, &rc, 4, const_cast<LPWSTR>(u"source")));
  // A negative base row is refused by name. The same call with row 5 is accepted, and both numbers
  // must reach the background unchanged.
  EXPECT_EQ(E_INVALIDARG, itf->InitContent(kRows, -1, 1 << 30, kT));
  EXPECT_EQ(u"lBaseRow", TakeThreadItem().Param(u"PARAM"));
  ASSERT_EQ(S_OK, itf->InitContent(kRows, 5, 1 << 30, kT));
  EXPECT_EQ((std::vector<std::pair<LONG, LONG>>{{5, 1 << 30}}), static_cast<TestBackground*>(a->Background())->content);

  // A clone copies identity, parents, costume, bounds and fail mode, with a background object of its own.
  qz::ComPtr<IQZActor> copy;
  ASSERT_EQ(S_OK, a->Clone(IID_IQZActor, copy.ReleaseAndGetVoidAddress()));
  // The casts go down one base at a time because copy is an IQZActor pointer; static_cast adjusts
  // the address at each step, which a reinterpret_cast would not.
  auto* clone = static_cast<TestActorClass*>(static_cast<QZActorImpl*>(static_cast<IQZActor2*>(copy.Get())));
  EXPECT_NE(a.Get(), clone);
  EXPECT_EQ(AS_Created_e, clone->Status());
  EXPECT_EQ(a->Bounds(), clone->Bounds());
  ASSERT_NE(nullptr, clone->Background());
  // Sharing one background would let changes to the clone reach the source, so the pointers must
  // differ.
  EXPECT_NE(a->Background(), clone->Background());
  tagQZFailMode mode{};
  ASSERT_EQ(S_OK, clone->GetFailMode(&mode));
  EXPECT_EQ(FM_Log_e, mode);
  qz::Bstr name;
  ASSERT_EQ(S_OK, copy->GetName(&name));
  EXPECT_EQ(u"source", name);
  void* none = reinterpret_cast<void*>(1);
  // Asking for an interface the actor lacks must also clear the output pointer, which again starts
  // out nonzero.
  EXPECT_EQ(E_NOINTERFACE, a->Clone(IID_IQZActorContainer, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_EQ(u"Return requested interface", TakeThreadItem().contexts.at(0).description);

  // Destroy always succeeds; a class reset that fails is logged.
  clone->failReset = true;
  EXPECT_EQ(S_OK, copy->Destroy());
  EXPECT_EQ(AS_None_e, clone->Status());
  // Checked before the source actor is destroyed, so the single item can only come from the
  // clone's failed reset or from earlier in this test.
  ASSERT_EQ(1u, logger.Items().size());
  qz::ComPtr<IQZErrorInfo> logged;
  ASSERT_EQ(S_OK, logger.Items().at(0)->QueryInterface(IID_IQZErrorInfo, logged.ReleaseAndGetVoidAddress()));
  bool found = false;
  for (const auto& ctx : qz::testing::ReadItem(logged.Get()).contexts) found = found || ctx.description == u"Reset all member variables";
  EXPECT_TRUE(found);
  EXPECT_EQ(S_OK, itf->Destroy());
}
