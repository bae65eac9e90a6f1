// The child set and the container actor base: order, removal, ranges, snapshots, the children's lifecycle under
// their fail modes, and clones that carry their children.
#include "testing/itemreader.h"
#include "world.h"

using namespace qz::testing;
using qz::testing::TakeThreadItem;

namespace {

// Each step is an unchecked downcast, so the pointer must belong to a TestActorClass. A
// NoModeActor must not be passed here.
TestActorClass* AsTest(IQZActor* a) {
  return static_cast<TestActorClass*>(static_cast<QZActorImpl*>(static_cast<IQZActor2*>(a)));
}

// The pointers returned carry no reference. They stay valid only while the container or someone
// else holds the children, so they must not be used after a removal unless another reference
// exists.
std::vector<IQZActor*> Children(IQZActorContainer* c) {
  qz::ComPtr<IQZEnumActors> e;
  EXPECT_EQ(S_OK, c->EnumActors(e.ReleaseAndGetAddressOf()));
  std::vector<IQZActor*> out;
  IQZActor* a = nullptr;
  // The test of e matters because the EXPECT above does not stop the function when EnumActors
  // fails.
  while (e && e->Next(1, &a, nullptr) == S_OK) {
    out.push_back(a);
    a->Release();  // the container still holds it
  }
  return out;
}

class Visits : public qz::ComClass<Visits, IQZForEachCallback> {
 public:
  HRESULT DoFunc(IUnknown* element) override {
    seen.push_back(element);
    return E_FAIL;  // ignored by the walk
  }
  std::vector<IUnknown*> seen;
};

// An actor class without a fail mode, whose Build fails.
class NoModeActor : public qz::ComClass<NoModeActor, QZActorImpl> {
 public:
  // Only the class ID is supplied; Build stays the one inherited from QZActorImpl.
  const CLSID& GetObjectCLSID() const override { return CLSID_TestActor; }
};

struct Tree {
  // Members are destroyed in reverse order, so the container is released before the world it was
  // created in.
  World w;
  qz::ComPtr<TestContainerClass> box;
  IQZActor* actor = nullptr;
  IQZActorContainer* children = nullptr;

  // A container of node 11 whose storyboard children are (instance, order, fail-mode) in factory order.
  explicit Tree(std::vector<std::tuple<LONG, LONG, std::u16string>> rows) {
    w.AddCostume(11);
    for (auto& [id, order, mode] : rows) {
      // An empty mode yields a costume with no fail-mode attribute at all, not one with an empty
      // value.
      w.AddCostume(id, mode.empty() ? std::map<std::u16string, std::u16string>{}
                                    : std::map<std::u16string, std::u16string>{{u"fail-mode", mode}});
      // The rows have to be in place before Create below, because Create reads them to make the
      // children.
      w.actors->AddRow(11, {id, order, RECT{0, 0, 10, 10}, u""});
    }
    EXPECT_EQ(S_OK, TestContainerClass::CreateObject(&box));
    // Both interface pointers are uncounted views of the object that box owns.
    actor = static_cast<QZActorImpl*>(box.Get());
    children = static_cast<IQZActorContainer*>(box.Get());
    RECT rc{10, 10, 110, 110};
    EXPECT_EQ(S_OK, actor->Create(w.Scene(), nullptr, 11, CS_ParentRelative_e, &rc, 0, nullptr));
  }
  // Destroy runs in the destructor body, while both the container and the world are still alive.
  ~Tree() { actor->Destroy(); }
  std::vector<LONG> Ids() {
    std::vector<LONG> ids;
    for (IQZActor* a : Children(children)) {
      LONG id = 0;
      a->GetInstanceID(&id);
      ids.push_back(id);
    }
    return ids;
  }
};

}  // namespace

