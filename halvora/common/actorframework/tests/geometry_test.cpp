// Actor geometry: rectangle types through the background, the four coordinate systems through the parent chain,
// alignment, moves, scaling, and sums that would leave 32 bits.
#include "testing/itemreader.h"
#include "world.h"

#include <climits>

using namespace qz::testing;
using qz::testing::TakeThreadItem;

namespace {

// This uses EXPECT because a gtest ASSERT can only return from a void function. If Create fails,
// the actor still comes back and the test goes on with it. With no parent, the parent-relative
// rectangle is measured from the act's corner.
qz::ComPtr<TestActorClass> Created(World& w, RECT rc, IQZActor* parent = nullptr) {
  qz::ComPtr<TestActorClass> a = NewActor();
  EXPECT_EQ(S_OK, Itf(a.Get())->Create(w.Scene(), parent, 0, CS_ParentRelative_e, &rc, 0, nullptr));
  return a;
}

// A failed ASSERT leaves only this helper, and the calling test carries on. The default layers
// take 6 from each side: margin 1, border 2 and padding 3.
void GiveBackground(IQZActor* a, Layers layers = {}) {
  qz::ComPtr<TestBackground> b;
  ASSERT_EQ(S_OK, TestBackground::CreateObject(&b, layers));
  ASSERT_EQ(S_OK, a->SetBackground(b.Get()));
}

// The rectangle starts at -1 so that a call which returns S_OK without writing its output does not
// pass for a real result.
RECT Get(IQZActor* a, tagQZBoundsRectType type, tagQZCoordinateSystem cs) {
  RECT rc{-1, -1, -1, -1};
  EXPECT_EQ(S_OK, a->GetBoundsRect(type, cs, &rc));
  return rc;
}

}  // namespace

TEST(ActorGeometry, RectangleTypesAndSystemsOfATopLevelActor) {
  World w;
  auto a = Created(w, RECT{10, 20, 0, 5});
  IQZActor* itf = Itf(a.Get());
  EXPECT_EQ((RECT{0, 5, 10, 20}), a->Bounds());  // normalised
  for (auto type : {RT_Bounding_e, RT_Margin_e, RT_Border_e, RT_Padding_e})
    EXPECT_EQ((RECT{0, 5, 10, 20}), Get(itf, type, CS_ParentRelative_e));  // no background: one rectangle
  EXPECT_EQ((RECT{0, 5, 10, 20}), Get(itf, RT_Bounding_e, CS_ActRelative_e));
  // The act's corner lies at (100, 50) on the stage, so the top left (0, 5) reads as (100, 55).
  EXPECT_EQ((RECT{100, 55, 110, 70}), Get(itf, RT_Bounding_e, CS_StageRelative_e));
  EXPECT_EQ((RECT{0, 0, 10, 15}), Get(itf, RT_Bounding_e, CS_SelfRelative_e));

  GiveBackground(itf);
  RECT padding{10, 10, 30, 30};
  // Setting the padding rectangle works backwards to the bounds. Stage (10, 10, 30, 30) less (100,
  // 50) is (-90, -40, -70, -20) in the act, and the three layers then widen it by 6 on each side.
  ASSERT_EQ(S_OK, itf->SetBoundsRect(RT_Padding_e, CS_StageRelative_e, &padding));
  EXPECT_EQ((RECT{-96, -46, -64, -14}), a->Bounds());  // grown by 6 a side, less the act's corner
  EXPECT_EQ((RECT{6, 6, 26, 26}), Get(itf, RT_Padding_e, CS_SelfRelative_e));
  EXPECT_EQ((RECT{1, 1, 31, 31}), Get(itf, RT_Margin_e, CS_SelfRelative_e));
  LONG width = 0;
  ASSERT_EQ(S_OK, itf->GetBoundsWidth(RT_Padding_e, &width));
  EXPECT_EQ(20, width);
  // The top stays at -46. The border rectangle lies 3 inside the bounds (margin 1 plus border 2),
  // so a border height of 10 needs 16 overall and puts the bottom at -30.
  ASSERT_EQ(S_OK, itf->SetBoundsHeight(RT_Border_e, 10));
  EXPECT_EQ(-46 + 10 + 2 * 3, a->Bounds().bottom);

  for (auto cs : {CS_SelfRelative_e, CS_Invalid_e, static_cast<tagQZCoordinateSystem>(5)}) {
    EXPECT_EQ(E_INVALIDARG, itf->SetBoundsRect(RT_Bounding_e, cs, &padding));
    EXPECT_EQ(u"eCoordSys", TakeThreadItem().Param(u"PARAM"));
  }
  EXPECT_EQ(E_INVALIDARG, itf->SetBoundsRect(RT_Bounding_e, CS_SelfRelative_e, nullptr));
  EXPECT_EQ(u"pRect", TakeThreadItem().Param(u"PARAM"));  // the rectangle is named before the system

  tagQZDisplayExtents extents{};
  extents.lContentWidth = 40;
  extents.lContentHeight = 7;
  // The extents go in and out: the caller's content size must survive while the actor fills in the
  // layer widths.
  ASSERT_EQ(S_OK, itf->GetDisplayExtents(kSurface, kT, &extents));
  EXPECT_EQ(40, extents.lContentWidth);
  EXPECT_EQ(1, extents.sBkgndLeftWidth.lMargin);
  EXPECT_EQ(3, extents.sBkgndBottomHeight.lPadding);
  auto bare = Created(w, RECT{0, 0, 1, 1});
  // The 99 is a marker. An actor without a background has to overwrite the layer fields with zero,
  // not leave what the caller had there.
  extents.sBkgndTopHeight.lBorder = 99;
  ASSERT_EQ(S_OK, Itf(bare.Get())->GetDisplayExtents(kSurface, kT, &extents));
  EXPECT_EQ(0, extents.sBkgndTopHeight.lBorder);
  EXPECT_EQ(7, extents.lContentHeight);
}

