// Clip lists: a surface in front (smaller, or as large and handed out earlier) is cut out of the ones behind
// it; a surface with nothing visible paints nothing; giving a surface back, or hiding it, uncovers what it hid.
#include "cardtest.h"

namespace {

using cardtest::CardTest;
using cardtest::kBlue;
using cardtest::kGreen;
using cardtest::kRed;

using ClippingTest = cardtest::StartedCardTest;

// A (100 x 100 at 0,0) and B (50 x 50 at 25,25): B lies in front whichever was handed out first, and A paints
// the band above, the two sides and the band below B.
TEST_F(ClippingTest, ASmallerSurfaceIsCutOutOfALargerOne) {
  for (bool smallFirst : {false, true}) {
    SCOPED_TRACE(smallFirst ? "small first" : "large first");
    qz::ComPtr<IQZGraphic> a, b;
    if (smallFirst) b = Local(25, 25, 50, 50);
    a = Local(0, 0, 100, 100);
    if (!smallFirst) b = Local(25, 25, 50, 50);
    ASSERT_EQ(S_OK, b->Clear(25, 25, 50, 50, kBlue));
    ASSERT_EQ(S_OK, a->Clear(0, 0, 100, 100, kRed));
    EXPECT_EQ(kBlue, TargetAt(25, 25));
    EXPECT_EQ(kBlue, TargetAt(74, 74));
    EXPECT_EQ(kRed, TargetAt(50, 10));   // above
    EXPECT_EQ(kRed, TargetAt(10, 50));   // left
    EXPECT_EQ(kRed, TargetAt(80, 50));   // right
    EXPECT_EQ(kRed, TargetAt(50, 90));   // below
    EXPECT_EQ(kRed, TargetAt(24, 24));
    EXPECT_EQ(kRed, TargetAt(75, 75));
    ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(a.Get()));
    ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(b.Get()));
  }
}

// Of two surfaces of one size the earlier one is in front: the overlap is painted by exactly one of them, and a
// surface handed out later (the same actor of an act cued ahead) does not hide the one on show. Given back,
// the earlier one leaves the overlap to the later.
TEST_F(ClippingTest, OfTwoEqualOverlappingSurfacesTheEarlierKeepsTheOverlap) {
  qz::ComPtr<IQZGraphic> earlier = Local(0, 0, 100, 100);
  ASSERT_EQ(S_OK, earlier->Clear(0, 0, 100, 100, kRed));
  qz::ComPtr<IQZGraphic> later = Local(50, 50, 100, 100);
  ASSERT_EQ(S_OK, later->Clear(50, 50, 100, 100, kBlue));
  EXPECT_EQ(kRed, TargetAt(75, 75));
  EXPECT_EQ(kBlue, TargetAt(125, 125));
  ASSERT_EQ(S_OK, earlier->Clear(0, 0, 100, 100, kGreen));
  EXPECT_EQ(kGreen, TargetAt(25, 25));
  EXPECT_EQ(kGreen, TargetAt(75, 75));
  EXPECT_EQ(kBlue, TargetAt(125, 125));
  EXPECT_EQ(kGreen, TargetAt(99, 49));

  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(earlier.Get()));
  ASSERT_EQ(S_OK, later->Clear(50, 50, 100, 100, kBlue));
  EXPECT_EQ(kBlue, TargetAt(75, 75));
  EXPECT_EQ(cardtest::kFill, TargetAt(25, 25)) << "what only the earlier showed went with it";
}

// Once a surface has a clip list, a list of no rectangles means nothing of it is visible: it paints nothing,
// still shows the target and succeeds.
TEST_F(ClippingTest, ASurfaceWithNothingVisiblePaintsNothing) {
  qz::ComPtr<IQZGraphic> cover = Local(0, 0, 100, 100);
  qz::ComPtr<IQZGraphic> covered = Local(0, 0, 100, 100);  // as large and later: wholly behind
  ASSERT_EQ(S_OK, cover->Clear(0, 0, 100, 100, kBlue));
  uint64_t before = Flips();
  EXPECT_EQ(S_OK, covered->Clear(0, 0, 100, 100, kRed));
  EXPECT_EQ(before + 1, Flips());
  EXPECT_EQ(kBlue, TargetAt(50, 50));

  qz::ComPtr<IQZGraphic> moved = Local(200, 200, 50, 50);
  ASSERT_EQ(S_OK, moved->Clear(200, 200, 50, 50, kGreen));
  ASSERT_EQ(S_OK, moved->SetOrigin(700, 10));  // wholly off the target
  before = Flips();
  EXPECT_EQ(S_OK, moved->Clear(700, 10, 50, 50, kRed));
  EXPECT_EQ(S_OK, moved->Clear(200, 200, 50, 50, kRed));  // where it was: not its place any more
  EXPECT_EQ(before + 2, Flips());
  EXPECT_EQ(kGreen, TargetAt(220, 220));
}

