// The relay and sensor check against the card double's wirings, on the virtual clock: a loop-back plug passes
// with eight stage lines; a missing plug, a short, a crossed line and a stuck sensor fail on the pair where the
// pattern first reads wrong; the card is chosen by which device key exists.
#include "recordingui.h"

#include "qzscreeningroom/bitcheck.h"

#include "registry/scopedregkey.h"
#include "testing/scopedclassobject.h"
#include "tools/testing/testdiocard.h"

#include <chrono>
#include <thread>

namespace qzsrtest {
namespace {

using namespace std::chrono_literals;
using qz::testing::TestDIOCard;

// Both card classes are registered for each test, so the device key a test creates is what decides
// which double the runner gets. The doubles live as long as the fixture, which lets a test read
// their state after the runner has closed.
class BitCheckTest : public WorkbenchTest {
 public:
  void SetUp() override {
    ASSERT_EQ(S_OK, TestDIOCard::CreateObject(&seaio_));
    ASSERT_EQ(S_OK, TestDIOCard::CreateObject(&winrt_));
  }
  static void CreateKey(const char16_t* path) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS));
  }
  // The check's waits are 50 ms each.
  HRESULT RunOnClock(CBitCheckRunner& runner) { return WorkbenchTest::RunOnClock(runner, 50ms); }

  qz::ComPtr<TestDIOCard> seaio_, winrt_;
  // The lambda reads seaio_ only when an object is asked for. Member initializers run before
  // SetUp, when seaio_ is still null, so taking the pointer here would not work.
  qz::testing::ScopedClassObject seaio_class_{CLSID_QZSeaIO, [this] { return qz::ComPtr<IUnknown>(seaio_->GetUnknown()); }};
  qz::testing::ScopedClassObject winrt_class_{CLSID_QZWinRTDIO,
                                              [this] { return qz::ComPtr<IUnknown>(winrt_->GetUnknown()); }};
  CTest* test_ = list_.RequiredTests().at(1);
};

// The text after "report|" for a failing pair. Relay n belongs to sensor n, so the number appears
// twice: Defect(3) holds "Pair 3 - 3."
std::string Defect(int pair) {
  return "ExerciseAndCheck detected a defect in Relay-Sensor Pair " + std::to_string(pair) + " - " +
         std::to_string(pair) + ".\n\nPlease ensure that the dongle was properly placed on the SeaIO port.";
}

