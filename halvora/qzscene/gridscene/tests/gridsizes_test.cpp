// The grid scene's sizing rules on their own: fixed-bitmap suffixes of program cells and text rows, a row's file
// override as a plain file name only, and the listing sizes when the metrics table cannot be read.
#include "base/utf.h"
#include "gridfixture.h"

#include <string>

namespace qz::testing {
namespace {

using scenetest::kTemplateRole;

// The suffix is the span, held to 1 to 3, then "x", then the text lines, capped at 2. Span 6 with
// 2 lines gives 3x2, span 0 with 2 lines gives 1x2, and 3 lines with span 2 give 2x2.
TEST(GridSuffixes, ProgramCellsByTextLinesAndSpan) {
  struct Case {
    LONG lines, span;
    const char16_t* suffix;
  } cases[] = {
      {1, 1, u"1x1"}, {1, 2, u"2x1"}, {1, 3, u"3x1"}, {1, 4, u"3x1"}, {2, 1, u"1x2"},
      {2, 2, u"2x2"}, {2, 3, u"3x2"}, {3, 2, u"2x2"}, {2, 6, u"3x2"}, {2, 0, u"1x2"},
  };
  qz::ComPtr<CoQZGridScene> grid;
  ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
  for (const Case& c : cases) {
    // The line count is read from the grid, the span from the argument, so one grid can serve all
    // cases.
    grid->m_lTextLines = c.lines;
    EXPECT_EQ(std::u16string(c.suffix), grid->ProgramBitmapSuffix(c.span)) << c.lines << " lines, span " << c.span;
  }
}

// Message, header, footer and dateline rows keep the bounds 1 to 3 whatever the grid's text lines
// are. Program and summary cells start at the grid's own text lines and end at 7, so 4 lines give
// 4 to 7.
TEST(GridSuffixes, FixedTextRowsLineBounds) {
  struct Case {
    tagQZATemplateType type;
    LONG text_lines, lowest, highest;
  } cases[] = {
      {TT_MessageChannel_e, 2, 1, 3}, {TT_HeaderText_e, 4, 1, 3}, {TT_FooterText_e, 1, 1, 3},
      {TT_Dateline_e, 2, 1, 3},       {TT_GridProgram_e, 2, 2, 7}, {TT_Summary_e, 4, 4, 7},
  };
  qz::ComPtr<CoQZGridScene> grid;
  ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
  for (const Case& c : cases) {
    grid->m_lTextLines = c.text_lines;
    // No case expects 0, so a bound that is not written shows up as a failure.
    LONG lowest = 0, highest = 0;
    grid->FixedLineBounds(c.type, &lowest, &highest);
    EXPECT_EQ(c.lowest, lowest) << c.type;
    EXPECT_EQ(c.highest, highest) << c.type;
  }
}

// Either slash or a colon anywhere disqualifies a name, as do the empty name and the two directory
// names "." and "..". Spaces and dots inside a longer name are fine.
TEST(GridFileOverride, OnlyAPlainFileNameReachesTheTemplate) {
  struct Case {
    const char16_t* name;
    bool plain;
  } cases[] = {
      {u"news.png", true},         {u"Big Movie_2x2.png", true}, {u"../etc/passwd", false},
      {u"..\\secret.png", false},  {u"C:logo.png", false},       {u"/abs/logo.png", false},
      {u"sub\\logo.png", false},   {u"..", false},               {u".", false},
      {u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.plain, CoQZGridScene::IsPlainFileName(c.name)) << "case " << (&c - cases);
  }
}

TEST_F(GridTest, CompoundTextCellsNeedARow) {
  auto grid = MakeGrid();
  auto templ = Child(grid, "cells", 1, kTemplateRole);
  templ->SetTemplate(TT_GridProgram_e, 0, ST_Normal_e);
  qz::ComPtr<IQZACompoundText> text;
  RECT rect{0, 0, 100, 40};
  // The cast is needed because the literal is unsigned while HRESULT is signed.
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400),
            grid->CreateCompoundTextActorFromTemplate(grid.Get(), &text, nullptr, &rect, 0, u"Program Actor",
                                                      templ.Get(), false, -1, 1));
  EXPECT_EQ(u"Must have teleprompter row.", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_FALSE(text);
  // The refusal comes before anything is made: no Create is logged, and the output pointer above
  // stays empty.
  EXPECT_EQ("", log_->Of("Create"));
  grid->DestroyActors();
}

}  // namespace
}  // namespace qz::testing

