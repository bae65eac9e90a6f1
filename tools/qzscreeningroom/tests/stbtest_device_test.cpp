// The MPEG playback test end to end: the site's card (Halvora.QZSTBCard, registered from the build as the
// installer does) with its own MPEG decoder and video windows, on one simulated board whose decoder plays
// real MPEG-2 through FFmpeg, and the workbench's card proxy confirming the frames. Drive D is a directory of
// the sandbox holding the clips under D:\media\video. The platform clock is virtual: a driver moves it on
// whenever a thread besides the board's own waits on it with a time-out and the board has no decoder report
// outstanding, so that the board decodes in step with the waits of the card and of the test's worker.
#include "recordingui.h"

#include "qzscreeningroom/proxies.h"
#include "qzscreeningroom/stbtest.h"

#include "kernel/event.h"
#include "stbkit/kitcontrol.h"
#include "stbkit/mpeg.h"
#include "testing/libraries.h"
#include "testing/mpegclips.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/scopedclassobject.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace qzsrtest {
namespace {

using namespace std::chrono_literals;

// Moves the clock by `step` while it lives, each time `waiters` threads wait on it with a time-out and the
// board's decoder has handed out its reports (as on a board whose callbacks keep up). The board's frame thread
// is always one of them.
class ClockDriver {
 public:
  ClockDriver(qz::VirtualClock& clock, size_t waiters, std::chrono::milliseconds step = 4ms)
      : clock_(clock), waiters_(waiters), step_(step), thread_([this] { Run(); }) {}
  ~ClockDriver() {
    stop_ = true;
    thread_.join();
  }
  ClockDriver(const ClockDriver&) = delete;
  ClockDriver& operator=(const ClockDriver&) = delete;

 private:
  void Run() {
    while (!stop_) {
      if (clock_.WaitForTimedWaiters(waiters_, 20ms) && !qz::stbkit::DecoderReportsPending(0)) clock_.Advance(step_);
    }
  }
  qz::VirtualClock& clock_;
  size_t waiters_;
  std::chrono::milliseconds step_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Drive D with D:\media\video\clip.mpg (the MPEG-2 clip) and D:\media\video\refused.mpg (an MP4 file under
// the name of a program stream).
std::string DriveRoot() {
  const std::string root = qz::testing::SandboxDir() + "/drive-d";
  const std::string videos = root + "/media/video";
  std::filesystem::create_directories(videos);
  std::filesystem::copy_file(qz::testing::MpegClip("clip.mpg"), videos + "/clip.mpg",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(qz::testing::MpegClip("clip.mp4"), videos + "/refused.mpg",
                             std::filesystem::copy_options::overwrite_existing);
  return root;
}

// The decoder's waits for a play to start, in milliseconds of the platform clock: long, since the clock moves
// on while the board decodes in real time (slower than the picture under a loaded sanitizer build).
constexpr const char* kGenerousStart =
    "\"Load Timeout\"=dword:0000ea60\n\"ResumeNotifyWait\"=dword:0000ea60\n\"RetryNotifyWait\"=dword:0000ea60\n"
    "\"PlayRequestedWait\"=dword:0000ea60\n\"MaxStartPlayTime\"=dword:0000ea60\n";

class STBDeviceTest : public WorkbenchTest {
 public:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(qz::testing::RegisterLibrary("QZDiagnostics"));
    ASSERT_NO_FATAL_FAILURE(qz::testing::RegisterLibrary("QZSTBCard"));
    ASSERT_EQ(S_OK, qz::stbkit::ConfigureKit(1));
    const std::string card = R"([HKEY_LOCAL_MACHINE\Software\Ventry Networks\Halvora\Devices\STBCard)";
    qz::testing::LoadRegistry(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping])"
                              "\n\"D\"=\"" + DriveRoot() + "\"\n" +
                              R"([HKEY_LOCAL_MACHINE\Software\Ventry Networks\ScreeningRoom])"
                              "\n\"DefaultVideoFileName\"=\"clip.mpg\"\n" +
                              card + "]\n\"Card Number\"=dword:00000001\n\"Video Mode\"=\"NTSC\"\n" +
                              card + "\\Decoder]\n" + kGenerousStart +
                              card + "\\ScalableVideo]\n\"MPEG Window\"=dword:1\n\"Sizeable Window\"=dword:1\n" +
                              card + "\\NonScalableVideo]\n\"MPEG Window\"=dword:0\n\"Sizeable Window\"=dword:0\n");
  }
  void TearDown() override {
    runner_.reset();
    driver_.reset();
    qz::stbkit::ResetKit();
  }

