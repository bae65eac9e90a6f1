// The grid scrolling on a stage whose local surfaces are scroll-buffer doubles, on the virtual clock: a set's
// strips into the header and body buffers, the header's arrival and the holding rows, the rate measurement and
// the drift correction, the cookies and the clean-up, a scrolling grid's frame buffers rebuilt for paging, act
// switches to and from scrolling, and a resize moving everything by equal steps at the pace of its timer.
#include "gridfixture.h"

#include "base/clock.h"
#include "framework/qztracestream.h"
#include "gridnumbers.h"
#include "gridtime.h"
#include "kernel/process.h"
#include "kernel/thread.h"
#include "halvora/testing/actorstub.h"
#include "testing/fakelogger.h"
#include "halvora/testing/scrollbufferdouble.h"
#include "halvora/testing/testgridscene.h"

#include <array>
#include <chrono>
#include <thread>

namespace {

using namespace qz::testing;
using qz::testing::ScrollBufferDouble;
using qz::testing::TestStageManager;

constexpr RECT kAct{0, 300, 720, 480};
constexpr DWORD kSpeed6Rate = 39960;

class Descriptor : public qz::ComClass<Descriptor, IQZBufferDescriptor> {
 public:
  Descriptor(tagQZBufferType type, RECT rc, DWORD action, LONG pause)
      : type_(type), rc_(rc), action_(action), pause_(pause) {}
  HRESULT GetBufferType(tagQZBufferType* p) override { return *p = type_, S_OK; }
  HRESULT GetBufferRect(RECT* p) override { return *p = rc_, S_OK; }
  HRESULT GetScrollAction(DWORD* p) override { return *p = action_, S_OK; }
  HRESULT GetPauseTime(LONG* p) override { return *p = pause_, S_OK; }
  HRESULT GetSceneName(BSTR* p) override { return *p = nullptr, S_FALSE; }
  HRESULT GetChannelNumber(BSTR* p) override { return *p = nullptr, S_FALSE; }

 private:
  tagQZBufferType type_;
  RECT rc_;
  DWORD action_;
  LONG pause_;
};

// One strip of a set: a header strip or a body row, its lines, its scroll action and pause, and its colour.
struct StripSpec {
  tagQZBufferType type;
  LONG lines;
  DWORD action;
  LONG pause;
  DWORD color;
};

// A built set: the body graphic holds the strips one under the other from the body's top, as the set builder
// leaves them; every descriptor's rectangle starts at the body's top.
class ScrollSet : public qz::ComClass<ScrollSet, IQZGraphicPair2> {
 public:
  ScrollSet(const std::vector<StripSpec>& strips, FILETIME promo, ULONG set, LONG scene, LONG item)
      : promo_(promo), set_(set), scene_(scene), item_(item) {
    LONG total = 0;
    for (const auto& s : strips) total += s.lines;
    ScrollBufferDouble::CreateObject(&body_);
    body_->Create(720, total, nullptr);
    body_->SetOrigin(kBody.left, kBody.top);
    LONG at = kBody.top;
    for (const auto& s : strips) {
      body_->Clear(0, at, 720, s.lines, s.color);
      qz::ComPtr<Descriptor> d;
      Descriptor::CreateObject(&d, s.type, RECT{0, kBody.top, 720, kBody.top + s.lines}, s.action, s.pause);
      descriptors_.emplace_back(d->GetUnknown());
      at += s.lines;
    }
  }
  HRESULT Create(RECT, RECT) override { return S_OK; }
  HRESULT Destroy() override { return ++destroys, S_OK; }
  HRESULT GetGraphic(tagQZGraphicPairSets, IQZGraphic** pp) override {
    return body_->QueryInterface(IID_IQZGraphic, reinterpret_cast<void**>(pp));
  }
  HRESULT GetRectAndGraphic(tagQZGraphicPairSets s, RECT* rc, IQZGraphic** pp) override {
    *rc = kBody;
    return GetGraphic(s, pp);
  }
  HRESULT SetPromoTime(FILETIME t) override { return promo_ = t, S_OK; }
  HRESULT GetPromoTime(FILETIME* t) override { return *t = promo_, S_OK; }
  HRESULT SetSceneSequence(LONG) override { return S_OK; }
  HRESULT GetSceneSequence(LONG* p) override { return *p = 1, S_OK; }
  HRESULT SetSetNumber(ULONG) override { return S_OK; }
  HRESULT GetSetNumber(ULONG* p) override { return *p = set_, S_OK; }
  HRESULT SetSceneID(LONG) override { return S_OK; }
  HRESULT GetSceneID(LONG* p) override { return *p = scene_, S_OK; }
  HRESULT SetEnumerator(IQZEnumBufferDescriptors*) override { return S_OK; }
  HRESULT GetEnumerator(IQZEnumBufferDescriptors** pp) override {
    qz::ComPtr<qz::testing::BufferDescriptorList> e;
    qz::testing::BufferDescriptorList::CreateObject(&e, descriptors_);
    return e->QueryInterface(IID_IQZEnumBufferDescriptors, reinterpret_cast<void**>(pp));
  }
  HRESULT SetRotationItemId(LONG id) override { return item_ = id, S_OK; }
  HRESULT GetRotationItemId(LONG* p) override { return *p = item_, S_OK; }

  std::atomic<int> destroys{0};

 private:
  qz::ComPtr<ScrollBufferDouble> body_;
  std::vector<qz::ComPtr<IUnknown>> descriptors_;
  FILETIME promo_;
  ULONG set_;
  LONG scene_, item_;
};

// An autonomous grid actor with a stage surface of its own.
class GridActor : public qz::ComClass<GridActor, IQZAutonomousGridActor> {
 public:
  GridActor() { ScrollBufferDouble::CreateObject(&surface); }
  HRESULT GetAttributes(tagQZACompoundTextStruct*) override { return E_NOTIMPL; }
  HRESULT SetAttributes(tagQZACompoundTextStruct*) override { return E_NOTIMPL; }
  HRESULT GetStartingPosition(RECT*) override { return E_NOTIMPL; }
  HRESULT IsEVDSubject(LONG*) override { return E_NOTIMPL; }
  HRESULT UpdateContent(LPWSTR) override { return E_NOTIMPL; }
  HRESULT GetStageSurface(REFIID iid, void** pp) override { return surface->QueryInterface(iid, pp); }
  qz::ComPtr<ScrollBufferDouble> surface;
};

// A grid clock: an actor whose bounding rectangle is the test's, with a stage surface of its own. Like a real
// actor asked for stage coordinates, it asks its act for the act's rectangle first (when it is given the act).
class ClockDouble : public qz::ComClass<ClockDouble, IQZAClock, qz::testing::ActorStub<>> {
 public:
  explicit ClockDouble(RECT bounds) : bounds_(bounds) { ScrollBufferDouble::CreateObject(&surface); }
  HRESULT GetStageSurface(REFIID iid, void** pp) override { return surface->QueryInterface(iid, pp); }
  HRESULT GetBoundsRect(tagQZBoundsRectType, tagQZCoordinateSystem, RECT* rc) override {
    {
      std::lock_guard lock(priorities_lock_);
      priorities_.emplace_back(GetPriorityClass(GetCurrentProcess()), GetThreadPriority(GetCurrentThread()));
    }
    if (act) {
      RECT act_rect{};
      if (FAILED(act->GetRect(&act_rect))) return E_FAIL;
    }
    *rc = bounds_;
    return S_OK;
  }
  IQZAct* act = nullptr;  // not held: the grid outlives the calls

