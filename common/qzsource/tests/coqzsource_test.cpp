// The program-listing source: grouping table rows into sources, the cursor always moving on (also past rows
// it cannot read), source types, the program columns, the program chosen for each time slot, the program
// walk with additional showings, pure out-parameters, and a listing read through a real recordset table.
#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "listingtable.h"
#include "registry/classes.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

extern "C" HRESULT DllRegisterServer();  // QZSource's, which the test program links

namespace {

using qz::testing::At;
using qz::testing::ListingRow;
using qz::testing::LoggedWith;
using qz::testing::NewListing;
using qz::testing::Program;
using qz::testing::TakeThreadItem;

// Goes through COM activation by class id, as a client would. A failed activation is recorded but
// doesn't stop the test, so the caller then gets an empty pointer.
qz::ComPtr<IQZSource> NewSource() {
  qz::ComPtr<IQZSource> source;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZSource, &source, CLSCTX_INPROC_SERVER));
  return source;
}

// The result code is carried along, not asserted, so tests of a failing Create can still look at
// the source and at where the cursor ended.
struct Created {
  qz::ComPtr<IQZSource> source;
  HRESULT hr;
  LONG cursor;  // where Create left the row cursor
};

// Create moves the cursor in place, so it is seeded with the start row first. maxRows is an
// exclusive row index in the table, not a count from row: starting at row 3 with a limit of 4
// leaves one row to read.
Created CreateAt(IQZTelePrompter* table, LONG row, LONG maxRows, LONG allowance = 20) {
  Created c{NewSource(), E_UNEXPECTED, row};
  c.hr = c.source->Create(table, &c.cursor, maxRows, allowance);
  return c;
}

// Takes getters that write a single LONG. The start value -99 is expected by no test, so a getter
// that reports success without writing shows up in the comparison. S_FALSE passes as success here.
template <class Getter>
LONG Read(IQZSource* s, Getter getter) {
  LONG v = -99;
  EXPECT_TRUE(SUCCEEDED((s->*getter)(&v)));
  return v;
}

// Past the last program the getter answers S_FALSE and writes -1. Both pass through here, which
// lets the tests write -1 for "at the end".
LONG CurrentRow(IQZSource* s) {
  LONG row = -99;
  EXPECT_TRUE(SUCCEEDED(s->GetCurrentTelePrompterRow(&row)));
  return row;
}

// ---- grouping rows into sources --------------------------------------------------------------------------------

TEST(SourceRows, ContinuationRowsJoinTheSourceAndAnotherChannelStartsTheNext) {
  // (grid_source_id, channel): (7, 5), (0, NULL), (7, 5), (7, 12), (9, 3)
  auto listing = NewListing({Program(7, u"5", 8, 0, 30), Program(0, nullptr, 8, 30, 30), Program(7, u"5", 9, 0, 30),
                             Program(7, u"12", 8, 0, 60), Program(9, u"3", 8, 0, 60)});
  struct Expected {
    LONG from, cursor, programs, first, last, id;
    const char16_t* channel;
  };
  // Row 1 joins through its id 0, and row 2 through the same id and channel text. Row 3 has the id
  // 7 too, but its channel is 12, not 5, so the first source ends with the cursor on 3. Each
  // cursor value is the next entry's start row.
  const Expected walk[] = {
      {0, 3, 3, 0, 2, 7, u"5"},
      {3, 4, 1, 3, 3, 7, u"12"},
      {4, 5, 1, 4, 4, 9, u"3"},  // the last source ends with the cursor on the row limit
  };
  for (const Expected& e : walk) {
    SCOPED_TRACE(e.from);
    // Starts from the table's own row and not from the cursor of the previous round, so one wrong
    // cursor doesn't spoil the rounds after it.
    Created c = CreateAt(listing.Get(), e.from, listing->Rows());
    ASSERT_EQ(S_OK, c.hr);
    EXPECT_EQ(e.cursor, c.cursor);
    EXPECT_EQ(e.programs, Read(c.source, &IQZSource::GetProgramCount));
    EXPECT_EQ(e.first, Read(c.source, &IQZSource::GetFirstTelePrompterRow));
    EXPECT_EQ(e.last, Read(c.source, &IQZSource::GetLastTelePrompterRow));
    EXPECT_EQ(e.id, Read(c.source, &IQZSource::GetSourceID));
    EXPECT_EQ(e.first, CurrentRow(c.source)) << "the iterator starts on the first program";
    qz::Bstr channel;
    ASSERT_EQ(S_OK, c.source->GetChannelNumber(&channel));
    EXPECT_EQ(e.channel, channel.View());
  }
  // A row limit below the table's end stops a source early.
  Created early = CreateAt(listing.Get(), 0, 2);
  // Row 2 would also belong to source 7. The limit of 2 keeps it out, so rows 0 and 1 are read and
  // the cursor stops on 2.
  EXPECT_EQ(2, early.cursor);
  EXPECT_EQ(2, Read(early.source, &IQZSource::GetProgramCount));
}

