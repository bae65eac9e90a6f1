// The MPEG playback test with the card double (its decoder and window doubles), on the virtual clock: Run,
// the frame notification, Stop and Close; a file the decoder refuses; Close without Run; the file choice; a
// missing card.
#include "recordingui.h"

#include "qzscreeningroom/stbtest.h"

#include "com/guid.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/scopedclassobject.h"
#include "idl/halvora/stbcard.h"
#include "tools/testing/teststbcard.h"

#include <algorithm>
#include <chrono>

namespace qzsrtest {
namespace {

using namespace std::chrono_literals;
using qz::testing::TestSTBCard;

// Drives CSTBTestRunner against the card double, which a class object publishes under
// CLSID_QZSTBCard, and compares the output lines, the test status and the card's call log. SetUp
// creates card_ before a runner opens, because the class object's lambda dereferences it. Run and
// Stop hand work to the runner's worker thread, so a test waits for the resulting line or button
// before its next step. DriveUntil moves the virtual clock during such a wait, while a plain
// WaitUntil leaves it still. Close ends the session and settles the status.
class STBTest : public WorkbenchTest {
 public:
  void SetUp() override {
    ASSERT_EQ(S_OK, TestSTBCard::CreateObject(&card_));
    qz::ScopedRegKey progid, room;
    ASSERT_EQ(ERROR_SUCCESS, progid.Create(HKEY_CLASSES_ROOT, u"halvora.QZSTBCard\\CLSID", KEY_ALL_ACCESS));
    // A null value name writes the key's default value, which is where COM looks up the CLSID of a
    // ProgID.
    qz::RegWriteString(progid.Get(), nullptr, qz::GuidToString(CLSID_QZSTBCard).c_str());
    ASSERT_EQ(ERROR_SUCCESS, room.Create(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\ScreeningRoom", KEY_ALL_ACCESS));
    qz::RegWriteString(room.Get(), u"DefaultVideoFileName", u"clip.mpg");
  }
  void TearDown() override { runner_.reset(); }

  void Open() {
    runner_ = std::make_unique<CSTBTestRunner>(test_);
    ASSERT_EQ(S_OK, runner_->Open());
    // The worker must have reached its idle wait once; otherwise a test's first command could meet
    // a thread still starting up.
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->IdleWaits() >= 1; }));
  }
  // Moves the clock on while the worker sleeps, until the condition holds.
  bool DriveUntil(const std::function<bool()>& done) {
    return qz::testing::WaitUntil([&] {
      // The condition is asked before the clock moves, so one that already holds costs no virtual
      // time. Otherwise a pass adds 500 ms, and only if a thread is found in a timed wait within
      // 20 ms.
      if (done()) return true;
      if (clock_.WaitForTimedWaiters(1, 20ms)) clock_.Advance(500ms);
      return false;
    });
  }

  qz::ComPtr<TestSTBCard> card_;
  qz::testing::ScopedClassObject card_class_{CLSID_QZSTBCard, [this] { return qz::ComPtr<IUnknown>(card_->GetUnknown()); }};
  CTest* test_ = list_.RequiredTests().at(5);
  std::unique_ptr<CSTBTestRunner> runner_;
};

TEST_F(STBTest, RunStopAndClosePasses) {
  Open();
  EXPECT_EQ((std::vector<std::string>{"STB calibration initializing started", "STB calibration initializing complete",
                                      "Test status changed from 'Uninitialized' to 'Initialized'"}),
            ui_.TakeMessages());
  EXPECT_EQ("D:\\media\\video\\clip.mpg", runner_->FileName());
  EXPECT_EQ(1u, card_->Decoder()->SinkCount()) << "the frame sink is advised";

  runner_->SetLoop(true);
  ASSERT_EQ(S_OK, runner_->Run());
  ASSERT_TRUE(DriveUntil([&] { return ui_.SawMessage("Play successful"); }));
  // The line and the button change separately, so seeing "Play successful" does not yet mean that
  // Stop can be pressed.
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->Controls().stop; }));
  // Run signals the worker and then writes its own line, so the worker's first line may come before it.
  std::vector<std::string> lines = ui_.TakeMessages();
  const auto running = std::find(lines.begin(), lines.end(), "Running STB test");
  // Fatal, because erasing the end iterator below would be undefined.
  ASSERT_NE(lines.end(), running) << "Run's line is missing";
  lines.erase(running);
  EXPECT_EQ((std::vector<std::string>{"Test status changed from 'Initialized' to 'In progress'", "Play commanded",
                                      "Play successful"}),
            lines);
  // Saw searches the whole record, so the lines taken above do not matter. Here 3 is the status, 9
  // the image and 9:05 the virtual time.
  EXPECT_TRUE(ui_.Saw("status|required|3|9|In progress|9:05"));
  EXPECT_FALSE(runner_->Controls().close) << "Close waits for Stop";

  // The frame is fired by hand; its confirmation needs no clock movement, so WaitUntil is enough.
  card_->Decoder()->FireFrame(1);
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ui_.SawMessage("Play confirmed"); }));

  ASSERT_EQ(S_OK, runner_->Stop());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return ui_.SawMessage("Stop successful"); }));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->Controls().close; }));
  EXPECT_EQ((std::vector<std::string>{"Play confirmed", "Stop commanded", "Stop successful"}), ui_.TakeMessages());

  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_FALSE(runner_->WorkerRunning()) << "Close joined the worker";
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test_->Status());
  // The log runs from Open to Close and must match exactly: the window is hidden, placed and
  // cropped before the load, shown only after Play, and Destroy comes last.
  EXPECT_EQ((std::vector<std::string>{"Initialize Software\\Ventry Networks\\Halvora\\Devices\\STBCard", "Connect",
                                      "Hide", "SetSizePos 0 0 720 480", "SetCrop 0 0 720 480", "SelectVideoSource mpeg",
                                      "LoopMode", "Load D:\\media\\video\\clip.mpg 0 2 0 -1 1", "Play", "Show", "Stop",
                                      "Destroy"}),
            card_->Log().Calls());
  EXPECT_EQ(0u, card_->Decoder()->SinkCount()) << "the frame sink is unadvised";
}

