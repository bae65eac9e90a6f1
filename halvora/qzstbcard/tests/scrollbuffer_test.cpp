// The overlay as a hardware scroll buffer on the board kit and the virtual clock: the view's geometry, the speed
// pairs handed to the kit, the queue, a strip written across the buffer's end, the synchronising notification's
// misses, an oversize strip, the warnings after ClearBufferQueue, the flicker filter's bands in a fill.
#include "stbcardtest.h"

#include "coqzstbgraphic.h"

#include <atomic>
#include <set>

using namespace stbtest;
using qz::stbkit::Snapshot;

namespace {

// Log code of the records that MissedDescriptions collects. The tests read two of their
// parameters, "Error description:" and "Syncronization Cookie:", by exactly these spellings.
constexpr DWORD kMissed = 0x80002144;
// 1001/60 ms is 16.6833 ms, here cut to whole microseconds. RunUntil moves the virtual clock by
// this much at a time.
constexpr auto kField = std::chrono::microseconds(16683);

// A sink that records what it hears and answers a stop for the cookies it is told to.
class Sink : public qz::ComClass<Sink, IQZEventScrollNotification2> {
 public:
  HRESULT Notify(DWORD cookie, LONG* stop) override {
    // Refused before anything is recorded, so a call without a stop pointer leaves no entry in
    // heard_.
    if (!stop) return E_POINTER;
    std::lock_guard lock(mutex_);
    heard_.push_back("top" + std::to_string(cookie));
    *stop = stops_.count(cookie) ? 1 : 0;
    return S_OK;
  }
  HRESULT NotifyHeaderScrollIn(DWORD cookie) override {
    std::lock_guard lock(mutex_);
    // The prefix "in" tells these calls from the "top" ones of Notify, as both go into one list in
    // the order they arrive.
    heard_.push_back("in" + std::to_string(cookie));
    return S_OK;
  }
  // To be set before the strip's cookie can arrive. The cookie stays in the set, so a second
  // notification of it is answered with a stop as well.
  void StopAt(DWORD cookie) {
    std::lock_guard lock(mutex_);
    stops_.insert(cookie);
  }
  std::vector<std::string> Heard() {
    // The list is copied under the lock, so a test can compare it while another notification is
    // being recorded.
    std::lock_guard lock(mutex_);
    return heard_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> heard_;  // guarded by mutex_
  std::set<DWORD> stops_;           // guarded by mutex_
};

// A sink of the third notification interface: records NotifyEventEx (the buffer it came from, the cookie, the
// position) and answers a stop, or fails before it answers.
class ExtendedSink : public qz::ComClass<ExtendedSink, IQZEventScrollNotification3> {
 public:
  explicit ExtendedSink(HRESULT answer) : answer_(answer) {}
  HRESULT Notify(DWORD cookie, LONG* stop) override {
    std::lock_guard lock(mutex_);
    // Recorded although this sink expects NotifyEventEx: a call to the older method would show as
    // "top" and break the comparison with the "ex" entries.
    heard_.push_back("top" + std::to_string(cookie));
    *stop = 0;
    return S_OK;
  }
  HRESULT NotifyHeaderScrollIn(DWORD) override { return S_OK; }
  HRESULT NotifyEventEx(IQZGraphic* graphic, DWORD cookie, POINT at, LONG* stop) override {
    std::lock_guard lock(mutex_);
    heard_.push_back("ex" + std::to_string(cookie) + " (" + std::to_string(at.x) + ", " + std::to_string(at.y) + ")");
    graphic_ = graphic;
    // A failing answer returns with *stop untouched, so the caller has just the HRESULT to go by.
    // The call is already in heard_ by then, so the test sees it in the failing case too.
    if (FAILED(answer_)) return answer_;
    *stop = 1;
    return S_OK;
  }
  std::vector<std::string> Heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }
  qz::ComPtr<IQZGraphic> Graphic() {
    std::lock_guard lock(mutex_);
    return graphic_;
  }

