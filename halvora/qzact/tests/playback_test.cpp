// The act's playback on the real scheduler (with its heartbeat) and the real off-screen buffer, on a virtual
// clock: the stage-manager double hands out the scheduler, the track's stage lock and the green room's
// reports; the stage surface double records placing, showing and animations; the automation channel double
// keeps the commands. Scenes are recording scenes that fill their colour; the scenario's are real scenes of
// real actors.
#include "actfixture.h"
#include "halvora/testing/basictesting.h"
#include "actorframework/qzbitmapcreate.h"
#include "qzschedule/qzscheduletesting.h"
#include "halvora/testing/scenariorows.h"

#include "testing/registry.h"
#include "halvora/testing/testautomationchannel.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/teststagesurface.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace acttest;
using qz::testing::TestAutomationChannel;
using qz::testing::TestStageManager;
using qz::testing::TestStageSurface;

constexpr LONG kTrack = 2;
constexpr int kPulseMs = 6;

// A gate a scene's build waits at until the test opens it (real time, bounded).
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }
  bool Reached() {
    std::lock_guard lock(mutex_);
    return reached_;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;  // guarded by mutex_
  bool open_ = false;     // guarded by mutex_
};

class PlaybackTest : public ActTest {
 protected:
  void SetUp() override {
    ActTest::SetUp();
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZSchedule, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     schedule_unknown_.ReleaseAndGetVoidAddress()));
    schedule_ = schedule_unknown_.As<IQZSchedule>();
    testing_ = schedule_unknown_.As<IQZScheduleTesting>();
    ASSERT_TRUE(schedule_ && testing_);
    ASSERT_EQ(S_OK, schedule_->Create(u"SOFTWARE\\Ventry Networks\\ActPlayback\\Stage"));
    ASSERT_TRUE(clock_.WaitForTimedWaiters(1)) << "the heartbeat does not sleep";
    origin_ = static_cast<int64_t>(qz::WallTicks());

    ASSERT_EQ(S_OK, TestStageManager::CreateObject(&stage_, 3, schedule_unknown_.Get()));
    ASSERT_EQ(S_OK, TestStageSurface::CreateObject(&surface_, TestStageSurface::kSizePos | TestStageSurface::kZOrder |
                                                                  TestStageSurface::kShowHide |
                                                                  TestStageSurface::kAnimation));
    ASSERT_EQ(S_OK, surface_->Create(640, 480, nullptr));
    stage_->SetGlobalSurface(kTrack, surface_.Get(), true);
    stage_->SetSurfaceFlags(true, false);

    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZDiagnostics, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDiagnostics,
                                     diagnostics_.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, TestAutomationChannel::CreateObject(&channel_));
    ASSERT_EQ(S_OK, diagnostics_->AddObject(u"Automation Channel", channel_->GetUnknown()));
    producer_->SetDiagnostics(diagnostics_.Get());
  }

  void TearDown() override {
    for (auto& act : made_) act->Destroy();
    made_.clear();
    if (schedule_) {
      EXPECT_EQ(S_OK, schedule_->Destroy());
    }
    if (diagnostics_) diagnostics_->ReleaseAllObjects();
    ActTest::TearDown();
  }

  int64_t At(long long ms) const { return origin_ + ms * 10000; }
  CoQZAct* Impl(const qz::ComPtr<IQZAct>& act) { return ActTest::Impl(act.Get()); }

  // A processed act of the storyboard with a take of `duration` ms starting at `promoMs`.
  qz::ComPtr<IQZAct> Ready(LONG actId, long long promoMs, LONG duration, qz::ComPtr<Rows> rows = {}) {
    qz::ComPtr<IQZAct> act = MakeAct(actId);
    if (!act) return act;
    if (!rows) rows = Table();
    EXPECT_EQ(S_OK, act->ProcessTake(Take(duration, u"", At(promoMs)).Get(), rows.Get()));
    return act;
  }

  LONG LockCount() {
    LONG count = -1;
    EXPECT_EQ(S_OK, testing_->GetLockCount(kTrack, &count));
    return count;
  }

  // Waits in real time, the virtual clock standing still, until the track is free (the sync work of the last
  // pass is done) or an animation sleeps on the clock.
  void Settle() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (LockCount() == 0) return;
      if (clock_.WaitForTimedWaiters(2, std::chrono::milliseconds(1))) return;
    }
    ADD_FAILURE() << "the track stayed locked at " << now_ms_ << " ms";
  }

  // Waits until the heartbeat sleeps, and with it an animation under way (which may end meanwhile).
  bool Sleepers() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      if (clock_.WaitForTimedWaiters(surface_->Animating() ? 2 : 1, std::chrono::milliseconds(5))) return true;
    }
    return false;
  }

  // Moves the clock to `ms`, stopping at each heartbeat pulse until the scheduler's pass is over and, when
  // `settle`, until the work the pass started is done.
  void RunTo(long long ms, bool settle = true) {
    while (now_ms_ < ms) {
      const long long stop = std::min<long long>(next_pulse_ms_, ms);
      // Time moves only while the heartbeat sleeps, so its pulses stay where they are expected.
      ASSERT_TRUE(Sleepers()) << "the heartbeat does not sleep";
      ULONG passes = 0;
      ASSERT_EQ(S_OK, testing_->GetPassCount(&passes));
      clock_.Advance(std::chrono::milliseconds(stop - now_ms_));
      now_ms_ = stop;
      if (stop == next_pulse_ms_) {
        ASSERT_EQ(S_OK, testing_->WaitForPasses(passes + 1));
        next_pulse_ms_ += kPulseMs;
      }
      if (settle) Settle();
    }
  }

  // Runs the clock on, a pulse at a time, until `done` holds (at most `limitMs` more). Before each pulse the
  // threads at work get a moment of real time to get there without the clock.
  bool RunUntil(const std::function<bool()>& done, long long limitMs = 2000) {
    const long long end = now_ms_ + limitMs;
    for (;;) {
      const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      while (std::chrono::steady_clock::now() < pause) {
        if (done()) return true;
        std::this_thread::yield();
      }
      if (now_ms_ >= end) return false;
      RunTo(now_ms_ + kPulseMs, false);
    }
  }

  qz::ComPtr<IUnknown> schedule_unknown_;
  qz::ComPtr<IQZSchedule> schedule_;
  qz::ComPtr<IQZScheduleTesting> testing_;
  qz::ComPtr<TestStageManager> stage_;
  qz::ComPtr<TestStageSurface> surface_;
  qz::ComPtr<IQZDiagnostics> diagnostics_;
  qz::ComPtr<TestAutomationChannel> channel_;
  int64_t origin_ = 0;
  long long now_ms_ = 0;
  long long next_pulse_ms_ = kPulseMs;
};

