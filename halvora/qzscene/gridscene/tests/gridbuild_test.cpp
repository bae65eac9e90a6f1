// A listing grid scene built as the grid director drives it, from real components: the site database (SQLite) with
// its channels, programs and metrics table, the connection pool, the recordset table and the channel sources,
// template actors from the storyboard with DejaVu Sans text, and the real row, cell and set actors. The tests
// read back where every row and cell went, follow the build protocol's counters, and write the body surface
// under test-output/ for a person to look at.
#include "gridbuildfixture.h"

namespace qz::testing {
namespace {

TEST_F(GridBuildTest, APagedListingPlacesEveryRowAndCellWhereTheSlotsSay) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  EXPECT_EQ(SS_DataAvailable_e, grid_->m_eStatus);
  EXPECT_EQ(6u, grid_->m_vecSources.size());
  // No grid header: the body is the act; the channel box keeps its template's width and the cells share the
  // rest; the rows were measured (the metrics table is there) and are even.
  EXPECT_EQ(0, grid_->m_rcHeader.bottom);
  EXPECT_EQ(120, grid_->m_lChannelBoxWidth);
  EXPECT_EQ(150, grid_->m_lGridBoxWidth);
  const LONG h = grid_->m_lRowHeight;
  EXPECT_GT(h, 0);
  EXPECT_EQ(0, h % 2);

  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  ASSERT_EQ(1u, info.dwSetsAvailable);
  ASSERT_EQ(1u, grid_->m_vecBodySetActors.size());
  IQZActor* set = grid_->m_vecBodySetActors[0].Get();

  // What every row holds: the channel box, then cells as (first slot, span, kind); kind 'T' text, 'C' a
  // container with arrows, 'E' the expanded cell, 'M' the message.
  struct Cell {
    LONG slot, span;
    char kind;
  };
  const std::vector<std::vector<Cell>> want = {
      {{0, 1, 'T'}, {1, 2, 'T'}, {3, 1, 'T'}},
      {{-1, 4, 'E'}},
      {{0, 2, 'T'}, {2, 2, 'T'}},
      {{-1, 6, 'M'}},
      {{0, 1, 'T'}, {1, 1, 'T'}, {2, 1, 'T'}, {3, 1, 'T'}},
      {{0, 4, 'T'}},
  };
  const auto rows = Children(set);
  for (const auto& item : logger_.Items()) ADD_FAILURE() << "logged: " << Describe(qz::testing::ReadItem(item.As<IQZErrorInfo>()));
  ASSERT_EQ(want.size(), rows.size());
  LONG top = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const RECT row = Parent(rows[r]);
    EXPECT_EQ(top, row.top) << Show(row);
    const auto cells = Children(rows[r]);
    if (want[r][0].kind == 'M') {
      ASSERT_EQ(1u, cells.size());
      EXPECT_EQ(0, Parent(cells[0]).left);
      top = row.bottom;
      continue;
    }
    ASSERT_EQ(want[r].size() + 1, cells.size());
    const RECT box = Parent(cells[0]);
    EXPECT_EQ(0, box.left);
    EXPECT_EQ(120, box.right);
    if (want[r][0].kind == 'E') {
      const RECT expanded = Parent(cells[1]);
      EXPECT_EQ(120, expanded.left) << Show(expanded);
      EXPECT_GE(row.bottom - row.top, h);
      // Back and forward single arrows around the text.
      const auto inside = Children(cells[1]);
      ASSERT_EQ(3u, inside.size());
      EXPECT_EQ("Arrow", Name(inside[0]));
      EXPECT_EQ("Arrow", Name(inside[1]));
      EXPECT_EQ("Expanded text actor", Name(inside[2]));
      EXPECT_LE(Parent(inside[0]).right, Parent(inside[2]).left);
      EXPECT_LE(Parent(inside[2]).right, Parent(inside[1]).left);
      top = row.bottom;
      continue;
    }
    EXPECT_EQ(h, row.bottom - row.top);
    for (size_t c = 0; c < want[r].size(); ++c) {
      const RECT cell = Parent(cells[c + 1]);
      EXPECT_EQ(120 + 150 * want[r][c].slot, cell.left) << "cell " << c << " " << Show(cell);
      EXPECT_EQ(150 * want[r][c].span, cell.right - cell.left) << "cell " << c;
    }
    top = row.bottom;
  }

