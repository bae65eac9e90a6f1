// The promotion's layout on the full-screen stage device (headless, on the simulated display) instead of the
// stage surface double: a clock and a page sequencer that fades between its pages share one scene, on the
// virtual clock, and what the device presents is read back frame by frame. While the act plays, the next act
// is cued, as the green room does ahead of its air time: its clock, built at the same place, takes a local
// surface of the same size. The clock on air keeps showing its time in every frame, and the cued one shows
// once the first is gone. A clock comes and goes with its act: never ahead of the act's picture, never after
// the act's end.
#include "ddraw/display.h"
#include "pagingtesting.h"
#include "testing/messagepump.h"
#include "testing/registry.h"
#include "testing/wait.h"
#include "user/user.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace pagingtest;
using qz::testing::WaitUntil;  // in real time

namespace {

constexpr RECT kClockBox{520, 180, 700, 220};
constexpr RECT kPagesBox{180, 96, 700, 176};
constexpr char kDeviceKey[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\Stage)";
constexpr char16_t kDeviceKeyPath[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Stage";


// The pixels of a box of a presented frame, row by row (red, green, blue).
std::vector<DWORD> BoxOf(const qz::ddraw::Frame& frame, const RECT& box) {
  std::vector<DWORD> out;
  for (LONG y = box.top; y < box.bottom; ++y)
    for (LONG x = box.left; x < box.right; ++x) out.push_back(frame.At(x, y) & 0xFFFFFF);
  return out;
}
size_t CountWhitish(const std::vector<DWORD>& pixels) {
  size_t n = 0;
  for (DWORD v : pixels) n += Whitish(v) ? 1 : 0;
  return n;
}

class StageDeviceTest : public PagingTest {
 public:
  void SetUp() override {
    qz::ddraw::Display::Get().Reset();
    qz::user::ResetForTests();
    PagingTest::SetUp();
    if (HasFatalFailure()) return;

    // The demo site's stage: a 720 x 480 mode and target, its frame buffer the global surface "global".
    using qz::testing::Dword;
    qz::testing::LoadRegistry(std::string("[") + kDeviceKey + "]\n" + Dword("DisplayModeWidth", 720) +
                              Dword("DisplayModeHeight", 480) + Dword("TargetSurfaceWidth", 720) +
                              Dword("TargetSurfaceHeight", 480) + Dword("TargetTransferFixed", 1) +
                              Dword("InitialFillColor", 0) + "[" + kDeviceKey + "\\Surfaces]\n[" + kDeviceKey +
                              "\\Surfaces\\global]\n" + Dword("Left", 0) + Dword("Top", 0) + Dword("Width", 720) +
                              Dword("Height", 480) + Dword("Color", 0));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZDX7GraphicsCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     card_.ReleaseAndGetVoidAddress()));
    std::u16string key(kDeviceKeyPath);
    ASSERT_EQ(S_OK, card_->Initialize(key.data(), nullptr)) << Describe(qz::testing::TakeThreadItem());
    qz::testing::PumpMessages();  // the activation exclusive mode gave the card window
    qz::ComPtr<IUnknown> global;
    ASSERT_EQ(S_OK, card_.As<IQZVideoCard>()->GetFrameBuffer(IID_IUnknown, global.ReleaseAndGetVoidAddress()));
    manager_->SetStageDevice(global.Get(), card_.As<IQZGraphicRetriever>().Get());

    // The act's buffer again, now over the device's frame buffer.
    act_->SetBuffer(nullptr);
    buffer_->Destroy();
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZOffScreenBuffer, &buffer_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, buffer_->Create(act_->GetUnknown(), 0, 0, kStage.right, kStage.bottom, 0));
    act_->SetBuffer(buffer_.Get());
    canvas_ = buffer_.As<IQZGraphic>();
    ASSERT_TRUE(canvas_);
    play_ = qz::TicksToFileTime(qz::FileTimeToTicks(kStart) + 1000 * 10000ull);
    MakeScene(play_, 10000);
  }

  void TearDown() override {
    PagingTest::TearDown();
    EXPECT_EQ(0u, manager_->DeviceSurfacesLent());
    manager_->SetStageDevice(nullptr, nullptr);
    if (card_) {
      EXPECT_EQ(S_OK, card_->Destroy());
    }
  }

  // A clock of the demo's dress at the box, created in the current scene, given its content and built.
  qz::ComPtr<IQZActor> BuildClock(LONG node, FILETIME play) {
    Costume(node, {{u"font-family", u"DejaVu Sans"},
                   {u"font-size", u"24"},
                   {u"color", u"255 255 255"},
                   {u"clock-format", u"%H:%M:%S"}});
    qz::ComPtr<IQZActor> clock = Make(CLSID_QZAClock, node, kClockBox);
    if (!clock) return clock;
    EXPECT_EQ(S_OK, clock->InitContent(NumberRows(1).Get(), 0, 0, play)) << Describe(qz::testing::TakeThreadItem());
    EXPECT_EQ(S_OK, clock->Build(canvas_.Get(), play)) << Describe(qz::testing::TakeThreadItem());
    return clock;
  }

  // Whether the clocks' buffers hold an image scheduled for play + ms (the buffer's thread makes each next
  // image after showing one).
  bool ImageScheduledFor(FILETIME play, int64_t ms) {
    const uint64_t target = qz::FileTimeToTicks(play) + uint64_t(ms) * 10000;
    for (const auto& e : Scheduler().Scheduled())
      if (e.type == SET_AsyncUpdate_e && e.target == target) return true;
    return false;
  }
  // Moves to play + s seconds, delivers what is due and waits until the clock on air has shown that second's
  // image (its next one is scheduled); returns the newest presented frame.
  qz::ddraw::Frame ShowSecond(FILETIME play, int s) {
    At(play, int64_t{s} * 1000);
    EXPECT_TRUE(WaitUntil([&] { return ImageScheduledFor(play, int64_t{s + 1} * 1000); })) << "second " << s;
    return qz::ddraw::Display::Get().LastFrame();
  }

  qz::ComPtr<IQZDevice> card_;
  FILETIME play_{};  // the act on air starts a second after the virtual clock's start
};