// A source whose first row has no integer id must still move the cursor, or a caller looping over
// the table would stay on that row. With the ids "abc", -1, NULL and 4, the search passes three
// rows and stops on row 3.
TEST(SourceRows, FirstRowWithoutIntegerIdFailsAfterMovingOn) {
  qz::testing::ScopedFakeLogger log;
  std::vector<ListingRow> rows = {Program(1, u"1", 8, 0, 30), Program(-1, u"1", 8, 0, 30), Program(2, u"2", 8, 0, 30),
                                  Program(4, u"4", 8, 0, 30)};
  rows[0][u"grid_source_id"] = qz::Variant(u"abc");
  rows[2][u"grid_source_id"] = qz::Variant::Null();
  auto listing = NewListing(rows);

  Created c = CreateAt(listing.Get(), 0, listing->Rows());
  EXPECT_EQ(E_FAIL, c.hr);
  qz::testing::ItemRecord item = TakeThreadItem();
  EXPECT_EQ(0xC000205Du, item.code);
  EXPECT_EQ(u"Unable to obtain Source ID from VARIANT.", item.contexts.at(0).description);
  // The parameters are VARIANT type numbers: 3 is VT_I4, the type needed, and 8 is VT_BSTR, the
  // type of the text "abc".
  EXPECT_EQ(u"3", item.Param(u"Expected"));
  EXPECT_EQ(u"8", item.Param(u"Received"));
  EXPECT_EQ(3, c.cursor) << "past the id -1 and the row without an id";
  // The id -1 stands for "no id", and the search for the next source compares against it. That is
  // why row 1, whose id really is -1, is passed over as if it belonged here.
  EXPECT_EQ(-1, Read(c.source, &IQZSource::GetSourceID));
  EXPECT_EQ(-1, Read(c.source, &IQZSource::GetFirstTelePrompterRow));
  EXPECT_EQ(-1, Read(c.source, &IQZSource::GetLastTelePrompterRow));

  auto skipped = LoggedWith(log, u"Unable to obtain source from VARIANT.");
  // Just the NULL id of row 2 is logged this way, with 1 for VT_NULL. The text id of row 0 is what
  // Create itself reports to the caller.
  ASSERT_EQ(1u, skipped.size());
  EXPECT_EQ(u"1", skipped[0].Param(u"Received"));
  EXPECT_EQ(5, skipped[0].category);
}

// Row 0 loads, row 1 fails on its duration, and the cursor then passes the rest of the source: row
// 2 is logged for its text id, row 3 still has the id 5, and row 4 with the id 6 stops the search.
TEST(SourceRows, UnreadableProgramFailsAfterPassingTheSourcesRows) {
  qz::testing::ScopedFakeLogger log;
  std::vector<ListingRow> rows = {Program(5, u"5", 8, 0, 30), Program(5, u"5", 8, 30, 30), Program(5, u"5", 9, 0, 30),
                                  Program(5, u"5", 9, 30, 30), Program(6, u"6", 8, 0, 30)};
  // A text is refused for the duration even when it spells a number; the id below is treated the
  // same way. The prog_type column is more lenient, as the column readings further down show.
  rows[1][u"duration"] = qz::Variant(u"30");
  rows[2][u"grid_source_id"] = qz::Variant(u"5");
  auto listing = NewListing(rows);

  Created c = CreateAt(listing.Get(), 0, listing->Rows());
  EXPECT_EQ(E_FAIL, c.hr);
  qz::testing::ItemRecord item = TakeThreadItem();
  EXPECT_EQ(0xC0002070u, item.code);
  EXPECT_EQ(5, item.category);
  EXPECT_EQ(u"Unable to obtain program data.", item.contexts.at(0).description);
  EXPECT_EQ(u"5", item.Param(u"SourceID"));
  EXPECT_EQ(4, c.cursor) << "on the next source, past every row of this one";
  EXPECT_EQ(1, Read(c.source, &IQZSource::GetProgramCount)) << "what was read stays";

  auto loading = LoggedWith(log, u"Loading program data");
  // The failure is reported on two levels: the log names the column that could not be read, while
  // the caller's error item names the source.
  ASSERT_EQ(1u, loading.size());
  EXPECT_EQ(u"Unable to obtain duration VARIANT.", loading[0].contexts.at(0).description);
  EXPECT_EQ(1u, LoggedWith(log, u"Unable to obtain source from VARIANT.").size());
}

