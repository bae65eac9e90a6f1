// The stage end to end on the virtual clock: the real stage manager (with the green room and the scheduler it
// aggregates) over the stage device on the simulated display, and real acts built by the real act factory from
// storyboard rows in a SQLite site database. Acts queued on tracks 1 and 2 are cued ahead of their start, come on
// stage at it (each act's rectangle checked in presented frames), are cleaned away as their surface is
// configured, and are destroyed at their end plus the end-act delay; a failure hands the stage on by the rules
// between the tracks, and FlushTrack empties a track. The evening runs the same stage from screenplay rows
// through the real reader, executive director and directors. Frames are kept as PNGs under test-output/.
#include "ddraw/framefiles.h"
#include "qzschedule/qzscheduletesting.h"
#include "halvora/testing/storyboardfixture.h"

#include "base/utf.h"
#include "com/activation.h"
#include "ddraw/display.h"
#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "com/guid.h"
#include "idl/halvora.h"
#include "idl/halvora/stbcard.h"
#include "com/classfactory.h"
#include "stbkit/kitcontrol.h"
#include "halvora/testing/quietdevice.h"
#include "halvora/testing/recordingscene.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "halvora/testing/testengineroot.h"
#include "halvora/testing/teststagedact.h"
#include "halvora/testing/testtake.h"
#include "halvora/testing/testvideowindow.h"
#include "user/user.h"
#include "testing/messagepump.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qz::testing::Dword;

using namespace std::chrono_literals;
using qz::testing::ScopedClass;

constexpr char kProducerKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\SetworksTest)";
constexpr char kCardKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\Stage)";
constexpr char16_t kCardKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Stage";
constexpr int kPulseMs = 6;  // the heartbeat's default period


// The acts of the storyboard, their rectangles in the stage's coordinates: act 31 and 33 on the full-screen
// surface, act 32 on the ticker strip (from (20, 400), 600 x 60, in front of the full screen).
struct StoryAct {
  LONG actId, instance;
  RECT rect;
  const char16_t* background;
  DWORD rgb;
};
constexpr StoryAct kMain{31, 3100, {40, 40, 240, 140}, u"200 30 60", 0xC81E3C};
constexpr StoryAct kTicker{32, 3200, {20, 410, 320, 450}, u"20 160 40", 0x14A028};
constexpr StoryAct kNext{33, 3300, {140, 90, 340, 190}, u"240 200 20", 0xF0C814};
constexpr DWORD kScreen = 0x0F0F0F;  // the surfaces' colours at start-up
constexpr DWORD kStrip = 0x303030;
constexpr DWORD kCleanFill = 0x0000A0;

class StageEndToEnd : public qz::testing::StoryboardTest {
 protected:
  StageEndToEnd() : StoryboardTest(false) {}

  void SetUp() override {
    StoryboardTest::SetUp();
    qz::ddraw::Display::Get().Reset();
    qz::user::ResetForTests();
    qz::testing::LoadRegistry(std::string("[-") + kProducerKeyText + "\\Stage Manager]\n" + "[HKEY_CLASSES_ROOT\\.png]\n"
                              "@=\"Halvora.QZPNGFile\"\n[HKEY_CLASSES_ROOT\\Halvora.QZPNGFile\\CLSID]\n"
                              "@=\"{DABAC033-1998-11D1-B9E5-00805FCD9693}\"\n");
    ASSERT_EQ(S_OK, qz::testing::TestEngineRoot::CreateObject(&root_));
    producer_->SetHalvora(root_.Get());
    StartCard();
  }

  void TearDown() override {
    if (manager_) {
      EXPECT_EQ(S_OK, manager_->Destroy());
    }
    manager_ = nullptr;
    for (auto& act : acts_) act->Destroy();
    acts_.clear();
    if (card_) card_->Destroy();
    card_ = nullptr;
    if (root_) root_->Diagnostics()->ReleaseAllObjects();
    StoryboardTest::TearDown();
  }