  qz::ComPtr<ScrollBufferDouble> surface;
  // The process's class and the calling thread's level at each reading of the bounds.
  std::vector<std::pair<DWORD, int>> Priorities() {
    std::lock_guard lock(priorities_lock_);
    return priorities_;
  }

 private:
  RECT bounds_;
  std::mutex priorities_lock_;
  std::vector<std::pair<DWORD, int>> priorities_;  // guarded by priorities_lock_
};

class ScrollingTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    stage_->SetLocalMode(TestStageManager::LocalMode::kLendLocal);
    stage_->SetLocalSurfaceFactory([this] {
      qz::ComPtr<ScrollBufferDouble> b;
      ScrollBufferDouble::CreateObject(&b);
      std::lock_guard lock(made_lock_);
      made_.push_back(b);
      return qz::ComPtr<IUnknown>(b->GetUnknown());
    });
  }
  void TearDown() override {
    GridTest::TearDown();
    made_.clear();
  }

  // A grid whose act scrolls: cued, its frame buffers built as scroll buffers, the body's start scheduled.
  qz::ComPtr<IQZDirector> ScrollingGrid(IQZGraphic* backgroundImage = nullptr, bool paging = false) {
    qz::ComPtr<qz::testing::TestGridScene> scene;
    EXPECT_EQ(S_OK, qz::testing::TestGridScene::CreateObject(&scene, nullptr));
    scene->SetIdentity(501, 1, ST_ProgramListing_e);
    scene->SetRects(kHeader, kBody);
    auto grid = CreatedGrid();
    if (!grid) return grid;
    auto take = Take(12, 0, -1);
    take->SetPaging(paging ? 1 : 0);
    EXPECT_EQ(S_OK, grid->ProcessTake(take.Get()));
    Impl(grid.Get())->AddSceneForRotation(501, scene.Get());
    Impl(grid.Get())->SetActRect(kAct);
    if (backgroundImage) Impl(grid.Get())->SetStaticBackground(backgroundImage);
    EXPECT_EQ(S_OK, grid.As<IQZAct>()->Cue(stage_->GetUnknown()));
    EXPECT_EQ(500u, scheduler_->WaitForAutoEvent());
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Impl(grid.Get())->AutoEventCookie() != GridScheduler::kAutoCookie &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
    return grid;
  }
  ScrollBufferDouble* Header(CoQZVentryGrid* g) {
    return static_cast<ScrollBufferDouble*>(g->HeaderScrollBuffer().Get());
  }
  ScrollBufferDouble* Body(CoQZVentryGrid* g) { return static_cast<ScrollBufferDouble*>(g->BodyScrollBuffer().Get()); }
  // Queues a set and has the grid move it into the scroll buffers, as the build thread does.
  qz::ComPtr<ScrollSet> Feed(CoQZVentryGrid* g, const std::vector<StripSpec>& strips, FILETIME promo, ULONG set = 0,
                             LONG scene = 501, LONG item = 7) {
    qz::ComPtr<ScrollSet> pair;
    EXPECT_EQ(S_OK, ScrollSet::CreateObject(&pair, strips, promo, set, scene, item));
    EXPECT_EQ(S_OK, g->AddGraphicPairToQueue(pair.Get()));
    EXPECT_EQ(S_OK, g->PrepareFrameBuffersScrolling());
    return pair;
  }
  // Plays the scheduler: delivers the event to the grid and waits until the display thread has handled it.
  void Deliver(IQZDirector* grid, const GridScheduler::Scheduled& e) {
    const int before = scheduler_->Releases(kTrack);
    ASSERT_EQ(S_OK, qz::ComPtr<IQZDirector>(grid).As<IQZScheduleEvent>()->NotifyEvent(e.type, e.cookie, e.when));
    ASSERT_EQ(before + 1, scheduler_->WaitForReleases(kTrack, before + 1));
  }
  static uint64_t NowMs() { return qz::MonotonicNanos() / 1000000; }
  // A take for another act (one scene at the same rects, scrolling or paging) whose act-change event comes at
  // once; returns when the switch has finished.
  void SwitchTo(IQZDirector* grid, bool paging, LONG act = 13) {
    CoQZVentryGrid* g = Impl(grid);
    qz::ComPtr<qz::testing::TestGridScene> scene;
    ASSERT_EQ(S_OK, qz::testing::TestGridScene::CreateObject(&scene, nullptr));
    scene->SetIdentity(act * 100 + 1, 1, ST_ProgramListing_e);
    scene->SetRects(kHeader, kBody);
    act_factory_->Add(act, act * 100 + 13, kAct);
    scene_factory_->Set(act * 100 + 13, {scene->GetUnknown()});
    auto take = Take(act, static_cast<int64_t>(qz::grid::Ticks(qz::CurrentFileTime())) + 600000000LL, 300);
    take->SetPaging(paging ? 1 : 0);
    const LONG changes = g->ActChanges();
    ASSERT_EQ(S_OK, grid->ProcessTake(take.Get()));
    const auto change = scheduler_->ScheduledEvents().back();
    ASSERT_EQ(SET_SyncActChange_e, change.type);
    Deliver(grid, change);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g->ActChanges() == changes && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_EQ(changes + 1, g->ActChanges());
  }
  // The body starts scheduled since event `from`: each event with its record (the record's action 0 when it
  // has none).
  std::vector<std::pair<GridScheduler::Scheduled, DWORD>> StartsSince(CoQZVentryGrid* g, size_t from) {
    std::vector<std::pair<GridScheduler::Scheduled, DWORD>> out;
    const auto events = scheduler_->ScheduledEvents();
    for (size_t i = from; i < events.size(); ++i) {
      CoQZVentryGrid::ScrollInfo info;
      if (events[i].type == SET_SyncUpdate_e && g->SchedulerScrollInfoOf(events[i].cookie, &info)) {
        out.emplace_back(events[i], info.action);
      }
    }
    return out;
  }
  bool Cancelled(LONG type, LONG cookie) {
    for (const auto& c : scheduler_->Cancelled())
      if (c.type == type && c.cookie == cookie && c.track == kTrack) return true;
    return false;
  }
  // References held on the trace stream now (every trace statement gives back the one it takes).
  static LONG TraceReferences() {
    CQZTraceStream& stream = QZTraceStreams().GetStream(0);
    const LONG held = stream.RefCount() - 1;
    QZTraceStreams().ReleaseStream(stream);
    return held;
  }
  // A move on another thread (as "Show" and "Hide" make it), the clock moved while it waits between steps.
  HRESULT MoveGrid(CoQZVentryGrid* g, LONG top, bool fast) {
    return Moving(
        [&] {
          const RECT target{0, 0, 720, top};
          return g->HandleResizeNotification(&target, fast, false);
        },
        fast);
  }
  template <class Move>
  HRESULT Moving(Move&& move, bool fast) {
    std::atomic<bool> done{false};
    HRESULT hr = E_FAIL;
    std::thread mover([&] {
      hr = move();
      if (FAILED(hr)) qz::testing::TakeThreadItem();
      done.store(true);
    });
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      clock_.WaitForTimedWaiters(1, std::chrono::milliseconds(20));
      clock_.Advance(std::chrono::milliseconds(fast ? 1 : 32));
    }
    mover.join();
    return hr;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  Published<ScrollBufferDouble> graphic_class_{CLSID_QZGraphic};
  std::mutex made_lock_;
  std::vector<qz::ComPtr<ScrollBufferDouble>> made_;  // guarded by made_lock_
};

