// Resizing: the resize site's limits and pushes for every edge and mode, the actor side of the protocol, and a
// growth that climbs two containers to a scene, which never grows.
#include "actorframework/qzresizesite.h"
#include "testing/itemreader.h"
#include "halvora/testing/scenestub.h"
#include "world.h"

#include <memory>

using namespace qz::testing;
using qz::testing::TakeThreadItem;

namespace {

// A scene double that is the resize site of the actors placed directly in it: its padding rectangle is its
// act's rectangle (act-relative), and it never grows.
class SiteScene : public qz::ComClass<SiteScene, qz::testing::SceneStub<>, IQZActorResizeSite>, private QZResizeSiteOwner {
 public:
  SiteScene(IQZAct* act, RECT rect) : act_(act), rect_(rect) {}
  HRESULT GetParentAct(REFIID riid, void** pp) override { return act_->QueryInterface(riid, pp); }

// The type of v, LONG* or LONG, picks the Run overload, so one macro serves both the limit queries
// and the resizes.
#define SITE_OP(name, edge, arg)                                                      \
  HRESULT name(IQZActor* a, DWORD o, arg v) override {                                \
    CQZMethodContext ctx(CLSID_TestActor, IID_IQZActorResizeSite, u## #name);         \
    return qz::MethodFrame(ctx, [&]() -> HRESULT { return Run(ctx, edge, a, o, v); }); \
  }
  SITE_OP(GetActorLeftResizeLimit, QZEdge::kLeft, LONG*)
  SITE_OP(GetActorRightResizeLimit, QZEdge::kRight, LONG*)
  SITE_OP(GetActorTopResizeLimit, QZEdge::kTop, LONG*)
  SITE_OP(GetActorBottomResizeLimit, QZEdge::kBottom, LONG*)
  SITE_OP(ResizeActorLeft, QZEdge::kLeft, LONG)
  SITE_OP(ResizeActorRight, QZEdge::kRight, LONG)
  SITE_OP(ResizeActorTop, QZEdge::kTop, LONG)
  SITE_OP(ResizeActorBottom, QZEdge::kBottom, LONG)
#undef SITE_OP

  void Place(IQZActor* a) { children_.emplace_back(a); }
  // This counts how often the shared resize code asked the scene to grow.
  int growRequests = 0;

 private:
  HRESULT Run(const CQZMethodContext& ctx, QZEdge e, IQZActor* a, DWORD o, LONG* limit) {
    return ResizeSiteLimit(ctx, *this, e, a, o, limit);
  }
  HRESULT Run(const CQZMethodContext& ctx, QZEdge e, IQZActor* a, DWORD o, LONG offset) {
    return ResizeSiteResize(ctx, *this, e, a, o, offset);
  }
  // The rectangle is moved to the origin because act coordinates start at the act's own corner.
  // (100, 50, 500, 350) becomes (0, 0, 400, 300).
  RECT SitePadding(const CQZMethodContext&) override {
    return RECT{0, 0, rect_.right - rect_.left, rect_.bottom - rect_.top};
  }
  std::vector<qz::ComPtr<IQZActor>> SiteChildren() override { return children_; }
  // Offering no growth makes the scene's edge the final limit for everything inside it.
  LONG SiteGrowth(const CQZMethodContext&, QZEdge, const RECT&) override { return 0; }
  // The request is only counted and the rectangle stays as it is.
  void SiteGrow(const CQZMethodContext&, QZEdge, LONG, const RECT&) override { ++growRequests; }

  qz::ComPtr<IQZAct> act_;
  RECT rect_;
  std::vector<qz::ComPtr<IQZActor>> children_;
};

RECT ActRect(IQZActor* a) {
  RECT rc{};
  EXPECT_EQ(S_OK, a->GetBoundsRect(RT_Bounding_e, CS_ActRelative_e, &rc));
  return rc;
}

// The example layout seen from each edge: the left-edge layout mirrored or turned so that the edge under test
// plays the left edge's part.
RECT Map(QZEdge e, RECT r) {
  // Right mirrors x within the layout's width of 200, top swaps the axes, and bottom does both.
  // For example, (100, 20, 150, 40) becomes (50, 20, 100, 40), (20, 100, 40, 150) and (20, 50, 40,
  // 100). Mirroring also exchanges the two edges, so the result stays in order.
  switch (e) {
    case QZEdge::kLeft: return r;
    case QZEdge::kRight: return RECT{200 - r.right, r.top, 200 - r.left, r.bottom};
    case QZEdge::kTop: return RECT{r.top, r.left, r.bottom, r.right};
    default: return RECT{r.top, 200 - r.right, r.bottom, 200 - r.left};
  }
}

DWORD Options(QZEdge e, DWORD mode) {
  switch (e) {
    case QZEdge::kLeft: return mode << QZSO_LeftShift;
    case QZEdge::kRight: return mode << QZSO_RightShift;
    case QZEdge::kTop: return mode << QZSO_TopShift;
    default: return mode << QZSO_BottomShift;
  }
}

HRESULT LimitOf(IQZActorResize* r, QZEdge e, LONG* limit) {
  switch (e) {
    case QZEdge::kLeft: return r->GetLeftResizeLimit(limit);
    case QZEdge::kRight: return r->GetRightResizeLimit(limit);
    case QZEdge::kTop: return r->GetTopResizeLimit(limit);
    default: return r->GetBottomResizeLimit(limit);
  }
}

HRESULT ResizeOf(IQZActorResize* r, QZEdge e, LONG offset) {
  switch (e) {
    case QZEdge::kLeft: return r->ResizeLeft(offset);
    case QZEdge::kRight: return r->ResizeRight(offset);
    case QZEdge::kTop: return r->ResizeTop(offset);
    default: return r->ResizeBottom(offset);
  }
}

// Seen from the left, C is the actor under test. A lies ahead of it and shares part of its height,
// B lies ahead but lower down, and D starts to the right of C's left edge. The container has no
// size options of its own, so it offers no extra room.
struct Layout {
  // It is declared first so that it is destroyed last, after the actors living in its scene.
  World w;
  qz::ComPtr<TestContainerClass> box;
  qz::ComPtr<TestActorClass> c, a, b, d;