TEST(ActorContainer, OrderRemovalRangesAndSnapshots) {
  World w;
  qz::ComPtr<TestContainerClass> box;
  ASSERT_EQ(S_OK, TestContainerClass::CreateObject(&box));
  IQZActorContainer* c = box.Get();
  std::vector<qz::ComPtr<TestActorClass>> kids;
  // The orders 3, 1, 2, 1 belong to kids 0 to 3. Sorted, that gives kids 1, 3, 2, 0: equal orders
  // keep the sequence in which they were added.
  for (LONG order : {3, 1, 2, 1}) {
    auto a = NewActor();
    RECT rc{};
    ASSERT_EQ(S_OK, Itf(a.Get())->Create(w.Scene(), nullptr, 0, CS_ParentRelative_e, &rc, order, nullptr));
    ASSERT_EQ(S_OK, c->AddActor(Itf(a.Get())));
    kids.push_back(a);
  }
  auto k = [&](int i) -> IQZActor* { return Itf(kids[i].Get()); };
  EXPECT_EQ((std::vector<IQZActor*>{k(1), k(3), k(2), k(0)}), Children(c));

  // The last position is exclusive, so {1, 3} visits 1 and 2, and {2, 2} visits nothing. A last of
  // -1 means up to the end, while -2 gives an empty walk. A negative first counts as 0, and a
  // first past the end visits nothing; none of these is an error.
  struct Range {
    LONG first, last;
    std::vector<int> visited;  // positions
  } ranges[] = {{0, -1, {0, 1, 2, 3}}, {1, 3, {1, 2}}, {2, 2, {}}, {5, -1, {}}, {-4, 2, {0, 1}}, {0, -2, {}}};
  const std::vector<IQZActor*> order = Children(c);
  for (const Range& r : ranges) {
    qz::ComPtr<Visits> v;
    ASSERT_EQ(S_OK, Visits::CreateObject(&v));
    ASSERT_EQ(S_OK, c->ForEach(r.first, r.last, v.Get()));
    std::vector<IUnknown*> expected;
    // The comparison is by pointer value, so the walk must hand over the same interface pointer
    // that the enumerator delivers.
    for (int i : r.visited) expected.push_back(order[i]);
    EXPECT_EQ(expected, v->seen) << r.first << ".." << r.last;
  }

  // A snapshot and its clone outlive RemoveAll and keep the children alive.
  qz::ComPtr<IQZEnumActors> snapshot, clone;
  ASSERT_EQ(S_OK, c->EnumActors(snapshot.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, snapshot->Skip(1));
  // The clone takes over the position too. After Skip(1) it has kids 3, 2 and 0 left, which is why
  // asking for four returns S_FALSE with three fetched.
  ASSERT_EQ(S_OK, snapshot->Clone(clone.ReleaseAndGetAddressOf()));
  // The count is taken after both enumerators exist, so their references are part of it and the
  // drop by one is the container's own.
  const ULONG refsBefore = kids[0]->RefCount();
  ASSERT_EQ(S_OK, c->RemoveAll());
  EXPECT_EQ(refsBefore - 1, kids[0]->RefCount());
  EXPECT_EQ(AS_Created_e, kids[0]->Status());  // released, not destroyed
  IQZActor* got[4] = {};
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, clone->Next(4, got, &fetched));
  ASSERT_EQ(3u, fetched);
  EXPECT_EQ(k(3), got[0]);
  // Next added a reference to each pointer it delivered, and these are given back here.
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
  LONG count = -1;
  ASSERT_EQ(S_OK, c->GetActorCount(&count));
  EXPECT_EQ(0, count);

  // Removal finds the very pointer wherever it stands, also after its order changed; twice added, twice removed.
  ASSERT_EQ(S_OK, c->AddActor(k(0)));
  ASSERT_EQ(S_OK, c->AddActor(k(0)));
  ASSERT_EQ(S_OK, c->AddActor(k(1)));
  // The list is now k(1), k(0), k(0), with k(0) added under order 3. A removal that searched by
  // the current order 50 could miss it; one call must take away one entry and leave k(1), k(0).
  ASSERT_EQ(S_OK, k(0)->SetSeqOrder(50));
  ASSERT_EQ(S_OK, c->RemoveActor(k(0)));
  EXPECT_EQ((std::vector<IQZActor*>{k(1), k(0)}), Children(c));
  ASSERT_EQ(S_OK, c->RemoveActor(k(0)));
  ASSERT_EQ(S_OK, c->RemoveActor(k(2)));  // not a child: nothing happens
  EXPECT_EQ((std::vector<IQZActor*>{k(1)}), Children(c));
  EXPECT_EQ(E_INVALIDARG, c->AddActor(nullptr));
  EXPECT_EQ(u"pIQZAActor", TakeThreadItem().Param(u"PARAM"));
  c->RemoveAll();
  // RemoveAll only releases the children, so the test has to destroy them itself.
  for (auto& a : kids) Itf(a.Get())->Destroy();
}