TEST(ActorGeometry, AThreeLevelTreeReadsActAndStageRelative) {
  World w;
  qz::ComPtr<TestContainerClass> top, middle;
  ASSERT_EQ(S_OK, TestContainerClass::CreateObject(&top));
  ASSERT_EQ(S_OK, TestContainerClass::CreateObject(&middle));
  IQZActor* t = static_cast<QZActorImpl*>(top.Get());
  IQZActor* m = static_cast<QZActorImpl*>(middle.Get());
  RECT rt{100, 50, 300, 250}, rm{5, 5, 105, 105};
  ASSERT_EQ(S_OK, t->Create(w.Scene(), nullptr, 0, CS_ParentRelative_e, &rt, 0, nullptr));
  ASSERT_EQ(S_OK, m->Create(w.Scene(), t, 0, CS_ParentRelative_e, &rm, 0, nullptr));
  GiveBackground(t);
  GiveBackground(m);
  auto leaf = Created(w, RECT{1, 2, 11, 12}, m);
  IQZActor* l = Itf(leaf.Get());

  EXPECT_EQ((RECT{106, 56, 294, 244}), Get(t, RT_Padding_e, CS_ActRelative_e));
  // Children are placed from the parent's padding corner, not its bounding corner. The middle one
  // starts at 106 + 5 = 111 and 56 + 5 = 61. Its own padding corner is then (117, 67), which puts
  // the leaf at (118, 69).
  EXPECT_EQ((RECT{111, 61, 211, 161}), Get(m, RT_Bounding_e, CS_ActRelative_e));
  EXPECT_EQ((RECT{118, 69, 128, 79}), Get(l, RT_Bounding_e, CS_ActRelative_e));
  EXPECT_EQ((RECT{218, 119, 228, 129}), Get(l, RT_Bounding_e, CS_StageRelative_e));
  EXPECT_EQ((RECT{1, 2, 11, 12}), Get(l, RT_Bounding_e, CS_ParentRelative_e));

  RECT act{120, 70, 140, 80};
  ASSERT_EQ(S_OK, l->SetBoundsRect(RT_Bounding_e, CS_ActRelative_e, &act));
  // Setting in act coordinates subtracts the parent's padding corner (117, 67): 120 - 117 = 3 and
  // 70 - 67 = 3. On the stage that corner is (217, 117), so the next call gives the same top left.
  EXPECT_EQ((RECT{3, 3, 23, 13}), leaf->Bounds());
  RECT stage{220, 120, 230, 130};
  ASSERT_EQ(S_OK, l->SetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &stage));
  EXPECT_EQ((RECT{3, 3, 13, 13}), leaf->Bounds());

  // Moving the middle container moves what the leaf reads.
  ASSERT_EQ(S_OK, m->OffsetBoundsRect(10, -5));
  EXPECT_EQ((RECT{130, 65, 140, 75}), Get(l, RT_Bounding_e, CS_ActRelative_e));

  // Without a scene, the stage system cannot be reached from the top.
  auto lone = NewActor();
  lone->SetStatus(AS_Invalid_e);
  RECT out{};
  EXPECT_EQ(E_POINTER, Itf(lone.Get())->GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &out));
  EXPECT_EQ(u"m_pIQZSParentScene", TakeThreadItem().Param(u"PARAM"));
  // None of the three was handed to AddActor, so the test destroys each of them itself.
  for (auto* c : {m, t}) c->Destroy();
  l->Destroy();
}