  virtual void StartCard() {
    qz::testing::LoadRegistry(std::string("[") + kCardKeyText + "]\n" + Dword("DisplayModeWidth", 640) +
                              Dword("DisplayModeHeight", 480) + Dword("TargetSurfaceWidth", 640) +
                              Dword("TargetSurfaceHeight", 480) + Dword("TargetTransferFixed", 1) +
                              Dword("InitialFillColor", 0) + "[" + kCardKeyText + "\\Surfaces\\global]\n" +
                              Dword("Top", 0) + Dword("Left", 0) + Dword("Width", 640) + Dword("Height", 480) +
                              Dword("Color", 0xFF000000 | kScreen) + "[" + kCardKeyText + "\\Surfaces\\ticker]\n" +
                              Dword("Top", 400) + Dword("Left", 20) + Dword("Width", 600) + Dword("Height", 60) +
                              Dword("Color", 0xFF000000 | kStrip));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDX7GraphicsCard, &card_, CLSCTX_INPROC_SERVER));
    std::u16string key(kCardKey);
    ASSERT_EQ(S_OK, card_->Initialize(key.data(), nullptr));
    qz::testing::PumpMessages();
    ASSERT_EQ(S_OK, root_->Diagnostics()->AddObject(u"Stage", card_.Get()));
  }

  // The storyboard of the three acts (one scene each, drawing nothing: the act's background shows) and the four
  // factories.
  void Storyboard() {
    Database(false);
    Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind) VALUES (-5, NULL, 0)");
    LONG attribute = 1;
    for (const StoryAct& a : {kMain, kTicker, kNext}) {
      auto n = [](LONG v) { return qz::ToUtf16(std::to_string(v)); };
      Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, act_id, node_name, x1, y1, x2, "
          u"y2) VALUES (" + n(a.instance) + u", -5, 1, " + n(a.actId) + u", 'A" + n(a.actId) + u"', " +
          n(a.rect.left) + u", " + n(a.rect.top) + u", " + n(a.rect.right) + u", " + n(a.rect.bottom) + u")");
      Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, node_name, seq_order) VALUES (" +
          n(a.instance + 1) + u", " + n(a.instance) + u", 2, 'S', 0)");
      Sql(u"INSERT INTO storyboard_attribute (attribute_id, instance_id, attribute_name, value) VALUES (" +
          n(attribute++) + u", " + n(a.instance) + u", 'background-color', '" + a.background + u"')");
      Sql(u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, class_id, node_name) VALUES (" +
          n(a.instance + 2) + u", " + n(a.instance + 1) + u", 3, '" + qz::GuidToString(qz::testing::CLSID_RowActor) +
          u"', 'A')");
    }
    ASSERT_EQ(S_OK, Make(CLSID_QZActFactory, acts_factory_, QZFID_Act));
    ASSERT_EQ(S_OK, Make(CLSID_QZSceneFactory, scenes_, QZFID_Scene));
    ASSERT_EQ(S_OK, Make(CLSID_QZActorFactory, actors_, QZFID_Actor));
    ASSERT_EQ(S_OK, Make(CLSID_QZCostumeFactory, costumes_, QZFID_Costume));
  }

  // The stage manager over the configuration given under "Stage Manager" (registry lines, "[relative]" headers).
  void CreateStage(const std::string& config) {
    std::string text = std::string("[") + kProducerKeyText + "\\Stage Manager\\Stage]\n\"Device\"=\"Stage\"\n";
    text += std::string("[") + kProducerKeyText + "\\Stage Manager\\GreenRoom]\n" + Dword("EndActDelay", 500) +
            Dword("CueInRange", 120000) + Dword("CuePollInterval", 100) + "[" + kProducerKeyText +
            "\\Stage Manager\\GreenRoom\\TrackRelationshipInfo]\n";
    for (size_t at = 0; at < config.size();) {
      size_t end = config.find('\n', at);
      if (end == std::string::npos) end = config.size();
      const std::string line = config.substr(at, end - at);
      at = end + 1;
      text += (!line.empty() && line[0] == '[' ? std::string("[") + kProducerKeyText + "\\Stage Manager\\" +
                                                     line.substr(1)
                                               : line) +
              "\n";
    }
    qz::testing::LoadRegistry(text);
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZStageManager, &manager_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, manager_->Create(producer_.Get(), qz::testing::kProducerKey));
    qz::ComPtr<IQZDiagnostics> own;
    ASSERT_EQ(S_OK, manager_->QueryInterface(&own));
    ASSERT_EQ(S_OK, own->GetObject(u"Scheduler", QZ_IID_PPV_ARGS(&schedule_)));
    ASSERT_EQ(S_OK, manager_->QueryInterface(&green_));
  }

  // A real act of `a`, its take on `track` starting `startMs` after the clock's start and lasting `ms`.
  qz::ComPtr<IQZAct> Act(const StoryAct& a, LONG track, long long startMs, LONG ms) {
    qz::ComPtr<IQZAct> act;
    EXPECT_EQ(S_OK, acts_factory_->CreateInstance(a.actId, QZ_IID_PPV_ARGS(&act)));
    if (!act) return act;
    qz::ComPtr<qz::testing::TestTake> take;
    EXPECT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take, track, 5));
    take->Create(track, a.actId, 5, qz::TicksToFileTime(origin_ + static_cast<uint64_t>(startMs) * 10000), ms, nullptr);
    qz::ComPtr<qz::testing::RowTable> rows;
    EXPECT_EQ(S_OK, qz::testing::RowTable::CreateObject(&rows));
    rows->rows = 1;
    EXPECT_EQ(S_OK, act->ProcessTake(take.Get(), rows.Get()));
    acts_.push_back(act);
    return act;
  }

  // Moves the virtual clock on to `ms` after the start, a heartbeat pulse at a time: before each step the
  // threads at work get real time until the scheduler's tracks are free, then the pulse's pass is awaited.
  void RunTo(long long ms) {
    while (now_ms_ < ms) {
      Settle();
      ULONG passes = 0;
      ASSERT_EQ(S_OK, schedule_->GetPassCount(&passes));
      const long long step = std::min<long long>(kPulseMs, ms - now_ms_);
      clock_.Advance(std::chrono::milliseconds(step));
      now_ms_ += step;
      const auto limit = std::chrono::steady_clock::now() + 200ms;
      ULONG after = passes;
      while (after == passes && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
        schedule_->GetPassCount(&after);
      }
    }
    Settle();
  }
  void Settle() {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      LONG busy = 0;
      for (LONG track = 0; track <= 3; ++track) {
        LONG count = 0;
        schedule_->GetLockCount(track, &count);
        busy += count;
      }
      if (busy == 0 || std::chrono::steady_clock::now() > limit) break;
      std::this_thread::yield();
    }
    // A moment for work that holds no track (the green room's thread, status reports).
    std::this_thread::sleep_for(5ms);
  }
  // Moves the virtual clock to `ms` after the start in one step (nothing may fall due on the way), then lets
  // the threads that woke do their work.
  void Jump(long long ms) {
    Settle();
    clock_.Advance(std::chrono::milliseconds(ms - now_ms_));
    now_ms_ = ms;
    Settle();
  }
  // Runs the clock on a pulse at a time until `done` holds, at most `limitMs` more.
  bool RunUntil(const std::function<bool()>& done, long long limitMs) {
    const long long end = now_ms_ + limitMs;
    while (!done()) {
      if (now_ms_ >= end) return false;
      RunTo(now_ms_ + kPulseMs);
    }
    return true;
  }

  // What the stage shows now.
  virtual qz::ddraw::Frame Frame() { return qz::ddraw::Display::Get().LastFrame(); }
  static bool Filled(const qz::ddraw::Frame& f, RECT rc, DWORD rgb) {
    if (f.width == 0) return false;
    for (LONG y : {rc.top, (rc.top + rc.bottom) / 2, rc.bottom - 1})
      for (LONG x : {rc.left, (rc.left + rc.right) / 2, rc.right - 1})
        if ((f.At(static_cast<DWORD>(x), static_cast<DWORD>(y)) & 0xFFFFFF) != rgb) return false;
    return true;
  }
  // The pixels of the stage's 640 x 480 that differ from the picture with the first two acts on stage: the
  // screen, the strip, and the two acts' rectangles, the ticker's in front (the first three are reported).
  static int OnStageDifferences(const qz::ddraw::Frame& f) {
    int wrong = 0;
    for (LONG y = 0; y < 480; ++y)
      for (LONG x = 0; x < 640; ++x) {
        auto in = [&](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
        DWORD want = kScreen;
        if (in(RECT{20, 400, 620, 460})) want = kStrip;
        if (in(kMain.rect)) want = kMain.rgb;
        if (in(kTicker.rect)) want = kTicker.rgb;
        if ((f.At(static_cast<DWORD>(x), static_cast<DWORD>(y)) & 0xFFFFFF) != want && wrong++ < 3)
          ADD_FAILURE() << "(" << x << ", " << y << ")";
      }
    return wrong;
  }
  static void Save(const qz::ddraw::Frame& f, const std::string& name) {
    std::filesystem::create_directories(QZSTAGE_E2E_OUTPUT_DIR);
    EXPECT_EQ(S_OK, WriteFramePng(f, qz::ToUtf16(std::string(QZSTAGE_E2E_OUTPUT_DIR) + "/" + name)));
    qz::DiscardErrorInfo();
  }

  uint64_t origin_ = qz::WallTicks();
  long long now_ms_ = 0;
  qz::ComPtr<qz::testing::TestEngineRoot> root_;
  qz::ComPtr<IQZDevice> card_;
  qz::ComPtr<IQZStageManager4> manager_;
  qz::ComPtr<IQZScheduleTesting> schedule_;
  qz::ComPtr<IQZGreenRoom> green_;
  qz::ComPtr<IQZFactory2> acts_factory_, scenes_, actors_, costumes_;
  std::vector<qz::ComPtr<IQZAct>> acts_;
  ScopedClass scene_class_{CLSID_QZScene, &qz::testing::RecordingScene::Creator, {CATID_HalvoraSceneObjects}};
};