std::vector<std::string> Rects(const std::vector<TestStageSurface::Frame>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) {
    out.push_back(std::to_string(f.ms) + ": " + std::to_string(f.rc.left) + " " + std::to_string(f.rc.top) + " " +
                  std::to_string(f.rc.right) + " " + std::to_string(f.rc.bottom));
  }
  return out;
}

// The end of the act comes while the last scene is still being refreshed: it waits in its own slot and runs
// once the refresh is done (OUT command, animation out, off stage reported, stage given back). The IN grow and
// the OUT shrink step the stage surface's rectangle over virtual time.
TEST_F(PlaybackTest, TheEndArrivingDuringARefreshStillRuns) {
  Storyboard(2);
  qz::ComPtr<IQZAct> act =
      Ready(7, 100, 400,
            Table({{u"animation_in", {u"1"}}, {u"direction_in", {u"2"}}, {u"effect_in", {u"1"}},
                   {u"duration_in", {u"48"}}, {u"animation_out", {u"2"}}, {u"direction_out", {u"6"}},
                   {u"effect_out", {u"1"}}, {u"duration_out", {u"36"}}, {u"auto_command_in", {u"GPI 1 ON; rm -rf /"}},
                   {u"auto_command_out", {u"GPI 1 OFF"}}}));
  ASSERT_TRUE(act);
  auto scenes = RecordingScene::Made();
  ASSERT_EQ(2u, scenes.size());
  scenes[0]->SetColor(0xFF00FF00);
  scenes[1]->SetColor(0xFF0000FF);
  Gate gate;
  scenes[1]->OnBuild([&] { gate.Wait(); });

  ASSERT_EQ(S_OK, act->Cue(stage_->GetUnknown()));
  EXPECT_EQ(CoQZAct::kCued, Impl(act)->GetStatus());

  // Scene 1 shows at 100 ms: the act takes the stage, sends its IN command as it stands and grows in.
  RunTo(100);
  ASSERT_TRUE(RunUntil([&] { return !stage_->Reports().empty(); }));
  EXPECT_EQ((std::vector<std::string>{"0: 10 20 10 260", "12: 10 20 90 260", "24: 10 20 170 260",
                                      "36: 10 20 250 260", "48: 10 20 330 260"}),
            Rects(surface_->Frames()));
  EXPECT_EQ((std::vector<std::string>{"SetZOrder 300"}), surface_->Calls().CallsOf("SetZOrder"));
  EXPECT_TRUE(Impl(act)->StageLockedForTest());
  EXPECT_EQ(0x00FF00u, surface_->Pixel(100, 100) & 0xFFFFFF) << "scene 1 on the stage surface";
  EXPECT_EQ((std::vector<std::string>{"100:1"}), stage_->Reports());

  // Scene 2 is refreshed ahead of its time and holds in its build past the end of the act (500 ms).
  ASSERT_TRUE(RunUntil([&] { return gate.Reached(); }));
  RunTo(520, false);
  EXPECT_EQ(CoQZAct::kOnStage, Impl(act)->GetStatus()) << "the end waits for the refresh";
  gate.Open();
  ASSERT_TRUE(RunUntil([&] { return Impl(act)->GetStatus() == CoQZAct::kEnded; }));

  EXPECT_EQ((std::vector<std::u16string>{u"GPI 1 ON; rm -rf /", u"GPI 1 OFF"}), channel_->Commands());
  EXPECT_EQ((std::vector<std::string>{"100:1", "100:3"}), stage_->Reports());
  EXPECT_FALSE(Impl(act)->StageLockedForTest());
  EXPECT_FALSE(stage_->StageHeld(kTrack));
  EXPECT_EQ((std::vector<std::string>{"0: 10 20 330 260", "12: 10 20 223 260", "24: 10 20 117 260",
                                      "36: 10 20 10 260"}),
            Rects(surface_->Frames()));
  // Scene 2's update, late behind its build, may or may not slip in before the end: either way no scene
  // stays on stage.
  const auto journal = RecordingScene::Journal();
  auto count = [&](const std::string& what) {
    return std::count_if(journal.begin(), journal.end(),
                         [&](const std::string& line) { return line.ends_with(":" + what); });
  };
  EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "110:OffStage"));
  EXPECT_EQ(count("OnStage"), count("OffStage"));

  // What comes after the end changes nothing: the late update of scene 2, an actor's report.
  RunTo(now_ms_ + 60);
  tagQZAANAction answer = AANA_Proceed_e;
  qz::ComPtr<IQZAutonomousActorNotification> actors = act.As<IQZAutonomousActorNotification>();
  EXPECT_EQ(S_OK, actors->PostEventNotify(FILETIME{}, AANE_AsyncEvent_e, 1, &answer));
  EXPECT_EQ(AANA_Abort_e, answer);
  EXPECT_EQ(CoQZAct::kEnded, Impl(act)->GetStatus());
  EXPECT_FALSE(Impl(act)->AbortRequested());
  EXPECT_FALSE(stage_->StageHeld(kTrack));
  EXPECT_EQ(0, LockCount());
  EXPECT_EQ((std::vector<std::string>{"100:1", "100:3"}), stage_->Reports());
}