// The shell ends the worker first and keeps its event loop going until it is gone, then closes: the last
// command's success still decides.
TEST_F(STBTest, CloseAfterTheWorkerWasEndedKeepsThePass) {
  Open();
  // No frame is fired in this test, so the pass expected at the end does not depend on "Play
  // confirmed".
  ASSERT_EQ(S_OK, runner_->Run());
  ASSERT_TRUE(DriveUntil([&] { return ui_.SawMessage("Play successful"); }));
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->Controls().stop; }));
  ASSERT_EQ(S_OK, runner_->Stop());
  ASSERT_TRUE(DriveUntil([&] { return ui_.SawMessage("Stop successful"); }));
  runner_->EndWorker();
  ASSERT_TRUE(DriveUntil([&] { return !runner_->WorkerRunning(); }));
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test_->Status());
}

TEST_F(STBTest, ARefusedFileStaysInProgressAndCloseFails) {
  Open();
  // This is the full path built from DefaultVideoFileName, not the bare clip.mpg, and it must be
  // set before Run triggers the load.
  card_->Decoder()->SetMissing(u"D:\\media\\video\\clip.mpg");
  ASSERT_EQ(S_OK, runner_->Run());
  ASSERT_TRUE(DriveUntil([&] { return ui_.Saw("report|pDialogSTBTest->Play"); }));
  EXPECT_FALSE(ui_.SawMessage("Play successful"));
  EXPECT_EQ(QZ_TEST_STATE_IN_PROGRESS, test_->Status());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->Controls().close; })) << "the operator can still close";
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
}

TEST_F(STBTest, CloseWithoutRunFails) {
  Open();
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
  EXPECT_EQ("Destroy", card_->Log().Calls().back());
}

TEST_F(STBTest, TheChosenFileMustEndInLowerCaseMpgOrMpeg) {
  Open();
  struct Row {
    const char* path;
    bool taken;
  };
  // The ending is compared with case: after b.mpeg is taken, c.MPG and d.avi are refused and
  // FileName stays at b.mpeg.
  const Row rows[] = {{"D:\\media\\video\\a.mpg", true}, {"D:\\media\\video\\b.mpeg", true},
                      {"D:\\media\\video\\c.MPG", false}, {"D:\\media\\video\\d.avi", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string before = runner_->FileName();
    ui_.Take();
    runner_->ChooseFile(row.path);
    if (row.taken) {
      EXPECT_EQ(row.path, runner_->FileName());
      EXPECT_TRUE(ui_.Take().empty());
    } else {
      EXPECT_EQ(before, runner_->FileName());
      EXPECT_EQ(std::vector<std::string>{"box|User Error|The selected file must have a mpg or a mpeg file extention"},
                ui_.Take());
    }
  }
}

TEST_F(STBTest, NoCardEndsTheOpening) {
  card_->FailInitialize(E_FAIL);
  // The fixture's Open is not used, since it asserts success and waits for a worker that is not
  // running here.
  runner_ = std::make_unique<CSTBTestRunner>(test_);
  EXPECT_TRUE(FAILED(runner_->Open()));
  EXPECT_TRUE(ui_.Saw("report|InitSTBCard failed"));
  EXPECT_FALSE(runner_->WorkerRunning());
  EXPECT_EQ(QZ_TEST_STATE_UNINITIALIZED, test_->Status()) << "the status stays as it was";
}

}  // namespace
}  // namespace qzsrtest