// Acts on two tracks: the full-screen act cleaned with a solid fill in its own rectangle at its end, sparing the
// successor that takes the surface over as it ends, its video window reset as configured, and the act destroyed
// at its end plus the end-act delay; the ticker on its strip runs on meanwhile.
TEST_F(StageEndToEnd, ActsComeOnStageAtTheirStartAndAreCleanedAndDestroyedAtTheirEnd) {
  Storyboard();
  qz::ComPtr<qz::testing::TestVideoWindow> window;
  ASSERT_EQ(S_OK, qz::testing::TestVideoWindow::CreateObject(&window));
  ASSERT_EQ(S_OK, root_->Diagnostics()->AddObject(u"Win", window->GetUnknown()));
  CreateStage("[Track1\\Surface0]\n\"Source\"=\"Stage/global\"\n\"CleanupFillScope\"=\"Act\"\n"
              "\"CleanupFillType\"=\"Solid\"\n" + Dword("CleanupFillColor", 0xFF000000 | kCleanFill) +
              Dword("IsHideable", 0) + Dword("IsResizeable", 0) +
              "[Track1\\VideoWindow0]\n\"Source\"=\"Win\"\n\"CleanupSizePosType\"=\"fixed\"\n"
              "\"CleanupSizePosRect\"=\"100 50 420 290\"\n\"CleanupShowHide\"=\"hide\"\n"
              "\"CleanupVideoSource\"=\"satellite\"\n"
              "[Track2\\Surface0]\n\"Source\"=\"Stage/ticker\"\n\"CleanupFillScope\"=\"None\"\n" +
              Dword("IsHideable", 0) + Dword("IsResizeable", 0));
  auto main = Act(kMain, 1, 1000, 2000);
  auto ticker = Act(kTicker, 2, 1000, 4000);
  auto next = Act(kNext, 1, 3000, 1000);  // starts as the first ends, over part of its rectangle
  ASSERT_TRUE(main && ticker && next);
  for (auto* act : {main.Get(), ticker.Get(), next.Get()}) ASSERT_EQ(S_OK, green_->Queue(act));
  DWORD half = 0, beat = 0, notify = 0, locked = 0;
  ASSERT_EQ(S_OK, schedule_->GetConfiguration(&half, &beat, &notify, &locked));
  const long long window_ms = static_cast<long long>(half);

  // Before the start nothing of either act is shown.
  RunTo(900);
  EXPECT_FALSE(Filled(Frame(), kMain.rect, kMain.rgb));
  EXPECT_FALSE(Filled(Frame(), kTicker.rect, kTicker.rgb));

  // On stage at the start: each rectangle in its act's colour, the ticker's in front of the full screen.
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kMain.rect, kMain.rgb) &&
                                    Filled(Frame(), kTicker.rect, kTicker.rgb); }, 1000));
  const auto onStage = Frame();
  Save(onStage, "qzstage_e2e_on_stage.png");
  EXPECT_GE(now_ms_, 1000 - window_ms) << "shown within the scheduler's window of the start";
  EXPECT_EQ(kScreen, onStage.At(300, 300) & 0xFFFFFF) << "nothing outside the acts";
  EXPECT_EQ(kStrip, onStage.At(400, 430) & 0xFFFFFF);
  EXPECT_EQ(0, OnStageDifferences(onStage));
  EXPECT_TRUE(window->Calls().Calls().empty());

  // At its end the first act's rectangle is filled with the clean-up colour, but for the successor's, which
  // shows its own; the ticker runs on.
  const RECT mainOnly{kMain.rect.left, kMain.rect.top, kNext.rect.left, kNext.rect.top};
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), mainOnly, kCleanFill) && Filled(Frame(), kNext.rect, kNext.rgb); },
                       3000));
  const auto handedOver = Frame();
  Save(handedOver, "qzstage_e2e_handed_over.png");
  EXPECT_GE(now_ms_, 3000 - window_ms);
  EXPECT_TRUE(Filled(handedOver, kTicker.rect, kTicker.rgb));
  EXPECT_EQ(kScreen, handedOver.At(300, 300) & 0xFFFFFF);
  // The video window of the track was reset as configured, in order.
  ASSERT_TRUE(RunUntil([&] { return window->Calls().Calls().size() >= 3; }, 500));
  EXPECT_EQ((std::vector<std::string>{"SetSizePos 100 50 420 290", "Hide", "SelectVideoSource satvideo"}),
            window->Calls().Calls());

  // Destroyed at its end plus the end-act delay (500 ms), not before.
  auto sceneOf = [](LONG instance) {
    for (auto& scene : qz::testing::RecordingScene::Made())
      if (scene->Instance() == instance) return scene;
    return qz::ComPtr<qz::testing::RecordingScene>();
  };
  auto mainScene = sceneOf(kMain.instance + 1);
  ASSERT_TRUE(mainScene);
  RunTo(3400);
  EXPECT_FALSE(mainScene->Destroyed());
  ASSERT_TRUE(RunUntil([&] { return mainScene->Destroyed(); }, 500));
  EXPECT_GE(now_ms_, 3500 - window_ms);

  // The successor's end cleans its whole rectangle.
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kNext.rect, kCleanFill); }, 1000));
  Save(Frame(), "qzstage_e2e_successor_cleaned.png");
  EXPECT_TRUE(Filled(Frame(), kTicker.rect, kTicker.rgb));
}