// Act B waits for the stage that act A holds; B is aborted and destroyed meanwhile without waiting behind A,
// and A's end passes the stage to act C.
TEST_F(PlaybackTest, TheStagePassesOnAtTheEndOfTheActHoldingIt) {
  Storyboard(1, u"255 0 0",
             {u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, act_id, node_name, x1, y1, x2, "
             u"y2) VALUES (401, -5, 1, 31, 'A', 0, 0, 64, 48), (402, -5, 1, 32, 'B', 0, 0, 64, 48), "
             u"(403, -5, 1, 33, 'C', 0, 0, 64, 48)",
              u"INSERT INTO storyboard_node (instance_id, parent_instance_id, node_kind, node_name, seq_order) VALUES "
             u"(4010, 401, 2, 'SA', 0), (4020, 402, 2, 'SB', 0), (4030, 403, 2, 'SC', 0)"});
  qz::ComPtr<IQZAct> a = Ready(31, 100, 200);
  qz::ComPtr<IQZAct> b = Ready(32, 150, 100);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(S_OK, a->Cue(stage_->GetUnknown()));
  ASSERT_EQ(S_OK, b->Cue(stage_->GetUnknown()));

  RunTo(100);
  ASSERT_TRUE(RunUntil([&] { return Impl(a)->GetStatus() == CoQZAct::kOnStage; }));
  // B's first update (150 ms) waits for the stage, holding the track.
  RunTo(150, false);
  ASSERT_TRUE(RunUntil([&] { return stage_->Calls().CallsOf("LockStage").size() == 2; }));
  EXPECT_EQ(CoQZAct::kCued, Impl(b)->GetStatus());

  // Aborted and destroyed meanwhile: neither waits for A.
  qz::ComPtr<IQZAutomationDispatch> dispatch = b.As<IQZAutomationDispatch>();
  ASSERT_EQ(S_OK, dispatch->Execute(const_cast<LPWSTR>(u"Abort"), nullptr));
  ASSERT_TRUE(RunUntil([&] { return Impl(b)->GetStatus() == CoQZAct::kAborted; }));
  EXPECT_EQ(S_OK, b->Destroy());
  EXPECT_TRUE(stage_->StageHeld(kTrack)) << "A still holds the stage";
  ASSERT_TRUE(RunUntil([&] { return LockCount() == 0; })) << "B's update gave the track back";

  qz::ComPtr<IQZAct> c = Ready(33, 200, 200);
  ASSERT_TRUE(c);
  ASSERT_EQ(S_OK, c->Cue(stage_->GetUnknown()));
  RunTo(260, false);
  EXPECT_EQ(CoQZAct::kCued, Impl(c)->GetStatus()) << "C waits for A's stage";

  // A ends at 300 ms and gives the stage back; C goes on stage; C ends at 400 ms.
  ASSERT_TRUE(RunUntil([&] { return Impl(c)->GetStatus() == CoQZAct::kOnStage; }));
  ASSERT_TRUE(RunUntil([&] { return Impl(a)->GetStatus() == CoQZAct::kEnded; }));
  ASSERT_TRUE(RunUntil([&] { return Impl(c)->GetStatus() == CoQZAct::kEnded; }));
  EXPECT_EQ((std::vector<std::string>{"401:1", "402:2", "401:3", "403:1", "403:3"}), stage_->Reports());
  // B's abandoned wait may still be queued for the stage behind C; when it is granted, its own thread gives the
  // stage straight back.
  EXPECT_TRUE(RunUntil([&] { return !stage_->StageHeld(kTrack); }));
}