 private:
  const HRESULT answer_;
  std::mutex mutex_;
  std::vector<std::string> heard_;  // guarded by mutex_
  qz::ComPtr<IQZGraphic> graphic_;  // guarded by mutex_
};

// The card as an overlay's collection: every call handed on to the card, but its flicker-filter setting, which
// cannot be had the first `failures` times it is asked and is "on" after.
class FlakyFilterCard final : public qz::ComClass<FlakyFilterCard, IQZSTBCard, IQZZOrderCollection> {
 public:
  FlakyFilterCard(qz::ComPtr<IQZSTBCard> card, int failures)
      : card_(std::move(card)), stack_(card_.As<IQZZOrderCollection>()), failures_(failures) {}
  // With failures at 1, the first call returns E_FAIL and leaves *on alone, and the second sets it
  // to 1. Failed calls count in asked_ too, so the test can tell a repeated question from a
  // remembered answer.
  HRESULT GetFlickerFilter(LONG* on) override {
    ++asked_;
    if (failures_ > 0) {
      --failures_;
      return E_FAIL;
    }
    *on = 1;
    return S_OK;
  }
  int Asked() const { return asked_; }

  HRESULT GetDirectDrawObject(REFIID iid, LONG rgb, void** ppv) override { return card_->GetDirectDrawObject(iid, rgb, ppv); }
  HRESULT GetControlObject(REFIID iid, void** ppv) override { return card_->GetControlObject(iid, ppv); }
  HRESULT GetPrimarySurface(REFIID iid, LONG rgb, void** ppv) override { return card_->GetPrimarySurface(iid, rgb, ppv); }
  HRESULT GetDisplaySurface(REFIID iid, void** ppv) override { return card_->GetDisplaySurface(iid, ppv); }
  HRESULT GetParentObject(REFIID iid, void** ppv) override { return card_->GetParentObject(iid, ppv); }
  HRESULT SetAudioSource(DWORD source, DWORD volume, DWORD delay) override {
    return card_->SetAudioSource(source, volume, delay);
  }
  HRESULT GetDiagnosticsMode(LONG* mode) override { return card_->GetDiagnosticsMode(mode); }
  HRESULT VideoWindowStatus(SHORT* scalable, SHORT* fixed) override { return card_->VideoWindowStatus(scalable, fixed); }
  HRESULT GetSTBCardNumber(DWORD* number) override { return card_->GetSTBCardNumber(number); }
  // The stacking calls go through the card's own collection interface, so an overlay whose
  // collection is this object is still ordered among the card's other overlays.
  HRESULT GetZOrder(IUnknown* surface, LONG* z) override { return stack_->GetZOrder(surface, z); }
  HRESULT SetZOrder(IUnknown* surface, LONG z) override { return stack_->SetZOrder(surface, z); }
  HRESULT DelZOrder(IUnknown* surface) override { return stack_->DelZOrder(surface); }

