// The receiver signal test end to end: the site's own receiver device (QZIRD) on a pseudo-terminal, with the
// simulated receiver (irdsim) in a second process on the far end, and the readings coming back through the
// workbench's receiver proxy. The runner, the device and the port all run on the one virtual clock of this
// process. irdsim has no clock of its own here: it locks after a number of the device's status polls, so the
// acquisition follows the requests it answers.
//
// The clock moves one check interval at a time, and only once the worker waits again and every reading it has
// asked for has come back: so a request is never left unanswered across a step (the device's own command
// time-out is five of them), and each tick samples the readings of the tick before.
#include "recordingui.h"

#include "qzscreeningroom/irdtest.h"
#include "qzscreeningroom/proxies.h"

#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "halvora/testing/irdsimpeer.h"
#include "testing/libraries.h"
#include "testing/ptypeer.h"
#include "testing/registry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qzsrtest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAcquired = "Frequency acquired, signal is tuned. Communication to IRD successfully verified.";

// The dialog's registration with the receiver proxy, as the shell makes it: each reading goes to the runner's
// value setters. It also counts them, so the stepper knows when a tick's two readings are in.
class CountingReadings : public ReceiverReadings {
 public:
  explicit CountingReadings(CIRDTestRunner* runner) : runner_(runner), registration_(this) {}
  void OnSignalToNoise(LONG raw) override {
    runner_->SetSignalToNoise(raw);
    ++count_;
  }
  void OnSignalQuality(LONG raw) override {
    runner_->SetSignalQuality(raw);
    ++count_;
  }
  size_t Count() const { return count_; }
  void Unregister() { registration_.Unregister(); }

 private:
  CIRDTestRunner* const runner_;
  std::atomic<size_t> count_{0};
  ReceiverReadingsRegistration registration_;
};

HRESULT MakeReceiverProxy(CIRDTestRunner*, IQZIRDCommand** sink) {
  qz::ComPtr<CoIRDProxy> proxy;
  const HRESULT hr = CoIRDProxy::CreateObject(&proxy);
  if (FAILED(hr)) return hr;
  return proxy->QueryInterface(IID_IQZIRDCommand, reinterpret_cast<void**>(sink));
}