// The Rurer card as the stage device: the same storyboard's acts drawn by the real stage manager on the
// card's overlays ("global" and "ticker", opaque, the ticker in front), the board's composed output read back.
using qz::testing::QuietDevice;

class StageEndToEndOnSTBCard : public StageEndToEnd {
 protected:
  void TearDown() override {
    StageEndToEnd::TearDown();
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    qz::stbkit::ResetKit();
  }

  void StartCard() override {
    for (const CLSID& clsid : {CLSID_QZSTBMpegDecoder, CLSID_QZSTBVideoWindow}) {
      qz::ComPtr<qz::ClassFactory> factory;
      ASSERT_EQ(S_OK, qz::ClassFactory::CreateObject(&factory, &QuietDevice::Make, false));
      DWORD cookie = 0;
      ASSERT_EQ(S_OK, CoRegisterClassObject(clsid, factory->GetUnknown(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                            &cookie));
      cookies_.push_back(cookie);
    }
    ASSERT_EQ(S_OK, qz::stbkit::ConfigureKit(1, qz::stbkit::kDefaultVideoMemory, 0, 0));
    qz::testing::LoadRegistry(std::string("[") + kCardKeyText + "]\n" + "[" + kCardKeyText + "\\Surfaces\\global]\n" +
                              Dword("Top", 0) + Dword("Left", 0) + Dword("Width", 640) + Dword("Height", 480) +
                              Dword("Color", 0xFF000000 | kScreen) + Dword("Show", 1) + Dword("Blend", 0) +
                              Dword("ZOrder", 1) + "[" + kCardKeyText + "\\Surfaces\\ticker]\n" + Dword("Top", 400) +
                              Dword("Left", 20) + Dword("Width", 600) + Dword("Height", 60) +
                              Dword("Color", 0xFF000000 | kStrip) + Dword("Show", 1) + Dword("Blend", 0) +
                              Dword("ZOrder", 2));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZSTBCard, &card_, CLSCTX_INPROC_SERVER));
    // Bring-up sleeps and waits on the clock beside the card's monitor thread: the clock moves while both wait.
    std::atomic<bool> up{false};
    std::thread driver([&] {
      while (!up) {
        if (clock_.WaitForTimedWaiters(2, 20ms)) clock_.Advance(50ms);
      }
    });
    std::u16string key(kCardKey);
    const HRESULT hr = card_->Initialize(key.data(), nullptr);
    up = true;
    driver.join();
    ASSERT_EQ(S_OK, hr);
    origin_ = qz::WallTicks();
    ASSERT_EQ(S_OK, root_->Diagnostics()->AddObject(u"Stage", card_.Get()));
  }

  qz::ddraw::Frame Frame() override { return qz::stbkit::ComposeFrame(0); }

  std::vector<DWORD> cookies_;
};

TEST_F(StageEndToEndOnSTBCard, ActsComeOnStageOnTheCardsOverlays) {
  Storyboard();
  CreateStage("[Track1\\Surface0]\n\"Source\"=\"Stage/global\"\n\"CleanupFillScope\"=\"Act\"\n"
              "\"CleanupFillType\"=\"Solid\"\n" + Dword("CleanupFillColor", 0xFF000000 | kCleanFill) +
              Dword("IsHideable", 0) + Dword("IsResizeable", 0) +
              "[Track2\\Surface0]\n\"Source\"=\"Stage/ticker\"\n\"CleanupFillScope\"=\"None\"\n" +
              Dword("IsHideable", 0) + Dword("IsResizeable", 0));
  auto main = Act(kMain, 1, 1000, 2000);
  auto ticker = Act(kTicker, 2, 1000, 4000);
  auto next = Act(kNext, 1, 3000, 1000);
  ASSERT_TRUE(main && ticker && next);
  for (auto* act : {main.Get(), ticker.Get(), next.Get()}) ASSERT_EQ(S_OK, green_->Queue(act));

  RunTo(900);
  EXPECT_FALSE(Filled(Frame(), kMain.rect, kMain.rgb));
  EXPECT_FALSE(Filled(Frame(), kTicker.rect, kTicker.rgb));
  EXPECT_EQ(kScreen, Frame().At(300, 300) & 0xFFFFFF);

  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kMain.rect, kMain.rgb) &&
                                    Filled(Frame(), kTicker.rect, kTicker.rgb); }, 1000));
  const auto onStage = Frame();
  Save(onStage, "qzstage_e2e_stbcard_on_stage.png");
  EXPECT_EQ(kScreen, onStage.At(300, 300) & 0xFFFFFF) << "nothing outside the acts";
  EXPECT_EQ(kStrip, onStage.At(400, 430) & 0xFFFFFF);
  EXPECT_EQ(0u, onStage.At(700, 10) & 0xFFFFFF) << "the primary beside the stage";
  // The stage's 640 x 480 pixel for pixel as the full-screen stage device shows it at this point.
  EXPECT_EQ(0, OnStageDifferences(onStage));

  const RECT mainOnly{kMain.rect.left, kMain.rect.top, kNext.rect.left, kNext.rect.top};
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), mainOnly, kCleanFill) && Filled(Frame(), kNext.rect, kNext.rgb); },
                       3000));
  EXPECT_TRUE(Filled(Frame(), kTicker.rect, kTicker.rgb));
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kNext.rect, kCleanFill); }, 2000));
  Save(Frame(), "qzstage_e2e_stbcard_successor_cleaned.png");
  EXPECT_TRUE(Filled(Frame(), kTicker.rect, kTicker.rgb));
}