  qz::ComPtr<IQZGraphicPair> pair;
  ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
  EXPECT_EQ(1u, grid_->m_ulRefreshSetNumber);
  EXPECT_TRUE(grid_->m_mapPromoTimes.empty());
  EXPECT_TRUE(grid_->m_vecBodySetActors.empty());
  FILETIME promo{};
  pair->GetPromoTime(&promo);
  EXPECT_EQ(At(7, 18, 5), CQZDateTime(promo));
  qz::ComPtr<IQZGraphic> body;
  ASSERT_EQ(S_OK, pair->GetGraphic(GP_Body_e, &body));
  ASSERT_TRUE(body);
  const qz::testing::Pixels px = qz::testing::Read(body);
  EXPECT_TRUE(qz::testing::SavePng(px, std::string(QZSCENE_TEST_OUTPUT_DIR) + "/grid_listing_paging_body.png"));
  // The channel box of the first row is painted in its template's colour.
  EXPECT_EQ(0xFF000080u, px.At(3, 3) | 0xFF000000u);
  pair->Destroy();

  LONG more = 1;
  ASSERT_EQ(S_OK, grid_->HasMoreSets(&more));
  EXPECT_EQ(0, more);
}

TEST_F(GridBuildTest, RowsAreMeasuredWhenTheMetricsTableReadsAnd62PixelsWhenItDoesNot) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  const LONG measured = grid_->m_lRowHeight;
  EXPECT_NE(62, measured);
  EXPECT_EQ(measured, grid_->m_lChannelBoxHeight);
  EXPECT_EQ(0, measured % 2);
  grid_->Destroy();
  grid_ = nullptr;

  qz::ado::OpenSqliteSession(site_, 5)->ExecuteText(u"DROP TABLE temp_grid_metrics");
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  EXPECT_EQ(62, grid_->m_lRowHeight);
  EXPECT_EQ(62, grid_->m_lChannelBoxHeight);
  EXPECT_EQ(150, grid_->m_lGridBoxWidth);
  EXPECT_EQ(62, grid_->m_rcRow.bottom);
  EXPECT_EQ(720, grid_->m_rcRow.right);
}

TEST_F(GridBuildTest, ScrollingWithEachRowHeldGivesOneRowASetAndOneHeldStripEach) {
  properties_->Set(u"grd_vw_list_eve_hold_each_row", u"true");
  CreateScene(false);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  const LONG h = grid_->m_lRowHeight;
  const LONG body_top = grid_->m_rcBody.top;
  std::vector<LONG> heights;
  FILETIME previous{};
  for (int set = 0; set < 6; ++set) {
    SCOPED_TRACE("set " + std::to_string(set));
    tagQZSceneRefreshInfo info{4, 4, 0};
    ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
    ASSERT_EQ(1u, info.dwSetsAvailable);
    ASSERT_EQ(1u, Children(grid_->m_vecBodySetActors[0]).size());
    qz::ComPtr<IQZGraphicPair> pair;
    ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
    const auto strips = Strips(pair);
    ASSERT_EQ(1u, strips.size());
    EXPECT_EQ(BT_Body_e, strips[0].type);
    EXPECT_EQ(0x10u, strips[0].action);
    EXPECT_EQ(body_top, strips[0].rect.top);
    EXPECT_EQ(720, strips[0].rect.right);
    heights.push_back(strips[0].rect.bottom - strips[0].rect.top);
    // Each set goes on air when the one before has scrolled by and paused.
    FILETIME promo{};
    pair->GetPromoTime(&promo);
    if (set > 0) {
      const int64_t ms = CQZDateTime(promo).DiffMilliseconds(CQZDateTime(previous));
      EXPECT_EQ(static_cast<int64_t>(heights[set - 1] * 1000.0 / 44444 * 1000.0) + 3000, ms);
    }
    previous = promo;
    pair->Destroy();
  }
  EXPECT_EQ((std::vector<LONG>{h, h, h, 21, h, h}), heights);
  LONG more = 1;
  ASSERT_EQ(S_OK, grid_->HasMoreSets(&more));
  EXPECT_EQ(0, more);
}