class IRDTestDeviceTest : public WorkbenchTest {
 public:
  static void SetUpTestSuite() {
    qz::testing::RegisterLibrary("QZDiagnostics");
    qz::testing::RegisterLibrary("QZSerialPort");
    qz::testing::RegisterLibrary("QZIRD");
  }
  void SetUp() override {
    // The receiver's settings under the workbench's receiver key: it tunes at Connect, polls its status
    // every 2 s once locked. The thresholds are the test's: the noise metric 80 is 5.00 dB.
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Halvora\Devices\DSR4200V]
      "Frequency"=dword:0012d687
      "VCTID"=dword:00000007
      "VideoChannel"=dword:00000001
      "AudioLevel"="-10"
      "AudioChannel"=dword:00000001
      "TuneOnStartUp"=dword:00000001
      "StatusTimerInterval"=dword:000007d0
      "InformationTimerInterval"=dword:00000000
      "AudioConnection"=dword:00000002
      "AudioMode"=dword:00000003
      "SetVideoChannelRetryMaxTime"=dword:00007530
      "TuningMaxTime"=dword:0000ea60
      "CheckVideoChannel"=dword:00000001
      "CheckAudioLevel"=dword:00000001
      "ClearRebootDelay"=dword:00001388
      "PreChangeIRDSignalDelay"=dword:00002710
      "TuneDelay"=dword:000186a0
      "SignalToNoiseThreshold"=dword:00000005
      "Signal Threshold"=dword:00000014
      [HKEY_LOCAL_MACHINE\Software\Ventry Networks\ScreeningRoom]
      "SignalQualityTestDuration"=dword:00002710
      "ReasonableSignalAcquisitionTime"=dword:0002bf20
    )");
  }
  void TearDown() override { EndRun(); }

  // A new line with a new irdsim on it, named COM1 in the registry (the test's port).
  void NewLine(const std::vector<std::string>& script) {
    sim_.reset();
    line_ = std::make_unique<qz::testing::PtyPeer>();
    sim_ = std::make_unique<qz::testing::IrdSimPeer>(*line_);
    ASSERT_TRUE(sim_->Started());
    for (const std::string& command : script) ASSERT_TRUE(sim_->Command(command)) << command;
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\Software\Ventry Networks\Halvora\Serial Port\COM1]
      "Device Name"=")" + line_->path() + R"("
      "Baud"=dword:00002580
      "Com Port"=dword:00000001
      "Stop Bits"=dword:00000000
      "Data Bits"=dword:00000008
      "Parity"="N"
      "Flow Control"="NONE"
    )");
  }

  // Opens the dialog's runner with the receiver proxy as its sink and presses Run; returns once the worker
  // waits for its first tick (the receiver is connected and tuning by then).
  void Start() {
    test_->SetStatus(QZ_TEST_STATE_INITIALIZED);
    runner_ = std::make_unique<CIRDTestRunner>(test_, kDefaultRenderingKey, MakeReceiverProxy);
    readings_ = std::make_unique<CountingReadings>(runner_.get());
    ticks_ = 0;
    ASSERT_EQ(S_OK, runner_->Open());
    ASSERT_EQ(S_OK, runner_->Run());
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->IdleWaits() >= 1 || !runner_->WorkerRunning(); }, 60s));
  }
  // One check interval: the clock moves, the worker handles the tick, and (while it runs on) both readings
  // the tick asked for come back. Each step while the worker runs is exactly one tick: the worker re-arms the
  // check timer before it waits again, and the clock stands still until the next step.
  void Step() {
    const size_t waits = runner_->IdleWaits();
    clock_.Advance(1s);
    ++ticks_;
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return runner_->IdleWaits() > waits || !runner_->WorkerRunning(); }, 60s))
        << "tick " << ticks_;
    if (!runner_->WorkerRunning()) return;
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return readings_->Count() >= 2 * ticks_; }, 60s))
        << "tick " << ticks_ << ": " << readings_->Count() << " readings";
  }
  void EndRun() {
    if (readings_) readings_->Unregister();
    if (runner_) runner_->Close();
    readings_.reset();
    runner_.reset();
  }

  // What each tick showed: its output lines and the number of rows after it.
  struct Tick {
    std::vector<std::string> messages;
    size_t rows;
  };
  // Steps until the worker has ended (at most `limit` ticks); `after_tick` runs after each.
  std::vector<Tick> RunToTheEnd(int limit, const std::function<void(const std::vector<Tick>&)>& after_tick) {
    std::vector<Tick> ticks;
    while (runner_->WorkerRunning() && static_cast<int>(ticks.size()) < limit) {
      Step();
      if (::testing::Test::HasFatalFailure()) break;
      ticks.push_back({ui_.TakeMessages(), runner_->Rows().size()});
      after_tick(ticks);
    }
    EXPECT_FALSE(runner_->WorkerRunning());
    return ticks;
  }

  // How often the device logged `text`.
  size_t Logged(std::u16string_view text) {
    size_t n = 0;
    for (const auto& r : logger_.Records())
      for (const auto& c : r.contexts) n += c.description == text;
    return n;
  }

  qz::testing::ScopedFakeLogger logger_;
  std::unique_ptr<qz::testing::PtyPeer> line_;
  std::unique_ptr<qz::testing::IrdSimPeer> sim_;
  CIRDTest* test_ = static_cast<CIRDTest*>(list_.RequiredTests().at(2));
  std::unique_ptr<CIRDTestRunner> runner_;
  std::unique_ptr<CountingReadings> readings_;
  size_t ticks_ = 0;
};

// The tick (1-based) whose output lines hold `text`; 0 when none does.
size_t TickOf(const std::vector<IRDTestDeviceTest::Tick>& ticks, const std::string& text) {
  for (size_t i = 0; i < ticks.size(); ++i)
    if (std::find(ticks[i].messages.begin(), ticks[i].messages.end(), text) != ticks[i].messages.end()) return i + 1;
  return 0;
}

size_t CountOf(const std::vector<IRDTestDeviceTest::Tick>& ticks, const std::string& text) {
  size_t n = 0;
  for (const auto& tick : ticks) n += std::count(tick.messages.begin(), tick.messages.end(), text);
  return n;
}