TEST_F(ScrollingTest, FrameBuffersAreScrollBuffersAtTheSceneRectsWithTheBodyStartScheduled) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  EXPECT_FALSE(g->IsPaging());
  ASSERT_TRUE(Header(g) && Body(g));
  // Header: 40 lines x 2.5; body: 140 lines (up to 240) x 3; both at the scene rects, at the configured speed.
  EXPECT_EQ((std::vector<std::string>{"Create 720 100", "SetViewSize 0 300 720 340", "SetScrollSpeed 6",
                                      "SetOrigin 0 300", "SetZOrder 301", "Clear 0 300 720 100", "Show", "SetBlend 0"}),
            Header(g)->Calls().Calls());
  EXPECT_EQ("Create 720 420", Body(g)->Calls().Calls().front());
  EXPECT_EQ((RECT{0, 340, 720, 480}).bottom, Body(g)->View().bottom);
  // The body's start: a sync update whose record starts the body buffer, at the first build time; the
  // check-queue tick begins half a second later.
  const auto events = scheduler_->ScheduledEvents();
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(SET_SyncUpdate_e, events[0].type);
  EXPECT_EQ(500, qz::grid::DiffMs(events[0].when, scheduler_->AutoEventFirst()));
  CoQZVentryGrid::ScrollInfo info;
  ASSERT_TRUE(g->SchedulerScrollInfoOf(events[0].cookie, &info));
  EXPECT_EQ(CoQZVentryGrid::kScrollStartBuffer, info.action);
  EXPECT_FALSE(Body(g)->Scrolling());
  Deliver(grid.Get(), events[0]);
  EXPECT_TRUE(Body(g)->Scrolling());
  EXPECT_EQ(0u, g->SchedulerScrollInfoCount());
}

TEST_F(ScrollingTest, ASetsStripsGoIntoTheBuffersAndTheHeaderAndHoldingRowsComeBack) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  ASSERT_TRUE(Header(g) && Body(g));
  const FILETIME start = qz::CurrentFileTime();
  const FILETIME promo = qz::grid::AddMs(start, 4000);
  // header 40, a plain row, a row holding 8 s, a plain row
  const std::vector<StripSpec> strips = {{BT_Header_e, 40, 0, 0, 0xFF102030u},
                                         {BT_Body_e, 20, 0, 0, 0xFF405060u},
                                         {BT_Body_e, 30, CoQZVentryGrid::kScrollHold, 8, 0xFF708090u},
                                         {BT_Body_e, 25, 0, 0, 0xFFA0B0C0u}};
  auto set = Feed(g, strips, promo);
  EXPECT_EQ(1, set->destroys.load());
  // The header strip in both buffers under one cookie; the body's sink for it is the header buffer.
  EXPECT_EQ((std::vector<std::pair<DWORD, LONG>>{{1, 40}}), Header(g)->Strips());
  EXPECT_EQ((std::vector<std::pair<DWORD, LONG>>{{1, 40}, {0, 20}, {2, 30}, {0, 25}}), Body(g)->Strips());
  EXPECT_TRUE(Header(g)->StripSinkIs(1, grid.Get()));
  EXPECT_TRUE(Body(g)->StripSinkIs(1, Header(g)->GetUnknown()));
  EXPECT_TRUE(Body(g)->StripSinkIs(2, grid.Get()));
  EXPECT_EQ(2u, g->ScrollInfoCount());

  Deliver(grid.Get(), scheduler_->ScheduledEvents().at(0));  // the body starts
  const uint64_t t0 = NowMs();
  // The header strip enters the body (the grid hears it through the header buffer), reaches the body's top and
  // starts the header, whose own strip then arrives: the header stops and the drift is measured.
  clock_.Advance(std::chrono::milliseconds(3000));
  EXPECT_TRUE(g->HeaderTransition());
  EXPECT_EQ(501, g->LastSceneInstanceId());
  clock_.Advance(std::chrono::milliseconds(2000));
  EXPECT_FALSE(g->HeaderTransition());
  EXPECT_FALSE(Header(g)->Scrolling());
  const double header_at = 180.0 * 1e6 / kSpeed6Rate;  // 140 body lines, then 40 header lines
  EXPECT_NEAR(header_at - 4000.0, g->CurrentDrift(), 2.0);
  // The header's view shows the header strip's colour.
  const auto view = Header(g)->RenderView();
  EXPECT_EQ(0xFF102030u, view.front());
  EXPECT_EQ(0xFF102030u, view.back());
  // The holding row reaches the body's top after 40 + 20 + 140 lines: the body stops, its restart is scheduled
  // 8 s later and restarts it from the display thread.
  clock_.Advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(Body(g)->Scrolling());
  EXPECT_EQ(200, Body(g)->Position());
  const uint64_t held_at_ms = t0 + static_cast<uint64_t>(200.0 * 1e6 / kSpeed6Rate + 0.999);
  const auto restart = scheduler_->ScheduledEvents().back();
  EXPECT_EQ(SET_SyncUpdate_e, restart.type);
  CoQZVentryGrid::ScrollInfo info;
  ASSERT_TRUE(g->SchedulerScrollInfoOf(restart.cookie, &info));
  EXPECT_EQ(CoQZVentryGrid::kScrollRestart, info.action);
  EXPECT_NEAR(8000.0, static_cast<double>(qz::grid::DiffMs(start, restart.when)) - (held_at_ms - t0), 2.0);
  EXPECT_EQ(0u, g->ScrollInfoCount()) << "both cookies came back";
  clock_.Advance(std::chrono::milliseconds(8000));
  EXPECT_EQ(200, Body(g)->Position()) << "held until the display thread restarts it";
  Deliver(grid.Get(), restart);
  EXPECT_TRUE(Body(g)->Scrolling());
}