TEST(ActorGeometry, AlignmentMovesScalingAndWidths) {
  World w;
  struct AlignCase {
    RECT rc;
    // The low hex digit aligns horizontally and the next one vertically: 0 is the near edge, 1 the
    // centre, 2 the far edge. A vertical 3 acts like 2, while a horizontal 3 and a vertical 4 are
    // refused. Higher bits are ignored, so 0x102 reads as plain 2. Centres round towards zero: 5 /
    // 2 gives 2 and -5 / 2 gives -2.
    DWORD align;
    HRESULT hr;
    POINT pt;
  } cases[] = {
      {{0, 0, 5, 5}, 0x11, S_OK, {2, 2}},       {{-5, -5, 0, 0}, 0x11, S_OK, {-2, -2}},
      {{0, 0, 5, 8}, 0x30, S_OK, {0, 8}},       {{0, 0, 5, 8}, 0x20, S_OK, {0, 8}},
      {{0, 0, 5, 8}, 0x102, S_OK, {5, 0}},      {{0, 0, 5, 8}, 0x03, E_INVALIDARG, {0, 0}},
      {{0, 0, 5, 8}, 0x40, E_INVALIDARG, {0, 0}},
  };
  for (const AlignCase& c : cases) {
    SCOPED_TRACE(c.align);
    auto a = Created(w, c.rc);
    // The point starts at (9, 9) so the failing cases can show that it is reset to (0, 0).
    POINT pt{9, 9};
    EXPECT_EQ(c.hr, Itf(a.Get())->GetBoundsPosition(RT_Bounding_e, CS_ParentRelative_e, c.align, &pt));
    EXPECT_EQ(c.pt, pt);
    if (FAILED(c.hr)) {
      EXPECT_EQ(u"dwAlign", TakeThreadItem().Param(u"PARAM"));
    }
  }

  auto a = Created(w, RECT{2, 2, 10, 10});
  IQZActor* itf = Itf(a.Get());
  // A self-relative position counts from where the actor is now, so this is a move by (5, 5) and
  // not a jump to that point.
  ASSERT_EQ(S_OK, itf->SetBoundsPosition(RT_Bounding_e, CS_SelfRelative_e, 0x00, POINT{5, 5}));
  EXPECT_EQ((RECT{7, 7, 15, 15}), a->Bounds());
  // With 0x22 the point names the bottom right corner. Reading it back with the same alignment
  // must give the same point.
  ASSERT_EQ(S_OK, itf->SetBoundsPosition(RT_Bounding_e, CS_StageRelative_e, 0x22, POINT{200, 100}));
  POINT back{};
  ASSERT_EQ(S_OK, itf->GetBoundsPosition(RT_Bounding_e, CS_StageRelative_e, 0x22, &back));
  EXPECT_EQ((POINT{200, 100}), back);

  a->SetStatus(AS_None_e);
  a = Created(w, RECT{2, 2, 10, 10});
  itf = Itf(a.Get());
  // The arguments are x percent, x offset, y percent and y offset. The coordinates themselves are
  // scaled, not just the size, so the left edge moves too: 2 * 150% = 3 and 10 * 150% = 15.
  ASSERT_EQ(S_OK, itf->TransformBoundsRect(150, 0, 50, 0));
  EXPECT_EQ((RECT{3, 1, 15, 5}), a->Bounds());
  ASSERT_EQ(S_OK, itf->TransformBoundsRect(100, -3, 100, 4));
  EXPECT_EQ((RECT{0, 5, 12, 9}), a->Bounds());
  RECT wide{10, 0, 20, 10};
  ASSERT_EQ(S_OK, itf->SetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &wide));
  // A width only places the right edge, at left + width = 10 - 5. The rectangle stays reversed
  // through the moves below, which keep the width of -5.
  ASSERT_EQ(S_OK, itf->SetBoundsWidth(RT_Bounding_e, -5));
  EXPECT_EQ(5, a->Bounds().right);  // not normalised

  // Built: the size is fixed, moving goes on.
  ASSERT_EQ(S_OK, itf->Build(kSurface, kT));
  EXPECT_EQ(qz::kHrPreconditionNotMet, itf->SetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &wide));
  EXPECT_EQ(kAlreadyBuilt, TakeThreadItem().Param(u"PARAM"));
  ASSERT_EQ(S_OK, itf->OffsetBoundsRect(1, 1));
  ASSERT_EQ(S_OK, itf->SetBoundsPosition(RT_Bounding_e, CS_ParentRelative_e, 0, POINT{0, 0}));
  EXPECT_EQ((RECT{0, 0, -5, 10}), a->Bounds());
  RECT need{};
  ASSERT_EQ(S_OK, itf->GetRequiredSurfaceRect(CS_StageRelative_e, &need));
  EXPECT_EQ((RECT{100, 50, 95, 60}), need);
}