 private:
  // Must stay declared before stack_: members are initialised in this order, and stack_ is queried
  // from card_ because the constructor's parameter has been moved from by then.
  const qz::ComPtr<IQZSTBCard> card_;
  const qz::ComPtr<IQZZOrderCollection> stack_;
  // Atomic like asked_, so that a fill on another thread can ask while the test reads the count.
  std::atomic<int> failures_;
  std::atomic<int> asked_{0};
};

// The fixture does not bring the card up. Each test calls BringUp itself, after writing the
// registry values it needs, then drives the virtual clock with RunUntil and reads the result from
// the board's snapshot, the log or a sink.
class ScrollBufferTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    // The filter done at its first poll, so fills never wait on the clock.
    qz::stbkit::SetFlickerFilterOutcome(0, qz::stbkit::FlickerFilterOutcome{S_OK, S_OK, 1, S_OK});
  }
  void TearDown() override {
    // The buffers go back to the card before the base fixture is torn down, because Card<>() is
    // still needed to release them.
    for (auto& g : made_) Card<IQZGraphicRetriever>()->ReleaseIQZGraphicObject(g.Get());
    made_.clear();
    CardTest::TearDown();
  }

  // Makes an overlay of the card and keeps it in made_ for TearDown. It checks with EXPECT because
  // ASSERT cannot be used in a function that returns a value; without an object the failure is
  // recorded and the caller gets null.
  qz::ComPtr<IQZGraphicScroll2> Buffer(LONG w, LONG h) {
    qz::ComPtr<IQZGraphic> g;
    EXPECT_EQ(S_OK, Card<IQZGraphicRetriever>()->GetIQZGraphicObject(&g));
    if (!g) return nullptr;
    EXPECT_EQ(S_OK, g->Create(w, h, nullptr));
    made_.push_back(g);
    return g.As<IQZGraphicScroll2>();
  }
  // An in-memory graphic of one colour, not registered in made_. Tests often pass Strip(...).Get()
  // straight to Append, where the temporary pointer lets go at the end of the statement although
  // the strip is written later, so the buffer has to hold on to what it needs.
  static qz::ComPtr<IQZGraphic> Strip(LONG w, LONG h, DWORD color) {
    qz::ComPtr<IQZGraphic> m;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZGraphic, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                     m.ReleaseAndGetVoidAddress()));
    if (!m) return m;
    EXPECT_EQ(S_OK, m->Create(w, h, nullptr));
    EXPECT_EQ(S_OK, m->Clear(0, 0, w, h, color));
    return m;
  }
  static DWORD Pixel(IQZGraphicScroll2* buffer, LONG x, LONG y) {
    qz::ComPtr<IQZGraphic> g = qz::ComPtr<IQZGraphicScroll2>(buffer).As<IQZGraphic>();
    // Callers count x and y from the buffer's own top-left corner, so the origin is added here.
    // Lines past the buffer's end are not wrapped; the caller reduces them itself, as with at %
    // 400.
    LONG ox = 0, oy = 0;
    EXPECT_EQ(S_OK, g->GetOrigin(&ox, &oy));
    DWORD p = 0;
    LONG n = 0;
    EXPECT_EQ(S_OK, g->GetBits(ox + x, oy + y, 1, &p, &n));
    return p;
  }
  static LONG Queue(IQZGraphicScroll2* buffer) {
    // Starts at -1 so that a failed call cannot pass for an empty queue in the many waits for 0.
    LONG n = -1;
    EXPECT_EQ(S_OK, buffer->GetBufferQueueLines(&n));
    return n;
  }
  // Moves the clock a field at a time until done() holds.
  bool RunUntil(const std::function<bool()>& done) {
    // The condition is checked before the clock moves, so the clock stands still from the poll at
    // which it holds. A condition that is true at once costs no field at all.
    return qz::testing::WaitUntil([&] {
      if (done()) return true;
      clock_.Advance(kField);
      return false;
    });
  }
  std::vector<std::u16string> MissedDescriptions() {
    std::vector<std::u16string> out;
    for (const auto& r : LoggedCode(kMissed)) out.push_back(r.Param(u"Error description:"));
    return out;
  }

  std::vector<qz::ComPtr<IQZGraphic>> made_;
};

// The axis follows the larger surplus of buffer over view: 720 x 200 with a 40-line view has 0
// columns and 160 lines to spare and scrolls (1), while 1440 x 40 with a 720-column view has 720
// and 0 and crawls (2). Equal surpluses, 20 and 20, scroll. Filtering starts at a view of 51
// lines.
TEST_F(ScrollBufferTest, TheViewsGeometryGivesTheAxisAndTheTallViewIsFiltered) {
  // No "Flicker Filter" value is written, so the card runs with its default, under which the tall
  // cases are filtered.
  ASSERT_EQ(S_OK, BringUp());
  struct Case {
    const char* name;
    LONG w, h;
    RECT view;
    DWORD axis;
    bool filtered;  // a tall vertical buffer
  } cases[] = {
      {"a short strip view", 720, 200, {0, 300, 720, 340}, 1, false},
      {"50 lines is short", 720, 200, {0, 300, 720, 350}, 1, false},
      {"51 lines is tall", 720, 200, {0, 300, 720, 351}, 1, true},
      {"a narrower view crawls", 1440, 40, {0, 400, 720, 440}, 2, false},
      {"equal surpluses scroll", 740, 220, {0, 0, 720, 200}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(c.w, c.h);
    ASSERT_EQ(S_OK, buffer->SetViewSize(c.view, -1, 0, nullptr));
    // The buffers of earlier cases live until TearDown, so the board lists several overlays by
    // now, and the last one is taken as this case's.
    qz::stbkit::OverlaySnapshot o = Snapshot(0).overlays.back();
    // Compared as a whole, not masked: bit 8, which the speed test waits for once a buffer
    // scrolls, has to be clear while it stands.
    EXPECT_EQ(c.axis, o.ext.dwFlags);
    EXPECT_EQ(c.view.left, o.destination.left);
    EXPECT_EQ(c.view.top, o.destination.top);
    // The board's rectangles are inclusive, hence the + 1: a 720-column view at 0 ends at column
    // 719. The width is the smaller of buffer and view, 720 for the 740-column buffer.
    EXPECT_EQ(std::min(c.w, c.view.right - c.view.left), o.destination.right - o.destination.left + 1);
    EXPECT_EQ(c.h - 1, o.source.bottom) << "the whole buffer is the source";
    // A crawl takes strips of the buffer's full height and a scroll takes strips of its full
    // width, so the strip's shape follows the axis.
    ASSERT_EQ(S_OK, buffer->Append(Strip(c.axis == 2 ? 100 : c.w, c.axis == 2 ? c.h : 10, 0xFF102030).Get(), 0, nullptr));
    ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 0; }));
    EXPECT_EQ(c.filtered, Snapshot(0).overlays.back().flickerStarts > 0);
  }
}

