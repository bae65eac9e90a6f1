// The grid scrolling on the broadcast card: the stage of halvora/testing/ventrygridstage.h (the real stage manager,
// green room and scheduler, the site database, the virtual clock) with QZSTBCard on the simulated board as the
// stage device ("Devices\STBCard", NTSC, its global surface 720 x 480 shown). The screenplay's take for the act
// has Paging 0, so the grid builds its header and body frame buffers as the card's hardware scroll buffers and
// feeds them its sets' strips; the frames the board composes are read back a frame at a time.
#include "halvora/testing/quietdevice.h"
#include "testing/wait.h"
#include "gridfixture.h"

#include "base/utf.h"
#include "com/classfactory.h"
#include "ddraw/framefiles.h"
#include "framework/qzdatetime.h"
#include "idl/halvora/stbcard.h"
#include "stbkit/kitcontrol.h"
#include "halvora/testing/ventrygridstage.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qz::testing::StripSpec;
using qz::testing::VentryGridStage;
using namespace std::chrono_literals;

using qz::testing::QuietDevice;

constexpr DWORD kScreen = 0x102030;  // the global surface's colour

// The grid's stage with the card as its device.
class CardGridStage : public VentryGridStage {
 public:
  static constexpr char kSTBKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\STBCard)";
  static constexpr char16_t kSTBKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\STBCard";

  explicit CardGridStage(FILETIME start) : VentryGridStage(start) {}
  ~CardGridStage() override {
    TearDown();
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    qz::stbkit::ResetKit();
  }

  HRESULT CreateStageDevice(SIZE) override {
    stage_device_step_ = "the card's sub-devices";
    for (const CLSID& clsid : {CLSID_QZSTBMpegDecoder, CLSID_QZSTBVideoWindow}) {
      qz::ComPtr<qz::ClassFactory> factory;
      HRESULT hr = qz::ClassFactory::CreateObject(&factory, &QuietDevice::Make, false);
      DWORD cookie = 0;
      if (SUCCEEDED(hr)) {
        hr = CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
      }
      if (FAILED(hr)) return hr;
      cookies_.push_back(cookie);
    }
    stage_device_step_ = "the simulated board";
    HRESULT hr = qz::stbkit::ConfigureKit(1, qz::stbkit::kDefaultVideoMemory, 0, 0);
    if (FAILED(hr)) return hr;
    // The flicker filter of the body's tall buffer done at its first poll, so a fill never waits on the clock.
    qz::stbkit::SetFlickerFilterOutcome(0, qz::stbkit::FlickerFilterOutcome{S_OK, S_OK, 1, S_OK});
    stage_device_step_ = "the card's registry key";
    hr = qz::testing::ApplyRegistryText(
        std::string("[") + kSTBKeyText + "]\n\"Video Mode\"=\"NTSC\"\n[" + kSTBKeyText + "\\Surfaces\\global]\n" +
        qz::testing::RegDword("Top", 0) + qz::testing::RegDword("Left", 0) + qz::testing::RegDword("Width", 720) +
        qz::testing::RegDword("Height", 480) + qz::testing::RegDword("Color", 0xFF000000 | kScreen) +
        qz::testing::RegDword("Show", 1) + qz::testing::RegDword("Blend", 0) + qz::testing::RegDword("ZOrder", 1));
    if (FAILED(hr)) return hr;
    stage_device_step_ = "the card";
    hr = CoCreateInstance(CLSID_QZSTBCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                          card_.ReleaseAndGetVoidAddress());
    if (FAILED(hr)) return hr;
    // Bring-up sleeps and waits on the clock beside the card's monitor thread: the clock moves while both wait.
    stage_device_step_ = "initializing the card";
    std::atomic<bool> up{false};
    std::thread driver([&] {
      while (!up) {
        if (clock_.WaitForTimedWaiters(2, 20ms)) clock_.Advance(50ms);
      }
    });
    std::u16string key(kSTBKey);
    hr = card_->Initialize(key.data(), nullptr);
    up = true;
    driver.join();
    return hr;
  }

 private:
  std::vector<DWORD> cookies_;
};