// How the surface is cleaned behind an act that ends, as configured, one case per row: a solid colour, an image
// from the drive root, the default image where the image is missing, stock footage of the act's size (the next
// picture once the rotation delay has passed, the same one within it), and the default image where no stock
// has the act's size. Two acts on track 1, two seconds apart; the colour each leaves behind.
TEST_F(StageEndToEnd, TheSurfaceIsCleanedBehindEachActAsConfigured) {
  const std::string root = qz::testing::SandboxDir() + "/e2e-drive";
  std::filesystem::create_directories(root + "/media/images");
  const struct {
    const char* file;
    int width, height;
    DWORD rgb;
  } images[] = {{"/media/fill.png", 640, 480, 0x0AC8C8},
                {"/media/images/GreenRoomTestPattern.png", 640, 480, 0x783CC8},
                {"/media/stock1.png", 200, 100, 0xFA7800},
                {"/media/stock2.png", 200, 100, 0x0078FA},
                {"/media/other.png", 300, 100, 0x646464}};
  for (const auto& image : images) {
    char script[512];
    std::snprintf(script, sizeof(script),
                  "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (%d, %d), (%u, %u, %u)).save('%s%s')\"",
                  image.width, image.height, (image.rgb >> 16) & 0xFF, (image.rgb >> 8) & 0xFF, image.rgb & 0xFF,
                  root.c_str(), image.file);
    ASSERT_EQ(0, std::system(script)) << image.file;
  }
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + root + "\"\n");
  Storyboard();

  const std::string plain = Dword("IsHideable", 0) + Dword("IsResizeable", 0);
  const std::string stock = "[GreenRoom\\Screen]\n\"Stock1\"=\"D:\\\\media\\\\stock1.png\"\n"
                            "\"Stock2\"=\"D:\\\\media\\\\stock2.png\"\n";
  struct Case {
    const char* name;
    std::string config;  // under "Stage Manager", besides track 1's surface source
    DWORD first, second;  // the colour left in the act's rectangle after each act
  };
  const Case cases[] = {
      {"solid", "\"CleanupFillType\"=\"Solid\"\n" + Dword("CleanupFillColor", 0xFF0000A0) + plain, 0x0000A0,
       0x0000A0},
      {"image", "\"CleanupFillType\"=\"Image\"\n\"CleanupFillPath\"=\"D:\\\\media\\\\fill.png\"\n" + plain, 0x0AC8C8,
       0x0AC8C8},
      {"a missing image gives the default image",
       "\"CleanupFillType\"=\"Image\"\n\"CleanupFillPath\"=\"D:\\\\media\\\\gone.png\"\n" + plain, 0x783CC8, 0x783CC8},
      {"stock rotating after its delay",
       "\"CleanupFillType\"=\"Stock\"\n" + plain + "[GreenRoom]\n" + Dword("StockRotationDelay", 1500) + stock,
       0xFA7800, 0x0078FA},
      {"stock kept within its delay",
       "\"CleanupFillType\"=\"Stock\"\n" + plain + "[GreenRoom]\n" + Dword("StockRotationDelay", 60000) + stock,
       0xFA7800, 0xFA7800},
      {"no stock of the act's size gives the default image",
       "\"CleanupFillType\"=\"Stock\"\n" + plain + "[GreenRoom\\Screen]\n\"Stock1\"=\"D:\\\\media\\\\other.png\"\n",
       0x783CC8, 0x783CC8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (manager_) {
      EXPECT_EQ(S_OK, manager_->Destroy());
      manager_ = nullptr;
    }
    qz::testing::LoadRegistry(std::string("[-") + kProducerKeyText + "\\Stage Manager]\n");
    CreateStage("[Track1\\Surface0]\n\"Source\"=\"Stage/global\"\n\"CleanupFillScope\"=\"Act\"\n" + c.config);
    const long long start = now_ms_ + 1000;
    auto first = Act(kMain, 1, start, 1000);
    auto second = Act(kMain, 1, start + 3000, 1000);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(S_OK, green_->Queue(first.Get()));
    ASSERT_EQ(S_OK, green_->Queue(second.Get()));
    // The clock jumps over the stretches where nothing falls due, and goes a pulse at a time around each start,
    // end and destruction.
    for (const auto& [at, expected] : {std::pair{start, c.first}, std::pair{start + 3000, c.second}}) {
      Jump(at - 100);
      ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kMain.rect, kMain.rgb); }, 300)) << "on stage";
      Jump(at + 900);
      ASSERT_TRUE(RunUntil([&] { return !Filled(Frame(), kMain.rect, kMain.rgb); }, 300)) << "cleaned";
      RunTo(at + 1600);  // destroyed at its end and the end-act delay
      const auto f = Frame();
      EXPECT_TRUE(Filled(f, kMain.rect, expected))
          << std::hex << (f.At(static_cast<DWORD>(kMain.rect.left), static_cast<DWORD>(kMain.rect.top)) & 0xFFFFFF);
    }
    Save(Frame(), std::string("qzstage_e2e_cleanup_") + (c.config.find("Stock") != std::string::npos ? "stock" : "fill") +
                      ".png");
  }
}