TEST_F(StageDeviceTest, TheClockOnAirKeepsShowingWhileTheNextActIsCuedAndThePagesFade) {
  // The act on air: a scene of 10 s from play_, a clock and two pages of 5 s that fade into each other.
  Costume(10, {{u"min-page-duration", u"5"}, {u"max-pages", u"5"}, {u"transition-effect", u"fade"}});
  Child(10, 11, CLSID_RecordingCell, RECT{0, 0, 520, 80});
  qz::ComPtr<IQZActor> pages = Make(CLSID_QZAPageSequencer, 10, kPagesBox);
  ASSERT_TRUE(pages);
  ASSERT_EQ(S_OK, pages->InitContent(NumberRows(2).Get(), 0, -1, play_)) << Describe(qz::testing::TakeThreadItem());
  qz::ComPtr<IQZActor> clock = BuildClock(20, play_);
  ASSERT_TRUE(clock);
  ASSERT_EQ(S_OK, pages->Build(canvas_.Get(), play_)) << Describe(qz::testing::TakeThreadItem());
  ASSERT_EQ(S_OK, pages->Refresh(canvas_.Get(), play_)) << Describe(qz::testing::TakeThreadItem());
  ASSERT_EQ(S_OK, clock->Refresh(canvas_.Get(), play_)) << Describe(qz::testing::TakeThreadItem());
  ASSERT_EQ(S_OK, clock->OnStage());  // the act puts its scene on stage as its picture goes up
  RECT stage = kStage;
  ASSERT_EQ(S_OK, buffer_->InvalidateRect(&stage, play_, nullptr));

  const RECT firstPage{kPagesBox.left + 10, kPagesBox.top + 10, kPagesBox.left + 11, kPagesBox.top + 11};
  auto pageColour = [&](const qz::ddraw::Frame& f) { return f.At(firstPage.left, firstPage.top) & 0xFFFFFF; };
  std::vector<DWORD> last;
  auto expectTicking = [&](const qz::ddraw::Frame& f, int s) {
    SCOPED_TRACE("second " + std::to_string(s));
    const std::vector<DWORD> box = BoxOf(f, kClockBox);
    EXPECT_GT(CountWhitish(box), 50u) << "the clock's box shows no time";
    EXPECT_NE(last, box) << "the clock's box did not change";
    last = box;
  };
  for (int s = 0; s < 3; ++s) {
    const qz::ddraw::Frame f = ShowSecond(play_, s);
    expectTicking(f, s);
    EXPECT_EQ(RecordingCell::ColourOf(0) & 0xFFFFFF, pageColour(f));
  }

  // The next act is cued: its scene plays a minute later, and its clock at the same place is built and
  // refreshed now (its first image waits for that minute).
  const FILETIME later = qz::TicksToFileTime(qz::FileTimeToTicks(play_) + 60000ull * 10000);
  qz::ComPtr<PagingScene> onAir = scene_;
  MakeScene(later, 10000);
  qz::ComPtr<IQZActor> cued = BuildClock(30, later);
  ASSERT_TRUE(cued);
  ASSERT_EQ(S_OK, cued->Refresh(canvas_.Get(), later)) << Describe(qz::testing::TakeThreadItem());
  scene_ = onAir;

  // The page turns at 5 s (the stage device does not fade: the page is copied); the clock keeps ticking.
  for (int s = 3; s < 8; ++s) {
    const qz::ddraw::Frame f = ShowSecond(play_, s);
    expectTicking(f, s);
    EXPECT_EQ(RecordingCell::ColourOf(s < 5 ? 0 : 1) & 0xFFFFFF, pageColour(f)) << "second " << s;
  }

  // The act ends; at its air time the cued act's clock shows in the same place.
  for (const qz::ComPtr<IQZActor>& gone : {clock, pages}) {
    EXPECT_EQ(S_OK, gone->Destroy());
    std::erase(made_, gone);
  }
  ASSERT_EQ(S_OK, cued->OnStage());
  const qz::ddraw::Frame f = ShowSecond(later, 0);
  expectTicking(f, 60);
}