TEST_F(GridBuildTest, ASecondBuildBeforeEverySetWasRefreshedStartsAfresh) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  ASSERT_EQ(1u, info.dwSetsAvailable);
  // The set was never refreshed: the next build says so, drops it with all its records, and files its own.
  ASSERT_EQ(S_OK, grid_->SetQueryData(Rows(), At(7, 18, 0).GetValue(), At(7, 20, 0).GetValue()));
  const size_t logged = logger_.Items().size();
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 10).GetValue(), 44444)) << LastError();
  const auto items = logger_.Items();
  ASSERT_EQ(logged + 1, items.size());
  const qz::testing::ItemRecord warning = qz::testing::ReadItem(items.back().As<IQZErrorInfo>());
  EXPECT_EQ(0x80002095u, warning.code);
  EXPECT_EQ(u"1", warning.Param(u"Sets remaining"));
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  EXPECT_EQ(1u, info.dwSetsAvailable);
  qz::ComPtr<IQZGraphicPair> pair;
  ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
  FILETIME promo{};
  pair->GetPromoTime(&promo);
  EXPECT_EQ(At(7, 18, 10), CQZDateTime(promo));
  pair->Destroy();
}

TEST_F(GridBuildTest, TheNoQueryWindowRunsOnTheMonotonicClock) {
  qz::VirtualClock clock(At(7, 18, 0).GetValue());
  qz::ScopedTimeSource installed(clock);
  properties_->Set(u"grd_no_query_timespan", u"10");
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  // The wall clock is stepped back an hour: the window still ends ten minutes after the first query.
  clock.SetWallTime(At(7, 17, 0).GetValue());
  clock.Advance(std::chrono::minutes(9));
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(E_FAIL, grid_->BuildGridScene(At(7, 18, 10).GetValue(), 44444));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  EXPECT_EQ(0u, grid_->m_ulSetNumber);
  clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 15).GetValue(), 44444)) << LastError();

  // Without a window every build queries, also at the same instant.
  grid_->m_lNoQueryTimespan = 0;
  ASSERT_EQ(S_OK, grid_->SetQueryData(Rows(), At(7, 18, 0).GetValue(), At(7, 20, 0).GetValue()));
  EXPECT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 20).GetValue(), 44444)) << LastError();
  ASSERT_EQ(S_OK, grid_->SetQueryData(Rows(), At(7, 18, 0).GetValue(), At(7, 20, 0).GetValue()));
  EXPECT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 20).GetValue(), 44444)) << LastError();
}

TEST_F(GridBuildTest, AChannelFailingMidRowLeavesNoRowAndTheNextTakesItsPlace) {
  // Programs of genre 1 (the movie on channel 2) take a template without markup: their cell cannot be made.
  Costume(105, {{u"template-type", u"grid_program"}, {u"genre-type", u"1"}});
  actors_->AddRow(kScene, {105, 105, RECT{0, 0, 150, 40}, u"broken"});
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  tagQZSceneRefreshInfo info{4, 4, 0};
  const size_t logged = logger_.Items().size();
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  EXPECT_EQ(logged + 1, logger_.Items().size());
  const auto rows = Children(grid_->m_vecBodySetActors[0]);
  ASSERT_EQ(5u, rows.size());
  // Channel 4's expanded row now stands at the top.
  EXPECT_EQ(0, Parent(rows[0]).top);
  EXPECT_EQ(2u, Children(rows[0]).size());
  for (size_t r = 1; r < rows.size(); ++r) EXPECT_EQ(Parent(rows[r - 1]).bottom, Parent(rows[r]).top);
}