namespace qz::testing {
namespace {

TEST_F(GridTest, AnOtherScenePagesItsActorsAndAFailedPairTakesItsPage) {
  QZGridSceneTestSetup setup;
  setup.type = ST_Other_e;
  setup.body = RECT{0, 90, 720, 91};
  auto grid = MakeGrid(setup);
  grid->m_rcBody = RECT{0, 90, 720, 90};  // a body of height 0: no pair can be made for it
  grid->m_eStatus = SS_DataAvailable_e;
  grid->m_lPagePause = 7;
  grid->m_dtBuildTime = At(7, 18, 0);
  auto logo = Child(grid, "logo", 1);
  logo->SetRect(RECT{0, 100, 200, 150});
  ASSERT_EQ(S_OK, grid->SeparateActors());
  qz::ComPtr<IQZGraphic> graphic;
  ASSERT_EQ(S_OK, grid->CreateGraphic(&graphic));
  // Each call adds one page. The first builds the logo and files page 0 at 18:00:00; the second
  // files page 1 at 18:00:07.
  ASSERT_EQ(S_OK, grid->HandleRemainingBuildsPaging(graphic, 0));
  ASSERT_EQ(S_OK, grid->HandleRemainingBuildsPaging(graphic, 0));
  EXPECT_EQ("logo", log_->Of("Build"));  // built once; the second page shows it as it is
  ASSERT_EQ(2u, grid->m_mapPromoTimes.size());
  EXPECT_EQ(At(7, 18, 0, 7), CQZDateTime(grid->m_mapPromoTimes[1]));  // a page pause after the first
  EXPECT_TRUE(grid->m_vecHeaderSetActors.empty());
  LONG more = 0;
  ASSERT_EQ(S_OK, grid->HasMoreSets(&more));
  // The other scene has no sources here, so this answer rests on the two waiting pages alone.
  EXPECT_EQ(1, more);
  for (int page = 0; page < 2; ++page) {
    qz::ComPtr<IQZGraphicPair> pair;
    // Takes the failure's item off the thread, so that it cannot be read as the result of a later
    // call.
    if (FAILED(grid->RefreshSet(&pair))) qz::testing::TakeThreadItem();
    if (pair) pair->Destroy();
  }
  ASSERT_EQ(S_OK, grid->HasMoreSets(&more));
  EXPECT_EQ(0, more);
  // The counter moves on for each refresh, whether or not a pair came out, so a page that fails is
  // not tried again.
  EXPECT_EQ(2u, grid->m_ulRefreshSetNumber);
  grid->DestroyActors();
}

// A scrolling other scene without a grid header: its header template makes no row of height 0 (no strip could
// be cut for it), and the picture's strip is the set.
TEST_F(GridTest, AScrollingOtherSceneWithoutHeaderHasNoHeaderRow) {
  QZGridSceneTestSetup setup;
  setup.type = ST_Other_e;
  setup.paging = false;
  setup.header = RECT{0, 0, 0, 0};
  setup.body = RECT{0, 0, 720, 480};
  auto grid = MakeGrid(setup);
  grid->m_rcHeader = RECT{0, 0, 0, 0};
  grid->m_lActWidth = 720;
  grid->m_eStatus = SS_DataAvailable_e;
  grid->m_dtBuildTime = At(7, 18, 0);
  // A header template is present on purpose: the missing header strip must follow from the
  // header's zero height, not from having nothing to build.
  auto header = Child(grid, "header", 2, scenetest::kTemplateRole);
  header->SetTemplate(TT_HeaderSummary_e, 0, ST_Normal_e);
  auto logo = Child(grid, "logo", 1);
  logo->SetRect(RECT{0, 100, 200, 150});
  // Runs after the children are added and before the first build, so that both of them are sorted.
  ASSERT_EQ(S_OK, grid->SeparateActors());
  qz::ComPtr<IQZGraphic> graphic;
  ASSERT_EQ(S_OK, grid->CreateGraphic(&graphic));
  const HRESULT built = grid->HandleRemainingBuildsScrolling(graphic, 480);
  if (FAILED(built)) {
    // Prints the contexts of a failed build before the assertion below ends the test.
    for (const auto& c : qz::testing::TakeThreadItem().contexts) ADD_FAILURE() << qz::ToUtf8(c.function + u": " + c.description);
  }
  ASSERT_EQ(S_OK, built);
  ASSERT_EQ(1u, grid->m_mapBDVectors.size());
  const auto& strips = *grid->m_mapBDVectors.begin()->second;
  ASSERT_EQ(1u, strips.size());
  // Starts as the wrong type, so a call that writes nothing cannot pass for a body strip.
  tagQZBufferType type = BT_Header_e;
  strips[0]->GetBufferType(&type);
  EXPECT_EQ(BT_Body_e, type);
  grid->DestroySets();
  grid->DestroyActors();
}

}  // namespace
}  // namespace qz::testing