TEST_F(ScrollingTest, ATrackLeftLockedWhileScrollingIsReleasedAndTheActForcedToChange) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  auto sink = grid.As<IQZScheduleEvent>();
  const auto start = scheduler_->ScheduledEvents().at(0);  // the body's start
  const auto checks = [&](int n) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(S_OK, g->TrackLockCheck());
    return g->TrackLockCount();
  };
  EXPECT_EQ(0, checks(30)) << "nothing delivered yet";
  Deliver(grid.Get(), start);
  EXPECT_EQ(0, checks(30)) << "no start or restart pending";

  // The display thread is kept busy with an event (its release of the track waits) while a newer start is
  // delivered: the newest pending record is the update delivered last, and nobody handles it.
  const FILETIME later = qz::grid::AddMs(qz::CurrentFileTime(), 2000);
  ASSERT_EQ(S_OK, g->ScheduleScrollStart(later));
  const auto pending = scheduler_->ScheduledEvents().back();
  scheduler_->HoldNextRelease();
  ASSERT_EQ(S_OK, sink->NotifyEvent(SET_SyncRefresh_e, 60, later));
  ASSERT_TRUE(scheduler_->WaitForHeldRelease());
  ASSERT_EQ(S_OK, sink->NotifyEvent(pending.type, pending.cookie, pending.when));
  EXPECT_EQ(3, checks(3));
  // Yet another start pending: the track may still move, the count starts again. Delivered while the mailbox
  // is full, it is refused, and the track stays where it is.
  ASSERT_EQ(S_OK, g->ScheduleScrollStart(qz::grid::AddMs(later, 1000)));
  const auto newest = scheduler_->ScheduledEvents().back();
  EXPECT_EQ(0, checks(1));
  EXPECT_EQ(static_cast<HRESULT>(0xC0040200), sink->NotifyEvent(newest.type, newest.cookie, newest.when));
  qz::testing::TakeThreadItem();
  EXPECT_EQ(CoQZVentryGrid::kTrackLockLimit, checks(CoQZVentryGrid::kTrackLockLimit));
  EXPECT_EQ(0, g->ForcedActChanges());
  const int released = scheduler_->Releases(kTrack);
  EXPECT_EQ(0, checks(1));
  EXPECT_EQ(1, g->ForcedActChanges());
  EXPECT_EQ(released + 1, scheduler_->Releases(kTrack)) << "the track given back";
  EXPECT_EQ(SET_SyncActChange_e, scheduler_->ScheduledEvents().back().type);
  scheduler_->LetReleaseGo();
}

TEST_F(ScrollingTest, RowsLieOverTheBackgroundColourAndBlendedBuffersGetStraightAlpha) {
  // A half-transparent header and row (premultiplied, as the set builder draws them).
  const DWORD header_pixel = 0x80400000u, row_pixel = 0x80002040u;
  struct Case {
    DWORD blended;
    bool straight;  // the strips get straight alpha
  };
  const Case cases[] = {{0, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blended);
    qz::testing::LoadRegistry(c.blended ? R"([HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\GridTest\Ventry Grid]
      "Use Blended Scroll Buffers"=dword:00000001)"
                                        : R"([HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\GridTest\Ventry Grid]
      "Use Blended Scroll Buffers"=dword:00000000)");
    auto grid = ScrollingGrid();
    ASSERT_TRUE(grid);
    CoQZVentryGrid* g = Impl(grid.Get());
    ASSERT_TRUE(Header(g) && Body(g));
    EXPECT_EQ(static_cast<LONG>(c.blended), Body(g)->BlendValue());
    Feed(g, {{BT_Header_e, 40, 0, 0, header_pixel}, {BT_Body_e, 20, 0, 0, row_pixel}}, qz::CurrentFileTime());
    // The rows lie over the costume's colour (premultiplied).
    const DWORD over = qz::grid::BlendOver(row_pixel, qz::grid::Premultiply(g->BackgroundColor()));
    const DWORD header = c.straight ? qz::grid::Unpremultiply(header_pixel) : header_pixel;
    const bool opaque_under = (g->BackgroundColor() >> 24) != 0;
    const DWORD row = c.straight && opaque_under ? qz::grid::Unpremultiply(over) : over;
    EXPECT_EQ(header, Header(g)->StripPixel(0, 5, 5));
    EXPECT_EQ(header, Body(g)->StripPixel(0, 5, 5)) << "one strip for both buffers";
    EXPECT_EQ(row, Body(g)->StripPixel(1, 719, 19));
  }
}

TEST_F(ScrollingTest, CookiesWrapAndNotificationsAnswerOnlyForCookiesTheGridHolds) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  g->SetScrollCookieCounter(99999);
  const FILETIME now = qz::CurrentFileTime();
  struct Case {
    DWORD action;
    ULONG set;
    DWORD cookie;
    bool transition;  // what the one-argument notification leaves in the header-transition flag
  };
  // A row's record leaves the flag alone; any header's sets it.
  const Case cases[] = {{CoQZVentryGrid::kScrollHold, 0, 100000, false},
                        {CoQZVentryGrid::kScrollHeader, 1, 100001, true},
                        {CoQZVentryGrid::kScrollHeader, 0, 1, true}};
  auto sink = grid.As<IQZEventScrollNotification2>();
  for (const auto& c : cases) {
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, g->CreateScrollNotification(c.action, 3, now, c.set, 42, 0, &cookie));
    EXPECT_EQ(c.cookie, cookie);
    EXPECT_EQ(S_OK, sink->NotifyHeaderScrollIn(cookie));
    EXPECT_EQ(c.transition, g->HeaderTransition()) << "cookie " << cookie;
    if (c.set == 0 && c.action == CoQZVentryGrid::kScrollHeader) {
      EXPECT_EQ(42, g->LastSceneInstanceId()) << "the first set of a scene starts its show time";
    }
  }
  LONG stop = 7;
  EXPECT_EQ(S_OK, sink->Notify(0, &stop));
  EXPECT_EQ(0, stop);
  EXPECT_EQ(S_OK, sink->Notify(1, &stop));
  EXPECT_EQ(1, stop);
  EXPECT_FALSE(g->HeaderTransition());
  stop = 7;
  EXPECT_EQ(E_FAIL, sink->Notify(1, &stop)) << "the same cookie twice";
  EXPECT_EQ(0, stop);
  const auto item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0x80002104u, item.code);
  EXPECT_EQ(E_FAIL, sink->NotifyHeaderScrollIn(555));
  qz::testing::TakeThreadItem();
  EXPECT_EQ(E_POINTER, sink->Notify(100000, nullptr));
  qz::testing::TakeThreadItem();
}

TEST_F(ScrollingTest, RecordsOlderThanAnHourAfterTheirPromoTimeAreCleanedUp) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  qz::testing::ScopedFakeLogger logger;
  const FILETIME now = qz::CurrentFileTime();
  struct Case {
    int64_t age_ms;
    bool kept;
  };
  const Case cases[] = {{3600001, false}, {3600000, true}, {0, true}, {-5000, true}};
  std::vector<DWORD> cookies;
  for (const auto& c : cases) {
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, g->CreateScrollNotification(CoQZVentryGrid::kScrollHeader, 0, qz::grid::AddMs(now, -c.age_ms), 0,
                                                -1, 0, &cookie));
    cookies.push_back(cookie);
  }
  const size_t scheduled = g->SchedulerScrollInfoCount();  // the body's start, promo time 0: long expired
  ASSERT_EQ(1u, scheduled);
  ASSERT_EQ(S_OK, g->CleanupContainers());
  EXPECT_EQ(3u, g->ScrollInfoCount());
  EXPECT_EQ(0u, g->SchedulerScrollInfoCount());
  auto sink = grid.As<IQZEventScrollNotification2>();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].kept ? S_OK : E_FAIL, sink->NotifyHeaderScrollIn(cookies[i])) << "age " << cases[i].age_ms;
    if (!cases[i].kept) qz::testing::TakeThreadItem();
  }
  std::vector<Logged> expired;
  for (const auto& l : ReadLog(logger))
    if (l.code == 0x80002146u || l.code == 0x80002176u) expired.push_back(l);
  ASSERT_EQ(2u, expired.size());
  EXPECT_EQ(0x80002146u, expired[0].code);
  const std::string first = std::to_string(cookies[0]);
  EXPECT_EQ(std::u16string(first.begin(), first.end()), expired[0].Param(u"Cookie"));
  EXPECT_EQ(u"4", expired[0].Param(u"Action"));
  EXPECT_EQ(0x80002176u, expired[1].code);
  EXPECT_EQ(u"1", expired[1].Param(u"Action"));
}