using qz::testing::At;

// The strips of the n-th set: its header strip (40 lines) and four rows of 30 lines, each a colour of its own.
constexpr int kRows = 4;
DWORD HeaderColor(LONG n) { return 0xFF000000u | static_cast<DWORD>(0x30 + 0x24 * (n % 6)) << 16 | 0x10u << 8 | 0xE0u; }
DWORD RowColor(LONG n, int i) {
  return 0xFF000000u | static_cast<DWORD>(0x40 + 0x20 * (n % 6)) << 16 | static_cast<DWORD>(0x50 + 0x28 * i) << 8 | 0x20u;
}
std::vector<StripSpec> Strips(LONG n) {
  std::vector<StripSpec> strips{{BT_Header_e, 40, HeaderColor(n)}};
  for (int i = 0; i < kRows; ++i) strips.push_back({BT_Body_e, 30, RowColor(n, i)});
  return strips;
}

// A strip's place in showing order: set n's header is n * (kRows + 1), its rows follow.
std::optional<int> StripAt(DWORD rgb) {
  auto near = [](DWORD a, DWORD b) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
      if (d < -2 || d > 2) return false;
    }
    return true;
  };
  for (LONG n = 0; n < 6; ++n) {
    if (near(rgb, HeaderColor(n) & 0xFFFFFF)) return static_cast<int>(n * (kRows + 1));
    for (int i = 0; i < kRows; ++i)
      if (near(rgb, RowColor(n, i) & 0xFFFFFF)) return static_cast<int>(n * (kRows + 1) + 1 + i);
  }
  return std::nullopt;
}

// Where each strip's first line is in the body's view (the strips whose first line is in the view): strip ->
// screen line. The run that the view's top cuts is not a first line.
std::map<int, LONG> StripTops(const qz::ddraw::Frame& f) {
  std::map<int, LONG> tops;
  std::optional<int> above = StripAt(f.At(360, qz::testing::kGridBody.top) & 0xFFFFFF);
  for (LONG y = qz::testing::kGridBody.top + 1; y < qz::testing::kGridBody.bottom; ++y) {
    const std::optional<int> here = StripAt(f.At(360, static_cast<DWORD>(y)) & 0xFFFFFF);
    if (here && here != above && !tops.count(*here)) tops[*here] = y;
    above = here;
  }
  return tops;
}

// The strips the body's view shows, top to bottom.
std::vector<int> StripsShown(const qz::ddraw::Frame& f) {
  std::vector<int> shown;
  for (LONG y = qz::testing::kGridBody.top; y < qz::testing::kGridBody.bottom; ++y) {
    const std::optional<int> here = StripAt(f.At(360, static_cast<DWORD>(y)) & 0xFFFFFF);
    if (here && (shown.empty() || shown.back() != *here)) shown.push_back(*here);
  }
  return shown;
}

// How many lines the body's strips rose from one frame to the next: the rise of the first strip whose first line
// both frames show (a strip written meanwhile is no move); nothing when no strip's first line is in both.
std::optional<LONG> Rise(const qz::ddraw::Frame& before, const qz::ddraw::Frame& now) {
  const std::map<int, LONG> was = StripTops(before);
  for (const auto& [strip, y] : StripTops(now)) {
    auto it = was.find(strip);
    if (it != was.end()) return it->second - y;
  }
  return std::nullopt;
}

// One NTSC frame: two fields of 1001/60 ms.
constexpr auto kFrame = std::chrono::nanoseconds(33366667);
// The kit's pace at speed 6, in lines a second: three lines every two fields.
constexpr double kKitLinesPerSecond = 3.0 / (2 * 1.001 / 60);

class CardScrollingTest : public ::testing::Test {
 protected:
  CardScrollingTest() : stage_(At(u"03/05/2024 10:10:00.000")) {}
  void SetUp() override {
    ASSERT_EQ(S_OK, stage_.SetUp("grid-card.db", SIZE{720, 480})) << stage_.FailedStep();
    stage_.properties_->Set(u"scroll_speed", u"6");
    stage_.scene_->SetStrips(&Strips);
    stage_.scene_->SetPages(6);
  }
  void TearDown() override { stage_.TearDown(); }

