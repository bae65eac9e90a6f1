// The generic scene as the resize site of its actors: the limit of each edge mode against the act's rectangle
// and the other actors, and what a resize moves.
#include "scenefixture.h"

namespace scenetest {
namespace {

// Base storyboard node. The table test counts up from here so that each row gets its own set of
// actor rows.
constexpr LONG kNode = 40;
// The actor being resized. Its left edge at 300 is the origin of the expected left limits, and its
// vertical span 100 to 200 is the band in which collision mode looks for obstacles.
constexpr RECT kResizing{300, 100, 400, 200};

DWORD Left(DWORD mode) { return mode << QZSO_LeftShift; }

class ResizeSiteTest : public SceneTest {
 protected:
  qz::ComPtr<IQZActorResizeSite> Site(IQZScene* scene) {
    qz::ComPtr<IQZActorResizeSite> site;
    EXPECT_EQ(S_OK, scene->QueryInterface(IID_IQZActorResizeSite, site.ReleaseAndGetVoidAddress()));
    return site;
  }
};

// A left limit is a signed offset from the edge at 300. Collision with "beside" stops at its right
// edge: 150 - 300 = -150. Intersection gives -100, the distance "beside" itself can still travel
// from 100 to the act's edge at 0. The backdrop ends at 720, so its limit is positive: 720 - 300 =
// 420.
TEST_F(ResizeSiteTest, TheLeftLimitOfEachModeAgainstTheActorsInItsPath) {
  struct Obstacle {
    const char* name;
    RECT rect;
  };
  struct Row {
    std::vector<Obstacle> others;
    DWORD mode;
    HRESULT expected_hr;
    LONG expected;
  } rows[] = {
      {{}, RM_Collision_e, S_OK, -300},  // nothing in the way: the act's edge
      {{}, RM_Opposite_e, S_OK, -300},
      {{{"beside", {100, 120, 150, 180}}}, RM_Collision_e, S_OK, -150},     // up to its right edge
      {{{"beside", {100, 120, 150, 180}}}, RM_Intersection_e, S_OK, -100},  // room left to push it
      {{{"above", {100, 0, 150, 50}}}, RM_Collision_e, S_OK, -300},         // outside the band
      {{{"above", {100, 0, 150, 50}}}, RM_Boundary_e, S_OK, -100},
      {{{"under", {320, 150, 380, 300}}}, RM_Boundary_e, S_OK, -300},       // right of the edge
      {{{"under", {280, 150, 380, 300}}}, RM_Opposite_e, S_OK, -280},       // overlaps the actor itself
      {{{"backdrop", {0, 0, 720, 480}}}, RM_Collision_e, S_OK, 420},
      {{{"beside", {100, 120, 150, 180}}}, RM_None_e, E_FAIL, 0},
      {{{"beside", {100, 120, 150, 180}}}, 5, E_FAIL, 0},
  };
  LONG node = kNode;
  for (const Row& r : rows) {
    ++node;
    made_.clear();
    AddActor(node, "resizing", 5, kResizeRole, 0, kResizing);
    for (const Obstacle& o : r.others) AddActor(node, o.name, 1, kPlain, 0, o.rect);
    auto scene = CreatedScene(node);
    // A start value that no row expects, so the failing rows prove that the call itself writes 0.
    LONG limit = 99;
    // Clears what an earlier call may have left on the thread, because the failing rows assert
    // that E_FAIL comes without error info.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(r.expected_hr, Site(scene)->GetActorLeftResizeLimit(Actor("resizing"), Left(r.mode), &limit))
        << "row " << (&r - rows);
    EXPECT_EQ(r.expected, limit) << "row " << (&r - rows);
    if (r.expected_hr == E_FAIL) {
      EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
    }
  }
}

TEST_F(ResizeSiteTest, ARightEdgeOnTheActsEdgeHasNoRoom) {
  // The right edge at 720 coincides with the right edge of the act's rectangle, which leaves 0 in
  // each of the three modes.
  AddActor(kNode, "edge", 1, kResizeRole, 0, {600, 0, 720, 100});
  AddActor(kNode, "other", 2, kPlain, 0, {0, 0, 100, 100});
  auto scene = CreatedScene(kNode);
  for (DWORD mode : {RM_Collision_e, RM_Intersection_e, RM_Boundary_e}) {
    LONG limit = 99;
    EXPECT_EQ(S_OK, Site(scene)->GetActorRightResizeLimit(Actor("edge"), mode << QZSO_RightShift, &limit));
    EXPECT_EQ(0, limit) << mode;
  }
}

TEST_F(ResizeSiteTest, AResizeShiftsTheActorsInItsPathBeforeTheEdgeMoves) {
  AddActor(kNode, "resizing", 5, kResizeRole, 0, kResizing);
  AddActor(kNode, "above", 1, kPlain, 0, {100, 0, 150, 50});
  AddActor(kNode, "right", 2, kPlain, 0, {500, 100, 600, 200});
  auto scene = CreatedScene(kNode);
  ASSERT_EQ(S_OK, Site(scene)->ResizeActorLeft(Actor("resizing"), Left(RM_Collision_e), -50));
  EXPECT_EQ(250, Actor("resizing")->rect().left);
  EXPECT_EQ(100, Actor("above")->rect().left);
  log_->Clear();
  // Boundary mode ignores the vertical band, so "above" now counts as in the path although it ends
  // at 50. It moves by the full delta, 100 to 50, and the edge follows from 250 to 200.
  ASSERT_EQ(S_OK, Site(scene)->ResizeActorLeft(Actor("resizing"), Left(RM_Boundary_e), -50));
  EXPECT_EQ(200, Actor("resizing")->rect().left);
  EXPECT_EQ(50, Actor("above")->rect().left);
  EXPECT_EQ(500, Actor("right")->rect().left);
  const auto calls = log_->Calls();
  // The exact count works because the scripted actor does not log GetBoundsRect; only calls that
  // move something appear here.
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("above.OffsetBoundsRect(-50,0)", calls[0]);
  EXPECT_EQ("resizing.MoveLeftBoundary(-50)", calls[1]);

  EXPECT_EQ(E_INVALIDARG, Site(scene)->ResizeActorTop(nullptr, 1, 5));
  LONG limit = 0;
  EXPECT_EQ(E_POINTER, Site(scene)->GetActorTopResizeLimit(Actor("resizing"), 1, nullptr));
  EXPECT_EQ(E_INVALIDARG, Site(scene)->GetActorTopResizeLimit(nullptr, 1, &limit));
}

}  // namespace
}  // namespace scenetest