TEST(SourceRows, RefusedArguments) {
  auto listing = NewListing({Program(1, u"1", 8, 0, 30)});
  qz::ComPtr<IQZSource> source = NewSource();
  LONG row = 0;
  EXPECT_EQ(E_POINTER, source->Create(nullptr, &row, 1, 20));
  EXPECT_EQ(u"pIQZTelePrompter", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, source->Create(listing.Get(), nullptr, 1, 20));
  EXPECT_EQ(u"pCurrentRow", TakeThreadItem().Param(u"PARAM"));
  // This getter answers a null pointer with E_INVALIDARG, where the other methods tried here
  // answer E_POINTER. Callers that compare codes depend on the difference.
  EXPECT_EQ(E_INVALIDARG, source->IsSharedChannel(nullptr));
  EXPECT_EQ(u"pShared", TakeThreadItem().Param(u"PARAM"));
  tagQZSourceProgramData data{};
  // No program was ever loaded, yet the answer is E_POINTER and not the S_FALSE of an empty
  // source: the pointer check comes before the look at the iterator.
  EXPECT_EQ(E_POINTER, source->GetNextProgramData(&data, 1, nullptr));
  EXPECT_EQ(u"pAddlShowings", TakeThreadItem().Param(u"PARAM"));
}

// ---- source types and program columns ---------------------------------------------------------------------------