TEST_F(ScrollBufferTest, ScrollHandsTheKitTheSpeedPairAndStopStandsItOnAnEvenLine) {
  ASSERT_EQ(S_OK, BringUp());
  qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(720, 400);
  ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 100, 720, 300}, -1, 0, nullptr));
  // Cookie 0 without a sink asks for no notification, so no answer can stop the scroll while the
  // speed pairs are read.
  ASSERT_EQ(S_OK, buffer->Append(Strip(720, 150, 0xFF405060).Get(), 0, nullptr));
  ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 0; }));
  struct Case {
    LONG speed, step, interval;
  } cases[] = {{0, 7, 2}, {2, 3, 1}, {5, 2, 1}, {6, 3, 2}, {9, 1, 2}, {10, 1, 2}, {-1, 1, 2}};
  // A pair is lines per step and the interval between steps: speed 0 gives 7/2, or 3.5, and speed
  // 6 gives 3/2, or 1.5, so larger numbers are slower. Speeds 10 and -1 give the same pair as 9.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    ASSERT_EQ(S_OK, buffer->SetScrollSpeed(c.speed));
    ASSERT_EQ(S_OK, buffer->Scroll(1));
    // The pair is waited for, as it need not have reached the kit when Scroll returns.
    ASSERT_TRUE(RunUntil([&] {
      const SurfaceExtDesc e = Snapshot(0).overlays.back().ext;
      return e.lScrollStep == c.step && e.lScrollInterval == c.interval && (e.dwFlags & 8);
    }));
  }
  // Stopped with an even interval: the kit gets no speed and an even line.
  ASSERT_EQ(S_OK, buffer->SetScrollSpeed(6));
  ASSERT_EQ(S_OK, buffer->Scroll(0));
  ASSERT_TRUE(RunUntil([&] {
    const SurfaceExtDesc e = Snapshot(0).overlays.back().ext;
    return e.lScrollStep == 0 && e.lScrollInterval == 0;
  }));
  // Steps of 3 lines alternate between odd and even lines, so an even line does not follow from
  // the speed; the stop has to pick one.
  EXPECT_EQ(0, Snapshot(0).overlays.back().ext.lCurrentLine % 2);
}

TEST_F(ScrollBufferTest, AppendChecksItsArgumentsAndNothingFillsBeforeTheView) {
  ASSERT_EQ(S_OK, BringUp());
  qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(720, 100);
  qz::ComPtr<Sink> sink;
  ASSERT_EQ(S_OK, Sink::CreateObject(&sink));
  qz::ComPtr<IQZGraphic> strip = Strip(720, 41, 0xFF112233);
  // Cookie and sink go together: a cookie without a sink and a sink without a cookie are both
  // refused, while neither of them, or both, is accepted.
  EXPECT_EQ(E_POINTER, buffer->Append(nullptr, 0, nullptr));
  EXPECT_EQ(E_POINTER, buffer->Append(strip.Get(), 7, nullptr));
  EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Checking Pointer"));
  EXPECT_EQ(E_POINTER, buffer->Append(strip.Get(), 0, sink.Get()));
  EXPECT_EQ(S_OK, buffer->Append(strip.Get(), 7, sink.Get()));
  // Cookie 7 is still pending from the call before, and a pending cookie must be unique. The
  // refused strip adds nothing to the queue.
  EXPECT_EQ(E_INVALIDARG, buffer->Append(strip.Get(), 7, sink.Get()));
  EXPECT_EQ(u"Duplicate Cookie", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(S_OK, buffer->Append(strip.Get(), 0, nullptr));
  // No view yet: nothing is written (said once), and an odd height queues one line shorter.
  for (int i = 0; i < 20; ++i) clock_.Advance(kField);
  // Two strips were accepted, each 41 lines cut to 40, which makes 80.
  EXPECT_EQ(80, Queue(buffer.Get()));
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return LoggedCode(qz::kMsgPreconditionNotMet).size() == 1; }));
  // A long further run shows that the complaint is not repeated, although the strips are still
  // waiting.
  clock_.Advance(std::chrono::seconds(25));
  EXPECT_EQ(1u, LoggedCode(qz::kMsgPreconditionNotMet).size());
  EXPECT_EQ(80, Queue(buffer.Get()));
}

