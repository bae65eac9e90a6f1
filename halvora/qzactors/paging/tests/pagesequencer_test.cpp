// The page sequencer over the real recordset table (SQLite rows), compound text and bitmap template actors and
// the act's real off-screen buffer, on the virtual clock: pages drawn and shown at their play times with a fade,
// the background restored between pages, the track's sync lock given back once per accepted event on every path
// (missed, stale, failing, already due, destroyed while pending); the page limit and durations; its attributes,
// costume and content rules.
#include "../../compoundtext/tests/ctworld.h"
#include "pagingtesting.h"
#include "qzpaginglayout.h"
#include "qzsequencerbase.h"
#include "testing/registry.h"

#include <dlfcn.h>

#include <functional>

using namespace pagingtest;
using qz::testing::Pixels;

namespace {

constexpr DWORD kBackdrop = 0xFF203050;
constexpr RECT kBox{100, 100, 500, 260};  // the sequencer, on a scene that covers the stage
constexpr RECT kTitle{10, 10, 390, 50}, kTime{10, 60, 200, 100}, kLogo{300, 60, 340, 80};

RECT Offset(RECT r, const RECT& by) { return RECT{r.left + by.left, r.top + by.top, r.right + by.left, r.bottom + by.top}; }

class PageSequencerTest : public PagingTest {
 public:
  void SetUp() override {
    cttest::LoadLibraries();
    PagingTest::SetUp();
    play_ = qz::TicksToFileTime(qz::FileTimeToTicks(kStart) + 1000 * 10000ull);
    MakeScene(play_, 10000);
  }

  // The template of the listing scenario: title and time (compound text fields) and the logo (a PNG).
  void ListingTemplate() {
    const std::string root = qz::testing::SandboxDir() + "/paging-d";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/media/img");
    ASSERT_TRUE(qz::testing::RunPython(
        {qz::testing::Script("reference.py"), "image", root + "/media/img/logo.png", "40", "20"}));
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + root + "\"\n");
    void* library = dlopen("QZBitmap.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, library);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
    ASSERT_NE(nullptr, registerServer);
    ASSERT_EQ(S_OK, registerServer());
    dlclose(library);
    properties_->Set(u"umi_locpath", u"D:\\media\\img");
    const std::map<std::u16string, std::u16string> text = {
        {u"font-family", u"DejaVu Sans"}, {u"font-size", u"24"}, {u"color", u"255 255 255"}};
    auto with = [&](std::u16string content) {
      auto c = text;
      c[u"text-content"] = std::move(content);
      return c;
    };
    Costume(11, with(u"<field name=title>"));
    Costume(12, with(u"<field name=starts>"));
    Costume(13, {{u"bitmap-image", u"logo.png"}});
    Child(10, 11, CLSID_QZACompoundText, kTitle, 1);
    Child(10, 12, CLSID_QZACompoundText, kTime, 2);
    Child(10, 13, CLSID_QZABitmap, kLogo, 3);
  }