  explicit Layout(QZEdge e) {
    EXPECT_EQ(S_OK, TestContainerClass::CreateObject(&box));
    RECT p = Map(e, RECT{0, 0, 200, 100});
    IQZActor* container = static_cast<QZActorImpl*>(box.Get());
    EXPECT_EQ(S_OK, container->Create(w.Scene(), nullptr, 0, CS_ParentRelative_e, &p, 0, nullptr));
    // std::addressof gets the address of the smart pointer itself, whatever its operator& does.
    const std::pair<qz::ComPtr<TestActorClass>*, RECT> kids[] = {
        {std::addressof(c), {100, 20, 150, 40}}, {std::addressof(a), {30, 25, 60, 35}},
        {std::addressof(b), {10, 60, 40, 80}}, {std::addressof(d), {120, 50, 140, 70}}};
    for (auto& [kid, rc] : kids) {
      *kid = NewActor();
      RECT mapped = Map(e, rc);
      EXPECT_EQ(S_OK, Itf(kid->Get())->Create(w.Scene(), container, 0, CS_ParentRelative_e, &mapped, 0, nullptr));
      EXPECT_EQ(S_OK, box->AddActor(Itf(kid->Get())));
    }
  }
  ~Layout() { static_cast<QZActorImpl*>(box.Get())->Destroy(); }
};

}  // namespace

TEST(ActorResizing, TheSiteRulesForEveryEdgeAndMode) {
  for (QZEdge e : {QZEdge::kLeft, QZEdge::kRight, QZEdge::kTop, QZEdge::kBottom}) {
    // Outward is negative for left and top but positive for right and bottom, so the left-edge
    // numbers are negated for the latter.
    const LONG sign = e == QZEdge::kLeft || e == QZEdge::kTop ? 1 : -1;
    struct ModeCase {
      DWORD mode;
      // Collision stops at A's right edge: 60 - 100 = -40. Intersection pushes A along, and A has
      // 30 to the container's edge. In the last two modes B's distance of 10 decides.
      LONG limit;  // for the left edge
    } modes[] = {{RM_Collision_e, -40}, {RM_Intersection_e, -30}, {RM_Boundary_e, -10}, {RM_Opposite_e, -10}};
    for (const ModeCase& m : modes) {
      SCOPED_TRACE(std::to_string(static_cast<int>(e)) + "/" + std::to_string(m.mode));
      Layout l(e);
      ASSERT_EQ(S_OK, l.c->SetSizeOptions(Options(e, m.mode)));
      LONG limit = 0;
      ASSERT_EQ(S_OK, LimitOf(l.c.Get(), e, &limit));
      EXPECT_EQ(sign * m.limit, limit);
    }
    {
      // A push of 20 in "intersection" moves A and the child's edge only; the container is not asked to grow.
      Layout l(e);
      ASSERT_EQ(S_OK, l.c->SetSizeOptions(Options(e, RM_Intersection_e)));
      // A moves by the full 20 at once, although there is a gap of 40 between it and C. The gap is
      // kept, not used up first.
      ASSERT_EQ(S_OK, ResizeOf(l.c.Get(), e, sign * -20));
      EXPECT_EQ(Map(e, RECT{10, 25, 40, 35}), ActRect(Itf(l.a.Get())));
      EXPECT_EQ(Map(e, RECT{80, 20, 150, 40}), ActRect(Itf(l.c.Get())));
      EXPECT_EQ(Map(e, RECT{10, 60, 40, 80}), ActRect(Itf(l.b.Get())));
      EXPECT_EQ(Map(e, RECT{120, 50, 140, 70}), ActRect(Itf(l.d.Get())));
      EXPECT_EQ(Map(e, RECT{0, 0, 200, 100}), l.box->Bounds());
    }
    {
      // Undefined modes fail without moving anything; "none" is not even asked.
      Layout l(e);
      // The 7 shows that a failed query resets the limit to 0.
      LONG limit = 7;
      ASSERT_EQ(S_OK, l.c->SetSizeOptions(Options(e, 5)));
      EXPECT_TRUE(FAILED(LimitOf(l.c.Get(), e, &limit)));
      EXPECT_EQ(0, limit);
      (void)TakeThreadItem();
      // The edge modes sit in the low 16 bits, so setting only the high ones leaves every edge at
      // "none". The resize then succeeds without doing anything.
      ASSERT_EQ(S_OK, l.c->SetSizeOptions(0xFFFF0000u));
      EXPECT_EQ(S_OK, ResizeOf(l.c.Get(), e, -20));
      EXPECT_EQ(Map(e, RECT{100, 20, 150, 40}), ActRect(Itf(l.c.Get())));
    }
  }
}

TEST(ActorResizing, TouchingSiblingsAndTheActorSide) {
  Layout l(QZEdge::kLeft);
  // This sibling starts at y = 40, exactly where C ends. A shared edge is no overlap. If it were,
  // its left edge at 0 would bring the limit down to 0, not the -30 that A gives.
  RECT touching{0, 40, 50, 60};
  auto t = NewActor();
  ASSERT_EQ(S_OK, Itf(t.Get())->Create(l.w.Scene(), static_cast<QZActorImpl*>(l.box.Get()), 0, CS_ParentRelative_e,
                                       &touching, 0, nullptr));
  ASSERT_EQ(S_OK, l.box->AddActor(Itf(t.Get())));
  ASSERT_EQ(S_OK, l.c->SetSizeOptions(0x200));
  LONG limit = 0;
  ASSERT_EQ(S_OK, l.c->GetLeftResizeLimit(&limit));
  EXPECT_EQ(-30, limit);
  ASSERT_EQ(S_OK, l.c->GetTopResizeLimit(&limit));  // top mode "none": the site is not asked
  EXPECT_EQ(0, limit);

  // The move operations move one edge of the actor's own rectangle (act coordinates).
  ASSERT_EQ(S_OK, l.c->SetSizeOptions(0x1234));
  ASSERT_EQ(S_OK, l.c->MoveRightBoundary(5));
  EXPECT_EQ((RECT{100, 20, 155, 40}), ActRect(Itf(l.c.Get())));
  ASSERT_EQ(S_OK, l.c->MoveLeftBoundary(-8));
  EXPECT_EQ((RECT{92, 20, 155, 40}), ActRect(Itf(l.c.Get())));
  // The moves obey the edge's mode as well: with "none" the same call returns S_OK and the left
  // edge stays at 92.
  ASSERT_EQ(S_OK, l.c->SetSizeOptions(0));
  ASSERT_EQ(S_OK, l.c->MoveLeftBoundary(-8));
  EXPECT_EQ((RECT{92, 20, 155, 40}), ActRect(Itf(l.c.Get())));

  // An actor whose parent gives no resize site fails a limit of an edge that may move.
  World w;
  qz::ComPtr<qz::testing::TestScene> plainScene;
  ASSERT_EQ(S_OK, qz::testing::TestScene::CreateObject(&plainScene, w.act->GetUnknown()));
  auto lone = NewActor();
  RECT rc{0, 0, 10, 10};
  ASSERT_EQ(S_OK, Itf(lone.Get())->Create(plainScene.Get(), nullptr, 0, CS_ParentRelative_e, &rc, 0, nullptr));
  // The left edge needs a mode, because with "none" the site is never looked up and the call would
  // succeed.
  ASSERT_EQ(S_OK, lone->SetSizeOptions(0x200));
  EXPECT_EQ(E_NOINTERFACE, lone->GetLeftResizeLimit(&limit));
  bool named = false;
  // All contexts are searched, so the test does not depend on where in the item the scene lookup
  // is recorded.
  for (const auto& ctx : TakeThreadItem().contexts) named = named || ctx.description == u"Get parent Scene";
  EXPECT_TRUE(named);
  Itf(t.Get())->Destroy();
  Itf(lone.Get())->Destroy();
}

TEST(ActorResizing, AGrowthClimbsTwoContainersToTheSceneWhichNeverGrows) {
  World w;
  qz::ComPtr<SiteScene> scene;
  ASSERT_EQ(S_OK, SiteScene::CreateObject(&scene, static_cast<IQZAct*>(w.act.Get()), RECT{100, 50, 500, 350}));
  IQZScene* s = scene.Get();
  qz::ComPtr<TestContainerClass> outer, inner;
  ASSERT_EQ(S_OK, TestContainerClass::CreateObject(&outer));
  ASSERT_EQ(S_OK, TestContainerClass::CreateObject(&inner));
  IQZActor* o = static_cast<QZActorImpl*>(outer.Get());
  IQZActor* i = static_cast<QZActorImpl*>(inner.Get());
  RECT ro{50, 50, 250, 150}, ri{100, 20, 180, 80}, rl{10, 10, 30, 30};
  ASSERT_EQ(S_OK, o->Create(s, nullptr, 0, CS_ParentRelative_e, &ro, 0, nullptr));
  ASSERT_EQ(S_OK, i->Create(s, o, 0, CS_ParentRelative_e, &ri, 0, nullptr));
  auto leaf = NewActor();
  IQZActor* l = Itf(leaf.Get());
  ASSERT_EQ(S_OK, l->Create(s, i, 0, CS_ParentRelative_e, &rl, 0, nullptr));
  // The scene double learns of its children only through Place, since Create alone does not add to
  // its list.
  scene->Place(o);
  ASSERT_EQ(S_OK, outer->AddActor(i));
  ASSERT_EQ(S_OK, inner->AddActor(l));
  // Each level needs a mode for its left edge, or the growth would stop at the first one without
  // it.
  for (IQZActorResize* r : {static_cast<IQZActorResize*>(outer.Get()), static_cast<IQZActorResize*>(inner.Get()),
                            static_cast<IQZActorResize*>(leaf.Get())})
    ASSERT_EQ(S_OK, r->SetSizeOptions(RM_Intersection_e << QZSO_LeftShift));

  // The leaf may go as far as both containers can grow inside the scene.
  LONG limit = 0;
  ASSERT_EQ(S_OK, leaf->GetLeftResizeLimit(&limit));
  // The free space adds up level by level: 10 from leaf to inner, 100 from inner to outer, 50 from
  // outer to the scene's edge, and nothing from the scene.
  EXPECT_EQ(-160, limit);

  // The leaf's left edge goes from 160 to 10. The inner container has to grow by 140 to hold it,
  // and 100 of that fits inside the outer one, which grows by the other 40. The outer edge ends at
  // 10, still inside the scene, so the scene is not asked.
  ASSERT_EQ(S_OK, leaf->ResizeLeft(-150));
  EXPECT_EQ((RECT{10, 50, 250, 150}), ActRect(o));
  EXPECT_EQ((RECT{10, 70, 230, 130}), ActRect(i));
  EXPECT_EQ((RECT{10, 80, 180, 100}), ActRect(l));
  EXPECT_EQ(0, scene->growRequests);

  // Past the scene's edge: the containers still follow, the scene is asked and stays as it is.
  ASSERT_EQ(S_OK, leaf->ResizeLeft(-50));
  EXPECT_EQ((RECT{-40, 50, 250, 150}), ActRect(o));
  EXPECT_EQ((RECT{-40, 70, 230, 130}), ActRect(i));
  EXPECT_EQ((RECT{-40, 80, 180, 100}), ActRect(l));
  EXPECT_EQ(1, scene->growRequests);
  o->Destroy();
  l->Destroy();
}