TEST_F(ScrollBufferTest, AStripAcrossTheBuffersEndIsWrittenInTwoPartsAndHeardAtItsFirstPartsLine) {
  // Written before BringUp, so that the card comes up with the filter off.
  WriteKey(Dword("Flicker Filter", 0));
  ASSERT_EQ(S_OK, BringUp());
  // 100 lines, a 52-line view from the current line on: 99 lines of room, one kept free.
  qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(64, 100);
  ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 200, 64, 252}, -1, 0, nullptr));
  ASSERT_EQ(S_OK, buffer->SetScrollSpeed(8));  // one line a field
  qz::ComPtr<Sink> sink;
  ASSERT_EQ(S_OK, Sink::CreateObject(&sink));
  // Set before the strip is appended, so the first notification of cookie 3 is already answered
  // with a stop.
  sink->StopAt(3);
  ASSERT_EQ(S_OK, buffer->Append(Strip(64, 40, 0xFF0000AA).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(Strip(64, 40, 0xFF00AA00).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(Strip(64, 40, 0xFFAA0000).Get(), 3, sink.Get()));
  // The first two strips take 80 lines; the third would make 120, more than the 99 lines of room,
  // so its 40 lines stay queued.
  ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 40; })) << "the third waits for room";
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(40, Queue(buffer.Get())) << "while the buffer stands, the view's lines stay";
  // Scrolling frees the lines the view has left. The third strip fits once the current line is at
  // least 21, since 120 - 21 = 99.
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  ASSERT_TRUE(RunUntil([&] { return !sink->Heard().empty(); }));
  EXPECT_EQ((std::vector<std::string>{"top3"}), sink->Heard());
  // Stopped where its first part begins, line 80; its second part is at lines 0 to 19.
  ASSERT_TRUE(RunUntil([&] { return Snapshot(0).overlays.back().ext.lScrollInterval == 0; }));
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(80, Snapshot(0).overlays.back().ext.lCurrentLine);
  // The first and last line of each part: 20 lines at 80 to 99, then the other 20 at 0 to 19. The
  // two checks after this show that the neighbouring lines, 20 and 79, were not overwritten.
  for (LONG y : {80, 99, 0, 19}) EXPECT_EQ(0xFFAA0000u, Pixel(buffer.Get(), 5, y)) << y;
  EXPECT_EQ(0xFF0000AAu, Pixel(buffer.Get(), 5, 20)) << "the first strip's lines after the wrapped part";
  EXPECT_EQ(0xFF00AA00u, Pixel(buffer.Get(), 5, 79));
}

TEST_F(ScrollBufferTest, NotifyCountsTheCookiesItPassedAndUnknownCookiesAreWarnings) {
  ASSERT_EQ(S_OK, BringUp());
  // No view is set, so nothing is written and the cookies 7, 8 and 9 stay pending in the queue.
  qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(720, 100);
  qz::ComPtr<Sink> sink;
  ASSERT_EQ(S_OK, Sink::CreateObject(&sink));
  for (DWORD cookie : {7u, 8u, 9u}) ASSERT_EQ(S_OK, buffer->Append(Strip(720, 10, 0xFF000000u | cookie).Get(), cookie, sink.Get()));
  // The buffer is itself a notification sink. The test calls it directly, without any scrolling.
  qz::ComPtr<IQZEventScrollNotification> asSink = buffer.As<IQZEventScrollNotification>();
  // A value that is neither answer, so the 0 afterwards shows that Notify wrote it even for an
  // unknown cookie.
  LONG stop = 5;
  ASSERT_EQ(S_OK, asSink->Notify(99, &stop));
  EXPECT_EQ(0, stop);
  // Cookie 9 arrives while 7 and 8, queued ahead of it, have not been heard, so each of them is
  // counted as missed. The repeated call raises both counts to 2, which shows that missed cookies
  // stay in the queue.
  ASSERT_EQ(S_OK, asSink->Notify(9, &stop));
  ASSERT_EQ(S_OK, asSink->Notify(9, &stop));
  EXPECT_EQ((std::vector<std::u16string>{u"Cookie not found in queues", u"Missed Cookie Notifications 7(1), 8(1)",
                                         u"Missed Cookie Notifications 7(2), 8(2)"}),
            MissedDescriptions());
  EXPECT_EQ(u"9", LoggedCode(kMissed).back().Param(u"Syncronization Cookie:"));
  EXPECT_EQ(E_NOTIMPL, qz::ComPtr<IQZGraphicScroll2>(buffer).As<IQZEventScrollNotification2>()->NotifyHeaderScrollIn(9));
}