TEST(SourceColumns, SourceTypeFollowsTheIdTheTextsAndSourceType) {
  // titleId is not compared with anything read back. The value -1 just tells the loop to leave the
  // title_id column out of the row.
  struct Case {
    const char* what;
    LONG id;
    const char16_t* channel;
    const char16_t* letters;
    qz::Variant sourceType;  // VT_EMPTY: the column is missing
    tagQZSourceType type;
    LONG titleId;
  };
  // The id is judged first: 100001 without call letters is a message even though its source_type
  // is 2. The limit itself, 100000, still counts as an ordinary id. Read as unsigned, -5 becomes
  // 4294967291, far above the limit, and its empty call letters make it a message.
  const Case cases[] = {
      {"message without call letters", 100001, u"5", u"", qz::Variant(int32_t{2}), ST_Message_e, -1},
      {"message without channel text", 100001, u"", u"ABC", qz::Variant(), ST_Message_e, -1},
      {"extra source with both texts", 100001, u"5", u"ABC", qz::Variant(), ST_Normal_e, -1},
      {"pay-per-view", 5, u"5", u"ABC", qz::Variant(int32_t{2}), ST_PPV_e, 42},
      {"source_type 1", 5, u"5", u"ABC", qz::Variant(int32_t{1}), ST_Normal_e, 42},
      {"source_type as text", 5, u"5", u"ABC", qz::Variant(u"2"), ST_Normal_e, 42},
      {"no source_type column", 100000, u"5", u"ABC", qz::Variant(), ST_Normal_e, 42},
      {"id beyond 2^31 read as unsigned", -5, u"5", u"", qz::Variant(), ST_Message_e, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qz::testing::ScopedFakeLogger log;
    ListingRow row = Program(c.id, c.channel, 8, 0, 30, 42);
    row[u"call_letters"] = qz::Variant(c.letters);
    // Removed first and put back only when the case has a value, so that VT_EMPTY tests a missing
    // column and not a column holding an empty value.
    row.erase(u"source_type");
    if (c.sourceType.vt != VT_EMPTY) row[u"source_type"] = c.sourceType;
    // Create succeeding without the column is the proof that it isn't looked up for these ids.
    if (c.titleId == -1) row.erase(u"title_id");  // never read for these sources
    auto listing = NewListing({row});
    Created created = CreateAt(listing.Get(), 0, 1);
    ASSERT_EQ(S_OK, created.hr);
    tagQZSourceType type = ST_Unknown_e;
    ASSERT_EQ(S_OK, created.source->GetSourceType(&type));
    EXPECT_EQ(c.type, type);
    tagQZSourceProgramData data{};
    LONG more = 0;
    ASSERT_EQ(S_OK, created.source->GetNextProgramData(&data, 1, &more));
    // The type reaches callers by two ways, the getter and each program's data, and the two must
    // agree.
    EXPECT_EQ(c.type, data.eSourceType);
  }
}

TEST(SourceColumns, CanExpandAndProgramTypeReadings) {
  struct Case {
    const char* what;
    qz::Variant canExpand, progType;
    LONG expand, genre;
  };
  // can_expand counts only as an integer, with any nonzero value giving 1, so the text "1" reads
  // as 0. prog_type also accepts a text and converts it: "14" gives 14 and "x" gives 0. None of
  // these readings makes Create fail.
  const Case cases[] = {
      {"integers", qz::Variant(int32_t{1}), qz::Variant(int32_t{14}), 1, 14},
      {"zero", qz::Variant(int32_t{0}), qz::Variant(int32_t{0}), 0, 0},
      {"texts", qz::Variant(u"1"), qz::Variant(u"14"), 0, 14},
      {"a text that is no number", qz::Variant(int32_t{7}), qz::Variant(u"x"), 1, 0},
      {"NULLs", qz::Variant::Null(), qz::Variant::Null(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListingRow row = Program(3, u"3", 8, 0, 45);
    row[u"can_expand"] = c.canExpand;
    row[u"prog_type"] = c.progType;
    auto listing = NewListing({row});
    Created created = CreateAt(listing.Get(), 0, 1);
    ASSERT_EQ(S_OK, created.hr);
    tagQZSourceProgramData data{};
    LONG more = 0;
    ASSERT_EQ(S_OK, created.source->GetNextProgramData(&data, 0, &more));
    EXPECT_EQ(c.expand, data.fCanExpand);
    EXPECT_EQ(c.genre, data.lGenre);
    EXPECT_EQ(0, data.lTelePrompterRow);
    EXPECT_EQ(At(8, 0), CQZDateTime(data.ftProgramBegin));
    // The end is derived from the row's duration: 8:00 plus 45 minutes.
    EXPECT_EQ(At(8, 45), CQZDateTime(data.ftProgramEnd));
  }
}

// ---- the program of a time slot --------------------------------------------------------------------------------

struct Span {
  // Start hour, start minute and length in minutes. It describes programs and, in the slot table,
  // the slot as well.
  int h, m, minutes;
};

// A source of one channel holding the programs, ready for a row of slots.
qz::ComPtr<IQZSource> SourceOf(const std::vector<Span>& programs, LONG allowance) {
  std::vector<ListingRow> rows;
  // The same id and channel on every row keep the programs in one source, so a program's index is
  // also its row number.
  for (const Span& s : programs) rows.push_back(Program(7, u"7", s.h, s.m, s.minutes));
  auto listing = NewListing(rows);
  Created c = CreateAt(listing.Get(), 0, listing->Rows(), allowance);
  EXPECT_EQ(S_OK, c.hr);
  // Create already leaves the iterator on the first program; the reset follows the order of calls
  // in the grid walk at the end.
  EXPECT_EQ(S_OK, c.source->ResetProgramIterator());
  return c.source;
}

// The row chosen for [begin, end) at `now` (-1: none).
LONG Best(IQZSource* source, CQZDateTime begin, CQZDateTime end, CQZDateTime now, tagQZSourceProgramData* out = nullptr) {
  tagQZSourceProgramData data{};
  // A value no listing here reaches, so a -1 seen afterwards must have been written by the call.
  data.lTelePrompterRow = 12345;
  HRESULT hr = source->GetBestProgramData(begin.GetValue(), end.GetValue(), now.GetValue(), &data);
  // Ties the two signals together: S_FALSE exactly when the row is -1. Every slot test checks this
  // through here.
  EXPECT_EQ(data.lTelePrompterRow == -1 ? S_FALSE : S_OK, hr);
  if (out) *out = data;
  return data.lTelePrompterRow;
}

// With a 30 minute slot at 9:00 and an allowance of 20, the bound D is 9:00 - (30 - 20) = 8:50.
// The program 8:00-9:05 began before it and overruns by 5 minutes, so it gives way to 9:05-9:30.
// The program 8:55-9:05 overruns by just as much but began after 8:50, so it is kept.
TEST(SourceSlots, ProgramChosenForATimeSlot) {
  const std::vector<Span> example = {{8, 0, 65}, {9, 5, 25}, {9, 30, 30}};  // 8:00-9:05, 9:05-9:30, 9:30-10:00
  struct Case {
    const char* what;
    std::vector<Span> programs;
    Span slot;  // begin and length
    CQZDateTime now;
    LONG allowance;
    LONG chosen;    // row, -1 for none
    // Checked along with the choice because the next slot's scan starts there: a wrong position
    // would lose or repeat a program one slot later.
    LONG iterator;  // the row the iterator is left on, -1 at the end
  };
  // The overrun test is strict: ending at 9:20 is an overrun of 20 and kept, ending at 9:19 is
  // passed over. With an allowance of 40, D becomes 9:00 + 10 = 9:10 and 8:00-9:25 is passed over
  // for its 25 minutes. In the slot seen from 12:00 neither program is on the air or still
  // running, so the scan reaches the end and the last candidate wins.
  const Case cases[] = {
      {"overrun under the allowance passed over; future slot", example, {9, 0, 30}, At(8, 0), 20, 1, 2},
      {"the program on the air", example, {9, 0, 30}, At(9, 10), 20, 1, 2},
      {"slot in the past: a later slot's program stops the scan", example, {9, 0, 30}, At(9, 40), 20, 1, 2},
      {"began after the previous slot's bound: kept", {{8, 55, 10}, {9, 5, 25}}, {9, 0, 30}, At(8, 0), 20, 0, 1},
      {"runs through the slot", {{8, 0, 120}}, {9, 0, 30}, At(8, 0), 20, 0, -1},
      {"overrun of exactly the allowance: kept", {{8, 0, 80}, {9, 20, 10}}, {9, 0, 30}, At(8, 0), 20, 0, 1},
      {"overrun of one minute less: passed over", {{8, 0, 79}, {9, 19, 11}}, {9, 0, 30}, At(8, 0), 20, 1, -1},
      {"everything ended before the slot", {{7, 0, 60}}, {9, 0, 30}, At(8, 0), 20, -1, -1},
      {"everything begins after the slot", {{10, 0, 60}}, {9, 0, 30}, At(8, 0), 20, -1, 0},
      {"the second of two, on the air", {{9, 0, 30}, {9, 30, 30}}, {9, 0, 60}, At(9, 40), 20, 1, -1},
      {"past slot: the last candidate", {{9, 0, 30}, {9, 30, 30}}, {9, 0, 60}, At(12, 0), 20, 1, -1},
      {"inside the slot, not yet begun", {{9, 10, 30}, {9, 40, 20}}, {9, 0, 60}, At(9, 5), 20, 0, 1},
      {"allowance longer than the slot", {{8, 0, 85}, {9, 25, 35}}, {9, 0, 30}, At(8, 0), 40, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new source for each case, since a scan moves the iterator and would affect the next one.
    qz::ComPtr<IQZSource> source = SourceOf(c.programs, c.allowance);
    const CQZDateTime begin = At(c.slot.h, c.slot.m);
    CQZDateTime end = begin;
    end.AddMilliseconds(c.slot.minutes * 60000LL);
    EXPECT_EQ(c.chosen, Best(source, begin, end, c.now));
    EXPECT_EQ(c.iterator, CurrentRow(source));
  }
}

TEST(SourceSlots, ARowOfSlotsInAscendingOrderTakesOnePass) {
  qz::ComPtr<IQZSource> source = SourceOf({{8, 0, 65}, {9, 5, 25}, {9, 30, 30}}, 20);
  tagQZSourceProgramData data{};
  // At 9:10 this program is over and the slot is past, so nothing stops the scan at once. It goes
  // on to row 1, which begins at 9:05, after the slot's end, and stays at the iterator for the
  // next call.
  EXPECT_EQ(0, Best(source, At(8, 30), At(9, 0), At(9, 10), &data));
  EXPECT_EQ(At(8, 0), CQZDateTime(data.ftProgramBegin));
  EXPECT_EQ(At(9, 5), CQZDateTime(data.ftProgramEnd));
  EXPECT_EQ(ST_Normal_e, data.eSourceType);
  EXPECT_EQ(1, Best(source, At(9, 0), At(9, 30), At(9, 10)));
  // Row 1 was consumed by the call before, and row 2 begins at 9:30, the slot's end, so nothing is
  // left to choose. A caller that needs a slot again has to reset the iterator first.
  EXPECT_EQ(-1, Best(source, At(9, 0), At(9, 30), At(9, 10))) << "the same slot again scans on from there";
  EXPECT_EQ(2, Best(source, At(9, 30), At(10, 0), At(9, 10)));
  EXPECT_EQ(-1, Best(source, At(10, 0), At(10, 30), At(9, 10), &data));
  EXPECT_EQ(0, data.fCanExpand);
}

// ---- walking the programs ----------------------------------------------------------------------------------------

TEST(SourceWalk, AdditionalShowingsOfOneTitleArePassedOverAndCounted) {
  std::vector<ListingRow> rows = {Program(2, u"2", 8, 0, 30, 42), Program(2, u"2", 8, 30, 30, 42),
                                  Program(2, u"2", 9, 0, 30, 42), Program(2, u"2", 9, 30, 30, 43)};
  auto listing = NewListing(rows);
  struct Case {
    LONG use;
    std::vector<std::pair<LONG, LONG>> walk;  // (row, additional showings) per call
  };
  // Only the value 1 switches the skipping on; 2 behaves like 0. With 1, the first call returns
  // row 0, counts the two further rows of title 42 and moves to row 3, so those showings are not
  // returned by later calls.
  const Case cases[] = {{1, {{0, 2}, {3, 0}}}, {2, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}}, {0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use);
    Created created = CreateAt(listing.Get(), 0, listing->Rows());
    ASSERT_EQ(S_OK, created.hr);
    std::vector<std::pair<LONG, LONG>> walk;
    tagQZSourceProgramData data{};
    // Starts at -1 so that the 0 checked after the loop must come from a call. The last call,
    // which finds no program, still writes the row and the count.
    LONG more = -1;
    while (created.source->GetNextProgramData(&data, c.use, &more) == S_OK) walk.emplace_back(data.lTelePrompterRow, more);
    EXPECT_EQ(c.walk, walk);
    EXPECT_EQ(-1, data.lTelePrompterRow);
    EXPECT_EQ(0, more);
  }
}

TEST(SourceWalk, IteratorMovesAndAnEmptiedSourceReportsTheEnd) {
  auto listing = NewListing({Program(2, u"2", 8, 0, 30), Program(2, u"2", 8, 30, 30)});
  Created c = CreateAt(listing.Get(), 0, listing->Rows());
  ASSERT_EQ(S_OK, c.hr);
  EXPECT_EQ(S_FALSE, c.source->DecrementProgramIterator()) << "on the first program";
  tagQZSourceProgramData data{};
  LONG more = 0;
  ASSERT_EQ(S_OK, c.source->GetNextProgramData(&data, 0, &more));
  ASSERT_EQ(S_OK, c.source->GetNextProgramData(&data, 0, &more));
  // Two calls have used up both programs. The iterator now stands behind the last one, a valid
  // position from which a decrement leads back to row 1.
  EXPECT_EQ(S_FALSE, c.source->GetCurrentTelePrompterRow(&more));
  EXPECT_EQ(-1, more);
  EXPECT_EQ(S_OK, c.source->DecrementProgramIterator());
  EXPECT_EQ(1, CurrentRow(c.source));

  // Only the programs go. The calls below show that an emptied source answers like one at its end,
  // with S_FALSE and row -1, and not with an error.
  ASSERT_EQ(S_OK, c.source->Destroy());
  EXPECT_EQ(0, Read(c.source, &IQZSource::GetProgramCount));
  EXPECT_EQ(2, Read(c.source, &IQZSource::GetSourceID)) << "the other fields stay";
  EXPECT_EQ(-1, Best(c.source, At(8, 0), At(8, 30), At(8, 0)));
  EXPECT_EQ(S_FALSE, c.source->GetNextProgramData(&data, 1, &more));
  EXPECT_EQ(-1, data.lTelePrompterRow);
  EXPECT_EQ(S_FALSE, c.source->GetCurrentTelePrompterRow(&more));
  EXPECT_EQ(S_FALSE, c.source->DecrementProgramIterator());
}

// ---- texts and flags ----------------------------------------------------------------------------------------------

TEST(SourceTexts, OutParametersAreWrittenNeverFreed) {
  ListingRow row = Program(2, u"2-1", 8, 0, 30);
  row[u"call_letters"] = qz::Variant(u"KQED");
  auto listing = NewListing({row});
  Created c = CreateAt(listing.Get(), 0, 1);
  ASSERT_EQ(S_OK, c.hr);

  // Whatever the caller's variables hold is overwritten, not freed: freeing these would crash.
  BSTR numbers = reinterpret_cast<BSTR>(0x10);
  BSTR letters = reinterpret_cast<BSTR>(0x20);
  ASSERT_EQ(S_OK, c.source->GetNumbersAndLetters(&numbers, &letters));
  // The caller owns the returned strings; Adopt takes them over without copying, so each is freed
  // once when n and l go out of scope.
  qz::Bstr n = qz::Bstr::Adopt(numbers), l = qz::Bstr::Adopt(letters);
  EXPECT_EQ(u"2-1", n.View());
  EXPECT_EQ(u"KQED", l.View());
  BSTR channel = reinterpret_cast<BSTR>(0x30);
  ASSERT_EQ(S_OK, c.source->GetChannelNumber(&channel));
  // The adopted temporary lives until the end of the statement, long enough for the comparison to
  // read its text.
  EXPECT_EQ(u"2-1", qz::Bstr::Adopt(channel).View());

  EXPECT_EQ(E_POINTER, c.source->GetNumbersAndLetters(&numbers, nullptr));
  EXPECT_EQ(u"ppLetters", TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, c.source->GetChannelNumber(nullptr));

  // Starts at -1 so that the 0 below shows the getter wrote the flag. A new source is not shared
  // until it is marked, and Create doesn't mark it.
  LONG shared = -1;
  ASSERT_EQ(S_OK, c.source->IsSharedChannel(&shared));
  EXPECT_EQ(0, shared);
  ASSERT_EQ(S_OK, c.source->SetAsSharedChannel());
  ASSERT_EQ(S_OK, c.source->IsSharedChannel(&shared));
  EXPECT_EQ(1, shared);
}

TEST(SourceClass, RegistrationAndInterfaces) {
  // The lookup by ProgID reads the registry, so the class has to be registered before it.
  ASSERT_EQ(S_OK, DllRegisterServer());
  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"Halvora.QZSource", &clsid));
  EXPECT_EQ(CLSID_QZSource, clsid);
  qz::ComPtr<IQZSource> source = NewSource();
  EXPECT_TRUE(source.As<IMarshal>());
  qz::ComPtr<ISupportErrorInfo> support = source.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZSource));
  // Only the source's own interface is reported as giving rich error information; S_FALSE is the
  // documented "no" of this call, not a failure.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZTelePrompter));
}

