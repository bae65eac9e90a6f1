// The relay and sensor check end to end: the site's own card devices (QZSeaIO, QZWinRTDIO) on simulated
// boards, whose wiring makes a sensor follow a relay a few milliseconds of the platform clock later. A
// loop-back passes; a board without the plug, or a sensor fed from the wrong relay, fails on the pair where the
// pattern first reads wrong.
#include "recordingui.h"

#include "qzscreeningroom/bitcheck.h"

#include "base/utf.h"
#include "dio/dio.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/libraries.h"

#include <chrono>
#include <thread>

namespace qzsrtest {
namespace {

using namespace std::chrono_literals;

class BitCheckDevicesTest : public WorkbenchTest {
 public:
  // A board of the simulated layer under its registry key.
  static void AddBoard(const std::u16string& name, const std::vector<std::pair<const char16_t*, DWORD>>& numbers,
                       const std::vector<std::pair<const char16_t*, std::vector<std::u16string>>>& lists,
                       const std::vector<std::pair<const char16_t*, std::u16string>>& texts) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, (std::u16string(qz::dio::kBoardsKey) + u"\\" + name).c_str(),
                                        KEY_ALL_ACCESS));
    for (const auto& [value, number] : numbers) qz::RegWriteDword(key.Get(), value, number);
    for (const auto& [value, list] : lists) qz::RegWriteMultiString(key.Get(), value, list);
    for (const auto& [value, text] : texts) qz::RegWriteString(key.Get(), value, text.c_str());
  }
  static void DeviceKey(const char16_t* path, const std::vector<std::pair<const char16_t*, DWORD>>& numbers) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS));
    for (const auto& [value, number] : numbers) qz::RegWriteDword(key.Get(), value, number);
  }
  // The check's waits are 50 ms each.
  HRESULT RunOnClock(CBitCheckRunner& runner) { return WorkbenchTest::RunOnClock(runner, 50ms); }
  // Opens, runs and closes the check; the failing pair from the report (-1 when it passed).
  int Check() {
    test_->SetStatus(QZ_TEST_STATE_INITIALIZED);
    CBitCheckRunner runner(test_);
    EXPECT_EQ(S_OK, runner.Open());
    ui_.Take();
    const HRESULT hr = RunOnClock(runner);
    EXPECT_EQ(S_OK, runner.Close());
    int failing = -1;
    for (const std::string& e : ui_.Take()) {
      const std::string defect = "report|ExerciseAndCheck detected a defect in Relay-Sensor Pair ";
      if (e.rfind(defect, 0) == 0) failing = std::stoi(e.substr(defect.size()));
    }
    EXPECT_EQ(failing < 0, SUCCEEDED(hr));
    EXPECT_EQ(failing < 0 ? QZ_TEST_STATE_COMPLETE_PASSED : QZ_TEST_STATE_COMPLETE_FAILED, test_->Status());
    return failing;
  }

  CTest* test_ = list_.RequiredTests().at(1);
};

// "out>in@ms" wires: each sensor n follows relay `relay_of(n)` 10 ms later; a negative relay leaves it free.
std::vector<std::u16string> Wires(int relay_base, int sensor_base, const std::function<int(int)>& relay_of) {
  std::vector<std::u16string> wires;
  for (int sensor = 0; sensor < 8; ++sensor) {
    const int relay = relay_of(sensor);
    if (relay < 0) continue;
    wires.push_back(qz::ToUtf16(std::to_string(relay_base + relay) + ">" + std::to_string(sensor_base + sensor) + "@10"));
  }
  return wires;
}

// The Sealevel card reads back the line it writes: the plug is the card itself. Sensor 6 wired to relay 7
// reads relay 7's level and fails on pair 6.
TEST_F(BitCheckDevicesTest, SeaIOOnASimulatedBoard) {
  ASSERT_NO_FATAL_FAILURE(qz::testing::RegisterLibrary("QZSeaIO"));
  ASSERT_NO_FATAL_FAILURE(DeviceKey(kSeaIOKey, {{u"CardNumber", 2}}));
  const struct {
    const char* what;
    std::vector<std::u16string> wiring;
    int failing_pair;
  } rows[] = {
      {"loop-back", {}, -1},
      {"sensor 6 fed from relay 7", Wires(0, 0, [](int s) { return s == 6 ? 7 : -1; }), 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(AddBoard(u"sealevel", {{u"Card Number", 2}, {u"Ports", 1}}, {{u"Wiring", row.wiring}},
                                     {{u"Kind", u"SeaIO"}}));
    EXPECT_EQ(row.failing_pair, Check());
  }
}

// The port card: relays on the output port (board lines 8-15), sensors on the input port (lines 0-7), read
// inverted by the card.
TEST_F(BitCheckDevicesTest, WinRTDIOOnASimulatedBoard) {
  ASSERT_NO_FATAL_FAILURE(qz::testing::RegisterLibrary("QZWinRTDIO"));
  ASSERT_NO_FATAL_FAILURE(DeviceKey(kWinRTDIOKey, {}));
  const struct {
    const char* what;
    std::vector<std::u16string> wiring;
    int failing_pair;
  } rows[] = {
      {"loop-back plug", Wires(8, 0, [](int s) { return s; }), -1},
      {"no plug", {}, 0},
      {"sensors 3 and 4 both on relay 3", Wires(8, 0, [](int s) { return s == 4 ? 3 : s; }), 3},
      {"sensor 6 fed from relay 7", Wires(8, 0, [](int s) { return s == 6 ? 7 : s; }), 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(AddBoard(u"portcard", {}, {{u"Port Ranges", {u"0x300/8"}}, {u"Wiring", row.wiring}},
                                     {{u"Kind", u"PortIO"}, {u"Device Name", u"SeaLevel10"}}));
    EXPECT_EQ(row.failing_pair, Check());
  }
}

}  // namespace
}  // namespace qzsrtest