TEST(ActorContainer, CreateMakesTheStoryboardChildrenInOrder) {
  Tree t({{21, 20, u""}, {22, 10, u""}, {23, 10, u""}});
  EXPECT_EQ((std::vector<LONG>{22, 23, 21}), t.Ids());
  for (IQZActor* a : Children(t.children)) {
    qz::ComPtr<IQZActor> parent;
    ASSERT_EQ(S_OK, a->GetParentActor(IID_IQZActor, parent.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(t.actor, parent.Get());
  }
  // The prompter pointer is a made-up address. This works only as long as the container and its
  // children pass it on without calling through it or counting a reference.
  ASSERT_EQ(S_OK, t.actor->InitContent(reinterpret_cast<IQZTelePrompter*>(0x10), 5, 3, kT));
  for (IQZActor* a : Children(t.children))
    EXPECT_EQ((std::vector<std::pair<LONG, LONG>>{{5, 3}}), static_cast<TestBackground*>(AsTest(a)->Background())->content);
  ASSERT_EQ(S_OK, t.actor->Build(kSurface, kT));
  for (IQZActor* a : Children(t.children)) EXPECT_EQ(AS_Built_e, AsTest(a)->Status());
  EXPECT_EQ(qz::kHrPreconditionNotMet, t.actor->Cue(t.w.Scene(), kT));
  EXPECT_EQ(kNotCreated, TakeThreadItem().Param(u"PARAM"));
}

TEST(ActorContainer, FailedChildrenFollowTheirFailModes) {
  struct Case {
    std::u16string mode;   // costume value ("" none; "7" set through SetFailMode)
    bool containerFails;
    size_t logged;
  } cases[] = {
      {u"throw", true, 0}, {u"ignore", false, 0}, {u"log", false, 1}, {u"alt", false, 0}, {u"7", true, 0},
      {u"", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode.begin(), c.mode.end()));
    qz::testing::ScopedFakeLogger logger;
    // The "7" case leaves the costume without a mode, because the number is set directly on the
    // child after creation. It stands for a value outside the named modes and must behave like
    // throw.
    Tree t({{21, 1, u""}, {22, 2, c.mode == u"7" ? u"" : c.mode}, {23, 3, u""}});
    std::vector<IQZActor*> kids = Children(t.children);
    ASSERT_EQ(3u, kids.size());
    // Only the middle child fails: the one before it has been built by then, and the one after it
    // shows whether the walk went on.
    AsTest(kids[1])->buildResult = E_ACCESSDENIED;
    if (c.mode == u"7") AsTest(kids[1])->SetFailMode(static_cast<tagQZFailMode>(7));
    // This extra reference keeps the failed child alive after the container drops it; without it
    // the checks of destroys and the last Release would read freed memory.
    qz::ComPtr<IQZActor> failing(kids[1]);
    const HRESULT hr = t.actor->Build(kSurface, kT);
    if (c.containerFails) {
      EXPECT_EQ(E_ACCESSDENIED, hr);
      bool chained = false;
      for (const auto& ctx : TakeThreadItem().contexts) chained = chained || ctx.description == u"Build element";
      EXPECT_TRUE(chained);
      // When the failure is passed on, the failing child stays in the container; only the tolerant
      // modes remove it.
      EXPECT_EQ((std::vector<LONG>{21, 22, 23}), t.Ids());
      EXPECT_EQ(0, AsTest(kids[2])->builds);  // the rest stays unbuilt
    } else {
      EXPECT_EQ(S_OK, hr);
      // A tolerated failure must not leave its error behind on the thread, where a later caller
      // could mistake it for its own.
      EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
      EXPECT_EQ((std::vector<LONG>{21, 23}), t.Ids());
      EXPECT_EQ(1, AsTest(failing.Get())->destroys);
      EXPECT_EQ(0u, failing.Detach()->Release());  // the container let go once: this test's was the last

    }
    EXPECT_EQ(c.logged, logger.Items().size());
  }

  // A child without a fail mode fails the container's Build.
  Tree t({});
  qz::ComPtr<NoModeActor> plain;
  ASSERT_EQ(S_OK, NoModeActor::CreateObject(&plain));
  IQZActor* p = static_cast<QZActorImpl*>(plain.Get());
  // The status is set by hand because this actor never goes through Create.
  plain->SetStatus(AS_Created_e);
  ASSERT_EQ(S_OK, t.children->AddActor(p));
  EXPECT_EQ(E_NOTIMPL, t.actor->Build(kSurface, kT));
  (void)TakeThreadItem();
}

TEST(ActorContainer, TwoAdjacentFailingChildrenGoInOneWalk) {
  // When 22 is removed, 23 moves from position 2 to position 1. A walk that then stepped on to
  // position 2 would skip 23 and leave it unbuilt in the container.
  Tree t({{21, 1, u""}, {22, 2, u"ignore"}, {23, 3, u"ignore"}, {24, 4, u""}});
  std::vector<IQZActor*> kids = Children(t.children);
  AsTest(kids[1])->buildResult = E_FAIL;
  AsTest(kids[2])->buildResult = E_FAIL;
  ASSERT_EQ(S_OK, t.actor->Build(kSurface, kT));
  EXPECT_EQ((std::vector<LONG>{21, 24}), t.Ids());
  // Only the first and last pointers may be used now, since the container has let go of the two in
  // between.
  EXPECT_EQ(AS_Built_e, AsTest(kids[0])->Status());
  EXPECT_EQ(AS_Built_e, AsTest(kids[3])->Status());
}

TEST(ActorContainer, AMovedCloneCarriesItsChildren) {
  Tree t({{21, 1, u""}, {22, 2, u""}});
  qz::ComPtr<IQZActor> copy;
  ASSERT_EQ(S_OK, t.box->Clone(IID_IQZActor, copy.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZActorContainer> copyChildren;
  ASSERT_EQ(S_OK, copy->QueryInterface(IID_IQZActorContainer, copyChildren.ReleaseAndGetVoidAddress()));
  std::vector<IQZActor*> originals = Children(t.children), clones = Children(copyChildren.Get());
  ASSERT_EQ(2u, clones.size());
  for (size_t i = 0; i < clones.size(); ++i) {
    // The clone must have child objects of its own, and each must name the copy as its parent, not
    // the original container.
    EXPECT_NE(originals[i], clones[i]);
    qz::ComPtr<IQZActor> parent;
    ASSERT_EQ(S_OK, clones[i]->GetParentActor(IID_IQZActor, parent.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(copy.Get(), parent.Get());
  }
  // Only the copy is moved. Its child must shift by exactly 30 and 40 against the original's
  // child, which shows both that children follow their container and that the two trees share no
  // position.
  ASSERT_EQ(S_OK, copy->OffsetBoundsRect(30, 40));
  RECT moved{}, stayed{};
  ASSERT_EQ(S_OK, clones[0]->GetBoundsRect(RT_Bounding_e, CS_ActRelative_e, &moved));
  ASSERT_EQ(S_OK, originals[0]->GetBoundsRect(RT_Bounding_e, CS_ActRelative_e, &stayed));
  EXPECT_EQ(stayed.left + 30, moved.left);
  EXPECT_EQ(stayed.top + 40, moved.top);
  // The Tree destructor destroys only the original container, so the copy is destroyed here.
  copy->Destroy();
}