  // Runs the stage until a strip of the body stands at another line than 100 ms before: its scroll is under way. The
  // first set stands in the view, from its top, until then.
  bool UntilTheBodyMoves(CoQZVentryGrid* g) {
    std::map<int, LONG> before = StripTops(qz::stbkit::ComposeFrame(0));
    for (int i = 0; i < 400; ++i) {
      stage_.Run(g, 100);
      const std::map<int, LONG> now = StripTops(qz::stbkit::ComposeFrame(0));
      for (const auto& [strip, y] : now) {
        auto it = before.find(strip);
        if (it != before.end() && it->second != y) return true;  // a strip written meanwhile is no move
      }
      before = now;
    }
    return false;
  }
  // Frame by frame from now: the card's reader and writer answer the kit's wakes in real time, so after each
  // frame the threads get up to five seconds to be back waiting on the clock (as many as before the frames)
  // before the frame is read. The grid's display thread waits on its mailbox without a time-out, so it is not
  // among them: a scheduler event handed to it (a hold's restart) is waited for until it is done, and then
  // the threads it woke.
  std::vector<qz::ddraw::Frame> Frames(CoQZVentryGrid* g, int count) {
    // The count of threads at their timed waits: on a busy machine a thread the last step woke may still be on
    // its way back, and a count taken without waiting for it would let a frame be read before it is done.
    size_t waiters = 1;
    while (waiters < 64 && stage_.clock_.WaitForTimedWaiters(waiters + 1, 500ms)) ++waiters;
    std::vector<qz::ddraw::Frame> frames{qz::stbkit::ComposeFrame(0)};
    for (int i = 0; i < count; ++i) {
      stage_.clock_.Advance(kFrame);
      qz::testing::PumpMessages();
      // Every thread back at its timed wait before the next frame; on a busy machine that can take a while, and a
      // frame advanced before one is back moves what it does to a later frame.
      stage_.clock_.WaitForTimedWaiters(waiters, 5s);
      if (g->ScheduledEventPending()) {
        qz::testing::WaitUntil([&] { return !g->ScheduledEventPending(); }, 5s);
        stage_.clock_.WaitForTimedWaiters(waiters, 5s);
      }
      frames.push_back(qz::stbkit::ComposeFrame(0));
    }
    return frames;
  }

  static void Save(const qz::ddraw::Frame& f, const std::string& name) {
    std::filesystem::create_directories(QZVENTRYGRID_TEST_OUTPUT_DIR);
    EXPECT_EQ(S_OK, qz::ddraw::WriteFramePng(f, qz::ToUtf16(std::string(QZVENTRYGRID_TEST_OUTPUT_DIR) + "/" + name)));
  }

  CardGridStage stage_;
};