// A surface given back takes its picture with it: what it showed takes the fill colour and is presented at once
// (an act's clock must not stay on the screen after the act), and what it hid is the other surface's again.
TEST_F(ClippingTest, GivingASurfaceBackUncoversWhatItHid) {
  qz::ComPtr<IQZGraphic> a = Local(0, 0, 100, 100);
  qz::ComPtr<IQZGraphic> b = Local(25, 25, 50, 50);
  qz::ComPtr<IQZGraphic> front = Local(60, 60, 10, 10);
  ASSERT_EQ(S_OK, a->Clear(0, 0, 100, 100, kRed));
  ASSERT_EQ(S_OK, b->Clear(25, 25, 50, 50, kBlue));
  ASSERT_EQ(S_OK, front->Clear(60, 60, 10, 10, kGreen));
  const uint64_t flips = Flips();
  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(b.Get()));
  EXPECT_EQ(flips + 1, Flips()) << "presented";
  EXPECT_EQ(cardtest::kFill, TargetAt(25, 25));
  EXPECT_EQ(cardtest::kFill, TargetAt(74, 74));
  EXPECT_EQ(kGreen, TargetAt(65, 65)) << "a surface in front of it keeps its picture";
  EXPECT_EQ(kRed, TargetAt(10, 10)) << "outside it nothing changes";
  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(front.Get()));
  // A surface given back no longer counts, wherever it goes.
  ASSERT_EQ(S_OK, b->SetOrigin(0, 0));
  ASSERT_EQ(S_OK, a->Clear(0, 0, 100, 100, kRed));
  EXPECT_EQ(kRed, TargetAt(50, 50));
  EXPECT_EQ(kRed, TargetAt(10, 10));

  // A pointer the card does not hold is ignored.
  EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(b.Get()));
  EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(Card<IQZGraphic>().Get()));
  EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(nullptr));
  ASSERT_EQ(S_OK, a->Clear(0, 0, 100, 100, kGreen));
  EXPECT_EQ(kGreen, TargetAt(50, 50));
}

// A hidden local surface paints nothing and covers nothing: what it showed takes the fill colour (presented), the
// surface behind it paints there again, and shown once more it is in front again with what it draws next. A
// surface built from the registry is the stage itself and stays as it is.
TEST_F(ClippingTest, AHiddenSurfaceLeavesTheTargetUntilShownAgain) {
  qz::ComPtr<IQZGraphic> a = Local(0, 0, 100, 100);
  qz::ComPtr<IQZGraphic> b = Local(25, 25, 50, 50);
  ASSERT_EQ(S_OK, a->Clear(0, 0, 100, 100, kRed));
  ASSERT_EQ(S_OK, b->Clear(25, 25, 50, 50, kBlue));
  qz::ComPtr<IQZShowHide> shown = b.As<IQZShowHide>();
  ASSERT_TRUE(shown);

  const uint64_t flips = Flips();
  ASSERT_EQ(S_OK, shown->Hide());
  EXPECT_EQ(flips + 1, Flips()) << "presented";
  EXPECT_EQ(cardtest::kFill, TargetAt(30, 30));
  EXPECT_EQ(kRed, TargetAt(10, 10)) << "outside it nothing changes";
  ASSERT_EQ(S_OK, b->Clear(25, 25, 50, 50, kBlue));
  EXPECT_EQ(cardtest::kFill, TargetAt(30, 30)) << "hidden, it paints nothing";
  ASSERT_EQ(S_OK, a->Clear(0, 0, 100, 100, kGreen));
  EXPECT_EQ(kGreen, TargetAt(30, 30)) << "the surface behind paints where it was";
  ASSERT_EQ(S_OK, shown->Hide()) << "hidden twice";
  EXPECT_EQ(kGreen, TargetAt(30, 30));

  ASSERT_EQ(S_OK, shown->Show());
  EXPECT_EQ(kGreen, TargetAt(30, 30)) << "it owns no picture to bring back";
  ASSERT_EQ(S_OK, b->Clear(25, 25, 50, 50, kBlue));
  ASSERT_EQ(S_OK, a->Clear(0, 0, 100, 100, kRed));
  EXPECT_EQ(kBlue, TargetAt(30, 30)) << "in front again";
  EXPECT_EQ(kRed, TargetAt(10, 10));

  // Given back while hidden, it takes nothing with it.
  ASSERT_EQ(S_OK, shown->Hide());
  ASSERT_EQ(S_OK, a->Clear(0, 0, 100, 100, kGreen));
  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(b.Get()));
  EXPECT_EQ(kGreen, TargetAt(30, 30));

  cardtest::WriteGlobalSurface("ticker", cardtest::Dword("Top", 200) + cardtest::Dword("Left", 0) +
                                             cardtest::Dword("Width", 100) + cardtest::Dword("Height", 20) +
                                             cardtest::Dword("Color", kBlue));
  qz::ComPtr<IQZGraphic> stage = Local(0, 0, 1, 1);
  std::u16string key = std::u16string(cardtest::kDeviceKey) + u"\\Surfaces\\ticker";
  ASSERT_EQ(S_OK, stage.As<IQZGraphicRegistry>()->CreateFromRegistry(key.data()));
  EXPECT_EQ(S_FALSE, stage.As<IQZShowHide>()->Hide());
  EXPECT_EQ(kBlue, TargetAt(10, 205));
  EXPECT_EQ(S_FALSE, stage.As<IQZShowHide>()->Show());
  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(a.Get()));
  ASSERT_EQ(S_OK, Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(stage.Get()));
}

TEST_F(ClippingTest, MovingASurfaceMovesWhatItCovers) {
  qz::ComPtr<IQZGraphic> a = Local(0, 0, 200, 100);
  qz::ComPtr<IQZGraphic> b = Local(0, 0, 50, 50);
  ASSERT_EQ(S_OK, b->SetOrigin(150, 50));
  ASSERT_EQ(S_OK, b->Clear(150, 50, 50, 50, kBlue));
  ASSERT_EQ(S_OK, a->Clear(0, 0, 200, 100, kRed));
  EXPECT_EQ(kRed, TargetAt(10, 10));  // uncovered by the move
  EXPECT_EQ(kBlue, TargetAt(160, 60));

  // Resizing counts as well.
  ASSERT_EQ(S_OK, b->Create(10, 10, nullptr));
  ASSERT_EQ(S_OK, a->Clear(0, 0, 200, 100, kGreen));
  EXPECT_EQ(kBlue, TargetAt(155, 55));
  EXPECT_EQ(kGreen, TargetAt(165, 65));
}

}  // namespace