TEST_F(ScrollBufferTest, AnOversizeStripIsDroppedAndTheQueueMovesOn) {
  ASSERT_EQ(S_OK, BringUp());
  qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(64, 100);
  ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 0, 64, 40}, -1, 0, nullptr));
  qz::ComPtr<Sink> sink;
  ASSERT_EQ(S_OK, Sink::CreateObject(&sink));
  // 100 lines can never fit, as one of the buffer's 100 lines is kept free. If the strip stayed at
  // the head of the queue, it would block the one behind it.
  ASSERT_EQ(S_OK, buffer->Append(Strip(64, 100, 0xFF111111).Get(), 5, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Append(Strip(64, 20, 0xFF222222).Get(), 0, nullptr));
  ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 0; }));
  EXPECT_EQ(0xFF222222u, Pixel(buffer.Get(), 3, 0));
  ASSERT_EQ(1u, LoggedCode(qz::kMsgCheckingParameter).size());
  EXPECT_EQ(u"100", LoggedCode(qz::kMsgCheckingParameter)[0].Param(u"Lines"));
  EXPECT_EQ(S_OK, buffer->Append(Strip(64, 10, 0xFF333333).Get(), 5, sink.Get())) << "its cookie is free again";
}

// The kit wakes a scrolling buffer's planner tens of lines apart; rows shorter than that must not leave the
// view to outrun the data written.
TEST_F(ScrollBufferTest, WhileTheBufferScrollsEachPlanTopsItUpWithAsManyQueuedStripsAsFit) {
  WriteKey(Dword("Flicker Filter", 0));
  ASSERT_EQ(S_OK, BringUp());
  // 400 lines, a 200-line view: 399 lines of room; fifty 20-line strips queued.
  qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(64, 400);
  ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 100, 64, 300}, -1, 0, nullptr));
  ASSERT_EQ(S_OK, buffer->SetScrollSpeed(6));
  // The index is stored in the colour, so a pixel read back later names the strip it came from.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(S_OK, buffer->Append(Strip(64, 20, 0xFF000000u | i).Get(), 0, nullptr));
  // 19 strips make 380 lines; a twentieth would make 400, over the 399 of room. So 620 of the 1000
  // lines stay queued.
  ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 1000 - 380; })) << "standing, it fills to its room";
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  // Once the planner has come a good way down the buffer, the clock stands: what the writer does now follows
  // that plan alone. It writes on until the next strip would not fit in front of the plan's line.
  LONG line = 0;
  // The predicate stores the line it tests, so line keeps the value of the last poll, after which
  // the clock is not moved again.
  ASSERT_TRUE(RunUntil([&] { return (line = Snapshot(0).overlays.back().ext.lCurrentLine) >= 300; }));
  EXPECT_TRUE(qz::testing::WaitUntil([&] { return 1000 - Queue(buffer.Get()) - line >= 380; }))
      << "lines written ahead of the plan's line " << line << ": " << 1000 - Queue(buffer.Get()) - line;
  EXPECT_LE(1000 - Queue(buffer.Get()) - line, 399) << "never into the lines the view shows";
  // The view's last line and the last line of the room hold their strips (strip i covers lines 20 i to 20 i + 19
  // of the whole run, the buffer's lines modulo 400).
  for (LONG at : {line + 199, line + 379}) {
    EXPECT_EQ(0xFF000000u | static_cast<DWORD>(at / 20), Pixel(buffer.Get(), 3, at % 400)) << at;
  }
}