// irdsim answers the readings at the thresholds (noise metric 80 = 5.00 dB against a minimum of 5, quality
// 20 against a maximum of 20). It locks at the second status poll after the frequency (polls 5 s apart while
// tuning), never, or locks and loses the lock once two samples are in.
TEST_F(IRDTestDeviceTest, AgainstTheSimulatedReceiver) {
  const struct {
    const char* what;
    std::vector<std::string> script;
    bool acquires;
    size_t lose_after_rows;  // 0: the lock is kept
    long status;
  } rows[] = {
      {"irdsim acquires", {"set status 0", "set lockafter 2", "set noise 80", "set quality 20"}, true, 0,
       QZ_TEST_STATE_COMPLETE_PASSED},
      {"irdsim never acquires", {"set status 0", "set noise 80", "set quality 20"}, false, 0,
       QZ_TEST_STATE_COMPLETE_FAILED},
      {"lock lost while sampling", {"set status 0", "set lockafter 2", "set noise 80", "set quality 20"}, true, 2,
       QZ_TEST_STATE_COMPLETE_FAILED},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(NewLine(row.script));
    ui_.Take();
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto opening = ui_.TakeMessages();
    ASSERT_FALSE(opening.empty());
    EXPECT_EQ("Tuning IRD to registry stored frequency.", opening.back());
    bool lost = false;
    const auto ticks = RunToTheEnd(400, [&](const std::vector<Tick>& so_far) {
      if (row.lose_after_rows && !lost && so_far.back().rows >= row.lose_after_rows) {
        ASSERT_TRUE(sim_->Command("lose"));
        lost = true;
      }
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(row.status, test_->Status());
    const auto samples = runner_->Rows();
    if (!row.acquires) {
      EXPECT_EQ(180u, ticks.size()) << "the acquisition time ends the run";
      EXPECT_EQ(0u, TickOf(ticks, kAcquired));
      EXPECT_EQ(180u, TickOf(ticks, "Test failed because of the inability of the IRD to aquire signal within 180000 "
                                    "milli-Seconds."));
      EXPECT_TRUE(samples.empty());
    } else {
      // The lock comes with the second status poll, 10 s after the frequency's answer (handled before the first
      // tick's readings are in, so at 0 s or 1 s). The runner reads the lock when it asks for its readings, and
      // a poll made at the same instant may still be on the line then: it sees the lock a tick or two later.
      EXPECT_GT(Logged(u"IRD Frequency is locked"), 0u) << "the device saw the lock itself";
      const size_t acquired = TickOf(ticks, kAcquired);
      EXPECT_GE(acquired, 10u);
      EXPECT_LE(acquired, 16u);
      EXPECT_EQ(acquired, TickOf(ticks, "Waiting for signal values to settle."));
      const size_t commencing = TickOf(ticks, "Commencing data acquisition");
      EXPECT_EQ(acquired + 30, commencing) << "30 ticks of settling";
      ASSERT_GE(commencing, 1u);
      for (size_t i = 0; i + 1 < commencing; ++i) EXPECT_EQ(0u, ticks[i].rows) << "no row before tick " << commencing;
      EXPECT_EQ(1u, ticks[commencing - 1].rows) << "the first row comes with the first sample";
      // The period (10 s) ends on the 10th tick after the first sample.
      EXPECT_EQ(commencing + 10, ticks.size());
      EXPECT_EQ(ticks.size(), TickOf(ticks, "Completed data acquisition"));
      ASSERT_FALSE(samples.empty());
      for (const auto& sample : samples) {
        EXPECT_EQ("20", sample.quality);
        EXPECT_EQ(" 5.00", sample.noise);
      }
      EXPECT_EQ(std::to_string(samples.size() - 1), samples.front().sample) << "the newest row on top";
      if (!row.lose_after_rows) {
        EXPECT_TRUE(samples.size() == 10u || samples.size() == 11u) << samples.size();
        EXPECT_EQ(0u, CountOf(ticks, "Lost signal lock"));
      } else {
        // The device sees the loss at its next status poll (2 s); from then on no row and a line a tick (the
        // last tick falls on the end of the period and may be handled after it).
        const size_t first_lost = TickOf(ticks, "Lost signal lock");
        ASSERT_GT(first_lost, commencing);
        const size_t lost_lines = CountOf(ticks, "Lost signal lock");
        EXPECT_TRUE(lost_lines == ticks.size() - first_lost || lost_lines == ticks.size() - first_lost + 1)
            << lost_lines << " from tick " << first_lost << " of " << ticks.size();
        EXPECT_EQ(ticks[first_lost - 1].rows, samples.size()) << "no row after the lock was lost";
        EXPECT_LT(samples.size(), 10u) << "fewer samples than the period has ticks";
      }
    }
    EXPECT_EQ(0u, CountOf(ticks, "Signal To Noise Ratio Value is out of tolerance."));
    EXPECT_EQ(0u, CountOf(ticks, "Signal Quality Value is out of tolerance."));
    EXPECT_EQ(0u, Logged(u"IRD Command Resent")) << "every request answered before the clock moved on";
    EndRun();
  }
}

}  // namespace
}  // namespace qzsrtest
