// Summary and banner grid scenes built from the site's rows as the grid director drives them: which programs
// share a set or a page under one header, where the header changes, the strips a scrolling set is cut into,
// and the header row that a listing set clones from the grid header.
#include "gridbuildfixture.h"

namespace qz::testing {
namespace {

// Channels 2, 5, 8 and 9: seven programs, first air times 18:00, 18:00, 18:30 and 18:00.
constexpr char16_t kSummaryRows[] =
    u"SELECT 7 AS instance_id, 1 AS cache_size, c.grid_source_id, c.channel, c.call_letters, c.source_type, "
    u"p.air_date_time, p.duration, p.can_expand, p.Title_ID, p.prog_type, p.file_override, p.header_text, "
    u"p.footer_text, p.synopsis, p.title FROM grid_program p JOIN grid_channel c ON c.grid_source_id = "
    u"p.grid_source_id WHERE c.grid_source_id IN (2, 5, 8, 9) ORDER BY c.show_order, p.air_date_time";

class GridSummaryTest : public GridBuildTest {
 protected:
  // A summary or banner scene under a grid header; its summary header shows the program's air time.
  void SummaryScene(const std::u16string& type, const std::u16string& header_mode, bool paging) {
    Costume(kScene, {{u"scene-type", type}, {u"config-key", u"eve"}, {u"scene-header", header_mode}});
    GridHeader(u"summary");
    Template(110, u"header_summary", u"<field name=air_date_time type=time>", u"0 0 96 255", 720);
    Template(111, u"summary", u"<field name=title>", u"0 96 0 255", 720);
    if (type == u"banner") {
      // The banner's body: a compound text below the header, copied once for every program.
      Costume(130, {{u"text-content", u"<field name=title>"},
                    {u"font-family", u"DejaVu Sans"},
                    {u"font-size", u"16"},
                    {u"color", u"255 255 255 255"}});
      actors_->AddRow(kScene, {130, 130, RECT{0, 60, 720, 90}, u"compound"});
    }
    CreateScene(paging, kSummaryRows);
  }
  // Builds sets as the grid director does: the number of actors in each set, and the strips of each set's pair
  // (scrolling only).
  struct Built {
    std::vector<size_t> actors;
    std::vector<std::vector<Strip>> strips;
  };
  Built BuildAll() {
    Built out;
    EXPECT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
    // An other or logo scene has one set a build; the others one call after another until the channels run out.
    const bool picture = grid_->m_eSceneType == ST_Other_e || grid_->m_eSceneType == ST_Logo_e;
    for (int call = 0; call < 12; ++call) {
      if (picture ? call > 0 : grid_->m_itCurrentSource >= grid_->m_vecSources.size()) break;
      tagQZSceneRefreshInfo info{4, 4, 0};
      EXPECT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
      for (const auto& set : grid_->m_vecBodySetActors) out.actors.push_back(Children(set).size());
      while (!grid_->m_mapPromoTimes.empty()) {
        qz::ComPtr<IQZGraphicPair> pair;
        EXPECT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
        if (!pair) break;
        out.strips.push_back(Strips(pair));
        pair->Destroy();
      }
    }
    for (const auto& item : logger_.Items()) {
      ADD_FAILURE() << "logged: " << Describe(qz::testing::ReadItem(item.As<IQZErrorInfo>()));
    }
    return out;
  }
};

TEST_F(GridSummaryTest, ProgramsShareASetUntilTheHeaderNoLongerFitsThem) {
  struct Case {
    const char* what;
    std::u16string type, header_mode;
    bool paging;
    std::vector<size_t> actors;  // per set: the header row (scrolling, first set of a call) and the cells
  } cases[] = {
      // One program a channel per call; the first 18:30 program ends the call and opens the next under its header.
      {"scrolling summary, header follows the data", u"summary", u"auto", false, {3, 2, 2}},
      {"scrolling summary, one header", u"summary", u"single", false, {5}},
      // A page a header; a call ends where its channel runs out.
      {"paging summary, header follows the data", u"summary", u"auto", true, {1, 1, 1, 1, 1, 1, 1}},
      {"paging summary, one header", u"summary", u"single", true, {7}},
      // One banner row a set; the first shares its set with the header row.
      {"scrolling banner, one header", u"banner", u"single", false, {2, 1, 1, 1}},
      {"paging banner, one header", u"banner", u"single", true, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SummaryScene(c.type, c.header_mode, c.paging);
    const Built built = BuildAll();
    EXPECT_EQ(c.actors, built.actors);
    // Every channel was read; a scrolling call takes one program of each, so channels with more stay.
    EXPECT_EQ(grid_->m_vecSources.size(), grid_->m_itCurrentSource);
    if (c.paging) {
      EXPECT_TRUE(grid_->m_vecSources.empty());
    }
    LONG more = 1;
    EXPECT_EQ(S_OK, grid_->HasMoreSets(&more));
    EXPECT_EQ(0, more);
    grid_->Destroy();
    grid_ = nullptr;
  }
}

TEST_F(GridSummaryTest, AScrollingSetIsAHeaderStripAndABodyStripHeldByTheHoldRules) {
  struct Case {
    const char* what;
    const char16_t* scene_change;
    const char16_t* header_change;
    std::vector<DWORD> actions;  // of each set's body strip
  } cases[] = {
      {"no holds", u"false", u"false", {0, 0, 0}},
      {"the scene change holds the first set", u"true", u"false", {0x10, 0, 0}},
      {"every set opens under a changed header", u"false", u"true", {0x10, 0x10, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    properties_->Set(u"grd_hold_scene_change", c.scene_change);
    properties_->Set(u"grd_vw_sum_eve_hold_hdr_chg", c.header_change);
    SummaryScene(u"summary", u"auto", false);
    const Built built = BuildAll();
    ASSERT_EQ(c.actions.size(), built.strips.size());
    const LONG body_top = grid_->m_rcBody.top;
    EXPECT_EQ(40, body_top);
    for (size_t set = 0; set < built.strips.size(); ++set) {
      SCOPED_TRACE("set " + std::to_string(set));
      const auto& strips = built.strips[set];
      ASSERT_EQ(2u, strips.size());
      // The header row: 40 pixels, never held.
      EXPECT_EQ(BT_Header_e, strips[0].type);
      EXPECT_EQ(0u, strips[0].action);
      EXPECT_EQ(body_top, strips[0].rect.top);
      EXPECT_EQ(body_top + 40, strips[0].rect.bottom);
      // The cells below it.
      EXPECT_EQ(BT_Body_e, strips[1].type);
      EXPECT_EQ(c.actions[set], strips[1].action);
      EXPECT_GT(strips[1].rect.bottom - strips[1].rect.top, 0);
    }
    grid_->Destroy();
    grid_ = nullptr;
  }
}

// Two rows whose values differ in case, in null against empty text, and in one second of time.
constexpr char16_t kHeaderValues[] = u"SELECT word, absent, blank, air FROM header_values ORDER BY id";

TEST_F(GridSummaryTest, AHeaderChangesOnlyWhereAValueReallyDiffers) {
  struct Case {
    const char* what;
    std::vector<QZHeaderFieldInfo> fields;
    LONG loaded_row, tested_row;
    HRESULT changed;
  } cases[] = {
      {"no fields", {}, 0, 1, S_FALSE},
      {"text compared with its case", {{u"word", false}}, 0, 1, S_OK},
      {"same text", {{u"word", false}}, 1, 1, S_FALSE},
      {"null against empty", {{u"absent", false}}, 0, 1, S_FALSE},
      {"empty against null", {{u"blank", false}}, 0, 1, S_FALSE},
      {"one second later", {{u"air", true}}, 0, 1, S_OK},
      {"the same time", {{u"air", true}}, 1, 1, S_FALSE},
      {"the last field differs", {{u"absent", false}, {u"air", true}}, 0, 1, S_OK},
  };
  auto session = qz::ado::OpenSqliteSession(site_, 5);
  session->ExecuteText(u"CREATE TABLE header_values (id int, word varchar(8), absent varchar(8), blank varchar(8), "
                       u"air datetime)");
  session->ExecuteText(u"INSERT INTO header_values VALUES (1, 'A', NULL, '', '2026-03-07 18:00:00'), "
                       u"(2, 'a', '', NULL, '2026-03-07 18:00:01')");
  qz::ComPtr<IQZTelePrompter> rows = Rows(kHeaderValues);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::ComPtr<CoQZGridScene> grid;
    ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
    grid->InitializeForTest({});
    grid->m_pIQZTelePrompter = rows;
    std::vector<QZHeaderFieldInfo> fields = c.fields;
    ASSERT_EQ(S_OK, grid->LoadHeaderInfo(&fields, c.loaded_row)) << LastError();
    EXPECT_EQ(c.changed, grid->HeaderInfoChanged(&fields, c.tested_row)) << LastError();
    // Testing stores absent: the loaded row still reads as unchanged.
    EXPECT_EQ(S_FALSE, grid->HeaderInfoChanged(&fields, c.loaded_row));
  }
  // A column the rows do not have fails both, and absent after it is stored.
  qz::ComPtr<CoQZGridScene> grid;
  ASSERT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
  grid->InitializeForTest({});
  grid->m_pIQZTelePrompter = rows;
  std::vector<QZHeaderFieldInfo> fields{{u"missing", false}, {u"word", false}};
  EXPECT_TRUE(FAILED(grid->LoadHeaderInfo(&fields, 0)));
  EXPECT_NE(std::string::npos, LastError().find("LoadHeaderInfo"));
  EXPECT_TRUE(fields[1].m_wsValue.empty());
  EXPECT_TRUE(FAILED(grid->HeaderInfoChanged(&fields, 0)));
  qz::testing::TakeThreadItem();
}

TEST_F(GridSummaryTest, AScrollingListingOpensWithACloneOfTheGridHeader) {
  // Its time boxes stand above the program cells, right of the channel boxes.
  GridHeader(u"program_listing", 120);
  CreateScene(false);
  EXPECT_EQ(40, grid_->m_rcHeader.bottom);
  ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
  tagQZSceneRefreshInfo info{4, 4, 0};
  ASSERT_EQ(S_OK, grid_->BuildSceneSet(&info)) << LastError();
  const auto rows = Children(grid_->m_vecBodySetActors[0]);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ("Row Vector", Name(rows[0]));
  const RECT header_row = Parent(rows[0]);
  EXPECT_EQ(0, header_row.top);
  EXPECT_EQ(40, header_row.bottom);
  const auto inside = Children(rows[0]);
  ASSERT_EQ(1u, inside.size());
  // A header of its own, not the scene's.
  qz::ComPtr<IQZAGridHeader> clone;
  ASSERT_EQ(S_OK, inside[0]->QueryInterface(IID_IQZAGridHeader, clone.ReleaseAndGetVoidAddress()));
  bool scenes_own = false;
  for (const auto& child : grid_->m_vecHeaderActors) scenes_own = scenes_own || child.Get() == inside[0].Get();
  EXPECT_FALSE(scenes_own);
  // The channel rows follow below it.
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(40, Parent(rows[1]).top);

  qz::ComPtr<IQZGraphicPair> pair;
  ASSERT_EQ(S_OK, grid_->RefreshSet(&pair)) << LastError();
  const auto strips = Strips(pair);
  ASSERT_GE(strips.size(), 2u);
  EXPECT_EQ(BT_Header_e, strips[0].type);
  EXPECT_EQ(40, strips[0].rect.bottom - strips[0].rect.top);
  qz::ComPtr<IQZGraphic> body;
  ASSERT_EQ(S_OK, pair->GetGraphic(GP_Body_e, &body));
  EXPECT_TRUE(qz::testing::SavePng(qz::testing::Read(body),
                                 std::string(QZSCENE_TEST_OUTPUT_DIR) + "/grid_listing_scrolling_header.png"));
  pair->Destroy();
}

TEST_F(GridSummaryTest, AScrollingOtherSceneIsItsPictureUnderAHeaderRowOfItsTemplate) {
  Costume(kScene, {{u"scene-type", u"other"}, {u"config-key", u"eve"}});
  GridHeader(u"summary");
  Costume(150, {{u"text-content", u"Tonight"},
                {u"font-family", u"DejaVu Sans"},
                {u"font-size", u"20"},
                {u"color", u"255 255 255 255"},
                {u"background-type", u"solid"},
                {u"background-color", u"0 120 0 255"}});
  actors_->AddRow(kScene, {150, 150, RECT{0, 100, 300, 140}, u"text"});
  // Each case adds a header template to the storyboard; a summary header wins over a logo header.
  struct Case {
    const char* what;
    const char16_t* added_template;
    const char16_t* hold;
    bool header_row;
    DWORD action;
  } cases[] = {
      {"no header template", nullptr, u"false", false, 0},
      {"logo header", u"header_logo", u"false", true, 0},
      {"summary header", u"header_summary", u"true", true, 0x10},
  };
  LONG node = 140;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    properties_->Set(u"grd_vw_oth_eve_hold", c.hold);
    if (c.added_template) {
      Template(node++, c.added_template, u"<field name=call_letters>", u"0 0 96 255", 720);
    }
    CreateScene(false, kSummaryRows);
    const Built built = BuildAll();
    ASSERT_EQ(1u, built.strips.size());
    const auto& strips = built.strips[0];
    ASSERT_EQ(c.header_row ? 2u : 1u, strips.size());
    if (c.header_row) {
      EXPECT_EQ(BT_Header_e, strips[0].type);
      EXPECT_EQ(40, strips[0].rect.bottom - strips[0].rect.top);
      EXPECT_EQ(0u, strips[0].action);
    }
    EXPECT_EQ(BT_Body_e, strips.back().type);
    EXPECT_EQ(c.action, strips.back().action);
    // The picture moves below the header row, or keeps its place without one.
    ASSERT_EQ(1u, grid_->m_vecBodyActors.size());
    RECT picture{};
    ASSERT_EQ(S_OK, grid_->m_vecBodyActors[0]->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &picture));
    EXPECT_EQ(c.header_row ? 140 : 100, picture.top);
    grid_->Destroy();
    grid_ = nullptr;
  }
}

TEST_F(GridSummaryTest, ABannerCopyThatFailsItsBuildIsLeftOutOrFailsTheSetByItsFailMode) {
  // The banner's body: the title, and a text without content whose build fails under the fail mode of the case.
  Costume(kScene, {{u"scene-type", u"banner"}, {u"config-key", u"eve"}, {u"scene-header", u"single"}});
  GridHeader(u"summary");
  Template(110, u"header_summary", u"<field name=air_date_time type=time>", u"0 0 96 255", 720);
  Costume(130, {{u"text-content", u"<field name=title>"},
                {u"font-family", u"DejaVu Sans"},
                {u"font-size", u"16"},
                {u"color", u"255 255 255 255"}});
  actors_->AddRow(kScene, {130, 130, RECT{0, 60, 360, 90}, u"compound"});
  actors_->AddRow(kScene, {160, 160, RECT{360, 60, 720, 90}, u"text"});
  struct Case {
    const char16_t* mode;
    HRESULT built;
    size_t logged;  // items handed to the logger by the call
  } cases[] = {{u"ignore", S_OK, 0}, {u"alt", S_OK, 0}, {u"log", S_OK, 4}, {u"throw", E_FAIL, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.mode));
    Costume(160, {{u"font-family", u"DejaVu Sans"},
                  {u"font-size", u"16"},
                  {u"color", u"255 255 255 255"},
                  {u"text-singleline", u"true"},
                  {u"fail-mode", c.mode}});
    CreateScene(false, kSummaryRows);
    ASSERT_EQ(S_OK, grid_->BuildGridScene(At(7, 18, 5).GetValue(), 44444)) << LastError();
    ASSERT_EQ(2u, grid_->m_vecBodyActors.size());
    const size_t logged = logger_.Items().size();
    tagQZSceneRefreshInfo info{4, 4, 0};
    const HRESULT built = grid_->BuildSceneSet(&info);
    EXPECT_EQ(logged + c.logged, logger_.Items().size());
    if (FAILED(c.built)) {
      EXPECT_TRUE(FAILED(built));
      EXPECT_NE(std::string::npos, LastError().find("Build the cloned actor"));
      EXPECT_TRUE(grid_->m_vecBodySetActors.empty());
    } else {
      ASSERT_EQ(S_OK, built) << LastError();
      // Four sets of one banner row each (the first under the header row); every row holds the title's copy only.
      ASSERT_EQ(4u, grid_->m_vecBodySetActors.size());
      for (size_t set = 0; set < 4; ++set) {
        SCOPED_TRACE("set " + std::to_string(set));
        const auto children = Children(grid_->m_vecBodySetActors[set]);
        ASSERT_EQ(set == 0 ? 2u : 1u, children.size());
        const auto copies = Children(children.back());
        EXPECT_EQ(1u, copies.size());
        // The row is as tall as its one copy.
        const RECT row = Parent(children.back());
        EXPECT_EQ(30, row.bottom - row.top) << Show(row);
      }
    }
    grid_->Destroy();
    grid_ = nullptr;
  }
}

}  // namespace
}  // namespace qz::testing
