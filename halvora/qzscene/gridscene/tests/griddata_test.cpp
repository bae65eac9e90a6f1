// The grid scene's listing data: how a channel's first slot is shown, shared channels, and the no-data reports
// on the virtual clock (two scenes on two threads: gridscene/tsan).
#include "gridfixture.h"

#include "base/clock.h"
#include "com/bstr.h"

#include <chrono>

namespace qz::testing {
namespace {

// A channel source as the grid scene reads it: its number, type and the best program of a slot.
class FakeSource : public qz::ComClass<FakeSource, IQZSource> {
 public:
  FakeSource(std::u16string number, tagQZSourceType type) : number_(std::move(number)), type_(type) {}
  tagQZSourceProgramData program{};
  // GetBestProgramData returns this code but copies the program out whatever it is, so a row with
  // S_FALSE still hands the grid full data and only the return value tells the two apart.
  HRESULT best = S_OK;
  // Counts the SetAsSharedChannel calls, so a test can tell a source marked once from one marked
  // twice or not at all.
  int shared = 0;

  // The string is allocated anew on each call and belongs to the caller, who must free it.
  HRESULT GetChannelNumber(BSTR* p) override {
    *p = SysAllocString(number_.c_str());
    return S_OK;
  }
  HRESULT GetSourceType(tagQZSourceType* p) override { return *p = type_, S_OK; }
  HRESULT ResetProgramIterator() override { return S_OK; }
  HRESULT SetAsSharedChannel() override { return ++shared, S_OK; }
  // The three times are ignored: a row's outcome depends on the program set in the source, not on
  // the slot asked for.
  HRESULT GetBestProgramData(FILETIME, FILETIME, FILETIME, tagQZSourceProgramData* p) override {
    *p = program;
    return best;
  }
  // The methods from here to GetNextProgramData only answer E_NOTIMPL. Grid code that comes to
  // rely on one needs a real answer here first.
  HRESULT Create(IQZTelePrompter*, LONG*, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT GetNumbersAndLetters(BSTR*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetSourceID(LONG*) override { return E_NOTIMPL; }
  HRESULT GetFirstTelePrompterRow(LONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentTelePrompterRow(LONG*) override { return E_NOTIMPL; }
  HRESULT GetLastTelePrompterRow(LONG*) override { return E_NOTIMPL; }
  HRESULT GetProgramCount(LONG*) override { return E_NOTIMPL; }
  HRESULT DecrementProgramIterator() override { return E_NOTIMPL; }
  HRESULT IsSharedChannel(LONG*) override { return E_NOTIMPL; }
  HRESULT GetNextProgramData(tagQZSourceProgramData*, LONG, LONG*) override { return E_NOTIMPL; }

 private:
  std::u16string number_;
  tagQZSourceType type_;
};

qz::ComPtr<FakeSource> Source(const std::u16string& number, tagQZSourceType type = ST_Normal_e) {
  qz::ComPtr<FakeSource> s;
  EXPECT_EQ(S_OK, FakeSource::CreateObject(&s, number, type));
  return s;
}

// Each row gives the source one program beginning at 9:00, where the query begins too, and checks
// the display type worked out from its end. For the end 10:25, the time from 9:30 is 55 minutes:
// one whole slot of 30 and a remainder of 25, which counts as a second slot, so the program
// expands.
TEST_F(GridTest, TheFirstSlotIsNormalExpandedOrAMessage) {
  auto grid = MakeGrid();
  grid->m_dtQueryBegin = At(7, 9, 0);
  grid->m_boExpandPrograms = true;
  struct Row {
    tagQZSourceType type;
    CQZDateTime end;
    LONG can_expand;
    HRESULT best;
    // 0 is normal, 1 expanded, 2 a message.
    LONG expected;
  } rows[] = {
      {ST_Normal_e, At(7, 10, 30), 1, S_OK, 1},   // 9:30 to 10:30 is 2 slots, 2 >= 3 - 1
      {ST_Normal_e, At(7, 10, 10), 1, S_OK, 0},   // 1 slot: a remainder of 10 is not over 20
      {ST_Normal_e, At(7, 10, 25), 1, S_OK, 1},   // a remainder of 25 counts
      {ST_Normal_e, At(7, 10, 30), 0, S_OK, 0},   // cannot expand
      {ST_Normal_e, At(7, 10, 30), 1, S_FALSE, 0},
      {ST_Message_e, At(7, 9, 10), 0, S_FALSE, 2},
      {ST_Normal_e, At(7, 9, 0) + (At(27, 0, 0) - At(7, 0, 0)) + (At(27, 0, 0) - At(7, 0, 0)), 1, S_OK, 1},  // 40 days
  };
  // The 40-day row adds the 20 days between two dates twice, because At takes a day of March. Its
  // span is 3,456,000,000 milliseconds, more than a signed 32-bit count can hold, and it must
  // still expand.
  for (const Row& r : rows) {
    auto source = Source(u"7", r.type);
    source->program.ftProgramBegin = At(7, 9, 0).GetValue();
    source->program.ftProgramEnd = r.end.GetValue();
    source->program.fCanExpand = r.can_expand;
    source->program.eSourceType = r.type;
    source->best = r.best;
    tagQZSourceProgramData data{};
    // No row expects -1, so a call that leaves the display type unwritten fails the row.
    LONG display = -1;
    ASSERT_EQ(S_OK, grid->GetDisplayType(source, &data, &display));
    EXPECT_EQ(r.expected, display) << "row " << (&r - rows);
  }
  // With the scene's own switch off, an end and expand flag that gave 1 in the first row give 0.
  grid->m_boExpandPrograms = false;
  auto source = Source(u"7");
  source->program.ftProgramEnd = At(7, 10, 30).GetValue();
  source->program.fCanExpand = 1;
  tagQZSourceProgramData data{};
  LONG display = -1;
  ASSERT_EQ(S_OK, grid->GetDisplayType(source, &data, &display));
  EXPECT_EQ(0, display);
  EXPECT_EQ(E_INVALIDARG, grid->GetDisplayType(nullptr, &data, &display));
}

TEST_F(GridTest, NeighbouringSourcesOfOneChannelAreShared) {
  auto grid = MakeGrid();
  std::u16string last;
  auto first = Source(u"12");
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), grid->SetSharedChannelStatus(first, &last));  // no source yet
  grid->m_vecSources.emplace_back(first.Get());
  last = u"12";
  auto same = Source(u"12");
  // The new source is passed in before it joins m_vecSources. The call marks both it and the
  // source already listed, so the order of call and emplace_back matters.
  ASSERT_EQ(S_OK, grid->SetSharedChannelStatus(same, &last));
  EXPECT_EQ(1, first->shared);
  EXPECT_EQ(1, same->shared);
  grid->m_vecSources.emplace_back(same.Get());
  auto message = Source(u"12", ST_Message_e);
  ASSERT_EQ(S_OK, grid->SetSharedChannelStatus(message, &last));
  EXPECT_EQ(0, message->shared);
  EXPECT_EQ(u"12", last);
  auto other = Source(u"13");
  ASSERT_EQ(S_OK, grid->SetSharedChannelStatus(other, &last));
  EXPECT_EQ(0, other->shared);
  // The call stores the new number itself, so the next source is compared with 13.
  EXPECT_EQ(u"13", last);
}

class ReportTest : public GridTest {
 protected:
  ReportTest() : use_clock_(clock_) {}
  // The codes of the items logged since the start.
  std::vector<DWORD> Codes() {
    std::vector<DWORD> codes;
    for (const auto& item : logger_.Items()) codes.push_back(qz::testing::ReadItem(item.As<IQZErrorInfo>()).code);
    return codes;
  }
  // Must stay declared before use_clock_: members are built in this order and destroyed in
  // reverse, so the clock outlives the time source that refers to it.
  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_;
};

TEST_F(ReportTest, NoDataIsReportedOnceThenHourlyAcrossScenes) {
  auto grid = MakeGrid();
  auto other = MakeGrid();
  // Another scene's report earlier in the process sets the shared time.
  ASSERT_EQ(S_OK, other->ReportNoData());
  // Taken after the other scene's report, so the counts below cover this grid's items alone.
  const size_t before = Codes().size();
  ASSERT_EQ(S_OK, grid->ReportNoData());
  ASSERT_EQ(S_OK, grid->ReportNoData());
  clock_.Advance(std::chrono::minutes(59));
  ASSERT_EQ(S_OK, grid->ReportNoData());
  auto codes = Codes();
  ASSERT_EQ(before + 1, codes.size());
  EXPECT_EQ(0xC000213Au, codes.back());
  // 59 + 2 = 61 minutes since the first report, so this call logs again, now with the code of the
  // repeated report.
  clock_.Advance(std::chrono::minutes(2));
  ASSERT_EQ(S_OK, grid->ReportNoData());
  codes = Codes();
  ASSERT_EQ(before + 2, codes.size());
  EXPECT_EQ(0xC000213Bu, codes.back());
  qz::testing::ItemRecord still = qz::testing::ReadItem(logger_.Items().back().As<IQZErrorInfo>());
  EXPECT_NE(u"<missing>", still.Param(u"Last success"));
  // Data again, then the next empty query starts a new series.
  ASSERT_EQ(S_OK, grid->ReportData(12));
  // The clock has not moved since the hourly report. This one is logged, with the first code of a
  // series, only because ReportData came between.
  ASSERT_EQ(S_OK, grid->ReportNoData());
  codes = Codes();
  ASSERT_EQ(before + 4, codes.size());
  EXPECT_EQ(0x40002140u, codes[before + 2]);
  EXPECT_EQ(0xC000213Au, codes[before + 3]);
  EXPECT_EQ(u"12", qz::testing::ReadItem(logger_.Items()[before + 2].As<IQZErrorInfo>()).Param(u"Rows returned"));
}


}  // namespace
}  // namespace qz::testing
