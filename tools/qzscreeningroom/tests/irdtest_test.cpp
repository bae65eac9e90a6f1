// The receiver signal test on the virtual clock with the receiver double: acquisition time-out, the settle
// period and the first sample, the two thresholds, a lock lost while sampling, Stop and Close.
#include "recordingui.h"

#include "qzscreeningroom/irdtest.h"

#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/scopedclassobject.h"
#include "tools/testing/testird.h"

#include <chrono>
#include <memory>

namespace qzsrtest {
namespace {

using namespace std::chrono_literals;

// Runs the runner's worker in step with the virtual clock. The test thread moves the time and then
// waits for the worker to be idle again, so counts of ticks are exact except where a timer ends on
// the same instant as a tick.
class IRDTestFixture : public WorkbenchTest {
 public:
  void SetUp() override {
    ASSERT_EQ(S_OK, qz::testing::TestIRD::CreateObject(&ird_));
    // The defaults: at least 5 dB of signal-to-noise, a quality value of at most 20, 5 s of
    // sampling and 180 s to acquire. A test that needs others must write them before Start,
    // because Open reads them.
    Settings(5, 20, 5000, 180000);
  }
  // The runner goes first, while the clock, the receiver double and its class registration still
  // exist for its worker.
  void TearDown() override { runner_.reset(); }

  static void Settings(DWORD noise_threshold, DWORD quality_threshold, DWORD duration_ms, DWORD acquisition_ms) {
    qz::ScopedRegKey receiver, room;
    ASSERT_EQ(ERROR_SUCCESS, receiver.Create(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Halvora\\Devices\\DSR4200V",
                                             KEY_ALL_ACCESS));
    qz::RegWriteDword(receiver.Get(), u"SignalToNoiseThreshold", noise_threshold);
    qz::RegWriteDword(receiver.Get(), u"Signal Threshold", quality_threshold);
    ASSERT_EQ(ERROR_SUCCESS, room.Create(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\ScreeningRoom", KEY_ALL_ACCESS));
    qz::RegWriteDword(room.Get(), u"SignalQualityTestDuration", duration_ms);
    qz::RegWriteDword(room.Get(), u"ReasonableSignalAcquisitionTime", acquisition_ms);
  }

  // Opens a new dialog's runner and presses Run; returns once the worker waits for its first tick.
  void Start() {
    runner_ = std::make_unique<CIRDTestRunner>(test_);
    ASSERT_EQ(S_OK, runner_->Open());
    ASSERT_EQ(S_OK, runner_->Run());
    // The second condition ends the wait at once when the worker stops early, instead of running
    // into the time-out.
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->IdleWaits() >= 1 || !runner_->WorkerRunning(); }));
  }
  // Moves the clock one check interval at a time; each step waits until the worker has handled it and the
  // receiver has answered the tick's requests.
  void Tick(int count = 1) {
    for (int i = 0; i < count && runner_->WorkerRunning(); ++i) {
      // Read before the clock moves. Read afterwards, the count could already include this tick,
      // and the wait below would look for one idle wait too many.
      const size_t waits = runner_->IdleWaits();
      clock_.Advance(1s);
      ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->IdleWaits() > waits || !runner_->WorkerRunning(); }));
      // A tick samples readings that were requested earlier, so the answers must be in before the
      // next step or that tick would work with old values.
      ASSERT_TRUE(ird_->WaitAnswered());
    }
  }
  // Ticks until the worker has ended; the number of ticks it took.
  int TickUntilEnded(int limit = 400) {
    // The limit ends the loop if the worker hangs, since a failed ASSERT in Tick only leaves Tick.
    // The longest run here takes 180 ticks, well below 400.
    int ticks = 0;
    while (runner_->WorkerRunning() && ticks < limit) {
      Tick();
      ++ticks;
    }
    EXPECT_FALSE(runner_->WorkerRunning());
    return ticks;
  }

  qz::ComPtr<qz::testing::TestIRD> ird_;
  qz::testing::ScopedClassObject receiver_class_{CLSID_QZIRD, [this] { return qz::ComPtr<IUnknown>(ird_->GetUnknown()); }};
  // The cast is unchecked, so the receiver test has to stay at index 2 of the required tests.
  CIRDTest* test_ = static_cast<CIRDTest*>(list_.RequiredTests().at(2));
  std::unique_ptr<CIRDTestRunner> runner_;
};