// ---- a listing from the site database -------------------------------------------------------------------------

void WriteSql(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before the database is built from it. Binary mode keeps the line ends as written.
  std::ofstream(p, std::ios::binary) << text;
}

// The grid's walk over a listing read by the recordset table from SQLite: a source per channel, and the
// program of each half-hour slot.
TEST(SourceListing, GridWalkOverAListingFromTheDatabase) {
  const std::filesystem::path dir = std::filesystem::path(qz::testing::SandboxDir()) / "listing-sql";
  // Five rows make three sources: the second row has the id 0 and joins source 11, and the last
  // has neither channel text nor call letters, which makes it a message. The rows must lie on the
  // day that At builds, because whole times are compared and not just hours.
  WriteSql(dir / "schema/0001_listing.sql",
           "CREATE TABLE listing (seq INTEGER PRIMARY KEY, grid_source_id INT, channel VARCHAR(10),\n"
           "  call_letters VARCHAR(10), source_type INT, air_date_time DATETIME, duration INT, can_expand INT,\n"
           "  Title_ID INT, prog_type VARCHAR(10));\n"
           "INSERT INTO listing (grid_source_id, channel, call_letters, source_type, air_date_time, duration,\n"
           "  can_expand, Title_ID, prog_type) VALUES\n"
           "  (11, '2', 'KTWO', 0, '2026-12-15 09:00:00', 30, 1, 100, '3'),\n"
           "  (0, NULL, NULL, NULL, '2026-12-15 09:30:00', 60, 0, 101, NULL),\n"
           "  (12, '4', 'KFOU', 2, '2026-12-15 08:00:00', 75, 0, 200, '7'),\n"
           "  (12, '4', 'KFOU', 2, '2026-12-15 09:15:00', 45, 0, 201, '7'),\n"
           "  (100005, '', '', NULL, '2026-12-15 08:00:00', 180, 0, NULL, NULL);\n");
  const std::string file = qz::testing::SandboxDir() + "/listing.db";
  qz::ado::CreateOrUpgradeSiteDatabase(file, dir.string());
  qz::ComPtr<_Connection> connection;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, connection->Open(qz::Bstr(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(file)), nullptr, nullptr, -1));
  qz::ComPtr<IQZTelePrompter> table;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &table, CLSCTX_INPROC_SERVER));
  // The sort order is essential: grouping relies on neighbouring rows, and a row with the id 0
  // belongs to whatever source comes before it.
  ASSERT_EQ(S_OK, table->LoadDBWithConn(connection.Get(), u"SELECT * FROM listing ORDER BY seq"));
  LONG rows = 0;
  ASSERT_EQ(S_OK, table->GetRowCount(&rows));

  // Slots 9:00, 9:30 and 10:00 at 9:10: the chosen row per source.
  struct Expected {
    LONG id;
    tagQZSourceType type;
    std::vector<LONG> chosen;
  };
  // Row 1 runs from 9:30 to 10:30, yet the 10:00 slot gets -1 because the 9:30 slot already took
  // it. Likewise row 3, 9:15-10:00, is chosen for 9:00 and not again for 9:30. For -1 the grid
  // therefore can't conclude that nothing is on.
  const std::vector<Expected> expected = {
      {11, ST_Normal_e, {0, 1, -1}},      // a program shows in the first slot it reaches
      {12, ST_PPV_e, {3, -1, -1}},        // 8:00-9:15 overruns the 9:00 slot by 15 minutes only
      {100005, ST_Message_e, {4, -1, -1}},
  };
  std::vector<Expected> walked;
  // The loop has no step of its own: Create moves the cursor to the next source, and to the row
  // count after the last one.
  for (LONG cursor = 0; cursor < rows;) {
    qz::ComPtr<IQZSource> source = NewSource();
    ASSERT_EQ(S_OK, source->Create(table, &cursor, rows, 20));
    Expected got{Read(source, &IQZSource::GetSourceID), ST_Unknown_e, {}};
    ASSERT_EQ(S_OK, source->GetSourceType(&got.type));
    ASSERT_EQ(S_OK, source->ResetProgramIterator());
    for (int slot = 0; slot < 3; ++slot) {
      // Slot numbers 0, 1 and 2 give 9:00, 9:30 and 10:00. They must rise, since the iterator only
      // moves forward between calls.
      const CQZDateTime begin = At(9 + slot / 2, (slot % 2) * 30);
      CQZDateTime end = begin;
      end.AddMilliseconds(30 * 60000);
      got.chosen.push_back(Best(source, begin, end, At(9, 10)));
    }
    source->Destroy();
    walked.push_back(got);
  }
  // Stops the test on a mismatch, because the loop below indexes both lists by the expected size.
  ASSERT_EQ(expected.size(), walked.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].id, walked[i].id);
    EXPECT_EQ(expected[i].type, walked[i].type);
    EXPECT_EQ(expected[i].chosen, walked[i].chosen);
  }
}

}  // namespace