TEST(ActorGeometry, ResultsBeyondThirtyTwoBitsAreRefusedAndChangeNothing) {
  World w;
  struct Case {
    const char* what;
    // Each call takes one edge or one step out of range. "offset down" shows that the sum counts,
    // since 200000 + INT_MAX - 100000 is too large although the offset fits. "scale then move"
    // passes at 100 percent and fails on the offset, so the offset is the parameter named. For
    // "position" the target fits, but the distance to it from 200000 does not.
    std::function<HRESULT(IQZActor*)> call;
    std::u16string param;
  } cases[] = {
      {"offset", [](IQZActor* a) { return a->OffsetBoundsRect(INT_MAX, 0); }, u"lXOffset"},
      {"offset down", [](IQZActor* a) { return a->OffsetBoundsRect(0, INT_MAX - 100000); }, u"lYOffset"},
      {"scale", [](IQZActor* a) { return a->TransformBoundsRect(INT_MAX, 0, 100, 0); }, u"lXScalar"},
      {"scale then move", [](IQZActor* a) { return a->TransformBoundsRect(100, 0, 100, INT_MAX); }, u"lYOffset"},
      {"width", [](IQZActor* a) { return a->SetBoundsWidth(RT_Bounding_e, INT_MAX); }, u"lWidth"},
      {"height", [](IQZActor* a) { return a->SetBoundsHeight(RT_Bounding_e, INT_MAX); }, u"lHeight"},
      {"position", [](IQZActor* a) { return a->SetBoundsPosition(RT_Bounding_e, CS_ParentRelative_e, 0, POINT{INT_MIN, 0}); },
       u"ptPosition"},
      {"stage rectangle", [](IQZActor* a) {
         RECT rc{INT_MIN, 0, 0, 0};
         return a->SetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &rc);
       }, u"pRect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new actor, so the check for unchanged bounds does not depend on the cases
    // before it.
    auto a = Created(w, RECT{200000, 200000, 200010, 200010});
    EXPECT_EQ(E_INVALIDARG, c.call(Itf(a.Get())));
    EXPECT_EQ(c.param, TakeThreadItem().Param(u"PARAM"));
    EXPECT_EQ((RECT{200000, 200000, 200010, 200010}), a->Bounds());
  }
}

TEST(ActorGeometry, HitTestingAnswersForTheActorItself) {
  World w;
  qz::ComPtr<TestContainerClass> group;
  ASSERT_EQ(S_OK, TestContainerClass::CreateObject(&group));
  IQZActor* g = static_cast<QZActorImpl*>(group.Get());
  w.AddCostume(42);
  RECT rg{-90, -30, 10, 20};  // stage (10, 20, 110, 70)
  ASSERT_EQ(S_OK, g->Create(w.Scene(), nullptr, 42, CS_ParentRelative_e, &rg, 0, nullptr));
  auto child = Created(w, RECT{200, 200, 210, 210}, g);
  ASSERT_EQ(S_OK, group->AddActor(Itf(child.Get())));
  IQZStoryBoardUI* ui = group.Get();
  struct Case {
    POINT pt;
    // The right and bottom edges are outside: (109, 69) is the last point that hits, while x = 110
    // or y = 70 misses.
    HRESULT hr;
  } cases[] = {{{10, 20}, S_OK}, {{109, 69}, S_OK}, {{110, 20}, S_FALSE}, {{50, 70}, S_FALSE}, {{115, 275}, S_FALSE}};
  for (const Case& c : cases) {
    // The output starts as a recognisable non-null pointer, because a miss must leave it untouched
    // and not clear it.
    IQZActor* hit = reinterpret_cast<IQZActor*>(1);
    EXPECT_EQ(c.hr, ui->HitTest(CS_StageRelative_e, c.pt, &hit)) << c.pt.x << "," << c.pt.y;
    if (c.hr == S_OK) {
      EXPECT_EQ(g, hit);
      // A hit hands out a reference that belongs to the caller.
      hit->Release();
    } else {
      EXPECT_EQ(reinterpret_cast<IQZActor*>(1), hit);
    }
  }
  IQZActor* hit = nullptr;
  // This lookup goes by the number given to Create, not by position.
  EXPECT_EQ(S_OK, ui->Hit(42, &hit));
  EXPECT_EQ(g, hit);
  hit->Release();
  hit = reinterpret_cast<IQZActor*>(1);
  EXPECT_EQ(S_FALSE, ui->Hit(41, &hit));
  EXPECT_EQ(reinterpret_cast<IQZActor*>(1), hit);
  EXPECT_EQ(E_POINTER, ui->Hit(42, nullptr));
  g->Destroy();
}