TEST_F(IRDTestFixture, NeverAcquiredFailsAfterTheAcquisitionTime) {
  Start();
  EXPECT_EQ(QZ_TEST_STATE_IN_PROGRESS, test_->Status());
  // One tick is 1 s, so 179 ticks reach 179000 ms and the next one meets the limit of 180000 ms.
  Tick(179);
  EXPECT_TRUE(runner_->WorkerRunning()) << "still waiting at 179 s";
  EXPECT_EQ(1, TickUntilEnded());
  EXPECT_TRUE(ui_.SawMessage("Test failed because of the inability of the IRD to aquire signal within 180000 milli-Seconds."));
  EXPECT_FALSE(ui_.SawMessage("Completed data acquisition"));
  EXPECT_TRUE(runner_->Rows().empty());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
  const auto calls = ird_->Calls().Calls();
  ASSERT_GE(calls.size(), 3u);
  // The port is set before Initialize, and Initialize comes before Connect.
  EXPECT_EQ((std::vector<std::string>{"SetProperty 268435476 COM1",
                                      "Initialize Software\\Ventry Networks\\Halvora\\Devices\\DSR4200V", "Connect"}),
            std::vector<std::string>(calls.begin(), calls.begin() + 3));
  EXPECT_EQ("Destroy", ird_->Calls().Calls().back());
  // 179 ticks with two requests each make 358. Whether the 180th still asks depends on which event
  // the worker takes first, so this is a lower bound.
  EXPECT_GE(ird_->Requests(), 358u) << "two requests a tick (the last tick shares its instant with the time-out)";
}

TEST_F(IRDTestFixture, AcquiredAtTheFirstTickSettlesThirtyTicksThenSamples) {
  ird_->SetAcquired(true);
  ird_->SetReadings(80, 10);
  Start();
  EXPECT_EQ("Signal Quality Maximum Threshold = 20", runner_->QualityThresholdText());
  EXPECT_EQ("Signal To Noise Minimum Threshold =  5.00", runner_->NoiseThresholdText());
  EXPECT_EQ("Test Duration = 5 Seconds", runner_->DurationText());
  ui_.Take();
  Tick();
  EXPECT_EQ((std::vector<std::string>{"Frequency acquired, signal is tuned. Communication to IRD successfully verified.",
                                      "Waiting for signal values to settle."}),
            ui_.TakeMessages());
  // Ticks 2 to 30 are silent. The lock came at tick 1 and settling takes 30 ticks, which puts the
  // first sample at tick 31.
  Tick(29);
  EXPECT_TRUE(ui_.TakeMessages().empty());
  EXPECT_TRUE(runner_->Rows().empty()) << "no row while settling";
  Tick();  // the 31st tick
  EXPECT_EQ(std::vector<std::string>{"Commencing data acquisition"}, ui_.TakeMessages());
  ASSERT_EQ(1u, runner_->Rows().size());
  EXPECT_EQ("0", runner_->Rows()[0].sample);
  EXPECT_EQ("10", runner_->Rows()[0].quality);
  EXPECT_EQ(" 5.00", runner_->Rows()[0].noise);
  // The countdown has already dropped to 4 at the tick that takes the first sample.
  EXPECT_EQ("Time Left/Duration = 4/5 Seconds", runner_->DurationText());
  EXPECT_EQ(QZ_TEST_STATE_IN_PROGRESS, test_->Status());

  // The 5 s period starts at tick 31 and ends at tick 36.
  EXPECT_EQ(5, TickUntilEnded());
  EXPECT_EQ((std::vector<std::string>{"Completed data acquisition",
                                      "Test status changed from 'In progress' to 'Complete and passed'"}),
            ui_.TakeMessages());
  // The period ends on the instant of a tick: whichever of the two the worker takes first decides whether that
  // tick still adds its row.
  const auto rows = runner_->Rows();
  // Ticks 31 to 35 give five rows, and tick 36 gives a sixth if it is handled before the end of
  // the period.
  ASSERT_TRUE(rows.size() == 5u || rows.size() == 6u) << rows.size();
  // Samples are numbered from 0 and the newest row is first, so with six rows the front one is
  // "5".
  EXPECT_EQ(std::to_string(rows.size() - 1), rows[0].sample) << "the newest row on top";
  EXPECT_EQ("Time Left/Duration = 0/5 Seconds", runner_->DurationText());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test_->Status());
  EXPECT_TRUE(runner_->Controls().run);
  EXPECT_TRUE(runner_->Controls().close);
  EXPECT_FALSE(runner_->Controls().stop);
  EXPECT_EQ(S_OK, runner_->Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test_->Status()) << "Close keeps a pass";
}