// A failure hands the stage on: track 2's real act, hidden by the rule while the act of track 1 (a double that
// reports its own status) runs over its start, is shown again when that act fails before the start, and comes on
// stage at it.
TEST_F(StageEndToEnd, AnActFailingBeforeAnotherStartsShowsTheOther) {
  Storyboard();
  const std::string rules = std::string(kProducerKeyText) + "\\Stage Manager\\GreenRoom\\TrackRelationshipInfo";
  CreateStage("[Track1\\Surface0]\n\"Source\"=\"Stage/global\"\n\"CleanupFillScope\"=\"None\"\n" +
              Dword("IsHideable", 0) + Dword("IsResizeable", 0) +
              "[Track2\\Surface0]\n\"Source\"=\"Stage/ticker\"\n\"CleanupFillScope\"=\"None\"\n" +
              Dword("IsHideable", 0) + Dword("IsResizeable", 0) +
              "[GreenRoom\\TrackRelationshipInfo\\2\\1]\n\"successfulstartingafter\"=\"hidefirst\"\n"
              "[GreenRoom\\TrackRelationshipInfo\\1\\2]\n\"failedbeforestartandstartafternow\"=\"showsecond\"\n");
  qz::ComPtr<qz::testing::TestTake> take;
  ASSERT_EQ(S_OK, qz::testing::TestTake::CreateObject(&take, 1, 5));
  take->Create(1, 99, 5, qz::TicksToFileTime(origin_ + 500 * 10000), 10000, nullptr);
  qz::ComPtr<qz::testing::TestStagedAct> failing;
  ASSERT_EQ(S_OK, qz::testing::TestStagedAct::CreateObject(&failing, take.Get(), RECT{0, 0, 640, 400}));
  auto ticker = Act(kTicker, 2, 1000, 2000);
  ASSERT_TRUE(ticker);
  ASSERT_EQ(S_OK, green_->Queue(failing.Get()));
  ASSERT_TRUE(failing->Calls().WaitFor("Cue", 1, 10s));
  ASSERT_EQ(S_OK, green_->Queue(ticker.Get()));
  qz::ComPtr<IQZActStaging> staging;
  ASSERT_EQ(S_OK, ticker->QueryInterface(&staging));
  auto visible = [&] {
    DWORD flags = 0;
    return SUCCEEDED(staging->GetStagingInfo(&flags)) && (flags & 1);
  };
  ASSERT_TRUE(RunUntil([&] { return !visible(); }, 300)) << "hidden as it is cued, the act of track 1 running over it";

  RunTo(700);
  qz::ComPtr<IQZGreenRoomActNotify> notify;
  ASSERT_EQ(S_OK, manager_->QueryInterface(&notify));
  EXPECT_EQ(S_OK, notify->NotifyActStatus(failing.Get(), QZAS_Failed));
  EXPECT_TRUE(visible()) << "shown again by the failure before its start";
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kTicker.rect, kTicker.rgb); }, 800));
  EXPECT_GE(now_ms_, 1000 - 20);
  Save(Frame(), "qzstage_e2e_recovered.png");
}

// FlushTrack on a track with a real act on stage and three queued: the queued ones are destroyed and never come
// on stage, the one on stage is aborted and its rectangle cleaned; the track stays shown, so a later act plays.
TEST_F(StageEndToEnd, FlushTrackDestroysTheQueuedActsAndAbortsTheOneOnStage) {
  Storyboard();
  CreateStage("[Track1\\Surface0]\n\"Source\"=\"Stage/global\"\n\"CleanupFillScope\"=\"Act\"\n"
              "\"CleanupFillType\"=\"Solid\"\n" + Dword("CleanupFillColor", 0xFF000000 | kCleanFill) +
              Dword("IsHideable", 0) + Dword("IsResizeable", 0));
  auto onStage = Act(kMain, 1, 500, 60000);
  std::vector<qz::ComPtr<IQZAct>> queued;
  // Beyond the cue range (120 s): still in the queue when the track is flushed.
  for (int i = 0; i < 3; ++i) queued.push_back(Act(kNext, 1, 200000 + i * 10000, 5000));
  ASSERT_EQ(S_OK, green_->Queue(onStage.Get()));
  for (auto& act : queued) ASSERT_EQ(S_OK, green_->Queue(act.Get()));
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kMain.rect, kMain.rgb); }, 1000));
  RunTo(700);  // past its start (it may show up to the scheduler's window early)

  qz::ComPtr<IQZAutomationDispatch> dispatch;
  ASSERT_EQ(S_OK, manager_->QueryInterface(&dispatch));
  VARIANT track{};
  track.vt = VT_I4;
  track.lVal = 1;
  std::u16string flush = u"FlushTrack";
  ASSERT_EQ(S_OK, dispatch->Execute(flush.data(), &track));
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kMain.rect, kCleanFill); }, 1000)) << "aborted and cleaned";
  size_t destroyed = 0;
  for (auto& scene : qz::testing::RecordingScene::Made())
    if (scene->Instance() == kNext.instance + 1 && scene->Destroyed()) ++destroyed;
  EXPECT_EQ(3u, destroyed) << "the queued acts";
  RunTo(now_ms_ + 600);  // the aborted act ends and is let go
  Jump(199000);
  RunTo(201000);
  EXPECT_FALSE(Filled(Frame(), kNext.rect, kNext.rgb)) << "a flushed act never comes on stage";

  auto later = Act(kNext, 1, 300000, 1000);
  ASSERT_EQ(S_OK, green_->Queue(later.Get()));
  Jump(299500);
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kNext.rect, kNext.rgb); }, 1000)) << "the track plays on";
}