TEST_F(ScrollingTest, AMeasurementOnASlowCardGivesItsRateAndBuildTimesAreCorrectedOncePerWindow) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  ASSERT_TRUE(Body(g));
  EXPECT_EQ(kSpeed6Rate, g->GetScrollRate()) << "the default while nothing was measured";
  // 140 body lines give a 420-line buffer: 2 x (420 + 2000) lines at 39960 a second, plus five minutes.
  EXPECT_EQ(421121u, g->DelayBetweenCorrectionsMs());

  // A header 400 s late: the drift is past the maximum (300 s).
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, g->CreateScrollNotification(CoQZVentryGrid::kScrollHeader, 0,
                                              qz::grid::AddMs(qz::CurrentFileTime(), -400000), 0, 501, 0, &cookie));
  LONG stop = 0;
  ASSERT_EQ(S_OK, grid.As<IQZEventScrollNotification>()->Notify(cookie, &stop));
  EXPECT_EQ(400000, g->CurrentDrift());
  const FILETIME scene_time = qz::grid::AddMs(qz::CurrentFileTime(), 60000);
  struct Step {
    int64_t advance_ms;  // before asking
    bool corrected;
  };
  // The window opens with the first build time asked for; after a correction it opens again the correction
  // delay after the corrected build time (460 s ahead of the moment it was corrected).
  const Step steps[] = {{0, false}, {421121, false}, {1, true}, {0, false}, {459998, false}, {2, true}};
  for (const auto& s : steps) {
    clock_.Advance(std::chrono::milliseconds(s.advance_ms));
    FILETIME t = scene_time;
    ASSERT_EQ(S_OK, g->CorrectBuildTime(&t));
    EXPECT_EQ(s.corrected ? 400000 : 0, qz::grid::DiffMs(scene_time, t)) << "after " << s.advance_ms << " ms";
  }
  EXPECT_EQ(10000, g->LinesForScrollReCalc()) << "a correction arms a rate measurement";

  // The card runs 5 % slow. Sets of 1000 lines keep the body's queue full while it scrolls.
  const DWORD slow = kSpeed6Rate * 95 / 100;
  Body(g)->SetRate(slow);
  const std::vector<StripSpec> thousand = {{BT_Body_e, 400, 0, 0, 0xFF0000FFu}, {BT_Body_e, 600, 0, 0, 0xFF00FF00u}};
  Feed(g, thousand, qz::CurrentFileTime());
  Feed(g, thousand, qz::CurrentFileTime());
  Deliver(grid.Get(), scheduler_->ScheduledEvents().at(0));  // the body starts
  for (int i = 0; i < 12 && g->LinesForScrollReCalc() > 0; ++i) {
    clock_.Advance(std::chrono::milliseconds(1000LL * 1000000 / slow));
    Feed(g, thousand, qz::CurrentFileTime());
  }
  EXPECT_LE(g->LinesForScrollReCalc(), 0) << "the measurement ended";
  EXPECT_NEAR(static_cast<double>(slow), static_cast<double>(g->GetScrollRate()), slow * 0.01);
}

TEST_F(ScrollingTest, RebuildingForPagingReleasesTheScrollBuffersAndMakesPages) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  ASSERT_TRUE(Header(g) && Body(g));
  qz::ComPtr<ScrollBufferDouble> old_header = Header(g), old_body = Body(g);
  Feed(g, {{BT_Header_e, 40, 0, 0, 0xFF102030u}, {BT_Body_e, 20, 0, 0, 0xFF405060u}}, qz::CurrentFileTime());
  EXPECT_EQ(1u, g->ScrollInfoCount());
  EXPECT_EQ(1u, g->SchedulerScrollInfoCount());
  // Leaving scrolling: the buffers stop and every cookie and scheduled start goes.
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"SwitchToNewScenes");
  EXPECT_EQ(S_OK, g->DropScrollingState(ctx));
  EXPECT_EQ(0u, g->ScrollInfoCount());
  EXPECT_EQ(0u, g->SchedulerScrollInfoCount());
  EXPECT_EQ(1u, old_body->Calls().CallsOf("Scroll 0").size());
  EXPECT_EQ(1u, old_header->Calls().CallsOf("Scroll 0").size());
  g->SetScrollCapable(false);  // the next act pages
  qz::ComPtr<qz::testing::TestGridScene> scene;
  ASSERT_EQ(S_OK, qz::testing::TestGridScene::CreateObject(&scene, nullptr));
  scene->SetRects(kHeader, kBody);
  ASSERT_EQ(S_OK, g->InitializeFrameBuffers(scene.Get()));
  EXPECT_FALSE(g->HeaderScrollBuffer());
  EXPECT_FALSE(g->BodyScrollBuffer());
  EXPECT_EQ(1u, old_body->Calls().CallsOf("ClearBufferQueue").size());
  EXPECT_EQ(1u, old_header->Calls().CallsOf("ClearBufferQueue").size());
  EXPECT_TRUE(old_body->Strips().empty()) << "nothing had entered the view";
  // The old buffers went back to the stage; the new frame buffers are pages of the scene rects (factor 1).
  const auto lent = stage_->LentOtherSurfaces();
  ASSERT_EQ(2u, lent.size());
  for (const auto& unknown : lent) {
    auto* page = static_cast<ScrollBufferDouble*>(qz::ComPtr<IUnknown>(unknown).As<IQZGraphicScroll2>().Get());
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->Calls().CallsOf("SetViewSize").empty());
    EXPECT_EQ(1u, page->Calls().CallsOf("Create 720 40").size() + page->Calls().CallsOf("Create 720 140").size());
  }
}