// The raw noise metric 80 is 5.00 dB: at least the signal-to-noise threshold passes; a quality at most the
// quality threshold passes. A value out of tolerance ends the run at the first sample.
TEST_F(IRDTestFixture, Thresholds) {
  struct Row {
    LONG noise, quality;
    DWORD noise_threshold, quality_threshold;
    const char* failure;  // null: passes
  };
  // The first and third rows sit exactly on a limit and pass, so both limits are inclusive. In the
  // last row both values are out of tolerance and the noise message is the one expected, as noise
  // is judged first.
  const Row rows[] = {
      {80, 10, 5, 20, nullptr},
      {80, 10, 6, 20, "Signal To Noise Ratio Value is out of tolerance."},
      {80, 20, 5, 20, nullptr},
      {80, 21, 5, 20, "Signal Quality Value is out of tolerance."},
      {79, 21, 5, 20, "Signal To Noise Ratio Value is out of tolerance."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.noise) + "/" + std::to_string(row.quality) + " against " +
                 std::to_string(row.noise_threshold) + "/" + std::to_string(row.quality_threshold));
    Settings(row.noise_threshold, row.quality_threshold, 5000, 180000);
    ird_->SetAcquired(true);
    ird_->SetReadings(row.noise, row.quality);
    Start();
    ui_.Take();
    const int ticks = TickUntilEnded();
    const auto events = ui_.Take();
    if (!row.failure) {
      // Lock at tick 1, 30 ticks of settling, then 5 s of sampling: 1 + 30 + 5 = 36.
      EXPECT_EQ(36, ticks);
      EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test_->Status());
    } else {
      EXPECT_EQ(31, ticks) << "ends at the first sample";
      EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
      EXPECT_NE(events.end(), std::find(events.begin(), events.end(), std::string("box|QZScreeningRoom|") + row.failure));
      EXPECT_TRUE(ui_.SawMessage(row.failure));
      EXPECT_EQ(1u, runner_->Rows().size()) << "the tick still adds its row";
    }
    // Close can itself change the status, so the status is reset for the next row only after this
    // runner is closed and destroyed.
    runner_->Close();
    runner_.reset();
    test_->SetStatus(QZ_TEST_STATE_INITIALIZED);
  }
}

TEST_F(IRDTestFixture, LockLostWhileSamplingFails) {
  ird_->SetAcquired(true);
  ird_->SetReadings(80, 10);
  Start();
  // Samples fall on ticks 31 and 32, hence two rows. The period ends at tick 36, which leaves four
  // ticks without the lock.
  Tick(32);
  ASSERT_EQ(2u, runner_->Rows().size());
  ui_.Take();
  ird_->SetAcquired(false);
  EXPECT_EQ(4, TickUntilEnded()) << "the run still ends when the period does";
  // Ticks 33 to 35 each log a lost lock, and two closing lines make five messages. If tick 36 is
  // handled too there are six, and the extra line is dropped from the front so that one expected
  // list fits both cases.
  auto messages = ui_.TakeMessages();
  // The last tick falls on the end of the period and may be handled after it.
  if (messages.size() == 6) messages.erase(messages.begin());
  EXPECT_EQ((std::vector<std::string>{"Lost signal lock", "Lost signal lock", "Lost signal lock",
                                      "Completed data acquisition",
                                      "Test status changed from 'In progress' to 'Complete and failed'"}),
            messages);
  EXPECT_EQ(2u, runner_->Rows().size()) << "no rows without the lock";
  // The countdown follows the clock and not the rows, so it reaches 0 without the lock too.
  EXPECT_EQ("Time Left/Duration = 0/5 Seconds", runner_->DurationText());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
}