  FILETIME play_{};
};

TEST_F(PageSequencerTest, ShowsOnePagePerRowAtItsPlayTimeWithAFadeOverTheRestoredBackground) {
  ListingTemplate();
  auto rows = LoadRows("listing3",
                       "CREATE TABLE listing (id INTEGER PRIMARY KEY, title VARCHAR(80), starts VARCHAR(10));\n"
                       "INSERT INTO listing VALUES (0, 'A Very Wide Evening Title', '20:00');\n"
                       "INSERT INTO listing VALUES (1, 'Late News', '21:30');\n"
                       "INSERT INTO listing VALUES (2, 'Film', '23:15');\n",
                       u"SELECT title, starts FROM listing ORDER BY id");
  Costume(10, {{u"min-page-duration", u"3"}, {u"max-pages", u"5"}, {u"transition-effect", u"fade"}});
  auto seq = Make(CLSID_QZAPageSequencer, 10, kBox);
  ASSERT_TRUE(seq);
  ASSERT_EQ(S_OK, seq->InitContent(rows.Get(), 0, -1, play_)) << Describe(qz::testing::TakeThreadItem());
  LONG pages = 0;
  ASSERT_EQ(S_OK, seq.As<IQZAPageSequencer>()->GetPageCount(&pages));
  EXPECT_EQ(3, pages);

  ASSERT_EQ(S_OK, canvas_->Clear(0, 0, kStage.right, kStage.bottom, kBackdrop));
  ASSERT_EQ(S_OK, seq->Build(canvas_.Get(), play_)) << Describe(qz::testing::TakeThreadItem());
  ASSERT_EQ(S_OK, seq->Refresh(canvas_.Get(), play_)) << Describe(qz::testing::TakeThreadItem());
  EXPECT_EQ((std::vector<int64_t>{3334}), RefreshTimes(play_));

  const RECT title = Offset(kTitle, kBox), time = Offset(kTime, kBox), logo = Offset(kLogo, kBox);
  std::vector<LONG> titleWidths;
  auto checkPage = [&](int n) {
    SCOPED_TRACE("page " + std::to_string(n));
    const Pixels p = qz::testing::Read(canvas_.Get());
    EXPECT_TRUE(qz::testing::SavePng(p, std::string(QZACTORS_TEST_OUTPUT_DIR) + "/pagesequencer_" + std::to_string(n) + ".png"));
    // Nothing outside the actor was touched.
    bool outsideKept = true;
    for (LONG y = 0; y < p.height && outsideKept; ++y)
      for (LONG x = 0; x < p.width; ++x) {
        const bool inside = x >= kBox.left && x < kBox.right && y >= kBox.top && y < kBox.bottom;
        if (!inside && p.At(x, y) != kBackdrop) {
          outsideKept = false;
          break;
        }
      }
    EXPECT_TRUE(outsideKept);
    // The texts stand in their boxes, and the whole actor holds nothing else white.
    const auto titleBox = qz::testing::BoxOf(p, title, Whitish);
    const auto timeBox = qz::testing::BoxOf(p, time, Whitish);
    const auto all = qz::testing::BoxOf(p, kBox, Whitish);
    ASSERT_FALSE(titleBox.Empty());
    ASSERT_FALSE(timeBox.Empty());
    EXPECT_EQ(std::min(titleBox.left, timeBox.left), all.left);
    EXPECT_EQ(std::max(titleBox.right, timeBox.right), all.right);
    EXPECT_EQ(titleBox.top, all.top);
    EXPECT_EQ(timeBox.bottom, all.bottom);
    titleWidths.push_back(titleBox.right - titleBox.left);
    // The logo: the picture's red quarter at its top left.
    EXPECT_EQ(0xFFC81E1Eu, p.At(logo.left + 1, logo.top + 1));
  };
  checkPage(1);

  EXPECT_EQ(2, At(play_, 3334));  // the page change, then the buffer's update
  EXPECT_EQ((std::vector<int64_t>{3334, 6667}), RefreshTimes(play_));
  checkPage(2);
  EXPECT_EQ(1u, surface_->Calls().CallsOf("FadeBits " + std::to_string(kBox.left) + " " + std::to_string(kBox.top) +
                                          " " + std::to_string(kBox.right) + " " + std::to_string(kBox.bottom))
                    .size());
  EXPECT_EQ(1u, surface_->Calls().CallsOf("SetFadeTransitionSteps 8").size());

  EXPECT_EQ(2, At(play_, 6667));
  EXPECT_EQ(2u, RefreshTimes(play_).size());  // the last page stays
  checkPage(3);
  // Each page shows only its own, ever shorter title: nothing of the page before is left.
  ASSERT_EQ(3u, titleWidths.size());
  EXPECT_GT(titleWidths[0], titleWidths[1]);
  EXPECT_GT(titleWidths[1], titleWidths[2]);
  EXPECT_EQ(0, Scheduler().StrayReleases());
  EXPECT_EQ(0, Scheduler().LockCount(kTrack));
}

// A sequencer of one recording cell per page over rows 0 to rows - 1, built and refreshed at play, on a scene of
// duration ms, with the costume given.
struct CellPaging {
  qz::ComPtr<IQZActor> actor;
  FILETIME play{};
};

class CellPagingTest : public PageSequencerTest {
 public:
  CellPaging Start(std::map<std::u16string, std::u16string> costume, int rows = 3, LONG duration = 10000) {
    CellPaging p;
    p.play = qz::TicksToFileTime(clock_.WallTicks() + 1000 * 10000ull);
    MakeScene(p.play, duration);
    const LONG node = next_node_;
    next_node_ += 10;
    Costume(node, std::move(costume));
    Child(node, node + 1, CLSID_RecordingCell, RECT{0, 0, 50, 20});
    RecordingCell::ResetJournal();
    p.actor = Make(CLSID_QZAPageSequencer, node, kBox);
    EXPECT_EQ(S_OK, p.actor->InitContent(NumberRows(rows).Get(), 0, -1, p.play)) << Describe(qz::testing::TakeThreadItem());
    EXPECT_EQ(S_OK, p.actor->Build(canvas_.Get(), p.play)) << Describe(qz::testing::TakeThreadItem());
    EXPECT_EQ(S_OK, p.actor->Refresh(canvas_.Get(), p.play)) << Describe(qz::testing::TakeThreadItem());
    return p;
  }
  // How often the copy of a row was drawn.
  static int Drawn(LONG row) {
    int n = 0;
    for (const auto& c : RecordingCell::Cells())
      if (c.row == row) n += c.drawn;
    return n;
  }
  LONG next_node_ = 100;
};

// Every accepted refresh event gives the track back exactly once, whatever became of it.
TEST_F(CellPagingTest, TheTrackIsGivenBackOncePerAcceptedEventOnEveryPath) {
  struct Case {
    const char* name;
    std::function<void(CellPagingTest&, CellPaging&)> run;
    std::vector<int> drawn;  // how often rows 0, 1, 2 were drawn at the end
  } cases[] = {
      {"on time", [](CellPagingTest& t, CellPaging& p) { EXPECT_EQ(2, t.At(p.play, 3334)); }, {1, 1, 0}},
      {"missed",
       [](CellPagingTest& t, CellPaging& p) {
         EXPECT_EQ(2, t.At(p.play, 3334 + 100));
         bool missed = false;
         for (const auto& d : t.Scheduler().Deliveries())
           missed = missed || (d.event.type == SET_SyncRefresh_e && d.missed && d.result == S_OK);
         EXPECT_TRUE(missed);
       },
       {1, 1, 0}},
      {"stale cookie",
       [](CellPagingTest& t, CellPaging& p) {
         LONG cookie = -1;
         EXPECT_EQ(S_OK, t.Scheduler().ScheduleEvent(p.actor.Get(), qz::TicksToFileTime(t.clock_.WallTicks()), kTrack,
                                                      SET_SyncRefresh_e, &cookie));
         EXPECT_EQ(1, t.Settle());
         EXPECT_EQ(0, Drawn(1));
         EXPECT_EQ(2, t.At(p.play, 3334));  // the real one still shows its page
       },
       {1, 1, 0}},
      {"failing page",
       [](CellPagingTest& t, CellPaging& p) {
         const size_t before = t.Scheduler().Scheduled().size();
         t.Scheduler().FailScheduling(E_FAIL);  // the buffer cannot schedule its update
         EXPECT_EQ(1, t.At(p.play, 3334));
         t.Scheduler().FailScheduling(S_OK);
         EXPECT_EQ(0, t.At(p.play, 9000));  // paging stopped: nothing further was scheduled
         EXPECT_EQ(before, t.Scheduler().Scheduled().size());
       },
       {1, 1, 0}},
      {"a page already due", [](CellPagingTest& t, CellPaging& p) { EXPECT_EQ(4, t.At(p.play, 7000)); }, {1, 1, 1}},
      {"destroyed with one pending",
       [](CellPagingTest& t, CellPaging& p) {
         EXPECT_EQ(S_OK, p.actor->Destroy());
         ASSERT_FALSE(t.Scheduler().Cancelled().empty());
         EXPECT_EQ(t.Scheduler().Scheduled().back().cookie, t.Scheduler().Cancelled().back().cookie);
         for (const auto& e : t.Scheduler().Queue()) EXPECT_NE(SET_SyncRefresh_e, e.type);
         EXPECT_EQ(0, t.At(p.play, 9000));
       },
       {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CellPaging p = Start({{u"min-page-duration", u"3"}});
    if (HasFatalFailure()) return;
    c.run(*this, p);
    EXPECT_EQ(c.drawn, (std::vector<int>{Drawn(0), Drawn(1), Drawn(2)}));
    EXPECT_EQ(0, Scheduler().LockCount(kTrack));
    EXPECT_EQ(0, Scheduler().StrayReleases());
    p.actor->Destroy();
    Settle();
  }
}

TEST(PagingArithmetic, PageLimitsFollowTheirRulesInSixtyFourBits) {
  struct Case {
    int64_t scene, max, min, previous, limit;
  } cases[] = {
      {60000, 5, 10000, 5, 5},      {60000, 10, 10000, 5, 6},   {60000, -1, 10000, 5, 6},
      {60000, 5, -1, 7, 5},         {5000, 5, 10000, 5, 0},     {5000, -1, 10000, 5, 0},
      {60000, 5, 0, 7, 7},          {-100, -1, 10000, 5, 0},    {60000, -7, 10000, 5, 6},  // any negative: none
      {int64_t{1} << 40, -1, 1, 5, int64_t{1} << 40},            // no 32-bit wrap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.limit, qz::paging::PageLimit(c.scene, c.max, c.min, c.previous))
        << c.scene << " " << c.max << " " << c.min;
  }
}

TEST(PagingArithmetic, TheSceneIsSharedWithoutGapsOddPagesTakingTheSpareMilliseconds) {
  struct Case {
    LONG scene;
    size_t pages;
    std::vector<LONG> durations;
  } cases[] = {
      {10000, 3, {3334, 3333, 3333}}, {10, 4, {3, 2, 3, 2}}, {10001, 4, {2501, 2500, 2500, 2500}},
      {10000, 1, {10000}},            {10000, 0, {}},        {5, 7, {1, 0, 1, 0, 1, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.durations, qz::paging::PageDurations(c.scene, c.pages)) << c.scene << "/" << c.pages;
}

// The play times the sequencer gives its pages follow the durations: T, T + 3334, T + 6667 for 10 s and 3 pages.
TEST_F(CellPagingTest, PagesFollowEachOtherAtTheirShareOfTheScene) {
  CellPaging p = Start({{u"min-page-duration", u"3"}});
  EXPECT_EQ((std::vector<int64_t>{3334}), RefreshTimes(p.play));
  At(p.play, 3334);
  EXPECT_EQ((std::vector<int64_t>{3334, 6667}), RefreshTimes(p.play));
}

// The page limit comes from the costume; a limit of neither kind is repaired to 10 s with a warning.
TEST_F(CellPagingTest, CostumeAttributesSetTheLimitsAndTransitionWithTheirRepairs) {
  struct Case {
    std::map<std::u16string, std::u16string> costume;
    tagQZASequencerStruct expect;
    DWORD warning;  // 0: none
    LONG pages;     // of 12 rows in 60 s
  } cases[] = {
      {{}, {0x1F, OSBTT_Page_e, 8, 100, 5, 10000}, 0, 5},
      {{{u"max-pages", u"-1"}, {u"min-page-duration", u"-1"}}, {0x1F, OSBTT_Page_e, 8, 100, -1, 10000}, 0x8000214A, 6},
      {{{u"min-page-duration", u"0"}}, {0x1F, OSBTT_Page_e, 8, 100, 5, 10000}, 0x8000214B, 5},
      {{{u"min-page-duration", u"30"}, {u"max-pages", u"-1"}}, {0x1F, OSBTT_Page_e, 8, 100, -1, 30000}, 0, 2},
      {{{u"min-page-duration", u"-1"}, {u"max-pages", u"10"}}, {0x1F, OSBTT_Page_e, 8, 100, 10, -1}, 0, 10},
      {{{u"transition-effect", u"FADE"}, {u"transition-steps", u"50%"}}, {0x1F, OSBTT_Fade_e, 4, 100, 5, 10000}, 0, 5},
      {{{u"transition-effect", u"dissolve"}, {u"transition-interval", u"40"}}, {0x1F, OSBTT_Page_e, 8, 40, 5, 10000}, 0, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.costume.empty() ? std::string("(none)") : qz::ToUtf8(c.costume.begin()->second));
    CellPaging p = Start(c.costume, 12, 60000);
    tagQZAPageSequencerStruct s{};
    s.dwValidFields = QZAPS_SequencerAttribs;
    s.stSequencerAttribs.dwValidFields = 0x1F;
    ASSERT_EQ(S_OK, p.actor.As<IQZAPageSequencer>()->GetAttributes(&s));
    EXPECT_EQ(c.expect.eTransitionType, s.stSequencerAttribs.eTransitionType);
    EXPECT_EQ(c.expect.lTransitionSteps, s.stSequencerAttribs.lTransitionSteps);
    EXPECT_EQ(c.expect.lTransitionInterval, s.stSequencerAttribs.lTransitionInterval);
    EXPECT_EQ(c.expect.lSTBMaxPages, s.stSequencerAttribs.lSTBMaxPages);
    EXPECT_EQ(c.expect.lSTBMinPageDuration, s.stSequencerAttribs.lSTBMinPageDuration);
    if (c.warning) {
      EXPECT_TRUE(LoggedCode(c.warning));
    }
    LONG pages = 0;
    EXPECT_EQ(S_OK, p.actor.As<IQZAPageSequencer>()->GetPageCount(&pages));
    EXPECT_EQ(c.pages, pages);
    p.actor->Destroy();
    Settle();
  }
}

// SetAttributes refuses a maximum or minimum of 0 and clears its bit; neither limit through it is repaired.
TEST_F(CellPagingTest, SetAttributesRejectsZeroLimitsAndRepairsNoLimitAtAll) {
  MakeScene(qz::TicksToFileTime(clock_.WallTicks()), 60000);
  Costume(70, {});
  Child(70, 71, CLSID_RecordingCell, RECT{0, 0, 50, 20});
  auto seq = Make(CLSID_QZAPageSequencer, 70, kBox);
  auto paging = seq.As<IQZAPageSequencer>();
  tagQZAPageSequencerStruct s{QZAPS_SequencerAttribs, {QZASEQ_MaxPages | QZASEQ_TransitionSteps, OSBTT_Page_e, 12, 0, 0, 0}};
  EXPECT_EQ(E_INVALIDARG, paging->SetAttributes(&s));
  EXPECT_EQ(QZASEQ_TransitionSteps, s.stSequencerAttribs.dwValidFields);
  tagQZAPageSequencerStruct got{QZAPS_SequencerAttribs, {0x1F}};
  ASSERT_EQ(S_OK, paging->GetAttributes(&got));
  EXPECT_EQ(12, got.stSequencerAttribs.lTransitionSteps);
  EXPECT_EQ(5, got.stSequencerAttribs.lSTBMaxPages);
  // No maximum and a negative minimum would give a negative limit: repaired to 10 s.
  tagQZAPageSequencerStruct none{QZAPS_SequencerAttribs, {QZASEQ_MaxPages | QZASEQ_MinPageDuration, OSBTT_Page_e, 0, 0, -1, -5}};
  EXPECT_EQ(S_OK, paging->SetAttributes(&none));
  EXPECT_TRUE(LoggedCode(0x8000214A));
  ASSERT_EQ(S_OK, paging->GetAttributes(&got));
  EXPECT_EQ(10000, got.stSequencerAttribs.lSTBMinPageDuration);
  // Bit 0x01 clear: nothing changes, nothing is read.
  tagQZAPageSequencerStruct untouched{0, {0x1F, OSBTT_Fade_e, 99, 99, 99, 99}};
  EXPECT_EQ(S_OK, paging->SetAttributes(&untouched));
  EXPECT_EQ(S_OK, paging->GetAttributes(&untouched));
  EXPECT_EQ(99, untouched.stSequencerAttribs.lTransitionSteps);
}

// Which rows get pages: from the base row, below max rows when given, up to the page limit.
TEST_F(CellPagingTest, PagesCoverTheRowsFromTheBaseRowUpToMaxRowsAndTheLimit) {
  struct Case {
    int rows;
    LONG base, max;
    std::u16string maxPages;
    std::vector<LONG> shown;
  } cases[] = {
      {12, 0, -1, u"5", {0, 1, 2, 3, 4}}, {5, 3, -1, u"5", {3, 4}},      {10, 2, 5, u"5", {2, 3, 4}},
      {10, 0, 0, u"5", {}},               {10, 4, 4, u"5", {}},          {0, 0, -1, u"5", {}},
      {7, 0, -1, u"-1", {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows from " + std::to_string(c.base) + " below " + std::to_string(c.max));
    MakeScene(qz::TicksToFileTime(clock_.WallTicks()), 100000);
    const LONG node = next_node_;
    next_node_ += 10;
    Costume(node, {{u"max-pages", c.maxPages}, {u"min-page-duration", u"1"}});
    Child(node, node + 1, CLSID_RecordingCell, RECT{0, 0, 50, 20});
    RecordingCell::ResetJournal();
    auto seq = Make(CLSID_QZAPageSequencer, node, kBox);
    ASSERT_EQ(S_OK, seq->InitContent(NumberRows(c.rows).Get(), c.base, c.max, FILETIME{}));
    std::vector<LONG> shown;
    for (const auto& cell : RecordingCell::Cells()) shown.push_back(cell.row);
    EXPECT_EQ(c.shown, shown);
    LONG pages = -1;
    EXPECT_EQ(S_OK, seq.As<IQZAPageSequencer>()->GetPageCount(&pages));
    EXPECT_EQ(LONG(c.shown.size()), pages);
    // Without pages the actor draws its background only and schedules nothing.
    if (c.shown.empty()) {
      const size_t before = Scheduler().Scheduled().size();
      EXPECT_EQ(S_OK, seq->Build(canvas_.Get(), FILETIME{}));
      EXPECT_EQ(S_OK, seq->Refresh(canvas_.Get(), FILETIME{}));
      EXPECT_EQ(before, Scheduler().Scheduled().size());
    }
    seq->Destroy();
    EXPECT_EQ(S_OK, seq.As<IQZAPageSequencer>()->GetPageCount(&pages));
    EXPECT_EQ(0, pages);
  }
}

// A failed InitContent leaves no page behind (they would have no times); the actor stays created.
TEST_F(CellPagingTest, AFailedInitContentRemovesThePagesItMade) {
  MakeScene(qz::TicksToFileTime(clock_.WallTicks()), 60000);
  Costume(80, {{u"max-pages", u"-1"}, {u"min-page-duration", u"1"}});
  Child(80, 81, CLSID_RecordingCell, RECT{0, 0, 50, 20});
  auto seq = Make(CLSID_QZAPageSequencer, 80, kBox);
  RecordingCell::ResetJournal();
  RecordingCell::State().fail_clone_at = 3;  // the third page cannot copy its template
  EXPECT_EQ(E_FAIL, seq->InitContent(NumberRows(5).Get(), 0, -1, FILETIME{}));
  LONG pages = -1;
  EXPECT_EQ(S_OK, seq.As<IQZAPageSequencer>()->GetPageCount(&pages));
  EXPECT_EQ(0, pages);
  DWORD status = 0;
  seq->GetStatus(&status);
  EXPECT_EQ(AS_Created_e, status);
  RecordingCell::State().fail_clone_at = 0;
  EXPECT_EQ(S_OK, seq->InitContent(NumberRows(2).Get(), 0, -1, FILETIME{}));
  EXPECT_EQ(S_OK, seq.As<IQZAPageSequencer>()->GetPageCount(&pages));
  EXPECT_EQ(2, pages);
}

// Status rules: a refused Create changes nothing; Build twice, InitContent after Build and Render before Build
// are refused.
TEST_F(CellPagingTest, StatusRulesRefuseCallsOutOfTurnWithoutChangingAnything) {
  CellPaging p = Start({{u"min-page-duration", u"3"}});
  RECT r = kBox;
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), p.actor->Create(scene_.Get(), nullptr, 5, CS_ParentRelative_e, &r, 0, nullptr));
  DWORD status = 0;
  p.actor->GetStatus(&status);
  EXPECT_EQ(AS_Refreshed_e, status);
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), p.actor->Build(canvas_.Get(), p.play));
  EXPECT_EQ(u"m_dwStatus - Object not created", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), p.actor->InitContent(NumberRows(2).Get(), 0, -1, p.play));
  EXPECT_EQ(u"m_dwStatus - Object already Built", qz::testing::TakeThreadItem().Param(u"PARAM"));
  LONG pages = 0;
  EXPECT_EQ(S_OK, p.actor.As<IQZAPageSequencer>()->GetPageCount(&pages));
  EXPECT_EQ(3, pages);
  EXPECT_EQ(2, At(p.play, 3334));  // still paging
  qz::ComPtr<IQZActor> fresh;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAPageSequencer, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                   fresh.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), fresh->Render(canvas_.Get(), p.play));
  EXPECT_EQ(S_OK, fresh->Destroy());
  EXPECT_EQ(static_cast<HRESULT>(0xC0040400), fresh->InitContent(nullptr, 0, -1, p.play));
}

}  // namespace