TEST_F(ScrollBufferTest, AfterClearBufferQueueThePendingCookiesAreDroppedOneByOneWithWarnings) {
  ASSERT_EQ(S_OK, BringUp());
  qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(64, 200);
  ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 0, 64, 40}, -1, 0, nullptr));
  qz::ComPtr<Sink> sink;
  ASSERT_EQ(S_OK, Sink::CreateObject(&sink));
  ASSERT_EQ(S_OK, buffer->Append(Strip(64, 20, 0xFF111111).Get(), 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(Strip(64, 20, 0xFF222222).Get(), 1, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Append(Strip(64, 20, 0xFF333333).Get(), 2, sink.Get()));
  ASSERT_EQ(S_OK, buffer->Append(Strip(64, 20, 0xFF444444).Get(), 0, nullptr));
  ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 0; }));
  ASSERT_EQ(S_OK, buffer->ClearBufferQueue());
  ASSERT_EQ(S_OK, buffer->Scroll(1));
  // Each warning comes when the scroll reaches the strip's first line, so cookie 1 is logged
  // before cookie 2.
  ASSERT_TRUE(RunUntil([&] { return MissedDescriptions().size() >= 2; }));
  EXPECT_EQ((std::vector<std::u16string>{u"LOCATE: Cookie not found in Notify Map",
                                         u"LOCATE: Cookie not found in Notify Map"}),
            MissedDescriptions());
  EXPECT_EQ(u"1", LoggedCode(kMissed)[0].Param(u"Syncronization Cookie:"));
  EXPECT_EQ(u"2", LoggedCode(kMissed)[1].Param(u"Syncronization Cookie:"));
  // Time for late notifications: the sink must stay silent, as the warnings stand in place of its
  // calls.
  clock_.Advance(std::chrono::seconds(5));
  EXPECT_TRUE(sink->Heard().empty());
}

TEST_F(ScrollBufferTest, EachPartIsFilteredFromTheLineAboveAndAPartAtLineZeroInTwoBands) {
  ASSERT_EQ(S_OK, BringUp());
  qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(720, 200);
  ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 0, 720, 120}, -1, 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(Strip(720, 30, 0xFF808080).Get(), 0, nullptr));
  ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 0 && Snapshot(0).overlays.back().flickerStarts == 2; }));
  qz::stbkit::OverlaySnapshot o = Snapshot(0).overlays.back();
  EXPECT_EQ((std::array<LONG, 4>{0, 0, 720, 30}), (std::array<LONG, 4>{o.flickerRect.left, o.flickerRect.top,
                                                                        o.flickerRect.right, o.flickerRect.bottom}));
  ASSERT_EQ(S_OK, buffer->Append(Strip(720, 20, 0xFF808080).Get(), 0, nullptr));
  ASSERT_TRUE(RunUntil([&] { return Snapshot(0).overlays.back().flickerStarts == 3; }));
  o = Snapshot(0).overlays.back();
  EXPECT_EQ((std::array<LONG, 4>{0, 29, 720, 49}), (std::array<LONG, 4>{o.flickerRect.left, o.flickerRect.top,
                                                                         o.flickerRect.right, o.flickerRect.bottom}));
}

// Whether to filter comes from the card, asked at a fill until it answers: a fill whose question fails fails (its
// strip is dropped), and the next fill asks again; once answered, the card is not asked again.
TEST_F(ScrollBufferTest, TheCardsFilterSettingIsAskedAgainAtTheNextFillUntilItAnswers) {
  ASSERT_EQ(S_OK, BringUp());
  qz::ComPtr<IQZGraphicScroll2> buffer = Buffer(720, 200);
  qz::ComPtr<FlakyFilterCard> card;
  ASSERT_EQ(S_OK, FlakyFilterCard::CreateObject(&card, Card<IQZSTBCard>(), 1));
  // Done before the first fill, because an answer once given is kept. The cast picks one of the
  // object's two interface bases, as both lead to IUnknown and a plain conversion to it would be
  // ambiguous.
  ASSERT_EQ(S_OK, buffer.As<IQZZOrder>()->SetCollection(static_cast<IQZSTBCard*>(card.Get())));
  ASSERT_EQ(S_OK, buffer->SetViewSize(RECT{0, 0, 720, 120}, -1, 0, nullptr));
  ASSERT_EQ(S_OK, buffer->Append(Strip(720, 30, 0xFF808080).Get(), 0, nullptr));
  // An empty queue alone does not tell a written strip from a dropped one; the filter count
  // checked next does.
  ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 0 && card->Asked() >= 1; }));
  EXPECT_EQ(0u, Snapshot(0).overlays.back().flickerStarts) << "the fill that could not ask filtered nothing";
  ASSERT_EQ(S_OK, buffer->Append(Strip(720, 20, 0xFF808080).Get(), 0, nullptr));
  EXPECT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 0 && Snapshot(0).overlays.back().flickerStarts >= 1; }))
      << "asked again, the card says the filter is on";
  // One failed question and one answered. The count must still be 2 after the third strip, which
  // is filtered from the remembered answer.
  EXPECT_EQ(2, card->Asked());
  ASSERT_EQ(S_OK, buffer->Append(Strip(720, 20, 0xFF808080).Get(), 0, nullptr));
  ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 0 && Snapshot(0).overlays.back().flickerStarts >= 2; }));
  EXPECT_EQ(2, card->Asked());
  ASSERT_EQ(S_OK, buffer.As<IQZZOrder>()->SetCollection(Card<IQZZOrderCollection>().Get()));
}

}  // namespace

