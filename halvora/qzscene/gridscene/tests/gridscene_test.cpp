// The grid scene's interface part: rectangles in each coordinate system, whether more sets can be built, paging,
// the next build time, rows for its children, finding a child by interface, and the calls it refuses.
#include "gridfixture.h"

#include "com/activation.h"

namespace qz::testing {
namespace {

// Exact match on all four edges, so a rectangle of the right size at the wrong origin counts as
// different.
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The setup gives all three rectangles in stage coordinates, and the other systems are offsets
// from them. Act-relative subtracts the act's corner (100, 50), so the header's top 90 becomes 40
// and its left 100 becomes 0. Self-relative subtracts the rectangle's own corner, which leaves
// only its size: 140 - 90 = 50 high for the header, 500 - 140 = 360 for the body.
TEST_F(GridTest, RectanglesInEachCoordinateSystem) {
  QZGridSceneTestSetup setup;
  setup.act = RECT{100, 50, 820, 530};
  setup.header = RECT{100, 90, 820, 140};
  setup.body = RECT{100, 140, 820, 500};
  auto grid = MakeGrid(setup);
  struct Row {
    tagQZCoordinateSystem system;
    HRESULT hr;
    RECT header, body;
  } rows[] = {
      {CS_SelfRelative_e, S_OK, {0, 0, 720, 50}, {0, 0, 720, 360}},
      {CS_ParentRelative_e, S_OK, {0, 40, 720, 90}, {0, 90, 720, 450}},
      {CS_ActRelative_e, S_OK, {0, 40, 720, 90}, {0, 90, 720, 450}},
      {CS_StageRelative_e, S_OK, {100, 90, 820, 140}, {100, 140, 820, 500}},
      {CS_Invalid_e, E_FAIL, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {static_cast<tagQZCoordinateSystem>(5), E_FAIL, {1, 1, 1, 1}, {1, 1, 1, 1}},
  };
  for (const Row& r : rows) {
    // The ones are a marker: rows that fail expect them back, so a refused system must write
    // neither rectangle.
    RECT header{1, 1, 1, 1}, body{1, 1, 1, 1};
    EXPECT_EQ(r.hr, grid->GetRects(r.system, &header, &body)) << r.system;
    EXPECT_TRUE(Same(r.header, header)) << r.system;
    EXPECT_TRUE(Same(r.body, body)) << r.system;
    if (FAILED(r.hr)) {
      qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(0xC000103Cu, item.code);
      EXPECT_EQ(5, item.category);
    }
  }
  RECT rc{};
  // A null output is refused by name even when the coordinate system is a valid one.
  EXPECT_EQ(E_INVALIDARG, grid->GetRects(CS_StageRelative_e, nullptr, &rc));
  EXPECT_EQ(u"pHeaderRect", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

// Status is decided before type: ST_None_e answers "no more" while there is no data, and fails
// only once data is available. With data, listings, summaries and banners compare the next source
// with the source count (2 of 3 leaves one, 3 of 3 none), while the other scene goes by its
// waiting pages.
TEST_F(GridTest, MoreSetsFollowTheStatusAndTheSceneType) {
  struct Row {
    tagQZSceneType type;
    tagQZSceneStatus status;
    size_t sources, next_source, waiting_pages;
    HRESULT hr;
    LONG more;
  } rows[] = {
      {ST_ProgramListing_e, SS_Created_e, 3, 0, 0, S_OK, 0},
      {ST_None_e, SS_NoData_e, 0, 0, 0, S_OK, 0},
      {ST_ProgramListing_e, SS_DataAvailable_e, 3, 2, 0, S_OK, 1},
      {ST_Summary_e, SS_DataAvailable_e, 3, 3, 0, S_OK, 0},  // last channel built, refreshed or not
      {ST_Banner_e, SS_DataAvailable_e, 1, 0, 0, S_OK, 1},
      {ST_Other_e, SS_DataAvailable_e, 0, 0, 1, S_OK, 1},
      {ST_Logo_e, SS_DataAvailable_e, 0, 0, 0, S_OK, 0},
      {ST_None_e, SS_DataAvailable_e, 0, 0, 0, E_FAIL, 7},
  };
  for (const Row& r : rows) {
    QZGridSceneTestSetup setup;
    setup.type = r.type;
    auto grid = MakeGrid(setup);
    grid->m_eStatus = r.status;
    // The sources are empty pointers; the answer has to come from the count and the index alone,
    // without touching a source.
    grid->m_vecSources.resize(r.sources);
    grid->m_itCurrentSource = r.next_source;
    // A waiting page is an entry in this map. Its presence counts here, not its time, which stays
    // zero.
    for (size_t i = 0; i < r.waiting_pages; ++i) grid->m_mapPromoTimes[static_cast<ULONG>(i)] = FILETIME{};
    // Starts at a value that is neither answer, so the E_FAIL row can show that the output is left
    // as it was.
    LONG more = 7;
    EXPECT_EQ(r.hr, grid->HasMoreSets(&more)) << "row " << (&r - rows);
    EXPECT_EQ(r.more, more) << "row " << (&r - rows);
  }
}

// Only a flag of exactly 1 means paging; 2, -1 and 0 all mean scrolling. The mode then picks the
// pause added to the time given: 20:00:00 becomes 20:00:07 when paging and 20:00:03 when
// scrolling.
TEST_F(GridTest, PagingAndTheNextBuildTime) {
  auto grid = MakeGrid();
  const FILETIME t = At(2, 20, 0).GetValue();
  struct Row {
    LONG flag;
    bool paging;
    CQZDateTime next;
  } rows[] = {{1, true, At(2, 20, 0, 7)}, {2, false, At(2, 20, 0, 3)}, {-1, false, At(2, 20, 0, 3)},
              {0, false, At(2, 20, 0, 3)}};
  // One grid serves all rows, so the order matters: the first row turns paging on, and the second
  // proves that a flag of 2 turns it off again.
  for (const Row& r : rows) {
    ASSERT_EQ(S_OK, grid->SetPagingOrScrolling(r.flag));
    EXPECT_EQ(r.paging, grid->m_boPaging);
    ASSERT_EQ(S_OK, grid->UpdateNextBuildTime(t));
    FILETIME next{};
    ASSERT_EQ(S_OK, grid->GetNextBuildTime(&next));
    EXPECT_EQ(r.next, CQZDateTime(next)) << r.flag;
  }
}

TEST_F(GridTest, ChildrenNotBuiltYetReadTheirRows) {
  auto grid = MakeGrid();
  scenetest::LongRows* rows_raw = nullptr;
  qz::ComPtr<scenetest::LongRows> rows;
  ASSERT_EQ(S_OK, scenetest::LongRows::CreateObject(&rows, std::map<std::u16string, std::vector<LONG>>{}));
  // Borrowed pointer; the smart pointer above keeps the rows alive for every call below.
  rows_raw = rows.Get();
  EXPECT_EQ(S_OK, grid->InitContent(rows_raw, 0, -1));  // no children
  auto a = Child(grid, "a", 1);
  auto built = Child(grid, "built", 2);
  // A child already built keeps its content, so it must be missing from the log although it sits
  // between the two that are read.
  built->SetStatus(AS_Built_e);
  auto b = Child(grid, "b", 3);
  ASSERT_EQ(S_OK, grid->InitContent(rows_raw, 0, 9));
  EXPECT_EQ("a b", log_->Of("InitContent"));
  // The last child gets the same base row and row limit as the caller passed; neither is advanced
  // from child to child.
  EXPECT_EQ(0, b->base_row());
  EXPECT_EQ(9, b->max_rows());
  // A negative base row is refused, whereas the -1 passed as the row limit above was accepted.
  EXPECT_EQ(E_INVALIDARG, grid->InitContent(rows_raw, -1, 9));
  EXPECT_EQ(u"lBaseRow", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // An error from asking a child's status is returned unchanged instead of the child being
  // skipped.
  a->FailCall("GetStatus", E_UNEXPECTED);
  EXPECT_EQ(E_UNEXPECTED, grid->InitContent(rows_raw, 0, 9));
  grid->QZActorContainerImpl::RemoveAll();
}

// Three outcomes need telling apart: E_FAIL with no children at all, S_FALSE when no child has the
// interface, S_OK with the first match. S_FALSE passes a SUCCEEDED test, so a caller must compare
// with S_OK or check the pointer.
TEST_F(GridTest, FindInterfaceAsksTheChildrenInOrder) {
  auto grid = MakeGrid();
  qz::ComPtr<IUnknown> found;
  EXPECT_EQ(E_FAIL, grid->FindInterface(IID_IQZMuppet, found.ReleaseAndGetVoidAddress()));
  Child(grid, "plain", 1);
  EXPECT_EQ(S_FALSE, grid->FindInterface(IID_IQZMuppet, found.ReleaseAndGetVoidAddress()));
  EXPECT_FALSE(found);
  auto clock = Child(grid, "clock", 2, scenetest::kMuppetRole);
  EXPECT_EQ(S_OK, grid->FindInterface(IID_IQZMuppet, found.ReleaseAndGetVoidAddress()));
  // The cast goes through IQZMuppet because an object with several interfaces has several IUnknown
  // addresses; the pointer found must be the muppet's one.
  EXPECT_EQ(static_cast<IUnknown*>(static_cast<IQZMuppet*>(clock.Get())), found.Get());
  EXPECT_EQ(E_POINTER, grid->FindInterface(IID_IQZMuppet, nullptr));
  // The qualified name runs the container base's own RemoveAll, whatever else declares that name.
  grid->QZActorContainerImpl::RemoveAll();
}

TEST_F(GridTest, RefusesTheGenericSceneCalls) {
  auto grid = MakeGrid();
  qz::ComPtr<IQZGraphic> surface;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER));
  // The calls run while this array is being filled, in the order written, so every result exists
  // before the loop compares the first one.
  struct Row {
    HRESULT hr;
    HRESULT expected;
    const char16_t* description;
  } rows[] = {
      {grid->Cue(nullptr), E_INVALIDARG, u"Checking Parameter"},
      {grid->Cue(surface), E_NOTIMPL, u"Invalid for GridScene"},
      {grid->Build(surface), E_NOTIMPL, u"Call BuildGridScene for VentryGrid not Build"},
      {grid->Refresh(surface), E_NOTIMPL, u"Call RefreshSet for VentryGrid not Refresh"},
      {grid->OnStage(), E_NOTIMPL, u"Invalid for GridScene"},
      {grid->GetActorLeftResizeLimit(nullptr, 0, nullptr), E_NOTIMPL, u"Resize methods not yet implemented"},
      {grid->ResizeActorBottom(nullptr, 0, 0), E_NOTIMPL, u"Resize methods not yet implemented"},
      {grid->RefreshSet(nullptr), E_INVALIDARG, nullptr},
      {grid->Create(nullptr, 0, 0, nullptr, nullptr), E_INVALIDARG, nullptr},
  };
  for (const Row& r : rows) EXPECT_EQ(r.expected, r.hr) << "row " << (&r - rows);
  // Each call left its own item; the last refusal of each kind reads back.
  EXPECT_EQ(E_NOTIMPL, grid->OffStage());
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000102Eu, item.code);
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(u"Invalid for GridScene", item.contexts.front().description);
  FILETIME play{};
  // Clears what the earlier calls left on the thread; otherwise the check after GetPlayTime could
  // not tell its own error info from theirs.
  SetErrorInfo(0, nullptr);
  // An expected refusal: it fails without leaving any error info, unlike OffStage above.
  EXPECT_EQ(E_FAIL, grid->GetPlayTime(&play));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  EXPECT_EQ(E_POINTER, grid->GetPlayTime(nullptr));
}

TEST_F(GridTest, AnswersTheRotationBuildersQuestions) {
  QZGridSceneTestSetup setup;
  setup.type = ST_Summary_e;
  setup.sequence = 9;
  auto grid = MakeGrid(setup);
  // Set directly on the grid, while type and sequence go in through the setup. The bool must come
  // out of the getter as a LONG of 1.
  grid->m_boHonorCycle = true;
  grid->m_lFrequency = 3;
  LONG frequency = 0, honor = 0, sequence = 0, id = 0;
  tagQZSceneType type = ST_None_e;
  EXPECT_EQ(S_OK, grid->GetFrequency(&frequency));
  EXPECT_EQ(S_OK, grid->GetHonorCycleSummary(&honor));
  EXPECT_EQ(S_OK, grid->GetSequence(&sequence));
  EXPECT_EQ(S_OK, grid->GetInstanceID(&id));
  EXPECT_EQ(S_OK, grid->GetSceneType(&type));
  EXPECT_EQ(3, frequency);
  EXPECT_EQ(1, honor);
  EXPECT_EQ(9, sequence);
  EXPECT_EQ(42, id);
  EXPECT_EQ(ST_Summary_e, type);
  // Null outputs do not share one code: the frequency getter answers E_INVALIDARG, the instance ID
  // getter E_POINTER.
  EXPECT_EQ(E_INVALIDARG, grid->GetFrequency(nullptr));
  EXPECT_EQ(E_POINTER, grid->GetInstanceID(nullptr));
  qz::ComPtr<IQZAct> act;
  // This grid has no parent act, and the item names the missing member rather than an argument of
  // the call.
  EXPECT_EQ(E_POINTER, grid->GetParentAct(IID_IQZAct, act.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"m_pIQZParentAct", qz::testing::TakeThreadItem().Param(u"PARAM"));
}

TEST_F(GridTest, DescribesItselfToStoryboardTools) {
  auto grid = MakeGrid();
  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, grid->GetObjectInfo(&info));
  EXPECT_EQ(u"QZGridScene", std::u16string(info.bstrClassName));
  EXPECT_EQ(u"Scene used by Ventry Grid", std::u16string(info.bstrDisplayName));
  EXPECT_EQ(OT_Scene_e, info.eObjectType);
  const std::u16string version(info.bstrProductVersion);
  EXPECT_EQ(3, std::count(version.begin(), version.end(), u'.'));
  // The strings in the structure belong to the caller, who has to free each of them.
  for (BSTR* b : {&info.bstrVersion, &info.bstrProductVersion, &info.bstrFileVersion, &info.bstrClassName,
                  &info.bstrDisplayName, &info.bstrDescription})
    qz::ClearBstr(b);
}

}  // namespace
}  // namespace qz::testing