TEST_F(ScrollingTest, ASwitchBetweenScrollingActsStopsTheOldScrollAndStartsTheNewActSixSecondsOn) {
  properties_->Set(u"scroll_speed", u"6");
  properties_->Set(u"variable_scroll_speed", u"yes");
  properties_->Set(u"grid_offset_threshold", u"20");
  properties_->Set(u"EVD_scroll_speed", u"3");
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  ASSERT_TRUE(Header(g) && Body(g));
  qz::ComPtr<ScrollBufferDouble> header = Header(g), body = Body(g);
  // The old act: moved 30 lines down (the EVD speed), a set in the buffers, its body start still pending, a
  // measured rate.
  ASSERT_EQ(S_OK, MoveGrid(g, 330, true));
  ASSERT_EQ(1, g->SizeMode());
  const auto old_start = scheduler_->ScheduledEvents().at(0);
  Feed(g, {{BT_Header_e, 40, 0, 0, 0xFF102030u}, {BT_Body_e, 20, 0, 0, 0xFF405060u}}, qz::CurrentFileTime());
  ASSERT_EQ(1u, g->ScrollInfoCount());
  ASSERT_EQ(1u, g->SchedulerScrollInfoCount());
  g->SetScrollRate(41000);
  header->Calls().Clear();
  body->Calls().Clear();
  const HANDLE display = g->DisplayThreadHandle();
  ASSERT_TRUE(display);
  scheduler_->WatchPriorityOf(display);
  const size_t events_before = scheduler_->ScheduledEvents().size();

  const FILETIME switch_start = qz::CurrentFileTime();  // the virtual clock stands still through the switch
  SwitchTo(grid.Get(), false);
  EXPECT_FALSE(g->IsPaging());
  EXPECT_EQ(header.Get(), Header(g)) << "same sizes: the buffers stay";
  EXPECT_EQ(body.Get(), Body(g));
  // The old act's scroll: both buffers stopped, its strips' cookies forgotten, its pending start cancelled.
  EXPECT_EQ(1u, header->Calls().CallsOf("Scroll 0").size());
  EXPECT_EQ(1u, body->Calls().CallsOf("Scroll 0").size());
  EXPECT_EQ(0u, g->ScrollInfoCount());
  EXPECT_TRUE(Cancelled(SET_SyncUpdate_e, old_start.cookie));
  // The new act runs at the speed of the grid's size (EVD), body first, and is built at the default rate.
  EXPECT_EQ((std::vector<std::string>{"SetScrollSpeed 3"}), body->Calls().CallsOf("SetScrollSpeed"));
  EXPECT_EQ((std::vector<std::string>{"SetScrollSpeed 3"}), header->Calls().CallsOf("SetScrollSpeed"));
  EXPECT_EQ(kSpeed6Rate, g->GetScrollRate());
  // Its body starts six seconds after the switch began: one sync update whose record starts the body.
  const auto starts = StartsSince(g, events_before);
  ASSERT_EQ(1u, starts.size());
  EXPECT_EQ(CoQZVentryGrid::kScrollStartBuffer, starts[0].second);
  EXPECT_EQ(6000, qz::grid::DiffMs(switch_start, starts[0].first.when));
  EXPECT_EQ(kTrack, starts[0].first.track);
  EXPECT_EQ(1u, g->SchedulerScrollInfoCount());
  // The display thread was at its own level when the take came, above normal through the switch's cancelling
  // and scheduling, and is back after.
  EXPECT_EQ((std::vector<int>{THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL}),
            scheduler_->WatchedLevels());
  EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(display));

  EXPECT_TRUE(body->Calls().CallsOf("Scroll 1").empty()) << "nothing starts before its time";
  Deliver(grid.Get(), starts[0].first);
  EXPECT_TRUE(Body(g)->Scrolling());
  EXPECT_EQ(0u, g->SchedulerScrollInfoCount());
}

TEST_F(ScrollingTest, ASwitchToScrollingMakesScrollBuffersAndSchedulesTheirStartAndASwitchBackToPagingNone) {
  auto grid = ScrollingGrid(nullptr, true);
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  ASSERT_TRUE(g->IsPaging());
  EXPECT_FALSE(g->HeaderScrollBuffer());
  const size_t events_before = scheduler_->ScheduledEvents().size();
  EXPECT_TRUE(StartsSince(g, 0).empty()) << "a paging act schedules no start";
  const LONG trace_references = TraceReferences();

  const FILETIME switch_start = qz::CurrentFileTime();
  SwitchTo(grid.Get(), false);
  ASSERT_FALSE(g->IsPaging());
  ASSERT_TRUE(Header(g) && Body(g)) << "the frame buffers are made again as scroll buffers";
  EXPECT_EQ(340, Header(g)->View().bottom);
  // Made at the configured speed, and set to it again for the new act.
  EXPECT_EQ((std::vector<std::string>{"SetScrollSpeed 6", "SetScrollSpeed 6"}), Body(g)->Calls().CallsOf("SetScrollSpeed"));
  const auto starts = StartsSince(g, events_before);
  ASSERT_EQ(1u, starts.size());
  EXPECT_EQ(6000, qz::grid::DiffMs(switch_start, starts[0].first.when));
  EXPECT_FALSE(Body(g)->Scrolling());
  Deliver(grid.Get(), starts[0].first);
  EXPECT_TRUE(Body(g)->Scrolling());
  // The frame buffers' build and the start wrote their trace lines and gave the stream back.
  EXPECT_EQ(trace_references, TraceReferences());

  // And back to paging: the scroll buffers stop and go back to the stage emptied, pages take their place, and
  // no start is scheduled.
  qz::ComPtr<ScrollBufferDouble> header = Header(g), body = Body(g);
  Feed(g, {{BT_Header_e, 40, 0, 0, 0xFF102030u}, {BT_Body_e, 20, 0, 0, 0xFF405060u}}, qz::CurrentFileTime());
  const size_t scrolling_events = scheduler_->ScheduledEvents().size();
  SwitchTo(grid.Get(), true, 14);
  EXPECT_TRUE(g->IsPaging());
  EXPECT_FALSE(g->HeaderScrollBuffer());
  EXPECT_FALSE(g->BodyScrollBuffer());
  EXPECT_EQ(1u, body->Calls().CallsOf("Scroll 0").size());
  EXPECT_EQ(1u, header->Calls().CallsOf("Scroll 0").size());
  EXPECT_EQ(1u, body->Calls().CallsOf("ClearBufferQueue").size());
  EXPECT_EQ(0u, g->ScrollInfoCount());
  EXPECT_EQ(0u, g->SchedulerScrollInfoCount());
  EXPECT_TRUE(StartsSince(g, scrolling_events).empty());
}

