// The replicator over the real recordset table (SQLite rows), recording cells as its group and the act's real
// off-screen buffer on the virtual clock: copies laid out down or across, rows shared out over the pages, a
// picture per page; its refusals (no rows, content twice, content after Build, a cell of no size) and attributes.
#include "pagingtesting.h"
#include "qzpaginglayout.h"

using namespace pagingtest;
using qz::testing::Status;

namespace {

constexpr DWORD kBackdrop = 0xFF101010;
constexpr RECT kBox{20, 20, 350, 200};  // 330 x 180 usable: 3 cells of 100 across, 4 of 40 down

struct Copy {
  LONG row;
  RECT rect;  // stage
};
bool operator==(const Copy& a, const Copy& b) { return a.row == b.row && a.rect == b.rect; }
void PrintTo(const Copy& c, std::ostream* os) {
  *os << "row " << c.row << " at (" << c.rect.left << ", " << c.rect.top << ", " << c.rect.right << ", "
      << c.rect.bottom << ")";
}

class ReplicatorTest : public PagingTest {
 public:
  void SetUp() override {
    PagingTest::SetUp();
    play_ = qz::TicksToFileTime(clock_.WallTicks() + 1000 * 10000ull);
    MakeScene(play_, 30000);
  }
  qz::ComPtr<IQZActor> Replicator(std::map<std::u16string, std::u16string> costume, bool withGroup = true) {
    const LONG node = next_node_;
    next_node_ += 10;
    costume.try_emplace(u"max-pages", u"5");
    costume.try_emplace(u"min-page-duration", u"10");
    costume.try_emplace(u"row-align", u"tail");  // rows from the top
    Costume(node, costume);
    if (withGroup) Child(node, node + 1, CLSID_RecordingCell, RECT{0, 0, 100, 40});
    RecordingCell::ResetJournal();
    return Make(CLSID_QZAReplicator, node, kBox);
  }
  static std::vector<Copy> Copies() {
    std::vector<Copy> out;
    for (const auto& c : RecordingCell::Cells()) out.push_back({c.row, c.shown});
    return out;
  }
  static LONG Pages(IQZActor* a) {
    LONG n = -1;
    EXPECT_EQ(S_OK, qz::ComPtr<IQZActor>(a).As<IQZAReplicator>()->GetPageCount(&n));
    return n;
  }
  FILETIME play_{};
  LONG next_node_ = 200;
};

// Copy (column u, row r) of a page: 15 px of slack on the left, the rows stacked from the top.
RECT Slot(LONG u, LONG r) { return RECT{35 + 100 * u, 20 + 40 * r, 135 + 100 * u, 60 + 40 * r}; }

TEST_F(ReplicatorTest, TwentyFiveRowsFillThreePagesOfThreeRowsDownOrAcross) {
  struct Case {
    const char16_t* primary;
    const char16_t* secondary;
    std::vector<Copy> copies;  // in the order they were made: page, row on the page, column
  } cases[] = {
      {u"down", u"across",
       {{0, Slot(0, 0)},  {3, Slot(1, 0)},  {6, Slot(2, 0)},  {1, Slot(0, 1)},  {4, Slot(1, 1)},  {7, Slot(2, 1)},
        {2, Slot(0, 2)},  {5, Slot(1, 2)},  {8, Slot(2, 2)},                                                      //
        {9, Slot(0, 0)},  {12, Slot(1, 0)}, {15, Slot(2, 0)}, {10, Slot(0, 1)}, {13, Slot(1, 1)}, {16, Slot(2, 1)},
        {11, Slot(0, 2)}, {14, Slot(1, 2)}, {17, Slot(2, 2)},                                                     //
        {18, Slot(0, 0)}, {21, Slot(1, 0)}, {24, Slot(2, 0)}, {19, Slot(0, 1)}, {22, Slot(1, 1)},
        {20, Slot(0, 2)}, {23, Slot(1, 2)}}},
      {u"across", u"down",
       {{0, Slot(0, 0)},  {1, Slot(1, 0)},  {2, Slot(2, 0)},  {3, Slot(0, 1)},  {4, Slot(1, 1)},  {5, Slot(2, 1)},
        {6, Slot(0, 2)},  {7, Slot(1, 2)},  {8, Slot(2, 2)},                                                      //
        {9, Slot(0, 0)},  {10, Slot(1, 0)}, {11, Slot(2, 0)}, {12, Slot(0, 1)}, {13, Slot(1, 1)}, {14, Slot(2, 1)},
        {15, Slot(0, 2)}, {16, Slot(1, 2)}, {17, Slot(2, 2)},                                                     //
        {18, Slot(0, 0)}, {19, Slot(1, 0)}, {20, Slot(2, 0)}, {21, Slot(0, 1)}, {22, Slot(1, 1)}, {23, Slot(2, 1)},
        {24, Slot(0, 2)}}},
  };
  auto rows = NumberRows(25);
  for (const auto& c : cases) {
    const std::string name = qz::ToUtf8(c.primary);
    SCOPED_TRACE(name);
    auto rep = Replicator({{u"orientation-primary", c.primary}, {u"orientation-secondary", c.secondary}});
    ASSERT_EQ(S_OK, rep->InitContent(rows.Get(), 0, -1, play_)) << Describe(qz::testing::TakeThreadItem());
    EXPECT_EQ(3, Pages(rep.Get()));
    ASSERT_EQ(S_OK, canvas_->Clear(0, 0, kStage.right, kStage.bottom, kBackdrop));
    ASSERT_EQ(S_OK, rep->Build(canvas_.Get(), play_)) << Describe(qz::testing::TakeThreadItem());
    ASSERT_EQ(S_OK, rep->Refresh(canvas_.Get(), play_));
    const auto& copies = c.copies;
    size_t first = 0;
    for (int page = 0; page < 3; ++page) {
      if (page > 0) {
        At(play_, 10000 * page);
      }
      const qz::testing::Pixels p = qz::testing::Read(canvas_.Get());
      EXPECT_TRUE(qz::testing::SavePng(p, std::string(QZACTORS_TEST_OUTPUT_DIR) + "/replicator_" + name + "_" +
                                            std::to_string(page + 1) + ".png"));
      // Every copy of this page shows its row's colour; the empty slots of the last page show the backdrop.
      const size_t count = page < 2 ? 9 : copies.size() - 18;
      for (size_t i = first; i < first + count; ++i) {
        const RECT& r = copies[i].rect;
        EXPECT_EQ(RecordingCell::ColourOf(copies[i].row), p.At(r.left + 50, r.top + 20)) << "row " << copies[i].row;
      }
      if (page == 2) {
        const RECT empty = name == "down" ? Slot(2, 2) : Slot(1, 2);
        EXPECT_EQ(kBackdrop, p.At(empty.left + 50, empty.top + 20));
      }
      first += count;
    }
    EXPECT_EQ(c.copies, Copies());  // where each copy was drawn, once all pages were shown
    EXPECT_EQ((std::vector<int64_t>{10000, 20000}), RefreshTimes(play_));
    EXPECT_EQ(0, Scheduler().LockCount(kTrack));
    EXPECT_EQ(0, Scheduler().StrayReleases());
    rep->Destroy();
    Settle();
    play_ = qz::TicksToFileTime(clock_.WallTicks() + 1000 * 10000ull);
    MakeScene(play_, 30000);
  }
}

// No rows, or no cell to copy, fails and leaves the replicator destroyed; a refused call changes nothing.
TEST_F(ReplicatorTest, FailuresDestroyButRefusalsChangeNothing) {
  auto empty = Replicator({});
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), empty->InitContent(NumberRows(0).Get(), 0, -1, play_));
  auto item = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"m_lPageCount > 0", item.Param(u"PARAM"));
  EXPECT_EQ(AS_None_e, Status(empty.Get()));
  EXPECT_EQ(0, Pages(empty.Get()));

  auto noGroup = Replicator({}, false);
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), noGroup->InitContent(NumberRows(3).Get(), 0, -1, play_));
  EXPECT_EQ(u"m_rcGroup", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(AS_None_e, Status(noGroup.Get()));

  auto rep = Replicator({{u"orientation-secondary", u"across"}});
  auto rows = NumberRows(25);
  ASSERT_EQ(S_OK, rep->InitContent(rows.Get(), 0, 3, play_));  // max rows 3: rows 0 to 2 only
  EXPECT_EQ(1, Pages(rep.Get()));
  EXPECT_EQ(3u, Copies().size());
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), rep->InitContent(rows.Get(), 0, -1, play_));  // content twice
  EXPECT_EQ(AS_Created_e, Status(rep.Get()));
  EXPECT_EQ(1, Pages(rep.Get()));
  EXPECT_EQ(E_INVALIDARG, rep->InitContent(rows.Get(), -1, -1, play_));
  EXPECT_EQ(AS_Created_e, Status(rep.Get()));
  ASSERT_EQ(S_OK, rep->Build(canvas_.Get(), play_));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), rep->InitContent(rows.Get(), 0, -1, play_));
  EXPECT_EQ(u"m_dwStatus - Object already Built", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(AS_Built_e, Status(rep.Get()));
  EXPECT_EQ(1, Pages(rep.Get()));
}