// The site's clock set back or forward while one take is cued (its act built and its events booked, 5 s before
// its start) and the next not yet (its start beyond the green room's 20 s cue range): each act comes on stage
// when the site's clock shows its start, once, and not at the interval it had before the step. A take whose
// whole time a step forward jumped is not played and is recorded once; no take is cued late. The undone step
// (back an hour, forward again a second later) keeps both on time; undone 35 s later, with the green room's
// cue timer at 30 s, the second act, 10 s ahead then, is cued at the forward step and comes on stage at its
// start, while the first, whose time the forward step jumped, is recorded.
TEST_F(StageEndToEnd, ActsComeOnStageAtTheirStartOnTheSitesClockAfterAStep) {
  struct Case {
    const char* name;
    std::vector<long long> steps_ms;  // the wall clock moved by these, the first at 5 s, the next gap_ms later
    long long gap_ms = 1000;
    LONG poll_ms = 1000;              // the green room's cue timer
  };
  const Case cases[] = {
      {"back 30 s", {-30'000}}, {"forward 30 s", {30'000}}, {"back an hour", {-3'600'000}},
      {"forward an hour", {3'600'000}}, {"back an hour and forward again", {-3'600'000, 3'600'000}},
      {"back an hour and forward again 10 s before the second", {-3'600'000, 3'600'000}, 35'000, 30'000},
  };
  constexpr long long kFirstMs = 10'000, kSecondMs = 50'000;  // the starts, on the site's clock
  constexpr LONG kLengthMs = 2'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (manager_) {
      RunTo(now_ms_ + 1000);  // what the last case left behind goes
      ASSERT_EQ(S_OK, manager_->Destroy());
    }
    manager_ = nullptr;
    const size_t late_before = logger_.Records(0x8000218A).size(), passed_before = logger_.Records(0x800021E0).size();
    origin_ = qz::WallTicks() - static_cast<uint64_t>(now_ms_) * 10000;  // the site's 0 at the monotonic now_ms_ 0
    const long long base = now_ms_;
    if (acts_factory_ == nullptr) Storyboard();
    CreateStage("[GreenRoom]\n" + Dword("CueInRange", 20000) + Dword("CuePollInterval", c.poll_ms) +
                "[Track1\\Surface0]\n\"Source\"=\"Stage/global\"\n\"CleanupFillScope\"=\"Act\"\n"
                "\"CleanupFillType\"=\"Solid\"\n" + Dword("CleanupFillColor", 0xFF000000 | kCleanFill) +
                Dword("IsHideable", 0) + Dword("IsResizeable", 0));
    auto first = Act(kMain, 1, base + kFirstMs, kLengthMs);
    auto second = Act(kNext, 1, base + kSecondMs, kLengthMs);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(S_OK, green_->Queue(first.Get()));
    ASSERT_EQ(S_OK, green_->Queue(second.Get()));
    // Each act's corner outside the other's rectangle, as the stage shows it before either plays.
    auto corner = [&](const StoryAct& act) {
      return Frame().At(static_cast<DWORD>(act.rect.right - 1), static_cast<DWORD>(act.rect.bottom - 1)) & 0xFFFFFF;
    };
    RunTo(base + 100);
    const DWORD corners[] = {corner(kMain), corner(kNext)};
    Jump(base + 5000);  // the first is cued as it is queued; nothing falls due before its start
    long long stepped = 0;
    size_t jumped = 0;  // the takes whose start and end a step forward passed, on the site's clock
    for (size_t i = 0; i < c.steps_ms.size(); ++i) {
      if (i > 0) Jump(now_ms_ + c.gap_ms);
      const long long site = now_ms_ - base + stepped;
      clock_.SetWallTime(qz::TicksToFileTime(qz::WallTicks() + static_cast<uint64_t>(c.steps_ms[i] * 10000)));
      stepped += c.steps_ms[i];
      for (long long start : {kFirstMs, kSecondMs})
        jumped += c.steps_ms[i] > 0 && start > site && start + kLengthMs <= site + c.steps_ms[i];
    }
    // Where each start falls on the monotonic line now; one before now was stepped over.
    for (const auto& [act, start] : {std::pair{kMain, kFirstMs}, std::pair{kNext, kSecondMs}}) {
      SCOPED_TRACE(act.actId);
      const long long due = base + start - stepped;
      if (due + kLengthMs < now_ms_) {
        RunTo(now_ms_ + 1000);
        EXPECT_FALSE(Filled(Frame(), act.rect, act.rgb)) << "a take whose time has gone does not stay on stage";
        continue;
      }
      Jump(due - 300);
      // Neither shown yet nor cleaned after an earlier showing.
      EXPECT_EQ(corners[act.actId == kMain.actId ? 0 : 1], corner(act)) << "not on stage before its start, nor before";
      ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), act.rect, act.rgb); }, 1000)) << "on stage at its start";
      EXPECT_GE(now_ms_, due - 16);
      if (c.gap_ms > 1000) Save(Frame(), "qzstage_e2e_step_undone.png");
      ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), act.rect, kCleanFill); }, kLengthMs + 1000)) << "and off";
    }
    // A jumped take has its one record, cued or not; none is cued after its time. The green room's thread writes
    // the record of a take it had not cued when it wakes to the step, in real time: on a busy machine that can come
    // after the clock has moved on past the takes.
    qz::testing::WaitUntil([&] { return logger_.Records(0x800021E0).size() - passed_before >= jumped; }, 10s);
    EXPECT_EQ(jumped, logger_.Records(0x800021E0).size() - passed_before) << "Take stepped over by a clock step";
    EXPECT_EQ(0u, logger_.Records(0x8000218A).size() - late_before) << "Act::OnCue called after the Target Time.";
    // Nothing comes again.
    Jump(now_ms_ + 60'000);
    RunTo(now_ms_ + 100);
    EXPECT_FALSE(Filled(Frame(), kMain.rect, kMain.rgb));
    EXPECT_FALSE(Filled(Frame(), kNext.rect, kNext.rgb));
  }
}