  // Opens the dialog as the shell does: the card proxy is the frame sink, the play confirmation its event.
  void Open() {
    runner_ = std::make_unique<CSTBTestRunner>(test_, [](IUnknown** sink, HANDLE* frame_event) {
      *frame_event = PlayConfirmationEvent();
      return qz::CreateInstance(CLSID_CoSTBCardProxy, sink, CLSCTX_ALL);
    });
    ASSERT_EQ(S_OK, runner_->Open());
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->IdleWaits() >= 1; }));
  }
  // Play, as the operator sees it: the worker's play went through and the Stop button is on.
  void RunUntilPlaying() {
    ASSERT_EQ(S_OK, runner_->Run());
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return ui_.SawMessage("Play successful"); }, 300s));
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->Controls().stop; }));
  }

  qz::testing::ScopedClassObject proxy_class_{CLSID_CoSTBCardProxy, [] {
                                                qz::ComPtr<CoSTBCardProxy> proxy;
                                                EXPECT_EQ(S_OK, CoSTBCardProxy::CreateObject(&proxy));
                                                return qz::ComPtr<IUnknown>(proxy ? proxy->GetUnknown() : nullptr);
                                              }};
  std::unique_ptr<ClockDriver> driver_ = std::make_unique<ClockDriver>(clock_, 2);
  CTest* test_ = list_.RequiredTests().at(5);
  std::unique_ptr<CSTBTestRunner> runner_;
};

// Run plays the clip on the board, in the window the test placed over the whole frame; the decoder's frame
// notification comes back through the proxy; Stop ends the play and Close passes the test.
TEST_F(STBDeviceTest, TheClipPlaysOnTheBoardIsConfirmedAndTheTestPasses) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ("D:\\media\\video\\clip.mpg", runner_->FileName());
  EXPECT_EQ(QZ_TEST_STATE_INITIALIZED, test_->Status());

  runner_->SetLoop(true);
  ASSERT_NO_FATAL_FAILURE(RunUntilPlaying());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ui_.SawMessage("Play confirmed"); }, 300s))
      << "the decoder's frame notification reaches the worker through the proxy";
  EXPECT_EQ(QZ_TEST_STATE_IN_PROGRESS, test_->Status());

  ASSERT_EQ(S_OK, runner_->Stop());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ui_.SawMessage("Stop successful"); }, 300s));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->Controls().close; }));
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_FALSE(runner_->WorkerRunning());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test_->Status());
  for (const char* line : {"Running STB test", "Play commanded", "Play successful", "Play confirmed", "Stop commanded",
                           "Stop successful"}) {
    EXPECT_TRUE(ui_.SawMessage(line)) << line;
  }
  for (const std::string& e : ui_.Events()) EXPECT_NE(0u, e.rfind("report|", 0)) << e;
}

// A file that is not an MPEG-2 program stream: the decoder refuses the load, the failure is reported, the
// status stays In progress and Close fails the test.
TEST_F(STBDeviceTest, ARefusedFileStaysInProgressAndCloseFails) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(S_OK, runner_->ChooseFile("D:\\media\\video\\refused.mpg"));
  ASSERT_EQ(S_OK, runner_->Run());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ui_.Saw("report|pDialogSTBTest->Play"); }, 300s));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->Controls().close; })) << "the operator can still close";
  EXPECT_FALSE(ui_.SawMessage("Play successful"));
  EXPECT_FALSE(ui_.SawMessage("Play confirmed"));
  EXPECT_EQ(QZ_TEST_STATE_IN_PROGRESS, test_->Status());
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
}

// The play confirmation is the process's: a dialog ended while its play was starting leaves the confirmation
// of that play's first frame set (its worker took the end first). The next dialog does not count it, so
// closing it without a Run fails.
TEST_F(STBDeviceTest, AConfirmationLeftByAnEarlierDialogDoesNotPassTheNext) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(S_OK, runner_->Run());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ui_.SawMessage("Play commanded"); }));
  runner_->EndWorker();  // the operator ends the dialog while the play starts
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !runner_->WorkerRunning(); }, 300s));
  ASSERT_EQ(S_OK, runner_->Close());
  runner_.reset();
  // Whether or not the first frame came before the end, a late one leaves the confirmation set.
  SetEvent(PlayConfirmationEvent());

  test_->SetStatus(QZ_TEST_STATE_UNINITIALIZED);
  ui_.Take();
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
  for (const std::string& e : ui_.Take()) EXPECT_EQ(std::string::npos, e.find("Play confirmed")) << e;
}

}  // namespace
}  // namespace qzsrtest