// A refresh that fails ends the worker: the act aborts itself (reported as failed, since it was visible), gives
// the track and the stage back and destroys its scenes; what was still scheduled is cancelled.
TEST_F(PlaybackTest, AFailedRefreshAbortsTheActAndFreesTheTrack) {
  Storyboard(2);
  qz::ComPtr<IQZAct> act = Ready(7, 100, 400);
  ASSERT_TRUE(act);
  auto scenes = RecordingScene::Made();
  ASSERT_EQ(2u, scenes.size());
  scenes[1]->FailBuild(E_UNEXPECTED);
  ASSERT_EQ(S_OK, act->Cue(stage_->GetUnknown()));

  RunTo(100);
  ASSERT_TRUE(RunUntil([&] { return Impl(act)->GetStatus() == CoQZAct::kAborted; }));
  EXPECT_EQ((std::vector<std::string>{"100:1", "100:2"}), stage_->Reports());
  RunTo(now_ms_ + 500);
  EXPECT_EQ(0, LockCount());
  EXPECT_FALSE(stage_->StageHeld(kTrack));
  EXPECT_TRUE(scenes[0]->Destroyed() && scenes[1]->Destroyed());
  EXPECT_EQ((std::vector<std::string>{"100:1", "100:2"}), stage_->Reports()) << "nothing after the abort";
  EXPECT_EQ(S_OK, act->Destroy());
}

// ---- the scenario: storyboard rows of real scenes and actors, played on the real scheduler and buffer ----------

