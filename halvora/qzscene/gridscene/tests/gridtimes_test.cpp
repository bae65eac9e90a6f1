// The grid scene's time arithmetic: header slot times, slot windows and spans (a program of 40 days included),
// the grid window's edges, the hold rules and the log text.
#include "gridfixture.h"

namespace qz::testing {
namespace {

// Splits a file time into calendar fields so that a failing row shows which of hour, minute,
// second or millisecond is off.
SYSTEMTIME Calendar(const FILETIME& ft) { return CQZDateTime(ft).GetSystemTime(); }

// The minutes are moved forward by the advance and then cut down to a half-hour boundary. The rows
// fit an advance of 10 to 14 minutes: 10:50 must reach 11:00, while 10:45 must not and falls back
// to 10:30.
TEST_F(GridTest, HeaderSlotsStartAtTheBoundaryTheAdvanceMinutesReach) {
  auto grid = MakeGrid();
  struct Row {
    CQZDateTime query_begin;
    int slot;
    WORD hour, minute, second, ms;
  } rows[] = {
      {At(1, 10, 25), 0, 10, 30, 0, 0},
      {At(1, 10, 25), 1, 11, 0, 0, 0},
      {At(1, 10, 50), 0, 11, 0, 0, 0},
      {At(1, 10, 59), 0, 11, 0, 0, 0},
      {At(1, 10, 15), 0, 10, 0, 0, 0},
      {At(1, 10, 45), 0, 10, 30, 0, 0},
      {At(1, 10, 15, 42, 500), 0, 10, 0, 42, 0},  // seconds kept, milliseconds dropped
      {At(1, 10, 25), -1, 10, 0, 0, 0},
  };
  for (const Row& r : rows) {
    // Only the query begin changes between rows. The slot number then shifts the result by whole
    // slots, and a negative one is accepted: from 10:25, slot 0 is 10:30 and slot -1 is 10:00.
    grid->m_dtQueryBegin = r.query_begin;
    FILETIME t{};
    ASSERT_EQ(S_OK, grid->RequestHeaderTime(r.slot, &t));
    const SYSTEMTIME st = Calendar(t);
    EXPECT_EQ(r.hour, st.wHour) << "row " << (&r - rows);
    EXPECT_EQ(r.minute, st.wMinute) << "row " << (&r - rows);
    EXPECT_EQ(r.second, st.wSecond) << "row " << (&r - rows);
    EXPECT_EQ(r.ms, st.wMilliseconds) << "row " << (&r - rows);
  }
  FILETIME t{};
  EXPECT_EQ(E_INVALIDARG, grid->RequestHeaderTime(0, nullptr));
  // A slot length of zero is refused with an HRESULT of its own, and the error item left on the
  // thread carries a different code.
  grid->m_lMinutesPerSlot = 0;
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), grid->RequestHeaderTime(0, &t));
  EXPECT_EQ(0xC000101Du, qz::testing::TakeThreadItem().code);
}

TEST_F(GridTest, SlotsAndSpans) {
  auto grid = MakeGrid();
  grid->m_dtQueryBegin = At(1, 18, 0);
  CQZDateTime begin, end;
  // Slots are counted from the query begin, and each window is one slot long: slot 2 starts 60
  // minutes after 18:00 and ends at 19:30.
  grid->GetTimeSlotTimes(0, begin, end);
  EXPECT_EQ(At(1, 18, 0), begin);
  EXPECT_EQ(At(1, 18, 30), end);
  grid->GetTimeSlotTimes(2, begin, end);
  EXPECT_EQ(At(1, 19, 0), begin);
  EXPECT_EQ(At(1, 19, 30), end);

  // In the last row, day 1 to day 31 gives 30 days and the added difference of two dates gives 10
  // more, because one month's day numbers cannot express 40 days.
  struct Row {
    LONG variance;
    CQZDateTime from, to;
    LONG span;
  } rows[] = {
      {20, At(1, 18, 30), At(1, 19, 25), 2},
      {20, At(1, 18, 30), At(1, 19, 20), 1},
      {20, At(1, 18, 30), At(1, 18, 50), 0},
      {20, At(1, 18, 30), At(1, 18, 50, 59), 0},
      {20, At(1, 18, 30), At(1, 18, 51), 1},
      {20, At(1, 19, 25), At(1, 18, 30), 1},  // backwards: whole slots only
      {0, At(1, 18, 30), At(1, 19, 1), 2},
      {30, At(1, 18, 30), At(1, 19, 29), 1},
      // A program of 40 days: 57600 minutes, 1920 slots (a 32-bit millisecond difference would wrap).
      {20, At(1, 18, 30), At(31, 18, 30) + (At(11, 0, 0) - At(1, 0, 0)), 1920},
  };
  // A span is the number of whole slots, plus one if the minutes left over exceed the variance.
  // With 20, 55 minutes leave 25 and give 2, while 50 minutes leave exactly 20 and give 1. Seconds
  // are ignored: 20 minutes 59 seconds still counts as 20 and gives 0.
  for (const Row& r : rows) {
    grid->m_lPostTimeslotVariance = r.variance;
    EXPECT_EQ(r.span, grid->CalcSlotSpan(r.from, r.to)) << "row " << (&r - rows);
  }
}

