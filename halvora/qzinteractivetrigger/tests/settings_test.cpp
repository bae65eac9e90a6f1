// The device's settings: the command timer on the virtual clock ("Single" and "Periodic"), the values read
// again when another process changes the key, and the defaults and the one value that must be there.
#include "base/clock.h"
#include "registry/headend.h"
#include "testing/program.h"
#include "triggerrig.h"

#include <chrono>

namespace triggertest {
namespace {

using namespace std::chrono_literals;
using qz::testing::WaitUntil;

std::vector<qz::testing::ItemRecord> Expiries(TriggerRig& rig) {
  std::vector<qz::testing::ItemRecord> out;
  for (const auto& r : rig.logger.Records())
    if (HasStep(r, u"Interactive trigger timer expired")) out.push_back(r);
  return out;
}

class CommandTimer : public ::testing::Test {
 protected:
  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_{clock_};
};

TEST_F(CommandTimer, SingleLogsOneExpiryPerCommandAndCommandTimeoutDefaultsTo3000) {
  Settings settings;
  settings.timeout.reset();
  TriggerRig rig({"--answer=none"}, settings);
  ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
  clock_.Advance(3000ms);
  ASSERT_TRUE(WaitUntil([&] { return Expiries(rig).size() == 1; }));
  const qz::testing::ItemRecord expired = Expiries(rig).at(0);
  EXPECT_EQ(0x8000206Cu, expired.code);
  EXPECT_EQ(2, expired.category);
  EXPECT_EQ(u"2", expired.Param(u"LastCommandType"));
  clock_.Advance(9000ms);
  EXPECT_FALSE(WaitUntil([&] { return Expiries(rig).size() > 1; }, 500ms));

  // The late answer; then a trigger arms the timer again and runs out unanswered.
  ASSERT_TRUE(rig.sim.Command("write 5E413F0D"));
  ASSERT_TRUE(rig.WaitPresent());
  ASSERT_EQ(S_OK, rig.Send("T"));
  ASSERT_EQ(Text("\x01N_T \"T\" T2 I=015 D=001:30\r"), rig.MessageAt(1));
  clock_.Advance(2999ms);
  EXPECT_FALSE(WaitUntil([&] { return Expiries(rig).size() > 1; }, 300ms));
  clock_.Advance(1ms);
  ASSERT_TRUE(WaitUntil([&] { return Expiries(rig).size() == 2; }));
  EXPECT_EQ(u"3", Expiries(rig).at(1).Param(u"LastCommandType"));
}

TEST_F(CommandTimer, PeriodicLogsOncePerTimeoutUntilBytesCome) {
  Settings settings;
  settings.mode = u"Periodic and more";  // the first eight characters decide
  settings.timeout = 1000;
  TriggerRig rig({"--answer=none"}, settings);
  ASSERT_NO_FATAL_FAILURE(rig.Connect(false));
  for (size_t n = 1; n <= 3; ++n) {
    clock_.Advance(1000ms);
    ASSERT_TRUE(WaitUntil([&] { return Expiries(rig).size() == n; })) << n;
  }
  // Bytes from the line cancel the timer: no further expiry however long the clock runs.
  ASSERT_TRUE(rig.sim.Command("write 5E413F0D"));
  ASSERT_TRUE(rig.WaitPresent());
  clock_.Advance(5000ms);
  EXPECT_FALSE(WaitUntil([&] { return Expiries(rig).size() > 3; }, 500ms));
  for (const auto& r : Expiries(rig)) EXPECT_EQ(u"2", r.Param(u"LastCommandType"));
}

// ---- values changed by another process ---------------------------------------------------------------------

TEST(TriggerSettings, ChangesFromAnotherProcessReachTheNextSendTrigger) {
  TriggerRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.Connect());
  const std::string key = std::string("HKEY_LOCAL_MACHINE\\") + kDeviceKeyText;
  qz::testing::RunQzReg({"add", key, "/v", "Interval", "/t", "REG_DWORD", "/d", "30", "/f"});
  qz::testing::RunQzReg({"add", key, "/v", "Duration", "/t", "REG_DWORD", "/d", "125", "/f"});
  // Each try sends a trigger and waits for it at the inserter, until the new values show.
  const Bytes wanted = Text("\x01N_T \"R\" T2 I=030 D=002:05\r");
  ASSERT_TRUE(WaitUntil([&] {
    const size_t at = rig.sim.Messages().size();
    return rig.Send("R") == S_OK && rig.MessageAt(at) == wanted;
  }));