// A base row counts the rows shown: 10 rows from row 4 with 4 rows a page make 2 pages, rows 4 to 9.
TEST_F(ReplicatorTest, ABaseRowPagesTheRowsShown) {
  auto rep = Replicator({{u"max-per-page", u"4"}});
  ASSERT_EQ(S_OK, rep->InitContent(NumberRows(10).Get(), 4, -1, play_)) << Describe(qz::testing::TakeThreadItem());
  EXPECT_EQ(2, Pages(rep.Get()));
  std::vector<LONG> rows;
  for (const auto& c : Copies()) rows.push_back(c.row);
  EXPECT_EQ((std::vector<LONG>{4, 5, 6, 7, 8, 9}), rows);
}

TEST_F(ReplicatorTest, OrientationsAndAlignmentFromCostumeAndAttributes) {
  // Both orientations down: a warning, and one column.
  auto clash = Replicator({{u"orientation-primary", u"down"}, {u"orientation-secondary", u"down"}});
  bool warned = false;
  for (const auto& r : logger_.Records())
    warned = warned || (r.code == 0x80002149u && r.Param(u"Primary Orientation") == u"DOWN" &&
                        r.Param(u"Secondary Orientation") == u"DOWN");
  EXPECT_TRUE(warned);
  ASSERT_EQ(S_OK, clash->InitContent(NumberRows(5).Get(), 0, -1, play_));
  ASSERT_EQ(S_OK, clash->Build(canvas_.Get(), play_));
  ASSERT_EQ(S_OK, clash->Refresh(canvas_.Get(), play_));
  // Five rows in one column of up to four: pages of 3 and 2 rows; the first shows rows 0 to 2, one above another.
  std::vector<LONG> shownRows;
  for (const auto& c : RecordingCell::Cells()) {
    if (c.drawn == 0) continue;
    shownRows.push_back(c.row);
    EXPECT_EQ(20 + (330 - 100) / 2, c.shown.left);
    EXPECT_EQ(20 + 40 * c.row, c.shown.top);
  }
  EXPECT_EQ((std::vector<LONG>{0, 1, 2}), shownRows);

  struct Case {
    std::map<std::u16string, std::u16string> costume;
    tagQZVectorAlign align;
    LONG perPage;
  } cases[] = {
      {{{u"row-align", u"none"}}, VA_AlignHead_e, 10},
      {{{u"row-align", u"head"}}, VA_AlignHead_e, 10},
      {{{u"row-align", u"CENTER"}}, VA_AlignCenter_e, 10},
      {{{u"row-align", u"sideways"}}, VA_JustifyFL_e, 10},
      {{{u"max-per-page", u"50%"}}, VA_AlignTail_e, 5},
  };
  for (const auto& c : cases) {
    auto rep = Replicator(c.costume);
    tagQZAReplicatorStruct s{};
    s.dwValidFields = QZAR_RowAlignment | QZAR_MaxPerPage;
    ASSERT_EQ(S_OK, rep.As<IQZAReplicator>()->GetAttributes(&s));
    EXPECT_EQ(c.align, s.eRowAlignment);
    EXPECT_EQ(c.perPage, s.lSTBMaxPerPage);
  }

  auto rep = Replicator({});
  auto attributes = rep.As<IQZAReplicator>();
  tagQZAReplicatorStruct bad{};
  bad.dwValidFields = QZAR_RowAlignment | QZAR_PrimaryOrientation;
  bad.eRowAlignment = static_cast<tagQZVectorAlign>(7);
  bad.ePrimaryOrientation = QZRO_Across_e;
  EXPECT_EQ(E_INVALIDARG, attributes->SetAttributes(&bad));
  EXPECT_EQ(QZAR_PrimaryOrientation, bad.dwValidFields);
  tagQZAReplicatorStruct none{};
  none.dwValidFields = QZAR_PrimaryOrientation;
  none.ePrimaryOrientation = QZRO_None_e;  // no direction for the data rows
  EXPECT_EQ(E_INVALIDARG, attributes->SetAttributes(&none));
  EXPECT_EQ(0u, none.dwValidFields);
  tagQZAReplicatorStruct got{};
  got.dwValidFields = QZAR_PrimaryOrientation | QZAR_RowAlignment;
  ASSERT_EQ(S_OK, attributes->GetAttributes(&got));
  EXPECT_EQ(QZRO_Across_e, got.ePrimaryOrientation);
  EXPECT_EQ(VA_AlignTail_e, got.eRowAlignment);
}

TEST(ReplicatorArithmetic, CellsFitWithTheirGapsAndRowsAreSharedOut) {
  struct Fit {
    int64_t usable, cell, gap, count;
  } fits[] = {{500, 100, 0, 5}, {500, 100, 30, 4}, {90, 100, 0, 0}, {500, 0, 0, 0}, {330, 100, 16, 2}};
  for (const auto& f : fits) EXPECT_EQ(f.count, qz::paging::FitCount(f.usable, f.cell, f.gap)) << f.usable << "/" << f.cell;
  struct Share {
    int64_t rows, pages, across, down;
    std::vector<int64_t> counts;
  } shares[] = {
      {25, 3, 3, 4, {3, 3, 3}}, {7, 3, 1, 3, {3, 2, 2}}, {100, 5, 3, 4, {4, 4, 4, 4, 4}},
      {5, 1, 1, 4, {4}},        {10, 3, 1, 1, {1, 1, 1}},
  };
  for (const auto& s : shares) EXPECT_EQ(s.counts, qz::paging::PageRowCounts(s.rows, s.pages, s.across, s.down)) << s.rows;
}

}  // namespace