TEST_F(CardScrollingTest, TheGridsRowsRiseThroughTheCardsBodyViewInShowingOrderByTheSpeedsLinesAFrame) {
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = stage_.StartGrid(grid);
  ASSERT_TRUE(g);
  ASSERT_TRUE(stage_.Started(g));
  EXPECT_TRUE(g->HeaderScrollBuffer() && g->BodyScrollBuffer()) << "the take scrolls: the frame buffers are scroll buffers";

  ASSERT_TRUE(UntilTheBodyMoves(g)) << "the body's view never moved";

  // Frame by frame, over four sets: each strip's first line one frame later, the order of the strips shown,
  // and the header's view.
  const std::vector<qz::ddraw::Frame> frames = Frames(g, 240);
  std::map<LONG, int> steps;  // lines risen between two frames -> how often
  std::string uneven;         // the frames a strip rose by another count in
  int highest = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::vector<int> shown = StripsShown(frames[i]);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "frame " << i << ": strips out of showing order";
    if (!shown.empty()) highest = std::max(highest, shown.back());
    if (i == 0) continue;
    const auto before = StripTops(frames[i - 1]), now = StripTops(frames[i]);
    for (const auto& [strip, y] : now) {
      auto it = before.find(strip);
      if (it == before.end()) continue;
      ++steps[it->second - y];
      if (it->second - y != 3) uneven += std::to_string(i) + " ";
    }
  }
  Save(frames[30], "qzventrygrid_card_scrolling_a.png");
  Save(frames[31], "qzventrygrid_card_scrolling_b.png");
  Save(frames.back(), "qzventrygrid_card_scrolling_c.png");
  ASSERT_FALSE(steps.empty()) << "no strip was seen in two frames";
  std::string seen;
  int all = 0;
  for (const auto& [d, n] : steps) {
    seen += std::to_string(d) + " lines x" + std::to_string(n) + "; ";
    all += n;
  }
  // Speed 6 moves the view three lines every two fields, evenly across the set boundaries (where the body
  // passes a header strip's notification without stopping), the wakes the planner asks for and the sets
  // written while the body scrolls; no strip ever sinks or jumps.
  EXPECT_GE(steps.begin()->first, 0) << seen;
  EXPECT_LE(steps.rbegin()->first, 3) << seen;
  EXPECT_GE(steps[3] * 100, all * 98) << "speed 6: three lines every frame; " << seen << "uneven in frames " << uneven;
  EXPECT_GE(highest, 3 * (kRows + 1)) << "the later sets' strips came up behind the first's";
  // The rate over the run, the lines risen in the frames' time, within 1 % of the kit's: a line lost at each
  // set boundary would cost more.
  LONG risen = 0;
  for (size_t i = 1; i < frames.size(); ++i) risen += Rise(frames[i - 1], frames[i]).value_or(0);
  const double seconds = std::chrono::duration<double>(kFrame * static_cast<int>(frames.size() - 1)).count();
  EXPECT_NEAR(1.0, risen / seconds / kKitLinesPerSecond, 0.01)
      << risen << " lines in " << seconds << " s; " << seen << "uneven in frames " << uneven;

  // The header: it shows set n's header strip until set n + 1's strip in the body comes up to the body's top
  // (the header's bottom), then scrolls the new strip in beside the body and stands once the strip fills it.
  const auto headerAt = [](const qz::ddraw::Frame& f, LONG y) { return StripAt(f.At(360, static_cast<DWORD>(y)) & 0xFFFFFF); };
  const LONG headerTop = qz::testing::kGridHeader.top, headerBottom = qz::testing::kGridHeader.bottom - 1;
  std::optional<size_t> arrived, started, filled;
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::optional<int> body = StripAt(frames[i].At(360, static_cast<DWORD>(qz::testing::kGridBody.top)) & 0xFFFFFF);
    if (!arrived && body == kRows + 1) arrived = i;
    if (!started && headerAt(frames[i], headerBottom) == kRows + 1) started = i;
    if (!filled && headerAt(frames[i], headerTop) == kRows + 1) filled = i;
    if (!started) {
      EXPECT_EQ(0, headerAt(frames[i], headerTop)) << "frame " << i << ": the first set's header stands";
      EXPECT_EQ(0, headerAt(frames[i], headerBottom)) << "frame " << i;
    }
  }
  ASSERT_TRUE(arrived && started && filled) << "the second set's header strip never came up";
  EXPECT_LE(*started, *arrived + 1) << "the header starts when the body's strip reaches it";
  EXPECT_GE(*started + 1, *arrived) << "and not before";
  EXPECT_NEAR(static_cast<double>(*filled - *started), 40.0 / 3, 1.5) << "it scrolls in at the body's pace";
  for (size_t i = *filled; i < std::min(frames.size(), *filled + 30); ++i) {
    EXPECT_EQ(kRows + 1, headerAt(frames[i], headerTop)) << "frame " << i << ": the header stands at its strip";
    EXPECT_EQ(kRows + 1, headerAt(frames[i], headerBottom)) << "frame " << i;
  }
  Save(frames[*started + 6], "qzventrygrid_card_scrolling_header.png");
}