TEST_F(ScrollBufferTest, ASinkOfTheThirdInterfaceHearsNotifyEventExWithTheBufferAndTheStripsLine) {
  WriteKey(Dword("Flicker Filter", 0));
  ASSERT_EQ(S_OK, BringUp());
  struct Case {
    const char* name;
    HRESULT answer;
    bool crawl;
    std::string heard;
  } cases[] = {
      {"a stop answered", S_OK, false, "ex4 (0, 40)"},
      {"a failure counts as a stop", E_FAIL, false, "ex4 (0, 40)"},
      {"a crawl gives the column", S_OK, true, "ex4 (40, 0)"},
  };
  // In each case the first strip covers lines, or columns, 0 to 39 and the second begins at 40
  // with cookie 4. The position is therefore (0, 40) for a scroll and (40, 0) for a crawl.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qz::ComPtr<IQZGraphicScroll2> buffer = c.crawl ? Buffer(100, 30) : Buffer(64, 100);
    ASSERT_EQ(S_OK, buffer->SetViewSize(c.crawl ? RECT{0, 200, 52, 230} : RECT{0, 200, 64, 252}, -1, 0, nullptr));
    ASSERT_EQ(S_OK, buffer->SetScrollSpeed(8));
    qz::ComPtr<ExtendedSink> sink;
    ASSERT_EQ(S_OK, ExtendedSink::CreateObject(&sink, c.answer));
    ASSERT_EQ(S_OK, buffer->Append(Strip(c.crawl ? 40 : 64, c.crawl ? 30 : 40, 0xFF0000AA).Get(), 0, nullptr));
    ASSERT_EQ(S_OK, buffer->Append(Strip(c.crawl ? 8 : 64, c.crawl ? 30 : 8, 0xFF00AA00).Get(), 4, sink.Get()));
    // Both strips, 48 lines or columns together, fit into the standing buffer, so all is written
    // before the scroll begins. The notification then comes from the scroll reaching 40, not from
    // the writing.
    ASSERT_TRUE(RunUntil([&] { return Queue(buffer.Get()) == 0; }));
    ASSERT_EQ(S_OK, buffer->Scroll(1));
    ASSERT_TRUE(RunUntil([&] { return !sink->Heard().empty(); }));
    EXPECT_EQ(std::vector<std::string>{c.heard}, sink->Heard()) << "NotifyEventEx in place of Notify";
    // Compared by COM identity, since the sink was given an IQZGraphic pointer and the test holds
    // an IQZGraphicScroll2, and two interfaces of one object may have different addresses.
    EXPECT_TRUE(qz::IsSameObject(sink->Graphic().Get(), buffer.Get())) << "the buffer hands itself";
    // The answer (or the failure) stops the scroll where the strip begins.
    ASSERT_TRUE(RunUntil([&] { return Snapshot(0).overlays.back().ext.lScrollInterval == 0; }));
    // The same field counts columns when the buffer crawls, so 40 is right for all three cases.
    EXPECT_EQ(40, Snapshot(0).overlays.back().ext.lCurrentLine);
    if (FAILED(c.answer)) {
      // Polled, as the log entry for the failed call need not be there yet when the stop shows on
      // the board.
      EXPECT_TRUE(qz::testing::WaitUntil([&] { return LoggedStep(u"NotifyEventEx"); }));
    }
  }
}