TEST_F(GridBuildTest, AnActOffTheOriginWithoutGridHeaderMakesPairs) {
  act_->SetRect(RECT{100, 50, 620, 450});
  CreateScene(true);
  EXPECT_EQ(0, grid_->m_rcHeader.left);
  EXPECT_EQ(0, grid_->m_rcHeader.bottom);
  EXPECT_EQ(50, grid_->m_rcBody.top);
  EXPECT_EQ(100, grid_->m_rcBody.left);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  qz::ComPtr<IQZGraphicPair> pair;
  ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
  RECT body{};
  qz::ComPtr<IQZGraphic> graphic;
  EXPECT_EQ(S_OK, pair->GetRectAndGraphic(GP_Body_e, &body, &graphic));
  EXPECT_EQ(100, body.left);
  EXPECT_EQ(50, body.top);
  pair->Destroy();
}

TEST_F(GridBuildTest, ARefreshThatFailsStillTakesItsSet) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  // The set's rectangle is gone: the pair cannot be made, and the set goes with the failure.
  grid_->m_mapSetRects.clear();
  qz::ComPtr<IQZGraphicPair> pair;
  EXPECT_EQ(E_FAIL, grid_->RefreshSet(&pair));
  qz::testing::TakeThreadItem();
  EXPECT_EQ(1u, grid_->m_ulRefreshSetNumber);
  EXPECT_TRUE(grid_->m_mapPromoTimes.empty());
  EXPECT_TRUE(grid_->m_vecBodySetActors.empty());
  EXPECT_EQ(E_INVALIDARG, grid_->RefreshSet(nullptr));
  qz::testing::TakeThreadItem();
  EXPECT_EQ(1u, grid_->m_ulRefreshSetNumber);
}

}  // namespace
}  // namespace qz::testing

namespace qz::testing {
namespace {

TEST_F(GridBuildTest, AFirstChannelWithNothingToShowFailsItsSetAloneAndIsDropped) {
  CreateScene(true);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  ASSERT_EQ(6u, grid_->m_vecSources.size());
  // The first channel's source is replaced by one that reports no programs.
  class Empty : public qz::ComClass<Empty, IQZSource> {
   public:
    HRESULT Create(IQZTelePrompter*, LONG*, LONG, LONG) override { return S_OK; }
    HRESULT Destroy() override { return S_OK; }
    HRESULT GetNumbersAndLetters(BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT GetChannelNumber(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetSourceID(LONG* id) override { return *id = 99, S_OK; }
    HRESULT GetSourceType(tagQZSourceType* t) override { return *t = ST_Normal_e, S_OK; }
    HRESULT GetFirstTelePrompterRow(LONG* row) override { return *row = -1, S_OK; }
    HRESULT GetCurrentTelePrompterRow(LONG* row) override { return *row = -1, S_OK; }
    HRESULT GetLastTelePrompterRow(LONG* row) override { return *row = -1, S_OK; }
    HRESULT GetProgramCount(LONG* count) override { return *count = 0, S_OK; }
    HRESULT ResetProgramIterator() override { return S_OK; }
    HRESULT DecrementProgramIterator() override { return S_OK; }
    HRESULT SetAsSharedChannel() override { return S_OK; }
    HRESULT IsSharedChannel(LONG* shared) override { return *shared = 0, S_OK; }
    HRESULT GetBestProgramData(FILETIME, FILETIME, FILETIME, tagQZSourceProgramData*) override { return S_FALSE; }
    HRESULT GetNextProgramData(tagQZSourceProgramData*, LONG, LONG*) override { return S_FALSE; }
  };
  qz::ComPtr<Empty> empty;
  ASSERT_EQ(S_OK, Empty::CreateObject(&empty));
  grid_->m_vecSources[0]->Destroy();
  grid_->m_vecSources[0] = empty.Get();
  tagQZSceneRefreshInfo info{4, 4, 0};
  EXPECT_EQ(E_FAIL, grid_->BuildSceneSet(&info));
  EXPECT_NE(std::string::npos, LastError().find("Source with no programs found."));
  EXPECT_EQ(5u, grid_->m_vecSources.size());
  EXPECT_TRUE(grid_->m_vecBodySetActors.empty());
  // The next set starts with the channel that followed it.
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  EXPECT_EQ(5u, Children(grid_->m_vecBodySetActors[0]).size());
}

}  // namespace
}  // namespace qz::testing