TEST_F(ScrollingTest, AChangeToPagingTriedAgainAfterAFailureStillLeavesTheScrollingOnAir) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  ASSERT_TRUE(Header(g) && Body(g));
  qz::ComPtr<ScrollBufferDouble> header = Header(g), body = Body(g);
  // A paging act whose scenes the storyboard does not have yet: the first change fails and is tried again.
  act_factory_->Add(14, 1413, kAct);
  auto take = Take(14, static_cast<int64_t>(qz::grid::Ticks(qz::CurrentFileTime())) + 600000000LL, 300);
  take->SetPaging(1);
  ASSERT_EQ(S_OK, grid->ProcessTake(take.Get()));
  const size_t scheduled = scheduler_->ScheduledEvents().size();
  Deliver(grid.Get(), scheduler_->ScheduledEvents().back());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (scheduler_->ScheduledEvents().size() == scheduled && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  ASSERT_EQ(scheduled + 1, scheduler_->ScheduledEvents().size());
  ASSERT_EQ(SET_SyncActChange_e, scheduler_->ScheduledEvents().back().type);
  EXPECT_EQ(0, g->ActChanges());
  EXPECT_EQ(header.Get(), Header(g)) << "the grid still scrolls";

  qz::ComPtr<qz::testing::TestGridScene> scene;
  ASSERT_EQ(S_OK, qz::testing::TestGridScene::CreateObject(&scene, nullptr));
  scene->SetIdentity(1401, 1, ST_ProgramListing_e);
  scene->SetRects(kHeader, kBody);
  scene_factory_->Set(1413, {scene->GetUnknown()});
  Deliver(grid.Get(), scheduler_->ScheduledEvents().back());
  while (g->ActChanges() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_EQ(1, g->ActChanges());
  // The retry knows the mode it leaves: the scroll buffers emptied and given back, pages in their place. (A
  // forced change leaves the old mode's scheduled work alone.)
  EXPECT_TRUE(g->IsPaging());
  EXPECT_FALSE(g->HeaderScrollBuffer());
  EXPECT_FALSE(g->BodyScrollBuffer());
  EXPECT_EQ(1u, body->Calls().CallsOf("ClearBufferQueue").size());
  EXPECT_EQ(1u, header->Calls().CallsOf("ClearBufferQueue").size());
}

TEST_F(ScrollingTest, AGrowthIsScheduledEarlyAndMovesEverythingByEqualSteps) {
  // Scrolling over the costume's image: a background buffer under the header and body, the image copied in.
  qz::ComPtr<ScrollBufferDouble> image;
  ASSERT_EQ(S_OK, ScrollBufferDouble::CreateObject(&image));
  ASSERT_EQ(S_OK, image->Create(720, 180, nullptr));
  ASSERT_EQ(S_OK, image->Clear(0, 0, 720, 180, 0xFF336699u));
  auto grid = ScrollingGrid(image.Get());
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  ASSERT_TRUE(Header(g) && Body(g));
  auto* background = static_cast<ScrollBufferDouble*>(g->BackgroundScrollBuffer().Get());
  ASSERT_TRUE(background);
  EXPECT_EQ("Create 720 180", background->Calls().Calls().front());
  EXPECT_EQ(300, background->ZOrderValue()) << "just under the header and body";
  EXPECT_EQ(0xFF336699u, background->Pixel(10, 310));
  qz::ComPtr<GridActor> actor;
  ASSERT_EQ(S_OK, GridActor::CreateObject(&actor));
  auto sizing = grid.As<IQZActSizing2>();
  ASSERT_EQ(S_OK, sizing->SetAGAInterface(actor.Get(), 1, nullptr, 1, 0, RECT{600, 310, 700, 330}));
  EXPECT_EQ("TransitionViewSize 600 310 700 330", actor->surface->Calls().Calls().back());
  // A clock registered twice takes both slots; a third clock finds no room.
  qz::ComPtr<ClockDouble> clock, other;
  ASSERT_EQ(S_OK, ClockDouble::CreateObject(&clock, RECT{20, 305, 120, 335}));
  ASSERT_EQ(S_OK, ClockDouble::CreateObject(&other, RECT{200, 305, 300, 335}));
  // The clocks ask the grid for its act's rectangle while the grid registers them.
  clock->act = other->act = grid.As<IQZAct>().Get();
  ASSERT_EQ(S_OK, sizing->SetGridClockInterface(clock.Get(), 1));
  ASSERT_EQ(S_OK, sizing->SetGridClockInterface(clock.Get(), 1));
  ASSERT_EQ(S_OK, sizing->SetGridClockInterface(other.Get(), 1));
  EXPECT_TRUE(other->surface->Calls().CallsOf("TransitionViewSize").empty());
  EXPECT_EQ("TransitionViewSize 20 305 120 335", clock->surface->Calls().Calls().back());
  clock->surface->Calls().Clear();

  // Another act ends 40 lines above the grid's top: the grid grows upwards, starting 40 x 16.6 ms early.
  const FILETIME at = qz::grid::AddMs(qz::CurrentFileTime(), 10000);
  LONG status = 0;
  ASSERT_EQ(S_OK, sizing->NotifyActSizeChange(at, RECT{0, 0, 720, 260}, 4, &status));
  EXPECT_EQ(1, status);
  const auto resize = scheduler_->ScheduledEvents().back();
  EXPECT_EQ(-664, qz::grid::DiffMs(at, resize.when));
  LONG cookie = 0;
  ASSERT_EQ(S_OK, g->FindSizeCookie(resize.when, &cookie));
  EXPECT_EQ(resize.cookie, cookie);
  // A request that keeps the top is scheduled at its own time; a second one for the same time replaces it.
  const FILETIME later = qz::grid::AddMs(at, 60000);
  ASSERT_EQ(S_OK, sizing->NotifyActSizeChange(later, RECT{0, 0, 720, 260}, 4, &status));
  const size_t records = g->SchedulerScrollInfoCount();
  ASSERT_EQ(S_OK, sizing->NotifyActSizeChange(later, RECT{0, 0, 720, 260}, 4, &status));
  EXPECT_EQ(records, g->SchedulerScrollInfoCount());
  ASSERT_EQ(S_OK, g->FindSizeCookie(later, &cookie));
  EXPECT_EQ(scheduler_->ScheduledEvents().back().cookie, cookie);
  EXPECT_EQ(0, qz::grid::DiffMs(later, scheduler_->ScheduledEvents().back().when));

  // The display thread runs the transition; the test moves the clock while it waits between steps.
  const RECT header_before = g->HeaderDisplayRect(), body_before = g->BodyDisplayRect();
  const RECT background_before{0, 300, 720, 480};
  const size_t told = green_room_->Statuses().size();
  const size_t registration_readings = clock->Priorities().size();
  qz::testing::ScopedFakeLogger log;
  std::thread deliver([&] { Deliver(grid.Get(), resize); });
  for (int i = 0; i < 200 && g->GridRect().top != 260; ++i) {
    clock_.WaitForTimedWaiters(1, std::chrono::seconds(2));
    clock_.Advance(std::chrono::milliseconds(32));
  }
  deliver.join();
  EXPECT_EQ(260, g->GridRect().top);
  EXPECT_EQ(440, g->GridRect().bottom) << "every surface keeps its height";
  EXPECT_EQ(header_before.top - 40, g->HeaderDisplayRect().top);
  EXPECT_EQ(body_before.top - 40, g->BodyDisplayRect().top);
  EXPECT_EQ(background_before.top - 40, g->BackgroundDisplayRect().top);
  // Each step moved the header, body and actor by the same lines (two lines a step while the wakes are on time).
  auto tops = [](ScrollBufferDouble* s) {
    std::vector<LONG> out;
    for (const auto& c : s->Calls().CallsOf("TransitionViewSize ")) {
      LONG l = 0, t = 0, r = 0, b = 0;
      std::sscanf(c.c_str(), "TransitionViewSize %d %d %d %d", &l, &t, &r, &b);
      out.push_back(t);
    }
    return out;
  };
  const auto header_tops = tops(Header(g)), body_tops = tops(Body(g)), background_tops = tops(background);
  auto actor_tops = tops(actor->surface.Get());
  actor_tops.erase(actor_tops.begin());  // the registration's own placing
  // Both slots hold the clock: it moves twice a step, to the same place.
  std::vector<LONG> clock_tops;
  const auto both = tops(clock->surface.Get());
  for (size_t i = 0; i + 1 < both.size(); i += 2) {
    EXPECT_EQ(both[i], both[i + 1]);
    clock_tops.push_back(both[i]);
  }
  ASSERT_GE(header_tops.size(), 10u);
  ASSERT_LE(header_tops.size(), 40u);
  ASSERT_EQ(header_tops.size(), body_tops.size());
  ASSERT_EQ(header_tops.size(), actor_tops.size());
  ASSERT_EQ(header_tops.size(), clock_tops.size());
  ASSERT_EQ(header_tops.size(), background_tops.size());
  LONG previous = 0;
  for (size_t i = 0; i < header_tops.size(); ++i) {
    const LONG moved = header_tops[i] - header_before.top;
    EXPECT_LT(moved, previous) << "step " << i;
    EXPECT_EQ(moved, body_tops[i] - body_before.top) << "step " << i;
    EXPECT_EQ(moved, actor_tops[i] - 310) << "step " << i;
    EXPECT_EQ(moved, clock_tops[i] - 305) << "step " << i;
    EXPECT_EQ(moved, background_tops[i] - 300) << "step " << i;
    previous = moved;
  }
  EXPECT_EQ(-40, previous);
  EXPECT_TRUE(Body(g)->Scrolling()) << "the body runs again after the move";
  // The steps ran in the high priority class at the highest thread level; both are back afterwards.
  const auto priorities = clock->Priorities();
  ASSERT_GT(priorities.size(), registration_readings);
  for (size_t i = registration_readings; i < priorities.size(); ++i) {
    EXPECT_EQ(HIGH_PRIORITY_CLASS, priorities[i].first) << "reading " << i;
    EXPECT_EQ(THREAD_PRIORITY_HIGHEST, priorities[i].second) << "reading " << i;
  }
  EXPECT_EQ(NORMAL_PRIORITY_CLASS, GetPriorityClass(GetCurrentProcess()));
  EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(g->DisplayThreadHandle()));
  // The waitable timer gave the pace from start to end; the log says so. 40 lines at 2 a wake are 20 wakes, of
  // which 16 may find no millisecond passed.
  bool began = false, ended = false;
  for (const auto& l : ReadLog(log)) {
    if (l.code == 0x40002171u) {
      began = true;
      EXPECT_EQ(u"WaitableTimer", l.Param(u"Mechanism"));
      EXPECT_EQ(u"300", l.Param(u"Old Top"));
      EXPECT_EQ(u"40", l.Param(u"Transition"));
      EXPECT_EQ(u"Up", l.Param(u"Direction"));
    }
    if (l.code == 0x40002175u) {
      ended = true;
      EXPECT_EQ(u"WaitableTimer", l.Param(u"Timer"));
      EXPECT_EQ(u"FALSE", l.Param(u"Consecutive zeros"));
      EXPECT_EQ(u"16", l.Param(u"Max Zero sleeps allowed"));
      const std::u16string zeros = l.Param(u"Zero sleeps");
      EXPECT_LE(std::stoi(std::string(zeros.begin(), zeros.end())), 16);
    }
  }
  EXPECT_TRUE(began);
  EXPECT_TRUE(ended);
  ASSERT_EQ(told + 1, green_room_->Statuses().size()) << "the green room hears of the resize";
  EXPECT_EQ(4, green_room_->Statuses().back());
  EXPECT_FALSE(Body(g)->Suspended());
}