namespace scenarioplay {

using qz::testing::Pixels;

// A scene class of the test's own whose objects are the scene library's real scenes (the recording scenes
// answer the library's own class here).
inline constexpr CLSID CLSID_ScenarioScene = QZ_GUID("7E570005-0000-4000-8000-000000000031");

HRESULT MakeRealScene(IUnknown* outer, REFIID iid, void** ppv) {
  using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
  static const GetClassObject get = [] {
    void* library = dlopen("QZScene.so", RTLD_NOW);
    return library ? reinterpret_cast<GetClassObject>(dlsym(library, "DllGetClassObject")) : nullptr;
  }();
  if (!get) return CLASS_E_CLASSNOTAVAILABLE;
  qz::ComPtr<IClassFactory> factory;
  const HRESULT hr = get(CLSID_QZScene, IID_IClassFactory, factory.ReleaseAndGetVoidAddress());
  return FAILED(hr) ? hr : factory->CreateInstance(outer, iid, ppv);
}

// Runs a library's DllRegisterServer (its classes filed under their component categories).
void RegisterLibrary(const char* name) {
  void* library = dlopen(name, RTLD_NOW);
  ASSERT_NE(nullptr, library) << name;
  auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
  ASSERT_NE(nullptr, registerServer) << name;
  ASSERT_EQ(S_OK, registerServer()) << name;
}

constexpr DWORD kBackdrop = 0x142A6E;
constexpr DWORD kBox = 0xC87800;
constexpr RECT kAct{0, 0, 320, 240};

// The stage surface's front pixels over the act's rectangle.
Pixels Shown(const TestStageSurface& surface) {
  Pixels p;
  p.width = kAct.right;
  p.height = kAct.bottom;
  p.bits.assign(size_t(p.width) * p.height, 0);
  for (LONG y = 0; y < p.height; ++y)
    for (LONG x = 0; x < p.width; ++x) p.bits[size_t(y) * p.width + x] = surface.Pixel(x, y);
  return p;
}
// A frame as a viewer sees it: the image inside the rectangle shown, the rest transparent.
Pixels Masked(const Pixels& image, RECT rc) {
  Pixels p = image;
  for (LONG y = 0; y < p.height; ++y)
    for (LONG x = 0; x < p.width; ++x)
      if (x < rc.left || x >= rc.right || y < rc.top || y >= rc.bottom) p.bits[size_t(y) * p.width + x] = 0;
  return p;
}
std::string Output(const std::string& name) { return std::string(QZACT_TEST_OUTPUT_DIR) + "/" + name; }
// Light ink of the white texts (every channel above 200).
bool White(DWORD v) { return ((v >> 16) & 0xFF) > 200 && ((v >> 8) & 0xFF) > 200 && (v & 0xFF) > 200; }

}  // namespace scenarioplay