// The promotion's clock comes and goes with its act. At the air time the clock's first image is due before the
// act's picture (the clock's updates are asynchronous): it waits, and goes up only once its scene is on stage.
// At the end the clock's update of that second is delivered while the act takes its scene off stage, and the
// green room then clears the act's area: no frame from then on shows the clock.
TEST_F(StageDeviceTest, TheClockComesAndGoesWithItsAct) {
  constexpr DWORD kActColour = 0x0A0A28;
  constexpr POINT kActMark{100, 100};
  struct Seen {
    bool clock;
    bool act;
  };
  std::mutex seenLock;
  std::vector<Seen> seen;
  // Removed before what it fills goes, on every way out of the test.
  struct Listening {
    uint64_t token;
    ~Listening() { qz::ddraw::Display::Get().RemoveFrameListener(token); }
  } listening{qz::ddraw::Display::Get().AddFrameListener([&](const qz::ddraw::Frame& f) {
    const Seen one{CountWhitish(BoxOf(f, kClockBox)) > 50, (f.At(kActMark.x, kActMark.y) & 0xFFFFFF) == kActColour};
    std::lock_guard hold(seenLock);
    seen.push_back(one);
  })};
  auto frames = [&] {
    std::lock_guard hold(seenLock);
    return seen;
  };

  // The act's refresh: the clock built and refreshed for the air time, the act's picture invalidated for it.
  qz::ComPtr<IQZActor> clock = BuildClock(20, play_);
  ASSERT_TRUE(clock);
  ASSERT_EQ(S_OK, clock->Refresh(canvas_.Get(), play_)) << Describe(qz::testing::TakeThreadItem());
  ASSERT_EQ(S_OK, canvas_->Clear(0, 0, 720, 240, 0xFF000000 | kActColour));
  RECT stage = kStage;
  ASSERT_EQ(S_OK, buffer_->InvalidateRect(&stage, play_, nullptr));

  // The air time: the clock's image, then the act's picture. Whatever the clock's buffer would make of its
  // update has had two seconds (real time) to show.
  At(play_, 0);
  EXPECT_FALSE(WaitUntil(
      [&] {
        for (const Seen& f : frames())
          if (f.clock) return true;
        return false;
      },
      std::chrono::seconds(2)))
      << "the clock showed before its scene was on stage";
  {
    const std::vector<Seen> before = frames();
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(before.back().act) << "the act's picture is up";
  }

  // The scene goes on stage: the image held back goes up a moment later, then the clock ticks on.
  ASSERT_EQ(S_OK, clock->OnStage());
  At(play_, 100);
  ASSERT_TRUE(WaitUntil([&] { return ImageScheduledFor(play_, 1000); }));
  {
    const std::vector<Seen> shown = frames();
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().clock && shown.back().act) << "the clock shows with its act";
  }
  for (int s = 1; s < 3; ++s) {
    const qz::ddraw::Frame f = ShowSecond(play_, s);
    EXPECT_GT(CountWhitish(BoxOf(f, kClockBox)), 50u) << "second " << s;
  }

  // The end, at a whole second: the clock's update of that second against the act taking its scene off stage.
  const uint64_t end = qz::FileTimeToTicks(play_) + 3000ull * 10000;
  clock_.Advance(std::chrono::milliseconds((end - clock_.WallTicks()) / 10000));
  std::thread delivery([&] { Settle(); });
  EXPECT_EQ(S_OK, clock->OffStage());
  delivery.join();
  // The green room clears the act's area on the stage surface.
  qz::ComPtr<IQZGraphic> global;
  ASSERT_EQ(S_OK, card_.As<IQZVideoCard>()->GetFrameBuffer(IID_IQZGraphic, global.ReleaseAndGetVoidAddress()));
  const size_t cleaned = frames().size();
  ASSERT_EQ(S_OK, global->Clear(0, 0, 720, 240, 0xFF000000));
  for (int s = 4; s < 6; ++s) At(play_, int64_t{s} * 1000);
  const std::vector<Seen> after = frames();
  ASSERT_GT(after.size(), cleaned) << "the clearing was presented";
  for (size_t i = cleaned; i < after.size(); ++i) {
    EXPECT_FALSE(after[i].clock) << "frame " << i << " after the act's end shows its clock";
    EXPECT_FALSE(after[i].act) << "frame " << i << " after the act's end shows its picture";
  }
}

}  // namespace