TEST_F(CardScrollingTest, AHeldRowStopsTheBodyWithItsFirstLineAtTheViewsTopForItsHoldAndTheBodyThenMovesOn) {
  // The second set's second row holds for a second; every other strip goes by.
  static constexpr int kHeld = kRows + 3;  // its place in showing order
  static constexpr LONG kHoldSeconds = 1;
  stage_.scene_->SetStrips([](LONG n) {
    std::vector<StripSpec> strips = Strips(n);
    if (n == 1) {
      strips[2].action = CoQZVentryGrid::kScrollHold;
      strips[2].pause = kHoldSeconds;
    }
    return strips;
  });
  qz::ComPtr<IQZDirector> grid;
  CoQZVentryGrid* g = stage_.StartGrid(grid);
  ASSERT_TRUE(g);
  ASSERT_TRUE(stage_.Started(g));
  ASSERT_TRUE(UntilTheBodyMoves(g)) << "the body's view never moved";

  // The held row's first line at the view's top: the flicker filter blends a strip's first line with the line
  // above it, so the row's own colour starts on the view's second line.
  const auto heldAtTop = [](const qz::ddraw::Frame& f) {
    const std::map<int, LONG> tops = StripTops(f);
    auto held = tops.find(kHeld);
    return held != tops.end() && held->second == qz::testing::kGridBody.top + 1;
  };
  const std::vector<qz::ddraw::Frame> frames = Frames(g, 150);
  std::optional<size_t> arrived, moved;
  for (size_t i = 0; i < frames.size() && !moved; ++i) {
    if (!arrived && heldAtTop(frames[i])) arrived = i;
    if (arrived && i > *arrived && Rise(frames[*arrived], frames[i]) != 0) moved = i;
  }
  ASSERT_TRUE(arrived) << "the held row never reached the view's top";
  ASSERT_TRUE(moved) << "the body never moved on after the hold";
  Save(frames[(*arrived + *moved) / 2], "qzventrygrid_card_scrolling_held.png");
  Save(frames[std::min(frames.size() - 1, *moved + 10)], "qzventrygrid_card_scrolling_after_hold.png");

  // Up to the row: three lines a frame; the move that brings the row to the top stops there, so rises fewer.
  for (size_t i = 1; i < *arrived; ++i) EXPECT_EQ(3, Rise(frames[i - 1], frames[i])) << "frame " << i;
  const std::optional<LONG> last = Rise(frames[*arrived - 1], frames[*arrived]);
  EXPECT_TRUE(last && *last >= 1 && *last <= 3) << "the move onto the held row";

  // The whole body stands, the row at the top, for the hold: from the frame it arrived in to the first frame that
  // shows a move, the hold's second and at most the frame the restart falls in and the frame of the first move.
  for (size_t i = *arrived; i < *moved; ++i) {
    EXPECT_TRUE(heldAtTop(frames[i])) << "frame " << i;
    EXPECT_EQ(StripTops(frames[*arrived]), StripTops(frames[i])) << "frame " << i << ": the body stands";
    EXPECT_EQ(kRows + 1, StripAt(frames[i].At(360, static_cast<DWORD>(qz::testing::kGridHeader.top)) & 0xFFFFFF))
        << "frame " << i << ": the header stands at the set's strip";
  }
  const auto stood = kFrame * static_cast<int>(*moved - *arrived);
  EXPECT_GE(stood, std::chrono::seconds(kHoldSeconds));
  EXPECT_LE(stood, std::chrono::seconds(kHoldSeconds) + 2 * kFrame);

  // Then it moves on at the kit's pace, the held row rising out of the view behind the others.
  ASSERT_GE(frames.size(), *moved + 20) << "too few frames after the hold";
  for (size_t i = *moved; i < *moved + 20; ++i) {
    EXPECT_EQ(3, Rise(frames[i - 1], frames[i])) << "frame " << i << " after the hold";
    const std::vector<int> shown = StripsShown(frames[i]);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "frame " << i;
  }
}

}  // namespace