// Both comparisons return how many slots a time lies outside the window, with a started slot
// counted in full, and 0 on the edge or on its inner side. Seconds matter here, unlike in
// CalcSlotSpan: 17:30 is 1 slot before 18:00, but 17:29:59 is 2.
TEST_F(GridTest, TheGridWindowsEdges) {
  auto grid = MakeGrid();
  grid->m_dtQueryBegin = At(1, 18, 0);
  grid->m_dtQueryEnd = At(1, 19, 30);
  struct Row {
    CQZDateTime t;
    LONG start, end;
  } rows[] = {
      {At(1, 18, 0), 0, 0},     {At(1, 17, 45), 1, 0},    {At(1, 17, 30), 1, 0},  {At(1, 17, 29, 59), 2, 0},
      {At(1, 19, 30), 0, 0},    {At(1, 19, 31), 0, 1},    {At(1, 20, 0), 0, 1},   {At(1, 20, 0, 1), 0, 2},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.start, grid->CompareWithGridStart(r.t)) << "row " << (&r - rows);
    EXPECT_EQ(r.end, grid->CompareWithGridEnd(r.t)) << "row " << (&r - rows);
  }
}

TEST_F(GridTest, HoldRulesInTheirOrder) {
  auto grid = MakeGrid();
  struct Holds {
    bool each_row, scene_change, full_set, message, expanded, movie, ppv;
  };
  // An expected value of 0 means no hold, 1 is a hold from the row, scene or set rules, and 2
  // comes from the message, movie or pay-per-view rules.
  struct Row {
    Holds holds;
    ULONG set;
    LONG source, display, genre, height;
    LONG expected;
  } rows[] = {
      {{true, false, false, false, false, false, false}, 3, 0, 1, 0, 10, 1},
      {{false, false, true, false, false, false, false}, 1, 0, 0, 0, 44, 1},  // 100 + 44 >= 144
      {{false, false, true, false, false, false, false}, 1, 0, 0, 0, 43, 0},
      {{false, true, false, false, false, false, false}, 0, 0, 0, 0, 44, 1},
      {{false, true, false, false, false, false, false}, 1, 0, 0, 0, 44, 0},
      {{false, false, false, false, false, true, false}, 1, 2, 1, 1, 10, 2},  // expanded PPV movie
      {{false, false, false, false, false, false, true}, 1, 2, 1, 1, 10, 2},
      {{false, false, false, true, false, false, false}, 1, 2, 1, 1, 10, 0},
      {{false, false, false, true, false, false, false}, 1, 0, 2, 0, 10, 2},
      {{false, false, true, true, false, false, false}, 1, 0, 2, 0, 44, 1},   // the set hold wins
  };
  // Set once for the whole table: a row of 44 brings the height to exactly 144 and fills the body,
  // while 43 stops at 143 and does not hold.
  grid->m_lHeightSinceHold = 100;
  grid->m_lUsableBodyHeight = 144;
  for (const Row& r : rows) {
    // The rows share one grid, so all seven flags are written each time; otherwise a flag from an
    // earlier row would still be on.
    grid->m_boHoldEachRow = r.holds.each_row;
    grid->m_boHoldSceneChange = r.holds.scene_change;
    grid->m_boHoldFullSet = r.holds.full_set;
    grid->m_boHoldMessage = r.holds.message;
    grid->m_boHoldExpandedProgram = r.holds.expanded;
    grid->m_boHoldExpandedMovie = r.holds.movie;
    grid->m_boHoldExpandedPPV = r.holds.ppv;
    grid->m_ulSetNumber = r.set;
    EXPECT_EQ(r.expected, grid->GetRowScrollAction(r.source, r.display, r.genre, r.height)) << "row " << (&r - rows);
  }

  // With these two rules off, the next checks depend on the full-set rule, the set number and the
  // height alone.
  grid->m_boHoldEachRow = false;
  grid->m_boHoldSceneChange = false;
  grid->m_boHoldFullSet = true;
  grid->m_boHoldHeaderChange = false;
  grid->m_ulSetNumber = 0;
  grid->m_lHeightSinceHold = 0;
  EXPECT_TRUE(grid->IsHoldRequired(0, 0));  // the first set holds whatever the heights
  grid->m_ulSetNumber = 2;
  EXPECT_FALSE(grid->IsHoldRequired(0, 0));
  // Reaching the usable height is enough: 144 + 0 equals 144, so the hold is due without going
  // past it.
  grid->m_lHeightSinceHold = 144;
  EXPECT_TRUE(grid->IsHoldRequired(0, 0));
  grid->m_boHoldFullSet = false;
  grid->m_boHoldEachRow = true;
  // The each-row hold is on, but it does not apply to summary sets.
  EXPECT_FALSE(grid->IsSummaryHoldRequired(0));
  grid->m_boHoldHeaderChange = true;
  EXPECT_TRUE(grid->IsSummaryHoldRequired(1));
  // The third time differs from the first only in its low part, so a comparison of the high parts
  // alone would miss it.
  FILETIME a{1, 2}, b{1, 2}, c{2, 2};
  EXPECT_TRUE(CoQZGridScene::IsSameFileTime(&a, &b));
  EXPECT_TRUE(CoQZGridScene::IsDifferentFileTime(&a, &c));
}

// The fields are separated by tabs. An empty name keeps its label, and the instance number is
// written with its sign and without digit grouping.
TEST_F(GridTest, LogTextNamesTheSceneAndItsInstance) {
  struct Row {
    std::u16string name;
    LONG id;
    std::u16string expected;
  } rows[] = {
      {u"Evening", 42, u"Message: Creating descriptor.\tScene: Evening\tInstanceID: 42"},
      {u"Evening", -7, u"Message: Creating descriptor.\tScene: Evening\tInstanceID: -7"},
      {u"", 1234567, u"Message: Creating descriptor.\tScene: \tInstanceID: 1234567"},
  };
  for (const Row& r : rows) {
    auto grid = MakeGrid();
    grid->m_wsName = r.name;
    grid->m_lSceneInstanceID = r.id;
    EXPECT_EQ(r.expected, grid->FormatLogMessage(u"Creating descriptor."));
  }
}

}  // namespace
}  // namespace qz::testing