TEST_F(IRDTestFixture, StopWhileSettling) {
  ird_->SetAcquired(true);
  ird_->SetReadings(80, 10);
  Start();
  // Tick 1 finds the lock and ticks 2 to 5 are settling, so the stop comes well before the first
  // sample.
  Tick(5);
  ui_.Take();
  EXPECT_FALSE(runner_->Controls().close) << "Close is off while the test runs";
  ASSERT_EQ(S_OK, runner_->Stop());
  // The return of Stop is not taken as the end of the worker, which still has to log its last
  // messages and destroy the receiver.
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !runner_->WorkerRunning(); }));
  // The status passes through 'User halted' before it ends as failed, so a stop gives two status
  // lines.
  EXPECT_EQ((std::vector<std::string>{"User terminated test", "Test status changed from 'In progress' to 'User halted'",
                                      "Test status changed from 'User halted' to 'Complete and failed'"}),
            ui_.TakeMessages());
  EXPECT_TRUE(runner_->Rows().empty());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
  EXPECT_EQ("Destroy", ird_->Calls().Calls().back());
}

// Closing while the worker runs ends and joins it before Close returns; the receiver is destroyed, and a
// reading that arrives after the dialog is gone is dropped.
TEST_F(IRDTestFixture, CloseJoinsTheWorkerAndDropsLaterReadings) {
  ird_->SetAcquired(true);
  Start();
  Tick(3);
  ASSERT_EQ(S_OK, runner_->Close());
  EXPECT_FALSE(runner_->WorkerRunning());
  EXPECT_EQ("Destroy", ird_->Calls().Calls().back());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());

  // This reference keeps the sink alive after the runner is destroyed, as a receiver with an
  // answer still on its way would.
  qz::ComPtr<IQZIRDCommand> late = ird_->LastSink();
  ASSERT_TRUE(late);
  runner_.reset();
  qz::Variant reading(static_cast<int32_t>(80));
  // The sink outlives the runner and must not reach into it any more. It still answers S_OK, so
  // the receiver sees no error.
  EXPECT_EQ(S_OK, late->Status(QZ_SIGNAL_QUALITY_NOISE, S_OK, 1, &reading));
  EXPECT_EQ(S_OK, late->Status(QZ_SIGNAL_QUALITY, S_OK, 2, &reading));
}

TEST_F(IRDTestFixture, ASecondRunStartsAgainFromTheReceiver) {
  ird_->SetAcquired(true);
  ird_->SetReadings(80, 10);
  Start();
  Tick(3);
  ASSERT_EQ(S_OK, runner_->Stop());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return !runner_->WorkerRunning(); }));
  // The count of idle waits carries on from the first run, so the second run is awaited relative
  // to it and not with the "at least 1" of Start.
  const size_t waits = runner_->IdleWaits();
  ASSERT_EQ(S_OK, runner_->Run());
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->IdleWaits() > waits; }));
  // The second run connects to the receiver anew and does not reuse the first connection.
  EXPECT_EQ(2u, ird_->Calls().CallsOf("Connect").size());
  // The full 36 ticks are needed again: the lock and the settling ticks of the stopped run do not
  // count.
  EXPECT_EQ(36, TickUntilEnded());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test_->Status());
  // The back is the oldest row. The first run was stopped at tick 3, before it had taken a sample.
  EXPECT_EQ("0", runner_->Rows().back().sample) << "the sample number starts again";
}

TEST_F(IRDTestFixture, OpeningStopsAtAMissingSetting) {
  {
    // The inner scope closes the key before the runner opens it.
    qz::ScopedRegKey receiver;
    ASSERT_EQ(ERROR_SUCCESS, receiver.Open(HKEY_LOCAL_MACHINE, u"Software\\Ventry Networks\\Halvora\\Devices\\DSR4200V",
                                           KEY_ALL_ACCESS));
    RegDeleteValueW(receiver.Get(), u"SignalToNoiseThreshold");
  }
  // Start cannot be used here because it asserts that Open succeeds.
  runner_ = std::make_unique<CIRDTestRunner>(test_);
  EXPECT_TRUE(FAILED(runner_->Open()));
  // The whole list is compared: the first missing setting gives one report and ends the opening.
  EXPECT_EQ(std::vector<std::string>{"report|keyDSR4200.QueryValue - SignalToNoiseThreshold failed"}, ui_.Take());
  EXPECT_EQ(QZ_TEST_STATE_UNINITIALIZED, test_->Status()) << "the later steps stay undone";
  // With no threshold read, the text is still the plain label without a value.
  EXPECT_EQ("Signal To Noise Ratio", runner_->NoiseThresholdText());
}

}  // namespace
}  // namespace qzsrtest