// The evening, end to end: screenplay rows in the site database are read by the real screenplay reader, handed
// by the executive director to the real directors of their tracks, built into real acts by the act factory
// over the storyboard rows, queued with the stage manager's green room and played on the stage device. The
// rule between the tracks hides track 2's act while track 1's, starting with it, is shown.
TEST_F(StageEndToEnd, AnEveningFromTheScreenplayToTheStage) {
  const FILETIME evening = CQZDateTime(std::u16string_view(u"12/17/2026 18:00:00.000")).GetValue();
  clock_.SetWallTime(evening);
  origin_ = qz::WallTicks();
  Storyboard();
  Sql(u"INSERT INTO qz_procedures (name, params, body) VALUES ('usp_take_rows', '@label varchar(255)', "
      u"'SELECT @label AS label;')");
  auto row = [&](LONG track, LONG act, const char16_t* at, LONG thirtieths, const char16_t* parameters) {
    Sql(u"INSERT INTO screenplay (Track, ActID, Priority, Play_Time, Duration, Parameters, Edit_ID, National_Local, "
        u"Plot_ID, Alternate_ID, Paging) VALUES (" + qz::ToUtf16(std::to_string(track)) + u", " +
        qz::ToUtf16(std::to_string(act)) + u", 1, qz_datetime('" + at + u"'), " +
        qz::ToUtf16(std::to_string(thirtieths)) + u", '" + parameters + u"', 0, 0, 0, 0, 0)");
  };
  row(1, kMain.actId, u"12/17/2026 18:00:20.000", 60, u"exec usp_take_rows ''news''");         // 2 s
  row(2, kTicker.actId, u"12/17/2026 18:00:20.000", 120, u"exec usp_take_rows N''crawl''");   // 4 s
  row(1, kNext.actId, u"12/17/2026 18:00:30.000", 30, u"select * from screenplay");          // refused

  const std::string director = qz::ToUtf8(qz::GuidToString(CLSID_QZDirector));
  const std::string key = kProducerKeyText;
  const std::string rules = key + "\\Stage Manager\\GreenRoom\\TrackRelationshipInfo";
  qz::testing::LoadRegistry(
      "[" + key + "\\Screen Play\\Database]\n\"DSN\"=\"SetworksDB" + std::to_string(databases_) + "\"\n"
      "\"UserId\"=\"site\"\n\"Password\"=\"Sw-Secr3t\"\n"
      "[" + key + "\\Directors\\Director]\n\"CLSID\"=\"" + director + "\"\n"
      "[" + key + "\\Directors\\Director2]\n\"CLSID\"=\"" + director + "\"\n"
      "[HKEY_CLASSES_ROOT\\CLSID\\" + director + "\\Implemented Categories\\" +
      qz::ToUtf8(qz::GuidToString(CATID_HalvoraObjects)) + "]\n");
  CreateStage("[Track1\\Surface0]\n\"Source\"=\"Stage/global\"\n\"CleanupFillScope\"=\"Act\"\n"
              "\"CleanupFillType\"=\"Solid\"\n" + Dword("CleanupFillColor", 0xFF000000 | kCleanFill) +
              Dword("IsHideable", 0) + Dword("IsResizeable", 0) +
              "[Track2\\Surface0]\n\"Source\"=\"Stage/ticker\"\n\"CleanupFillScope\"=\"None\"\n" +
              Dword("IsHideable", 0) + Dword("IsResizeable", 0));
  // Whichever of the two is cued second, the act of track 2 is the one hidden.
  qz::testing::LoadRegistry("[" + rules + "\\Track1\\Track2]\n\"successfulstartingatsametime\"=\"hidesecond\"\n"
                            "[" + rules + "\\Track2\\Track1]\n\"successfulstartingatsametime\"=\"hidefirst\"\n");
  // The rules are read when the green room is created: make the stage once more with them in place.
  ASSERT_EQ(S_OK, manager_->Destroy());
  manager_ = nullptr;
  CreateStage("");
  producer_->SetStageManager(manager_.Get());

  qz::ComPtr<IQZExecutiveDirector> executive;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZExecutiveDirector, &executive, CLSCTX_INPROC_SERVER));
  std::u16string producerKey(qz::testing::kProducerKey);
  ASSERT_EQ(S_OK, executive->Create(producer_.Get(), producerKey.data()));

  // The first poll hands the two good rows over: one act each, built from their storyboard rows.
  auto scenesOf = [](LONG instance) {
    size_t n = 0;
    for (auto& scene : qz::testing::RecordingScene::Made()) n += scene->Instance() == instance;
    return n;
  };
  const auto limit = std::chrono::steady_clock::now() + 20s;
  while ((scenesOf(kMain.instance + 1) == 0 || scenesOf(kTicker.instance + 1) == 0 || pool_->Lent() != 0) &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(1u, scenesOf(kMain.instance + 1));
  ASSERT_EQ(1u, scenesOf(kTicker.instance + 1));
  EXPECT_EQ(0u, scenesOf(kNext.instance + 1)) << "a take whose procedure is no procedure call";

  // Cued ahead, nothing shown before the play time; at it, track 1's act on stage and track 2's hidden.
  Jump(19500);
  EXPECT_FALSE(Filled(Frame(), kMain.rect, kMain.rgb));
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kMain.rect, kMain.rgb); }, 1000));
  RunTo(now_ms_ + 200);
  const auto onAir = Frame();
  Save(onAir, "qzstage_e2e_evening_on_air.png");
  EXPECT_TRUE(Filled(onAir, kTicker.rect, kStrip)) << "track 2's act stays hidden while the rule says";
  EXPECT_EQ(kScreen, onAir.At(300, 300) & 0xFFFFFF);

  // At the end of its two seconds track 1's act is cleaned away and destroyed after the end-act delay.
  ASSERT_TRUE(RunUntil([&] { return Filled(Frame(), kMain.rect, kCleanFill); }, 2500));
  Save(Frame(), "qzstage_e2e_evening_cleaned.png");
  EXPECT_GE(now_ms_, 21900);
  // A later poll hands nothing over twice.
  Jump(now_ms_ + 130000);
  EXPECT_EQ(1u, scenesOf(kMain.instance + 1));
  EXPECT_EQ(1u, scenesOf(kTicker.instance + 1));
  EXPECT_EQ(S_OK, executive->Destroy());
}

}  // namespace