  // An interval the inserter cannot take fails SendTrigger, chained with the step that read it.
  qz::testing::RunQzReg({"add", key, "/v", "Interval", "/t", "REG_DWORD", "/d", "1000", "/f"});
  ASSERT_TRUE(WaitUntil([&] {
    const size_t at = rig.sim.Messages().size();
    const HRESULT hr = rig.Send("R");
    if (hr == S_OK) {
      rig.MessageAt(at);  // the old interval still went out: wait for it before the next try
      return false;
    }
    return true;
  }));
  EXPECT_EQ(E_INVALIDARG, rig.Send("R"));
  const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"iInterval", r.Param(u"PARAM"));
  EXPECT_TRUE(HasStep(r, u"Send trigger with interval/duration from Registry"));
}

TEST(TriggerSettings, DefaultsForMissingValuesAndComPortSourceIsRequired) {
  {
    Settings settings;
    settings.interval.reset();
    settings.duration.reset();
    settings.mode.reset();
    TriggerRig rig({}, settings);
    ASSERT_NO_FATAL_FAILURE(rig.Connect());
    const size_t at = rig.sim.Messages().size();
    ASSERT_EQ(S_OK, rig.Send("D"));
    EXPECT_EQ(Text("\x01N_T \"D\" T2 I=006 D=000:05\r"), rig.MessageAt(at));  // Duration 5, Interval 5 + 1
    for (const char16_t* step : {u"Query Insertion Duration", u"Query Insertion Interval", u"TriggerInsertMode"})
      EXPECT_EQ(1u, rig.Count(step)) << std::string(step, step + std::char_traits<char16_t>::length(step));
  }
  {
    Settings settings;
    settings.port.reset();
    TriggerRig rig({}, settings);
    EXPECT_TRUE(FAILED(rig.Make()));
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Au, r.code);
    EXPECT_TRUE(HasStep(r, u"ComPortSource"));
    EXPECT_TRUE(HasStep(r, u"GetDefaultValues"));
    EXPECT_EQ(u"ComPortSource", r.Param(u"RegValue"));
  }
  {
    // A line with no settings: the port's own report comes back, with the device's step after it.
    Settings settings;
    settings.port = u"NoSuchLine";
    TriggerRig rig({}, settings);
    EXPECT_TRUE(FAILED(rig.Make()));
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_TRUE(HasStep(r, u"Open Stage Key"));
    EXPECT_TRUE(HasStep(r, u"Open"));
    EXPECT_EQ(u"SOFTWARE\\Ventry Networks\\Halvora\\Serial Port\\NoSuchLine", r.Param(u"RegKey"));
    // The engine host lets such a device go without DisConnect or Destroy: it is freed all the same (the port
    // holds no reference to it), which the leak check at the end of the test process sees.
    rig.device.Reset();
  }
  {
    TriggerRig rig;
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDeviceKey);
    EXPECT_TRUE(FAILED(rig.Make()));
    EXPECT_TRUE(HasStep(qz::testing::TakeThreadItem(), u"Open InteractiveTrigger Key"));
  }
}

// A line planted below the serial ports' key (its own settings naming a terminal) is never opened: a port name
// that is not one key name is refused before the port is asked, and a port name a registry command wrote is
// missing to the device. Nothing reaches the terminal.
TEST(TriggerSettings, APlantedLineIsNeverOpened) {
  for (const char16_t* name : {u"Planted\\Line", u"Planted/Line", u"..\\Serial Port\\Line1", u"..", u"."}) {
    SCOPED_TRACE(qz::ToUtf8(name));
    Settings settings;
    settings.port = name;
    TriggerRig rig({}, settings);
    qz::ScopedRegKey planted;
    ASSERT_EQ(ERROR_SUCCESS, planted.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Halvora\\Serial Port\\Planted\\Line",
                                            KEY_ALL_ACCESS));
    const std::string device = rig.sim.SlavePath();
    ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteString(planted.Get(), u"Device Name", qz::ToUtf16(device)));
    EXPECT_EQ(E_INVALIDARG, rig.Make());
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(u"ComPortSource", r.Param(u"PARAM"));
    EXPECT_TRUE(HasStep(r, u"GetDefaultValues"));
    EXPECT_TRUE(rig.sim.Messages().empty());
    rig.device.Reset();
  }
  {
    Settings settings;
    settings.port.reset();
    TriggerRig rig({}, settings);
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_ALL_ACCESS));
    const std::u16string line = u"Line1";
    ASSERT_EQ(ERROR_SUCCESS, qz::RegSetValueByCommand(key.Get(), u"ComPortSource", REG_SZ,
                                                      reinterpret_cast<const BYTE*>(line.c_str()),
                                                      static_cast<DWORD>((line.size() + 1) * 2)));
    EXPECT_TRUE(FAILED(rig.Make()));
    const qz::testing::ItemRecord r = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Au, r.code);
    EXPECT_EQ(u"ComPortSource", r.Param(u"RegValue"));
    EXPECT_EQ(1u, rig.Count(u"Registry value set by a registry command"));
    EXPECT_TRUE(rig.sim.Messages().empty());
    rig.device.Reset();
  }
}

}  // namespace
}  // namespace triggertest