// The storyboard rows of an act with a costume background and two scenes (texts in a group and a PNG logo; a
// text on a painted box) are built through the factories into real scenes and actors, the take processed and
// the act cued on the real scheduler and buffer. Each scene on the stage surface is written as a PNG and
// checked at chosen pixels; the IN grow and the OUT shrink step the shown rectangle over virtual time, and
// three of their frames are written as PNGs.
TEST_F(PlaybackTest, TheScenarioPlaysItsScenesWithTheirActors) {
  using namespace scenarioplay;
  qz::testing::StartFontEngine();
  RegisterLibrary("QZActors.so");
  RegisterLibrary("QZBitmap.so");
  ClearBitmapClassCache();
  ScopedClass sceneClass(CLSID_ScenarioScene, &MakeRealScene, {CATID_HalvoraSceneObjects});
  const std::string root = qz::testing::SandboxDir() + "/scenario-drive";
  std::filesystem::create_directories(root + "/media/img");
  ASSERT_TRUE(qz::testing::RunPython({qz::testing::Script("reference.py"), "image", root + "/media/img/logo.png", "64", "40"}));
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" + root + "\"\n");
  properties_->Set(u"umi_locpath", u"D:\\MEDIA\\IMG\\");
  Storyboard(0, u"255 0 0", qz::testing::scenario::Sql(CLSID_ScenarioScene));

  qz::ComPtr<IQZAct> act =
      Ready(60, 100, 400,
            Table({{u"animation_in", {u"1"}}, {u"direction_in", {u"2"}}, {u"effect_in", {u"1"}},
                   {u"duration_in", {u"48"}}, {u"animation_out", {u"2"}}, {u"direction_out", {u"6"}},
                   {u"effect_out", {u"1"}}, {u"duration_out", {u"36"}}}));
  ASSERT_TRUE(act);
  EXPECT_EQ(0xFF142A6Eu, Impl(act)->GetBackgroundColor());
  ASSERT_EQ(S_OK, act->Cue(stage_->GetUnknown()));

  // Scene 1 at 100 ms, grown in from the left.
  RunTo(100);
  ASSERT_TRUE(RunUntil([&] { return !stage_->Reports().empty() && !surface_->Animating(); }));
  const auto grow = surface_->Frames();
  EXPECT_EQ((std::vector<std::string>{"0: 0 0 0 240", "12: 0 0 80 240", "24: 0 0 160 240", "36: 0 0 240 240",
                                      "48: 0 0 320 240"}),
            Rects(grow));
  const Pixels first = Shown(*surface_);
  EXPECT_TRUE(qz::testing::SavePng(first, Output("qzact_scene1.png")));
  EXPECT_EQ(kBackdrop, first.At(5, 5) & 0xFFFFFF) << "the act's costume background";
  EXPECT_EQ(kBackdrop, first.At(200, 200) & 0xFFFFFF);
  // The logo's quarters (red, green; blue, yellow below) and its transparent column showing the background.
  const struct {
    LONG x, y;
    DWORD rgb;
  } logo[] = {{243, 175, 0xC81E1E}, {258, 175, 0x1EA028}, {280, 175, 0x283CD2}, {297, 175, 0xF0DC14},
              {243, 205, 0x283CD2}, {297, 205, 0x1EA028}, {261, 190, kBackdrop}};
  for (const auto& l : logo) EXPECT_EQ(l.rgb, first.At(l.x, l.y) & 0xFFFFFF) << l.x << ", " << l.y;
  // Both texts of the group drew white ink in their own rows, nothing below the group.
  EXPECT_FALSE(qz::testing::BoxOf(first, RECT{10, 10, 310, 60}, White).Empty()) << "the title";
  EXPECT_FALSE(qz::testing::BoxOf(first, RECT{10, 60, 310, 110}, White).Empty()) << "the time";
  EXPECT_TRUE(qz::testing::BoxOf(first, RECT{0, 115, 230, 240}, White).Empty());

  // Scene 2 at 300 ms: the painted box with its text; the logo is gone.
  RunTo(300);
  const bool shown = RunUntil([&] { return (surface_->Pixel(25, 65) & 0xFFFFFF) == kBox; });
  const Pixels second = Shown(*surface_);
  EXPECT_TRUE(qz::testing::SavePng(second, Output("qzact_scene2.png")));
  ASSERT_TRUE(shown);
  EXPECT_EQ(kBox, second.At(25, 65) & 0xFFFFFF);
  EXPECT_EQ(kBox, second.At(295, 175) & 0xFFFFFF);
  EXPECT_EQ(kBackdrop, second.At(243, 205) & 0xFFFFFF) << "scene 1's logo left with its scene";
  EXPECT_EQ(kBackdrop, second.At(15, 30) & 0xFFFFFF) << "and its group";
  const qz::testing::Box ink = qz::testing::BoxOf(second, RECT{20, 60, 300, 180}, White);
  ASSERT_FALSE(ink.Empty());
  EXPECT_NEAR((ink.left + ink.right) / 2, 160, 3) << "the text is centred in its box";

  // The end at 500 ms: shrunk out to the right, off stage, the stage given back.
  ASSERT_TRUE(RunUntil([&] { return Impl(act)->GetStatus() == CoQZAct::kEnded; }));
  const auto shrink = surface_->Frames();
  EXPECT_EQ((std::vector<std::string>{"0: 0 0 320 240", "12: 0 0 213 240", "24: 0 0 107 240", "36: 0 0 0 240"}),
            Rects(shrink));
  EXPECT_EQ((std::vector<std::string>{"600:1", "600:3"}), stage_->Reports());
  EXPECT_FALSE(stage_->StageHeld(kTrack));

  // Three frames: two of the grow, one of the shrink.
  EXPECT_TRUE(qz::testing::SavePng(Masked(first, grow[1].rc), Output("qzact_in_12ms.png")));
  EXPECT_TRUE(qz::testing::SavePng(Masked(first, grow[3].rc), Output("qzact_in_36ms.png")));
  EXPECT_TRUE(qz::testing::SavePng(Masked(second, shrink[2].rc), Output("qzact_out_24ms.png")));
}

}  // namespace