TEST_F(ScrollingTest, WithVariableSpeedsAMoveChoosesTheSpeedOfHowFarTheGridIsFromTheActsTop) {
  properties_->Set(u"scroll_speed", u"6");
  properties_->Set(u"variable_scroll_speed", u"yes");
  properties_->Set(u"grid_offset_threshold", u"20");
  properties_->Set(u"EVD_scroll_speed", u"3");
  properties_->Set(u"FULL_scroll_speed", u"8");
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  ASSERT_TRUE(Header(g) && Body(g));
  struct Case {
    LONG top;  // the act's top is 300
    LONG mode;
    LONG speed;
  };
  const Case cases[] = {{330, 1, 3}, {310, 0, 6}, {270, 2, 8}, {290, 0, 6}};
  for (const auto& c : cases) {
    ASSERT_EQ(S_OK, MoveGrid(g, c.top, true)) << "top " << c.top;
    EXPECT_EQ(c.mode, g->SizeMode()) << "top " << c.top;
    EXPECT_EQ(c.speed, Body(g)->Speed()) << "top " << c.top;
    EXPECT_EQ(c.speed, Header(g)->Speed()) << "top " << c.top;
    EXPECT_EQ(c.top, g->GridRect().top);
  }
}

TEST_F(ScrollingTest, HideAndShowMoveTheGridOffAndBackAndASizeChangeWhileHiddenWaitsForShow) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  auto dispatch = grid.As<IQZAutomationDispatch>();
  ASSERT_EQ(S_OK, Moving([&] { return dispatch->Execute(const_cast<LPWSTR>(u"Hide"), nullptr); }, true));
  EXPECT_FALSE(g->GridShown());
  EXPECT_EQ(480, g->GridRect().top);
  EXPECT_EQ(660, g->GridRect().bottom);
  EXPECT_EQ(480, g->HeaderDisplayRect().top);
  // Video takes the room above line 260 while the grid is hidden: the new place waits for "Show".
  LONG status = 0;
  ASSERT_EQ(S_OK, grid.As<IQZActSizing>()->NotifyActSizeChange(qz::grid::AddMs(qz::CurrentFileTime(), 60000),
                                                                 RECT{0, 0, 720, 260}, 4, &status));
  Deliver(grid.Get(), scheduler_->ScheduledEvents().back());
  EXPECT_EQ(480, g->GridRect().top);
  ASSERT_EQ(S_OK, Moving([&] { return dispatch->Execute(const_cast<LPWSTR>(u"Show"), nullptr); }, true));
  EXPECT_TRUE(g->GridShown());
  EXPECT_EQ(260, g->GridRect().top);
  EXPECT_EQ(260, g->ShownRect().bottom);
}

TEST_F(ScrollingTest, AMoveOffTheScreenIsRefusedAndNothingMoves) {
  auto grid = ScrollingGrid();
  ASSERT_TRUE(grid);
  CoQZVentryGrid* g = Impl(grid.Get());
  for (LONG bottom : {481, -1}) {
    const RECT target{0, 0, 720, bottom};
    EXPECT_EQ(E_INVALIDARG, g->HandleResizeNotification(&target, true, false));
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(bottom > 0 ? u"EVD skipped. Transition would scroll down past bottom of screen"
                         : u"EVD skipped. Transition would scroll up past top of screen",
              item.Param(u"PARAM"));
    EXPECT_EQ(300, g->GridRect().top);
  }
  EXPECT_TRUE(Body(g)->Calls().CallsOf("Scroll 0").empty());
}

}  // namespace