TEST_F(BitCheckTest, Wirings) {
  struct Row {
    const char* what;
    TestDIOCard::Wiring wiring;
    int failing_pair;  // -1: passes
  };
  // Pairs are exercised upwards from 0, so a short between 3 and 4 is reported as 3. The whole
  // pattern is compared for each pair, which is why a stuck sensor 6 already fails pair 0.
  const Row rows[] = {
      {"loop-back plug", TestDIOCard::Wiring::LoopBack(), -1},
      {"no plug", TestDIOCard::Wiring::NoPlug(), 0},
      {"sensors 3 and 4 shorted", TestDIOCard::Wiring::Shorted(3, 4), 3},
      {"sensor 6 fed from relay 7", TestDIOCard::Wiring::FedFrom(6, 7), 6},
      // A sensor stuck at either level reads wrong in the first or second cycle of the first pair.
      {"sensor 6 stuck off", TestDIOCard::Wiring::Stuck(6, 0), 0},
      {"sensor 6 stuck on", TestDIOCard::Wiring::Stuck(6, 1), 0},
  };
  CreateKey(kSeaIOKey);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    seaio_->SetWiring(row.wiring);
    // The test object is shared by the rows, and the row before has left it passed or failed.
    test_->SetStatus(QZ_TEST_STATE_INITIALIZED);
    CBitCheckRunner runner(test_);
    EXPECT_EQ(8, test_->m_nStages);
    ASSERT_EQ(S_OK, runner.Open());
    EXPECT_TRUE(runner.Controls().run);
    // Drops what Open logged, so that the lists below hold only the run's own events.
    ui_.Take();
    const HRESULT hr = RunOnClock(runner);
    std::vector<std::string> stages, reports;
    for (const std::string& e : ui_.Take()) {
      if (e.rfind("stage|", 0) == 0) stages.push_back(e);
      if (e.rfind("report|", 0) == 0) reports.push_back(e);
    }
    // A defect at pair n leaves n pairs passed, 0 to n - 1, each with a stage line: pair 3 gives
    // three lines, pair 0 none.
    const int passed_pairs = row.failing_pair < 0 ? 8 : row.failing_pair;
    // This has to be an ASSERT, since the loop below indexes stages by pair.
    ASSERT_EQ(static_cast<size_t>(passed_pairs), stages.size());
    for (int pair = 0; pair < passed_pairs; ++pair)
      EXPECT_EQ("stage|Sealevel Bit Check|Stage " + std::to_string(pair + 1) + " of 8 - Exercised relay pair " +
                    std::to_string(pair),
                stages[pair]);
    if (row.failing_pair < 0) {
      EXPECT_EQ(S_OK, hr);
      EXPECT_TRUE(reports.empty());
      EXPECT_TRUE(ui_.SawMessage("Test complete and was successful for all relay/sensor pairs"));
      EXPECT_EQ(QZ_TEST_STATE_COMPLETE_PASSED, test_->Status());
      // Bit n is relay n: 0x7F has bits 0 to 6 set and bit 7 clear.
      EXPECT_EQ(0x7F, seaio_->Relays()) << "the last pattern: all on but relay 7";
    } else {
      EXPECT_TRUE(FAILED(hr));
      // Comparing the whole list also proves that the run stops at the first defect and reports no
      // later pair.
      EXPECT_EQ(std::vector<std::string>{"report|" + Defect(row.failing_pair)}, reports);
      EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
    }
    EXPECT_TRUE(runner.Controls().run) << "Run and Close are enabled again";
    EXPECT_TRUE(runner.Controls().close);
    EXPECT_EQ(S_OK, runner.Close());
    EXPECT_EQ(row.failing_pair < 0 ? QZ_TEST_STATE_COMPLETE_PASSED : QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
    // Kept in a local because the two iterators below must come from one vector. Only the tail is
    // compared, so the calls made before Close do not matter.
    const auto calls = seaio_->Calls().Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"DisConnect", "Destroy"}), std::vector<std::string>(calls.end() - 2, calls.end()));
  }
  EXPECT_TRUE(winrt_->Calls().Calls().empty()) << "the SeaIO key exists";
}

TEST_F(BitCheckTest, AnIoFailureFailsTheRunWithoutADefect) {
  CreateKey(kSeaIOKey);
  CBitCheckRunner runner(test_);
  ASSERT_EQ(S_OK, runner.Open());
  // Set after Open, so the card connects normally and the error first shows in the run.
  seaio_->FailIo(E_ACCESSDENIED);
  EXPECT_TRUE(FAILED(RunOnClock(runner)));
  EXPECT_TRUE(ui_.Saw("report|ExerciseAndCheck failed"));
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
}

TEST_F(BitCheckTest, WithoutTheSeaIOKeyThePortCardIsUsed) {
  CreateKey(kWinRTDIOKey);
  CBitCheckRunner runner(test_);
  ASSERT_EQ(S_OK, runner.Open());
  // The exact list shows that Open initializes before it connects and does no relay or sensor
  // access yet.
  EXPECT_EQ((std::vector<std::string>{"Initialize Software\\Ventry Networks\\Halvora\\Devices\\WinRTDIO", "Connect"}),
            winrt_->Calls().Calls());
  EXPECT_TRUE(seaio_->Calls().Calls().empty());
  EXPECT_EQ(S_OK, RunOnClock(runner));
}

TEST_F(BitCheckTest, WithNeitherKeyRunStaysOffAndCloseFails) {
  CBitCheckRunner runner(test_);
  EXPECT_TRUE(FAILED(runner.Open()));
  EXPECT_TRUE(ui_.Saw("report|InitSealevelCard failed"));
  EXPECT_FALSE(runner.Controls().run);
  EXPECT_TRUE(runner.Controls().close);
  // Close succeeds although no card was opened, and a check that could not run ends as failed.
  EXPECT_EQ(S_OK, runner.Close());
  EXPECT_EQ(QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
}

}  // namespace
}  // namespace qzsrtest
