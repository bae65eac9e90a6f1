// The receiver device over a pseudo-terminal against irdsim (a second process), on the virtual clock: start-up
// tune and lock, the start-up settings, the lost-signal fallback with its registry swap, a break on the line,
// DisConnect while it polls, the device freed at its last release and the pending commands it lists.
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/module.h"
#include "com/variant.h"
#include "coqzird.h"
#include "irdcodes.h"
#include "irdcommands.h"
#include "irdsimcore.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "halvora/testing/irdsimpeer.h"
#include "testing/program.h"
#include "testing/ptypeer.h"
#include "testing/sandbox.h"
#include "testing/registry.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char16_t* kDeviceKey = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\IRD";

// What a host frame asks, by its unstuffed body: "resync", "status", "frequency", ...
std::string Kind(const std::string& frame) {
  const qz::testing::irdsim::Bytes raw = qz::testing::irdsim::FromHex(frame);
  qz::testing::irdsim::Bytes payload;
  for (size_t i = 1; i + 4 < raw.size(); ++i) {
    if (raw[i] == 0x10) ++i;
    payload.push_back(raw[i]);
  }
  if (payload.empty() || payload[0] == 0x70) return "resync";
  const qz::testing::irdsim::Bytes body(payload.begin() + 5, payload.end());
  auto has = [&](std::initializer_list<BYTE> piece) {
    return std::search(body.begin(), body.end(), piece.begin(), piece.end()) != body.end();
  };
  if (has({0x51, 0x40, 0x08, 0x41})) return "status";
  if (has({0x47, 0x20, 0xC8, 0x41})) return "mapid";
  if (has({0x44, 0xC0, 0x30, 0x41})) return "getchannel";
  if (has({0x47, 0x20, 0x10, 0x20})) return "frequency";
  if (has({0x47, 0x20, 0x2C, 0x20})) return "setchannel";
  if (has({0x46, 0x10, 0x38, 0x31})) return "audioconnection";
  if (has({0x46, 0x10, 0x10, 0x31})) return "audiomode";
  if (has({0x47, 0x20, 0x50, 0x32})) return "audiochannel";
  if (has({0x46, 0x10, 0x4C, 0x41})) return "getaudiolevel";
  if (has({0x46, 0xE0})) return "metric";
  if (has({0x45, 0x10, 0x0C, 0x41})) return "firmware";
  return qz::testing::irdsim::Hex(body);
}

std::vector<std::string> Commands(const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames)
    if (Kind(f) != "resync") out.push_back(Kind(f));
  return out;
}

class DeviceTest : public ::testing::Test {
 protected:
  void Configure(const std::string& extra) {
    const std::string path = peer_.path();
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Serial Port\IRD Line]
      "Device Name"=")" + path + R"("
      "Baud"=dword:00002580
      "Com Port"=dword:00000001
      "Stop Bits"=dword:00000000
      "Data Bits"=dword:00000008
      "Parity"="N"
      "Flow Control"="NONE"
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\IRD]
      "Frequency"=dword:0012d687
      "VCTID"=dword:00000007
      "ComPortSource"="IRD Line"
      "VideoChannel"=dword:00000001
      "AudioLevel"="-10"
      "AudioChannel"=dword:00000001
      "StatusTimerInterval"=dword:00002710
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
    )" + extra);
  }
  void Create() {
    qz::ComPtr<CoQZIRD> object;
    ASSERT_EQ(S_OK, CoQZIRD::CreateObject(&object));
    device_ = object.As<IQZDevice>();
    std::u16string key = kDeviceKey;
    ASSERT_EQ(S_OK, device_->Initialize(key.data(), nullptr));
  }
  // Moves the receiver's time and then the device's clock by `step`, so what the receiver does at a time
  // (a lock after a frequency) is there when the device looks at that time.
  void Advance(std::chrono::milliseconds step) {
    ASSERT_TRUE(sim_.Command("elapse " + std::to_string(step.count())));
    clock_.Advance(step);
  }
  // Moves the clock a second at a time until irdsim has received `count` frames.
  bool AdvanceUntilFrames(size_t count, int max_seconds = 120) {
    for (int i = 0; i < max_seconds; ++i) {
      if (sim_.Frames(count, 300ms).size() >= count) return true;
      Advance(1s);
    }
    return sim_.Frames(count, 2s).size() >= count;
  }
  // Moves the clock a second at a time until `text` was logged.
  bool AdvanceUntilLogged(std::u16string_view text, int max_seconds = 120) {
    for (int i = 0; i < max_seconds; ++i) {
      if (Logged(text) > 0) return true;
      Advance(1s);
      if (qz::testing::WaitUntil([&] { return Logged(text) > 0; }, 30ms)) return true;
    }
    return Logged(text) > 0;
  }
  size_t Logged(std::u16string_view text) {
    size_t n = 0;
    for (const auto& r : logger_.Records())
      for (const auto& c : r.contexts) n += c.description == text;
    return n;
  }
  bool WaitLogged(std::u16string_view text, size_t count = 1) {
    return qz::testing::WaitUntil([&] { return Logged(text) >= count; });
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  qz::testing::PtyPeer peer_;
  qz::testing::IrdSimPeer sim_{peer_};
  qz::ComPtr<IQZDevice> device_;
};

// An unlocked receiver at Connect is tuned and locks 3 s after the frequency. The status poll 5000 ms after the
// frequency's answer is the first to look, and finds the lock: it is reported twice and the start-up settings
// follow in order.
TEST_F(DeviceTest, ConnectTunesAndTheLockBringsTheStartUpSettings) {
  Configure("\"TuneOnStartUp\"=dword:00000001\n");
  ASSERT_TRUE(sim_.Started());
  ASSERT_TRUE(sim_.Command("set status 0"));
  ASSERT_TRUE(sim_.Command("set lockafterms 3000"));
  Create();
  ASSERT_EQ(S_OK, device_->Connect());
  // status, map id, video channel, frequency
  ASSERT_EQ(8u, sim_.Frames(8).size());
  for (int i = 0; i < 4; ++i) Advance(1s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(8u, sim_.Frames(0).size()) << "no status poll before 5000 ms";
  EXPECT_EQ(0u, Logged(u"IRD Frequency is locked"));
  // The device sets its 5000 ms poll when it has handled the frequency's answer, which a loaded machine may do
  // only after the clock began to move: the poll then comes that much later, never earlier.
  bool polled = false;
  for (int i = 0; i < 5 && !polled; ++i) {
    Advance(1s);
    polled = sim_.Frames(9, 2s).size() >= 9;
  }
  ASSERT_TRUE(polled);
  ASSERT_TRUE(WaitLogged(u"IRD Frequency is locked", 2));
  ASSERT_TRUE(AdvanceUntilFrames(18));
  const auto commands = Commands(sim_.Frames(18));
  EXPECT_EQ((std::vector<std::string>{"status", "mapid", "getchannel", "frequency", "status", "setchannel",
                                      "audioconnection", "audiomode", "audiochannel"}),
            std::vector<std::string>(commands.begin(), commands.begin() + 9));
  EXPECT_EQ(S_OK, device_->DisConnect());
  EXPECT_EQ(S_OK, device_.As<IQZDestroy>()->Destroy());
}

// Locked at Connect; the lock is lost for LostSignalCount polls: the device switches to AltVideoChannel, and
// when the AV check confirms it, the four registry values are swapped. The reload that follows does not tune.
TEST_F(DeviceTest, LostLockSwitchesToTheAlternateAndSwapsTheRegistry) {
  Configure("\"TuneOnStartUp\"=dword:00000001\n\"AltVideoChannel\"=dword:00000009\n"
            "\"AltFrequency\"=dword:00112233\n\"LostSignalCount\"=dword:00000002\n");
  ASSERT_TRUE(sim_.Command("set status 1090"));  // 0x442: locked, on channel 1, map 7
  Create();
  ASSERT_EQ(S_OK, device_->Connect());
  ASSERT_TRUE(WaitLogged(u"IRD Channel is locked"));
  // The first poll (30 s) finds the lock and finishes the start-up.
  ASSERT_TRUE(AdvanceUntilFrames(8));
  ASSERT_TRUE(sim_.Command("lose"));
  // LostSignalCount (2) unlocked polls, StatusTimerInterval (10 s) apart, switch to AltVideoChannel.
  ASSERT_TRUE(AdvanceUntilLogged(u"IRD Retune Command"));
  ASSERT_TRUE(sim_.Command("lock"));
  // The AV check sees the alternate: the swap is written back.
  ASSERT_TRUE(AdvanceUntilLogged(u"IRD Retune Successful"));
  EXPECT_EQ(1u, Logged(u"IRD Retune Successful"));
  // Read back by another process.
  const auto listed = qz::testing::RunProgram("qzreg", {"query", "HKLM\\SOFTWARE\\Ventry Networks\\Halvora\\Devices\\IRD"});
  ASSERT_EQ(0, listed.status) << listed.output;
  auto value = [&](const std::string& name) {
    const std::string prefix = "    " + name + "    REG_DWORD    ";
    const size_t at = listed.output.find(prefix);
    if (at == std::string::npos) return std::string("<none>");
    const size_t start = at + prefix.size();
    return listed.output.substr(start, listed.output.find('\n', start) - start);
  };
  EXPECT_EQ("0x9", value("VideoChannel")) << listed.output;
  EXPECT_EQ("0x1", value("AltVideoChannel"));
  EXPECT_EQ("0x112233", value("Frequency"));
  EXPECT_EQ("0x12d687", value("AltFrequency"));
  // No frequency goes out for the swap or the reload.
  std::this_thread::sleep_for(300ms);
  const auto commands = Commands(sim_.Frames(0));
  EXPECT_EQ(0, std::count(commands.begin(), commands.end(), "frequency"));
  EXPECT_EQ(2, std::count(commands.begin(), commands.end(), "setchannel"));  // the start-up's and the fallback's
  EXPECT_EQ(S_OK, device_->DisConnect());
  EXPECT_EQ(S_OK, device_.As<IQZDestroy>()->Destroy());
}

// Another process sets "OVNChangeIRDSignal": RAM clear twice 5 s apart, the reboot 5 s later, the frequency
// ClearRebootDelay (6 s here) after that; the new channel is confirmed by the AV check, the acquisition time is
// logged and the start-up settings follow. "IRDResetAuthorization" from another process sends the reset command.
TEST_F(DeviceTest, TheSignalChangeFromAnotherProcess) {
  // With the default 5000 ms the frequency step meets the reboot's own 5000 ms time-out, which flushes the queue.
  Configure("\"TuneOnStartUp\"=dword:00000001\n\"ClearRebootDelay\"=dword:00001770\n");
  ASSERT_TRUE(sim_.Command("set status 1090"));
  ASSERT_TRUE(sim_.Command("set lockafter 1"));
  Create();
  ASSERT_EQ(S_OK, device_->Connect());
  ASSERT_TRUE(WaitLogged(u"IRD Channel is locked"));
  const size_t before = sim_.Frames(6).size();
  const std::string helper = qz::testing::BinDir() + "/qzkernel_helper";
  ASSERT_EQ(0, qz::testing::RunTool(helper, {"set", "OVNChangeIRDSignal"}).status);
  ASSERT_TRUE(WaitLogged(u"Recieved the IRD change signal command.", 2));
  // Each step's command reaches the receiver when the clock gets to its time, not a second before: RAM clear
  // at 10 s and 15 s, the reboot at 20 s, the frequency at 26 s.
  auto count = [&](const std::string& kind) {
    const auto frames = sim_.Frames(0);
    size_t n = 0;
    for (size_t k = before; k < frames.size(); ++k) n += Kind(frames[k]) == kind;
    return n;
  };
  auto settle = [&] {  // lets the threads act on what the clock's step made due
    std::this_thread::sleep_for(150ms);
  };
  settle();  // step 0 arms its timer right after the request is logged
  const std::string ram_clear = "09 4B 20 00 01 4B 20 14 20 00 00 00 00";
  const std::string reboot = "09 45 10 00 01 45 10 04 20 00 00 00 00";
  const struct {
    const std::string* kind;
    size_t nth;
    int wait_seconds;
  } steps[] = {{&ram_clear, 1, 10}, {&ram_clear, 2, 5}, {&reboot, 1, 5}, {nullptr, 1, 6}};
  for (const auto& step : steps) {
    const std::string kind = step.kind ? *step.kind : "frequency";
    for (int second = 1; second < step.wait_seconds; ++second) {
      clock_.Advance(1s);
      settle();
    }
    EXPECT_GT(step.nth, count(kind)) << kind << " came early";
    clock_.Advance(1s);
    ASSERT_TRUE(qz::testing::WaitUntil([&] { return count(kind) >= step.nth; })) << kind;
  }
  // The status poll 5 s after the acknowledgement finds the lock; the AV check 3 s later the channel.
  ASSERT_TRUE(AdvanceUntilLogged(u"IRD Map Ack time"));
  std::u16string acquisition;
  for (const auto& r : logger_.Records())
    if (r.code == 0x40002159) acquisition = r.Param(u"VCT Acq Time");
  EXPECT_EQ(0u, acquisition.find(u"0 min - ")) << std::string(acquisition.begin(), acquisition.end());
  // The change's last step: the start-up settings after the frequency.
  auto settings_sent = [&] {
    const auto commands = Commands(sim_.Frames(0));
    const auto last = std::find(commands.rbegin(), commands.rend(), "frequency");
    const std::vector<std::string> after(last.base(), commands.end());
    return std::find(after.begin(), after.end(), "audiomode") != after.end();
  };
  EXPECT_TRUE(qz::testing::WaitUntil(settings_sent));

  // The authorization reset.
  ASSERT_EQ(0, qz::testing::RunTool(helper, {"set", "IRDResetAuthorization"}).status);
  ASSERT_TRUE(WaitLogged(u"IRD Command", 1));
  EXPECT_TRUE(qz::testing::WaitUntil([&] {
    for (const auto& f : sim_.Frames(0))
      if (Kind(f).rfind("09 51 10", 0) == 0) return true;
    return false;
  }));
  EXPECT_EQ(S_OK, device_->DisConnect());
  EXPECT_EQ(S_OK, device_.As<IQZDestroy>()->Destroy());
}

// A break on the line is logged and the device goes on answering; DisConnect ends both threads.
TEST_F(DeviceTest, ABreakIsLoggedAndAnswersGoOn) {
  Configure("\"TuneOnStartUp\"=dword:00000000\n");
  Create();
  ASSERT_EQ(S_OK, device_->Connect());
  // status, map id, video channel; the locked status finishes the start-up: connection, mode, channel
  ASSERT_EQ(12u, sim_.Frames(12).size());
  ASSERT_TRUE(peer_.Break());
  ASSERT_TRUE(WaitLogged(u"IRD General Warning"));
  // The serial port pauses 20 ms of the platform's clock after a line error.
  clock_.WaitForTimedWaiters(1, 2s);
  clock_.Advance(50ms);
  qz::ComPtr<IQZIRDControl> control = device_.As<IQZIRDControl>();
  LONG cookie = 0;
  ASSERT_EQ(S_OK, control->Get(QZ_FIRM_WARE_VERSION, nullptr, &cookie));
  ASSERT_EQ(14u, sim_.Frames(14).size());
  VARIANT v;
  VariantInit(&v);
  ASSERT_TRUE(qz::testing::WaitUntil([&] {
    device_.As<IQZIRD>()->GetProperty(0x1000000E, 0, &v);
    return v.lVal == 0x01020304;
  }));
  EXPECT_EQ(S_OK, device_->DisConnect());
  EXPECT_EQ(S_OK, device_.As<IQZDestroy>()->Destroy());
}

// DisConnect while the status monitor polls and the worker answers (the clock keeps moving on another thread),
// then the last release: both threads are gone before the device is, and nothing leaks.
TEST_F(DeviceTest, DisConnectDuringPolls) {
  Configure("\"TuneOnStartUp\"=dword:00000000\n\"StatusTimerInterval\"=dword:000003e8\n");
  Create();
  ASSERT_EQ(S_OK, device_->Connect());
  ASSERT_GE(sim_.Frames(12).size(), 12u);
  std::atomic<bool> stop{false};
  std::thread ticking([&] {
    while (!stop) {
      clock_.Advance(250ms);
      std::this_thread::sleep_for(5ms);
    }
  });
  const size_t polled = sim_.Frames(0).size();
  ASSERT_GE(sim_.Frames(polled + 2).size(), polled + 2);  // polls under way while the clock ticks
  EXPECT_EQ(S_OK, device_->DisConnect());
  stop = true;
  ticking.join();
  EXPECT_EQ(S_OK, device_.As<IQZDestroy>()->Destroy());
  device_.Reset();
}

// Destroy and the last release free the device, whether DisConnect came first or not: every object of this
// program's module the device made (its own command sink, the aggregated serial port and diagnostics) is gone
// with it, so the module's lock count is back where it was before the device was created, and the line is free
// for the next device.
// A Sample Size larger than the signal checkers take fails Initialize with a length error and a record,
// before anything is taken for the window.
TEST_F(DeviceTest, ASampleSizeAboveTheLargestFailsInitializeWithALengthError) {
  Configure("\"TuneOnStartUp\"=dword:00000000\n\"Sample Size\"=dword:04000000\n");
  ASSERT_TRUE(sim_.Started());
  qz::ComPtr<CoQZIRD> object;
  ASSERT_EQ(S_OK, CoQZIRD::CreateObject(&object));
  device_ = object.As<IQZDevice>();
  std::u16string key = kDeviceKey;
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BAD_LENGTH), device_->Initialize(key.data(), nullptr));
  EXPECT_EQ(1u, Logged(u"Sample Size too large"));
}

TEST_F(DeviceTest, TheDeviceIsFreedAtItsLastRelease) {
  Configure("\"TuneOnStartUp\"=dword:00000000\n");
  for (const bool disconnect : {true, false}) {
    SCOPED_TRACE(disconnect ? "DisConnect, Destroy, the last release" : "Destroy while connected, the last release");
    const size_t frames = sim_.Frames(0).size();
    const LONG before = qz::ThisModule().GetLockCount();
    Create();
    ASSERT_EQ(S_OK, device_->Connect());
    // status, map id, video channel; the locked status finishes the start-up: connection, mode, channel
    ASSERT_GE(sim_.Frames(frames + 12).size(), frames + 12);
    EXPECT_GT(qz::ThisModule().GetLockCount(), before);
    if (disconnect) {
      EXPECT_EQ(S_OK, device_->DisConnect());
    }
    EXPECT_EQ(S_OK, device_.As<IQZDestroy>()->Destroy());
    device_.Reset();
    EXPECT_EQ(before, qz::ThisModule().GetLockCount());
    std::this_thread::sleep_for(200ms);  // the last answers of the start-up settle before the next round counts
  }
}

// While the receiver does not answer, the periodic information lists the commands still queued, numbered
// oldest first.
TEST_F(DeviceTest, PendingCommandsAreListedOldestFirst) {
  Configure("\"TuneOnStartUp\"=dword:00000000\n\"InformationTimerInterval\"=dword:00000bb8\n"
            "\"Phrase Log Level\"=dword:00000001\n");
  ASSERT_TRUE(sim_.Command("set status 1090"));  // 0x442: locked, on channel 1, map 7
  Create();
  ASSERT_EQ(S_OK, device_->Connect());
  ASSERT_EQ(12u, sim_.Frames(12).size());
  std::this_thread::sleep_for(200ms);  // the last start-up answer is in
  ASSERT_TRUE(sim_.Command("withhold 100"));
  qz::ComPtr<IQZIRDControl> control = device_.As<IQZIRDControl>();
  LONG cookie = 0;
  for (const int command : {QZ_FIRM_WARE_VERSION, QZ_CHANNEL_MAP_ID, QZ_VIDEO_CHANNEL})
    ASSERT_EQ(S_OK, control->Get(command, nullptr, &cookie));
  // The information comes 3 s after Connect, before the first command times out (5 s).
  for (int i = 0; i < 3; ++i) Advance(1s);
  ASSERT_TRUE(WaitLogged(u"IRD Pending Commands"));
  std::u16string listed;
  for (const auto& r : logger_.Records())
    for (const auto& c : r.contexts)
      if (c.description == u"IRD Pending Commands") listed = r.Param(u"Commands");
  const size_t firmware = listed.find(u"QZ_FIRM_WARE_VERSION");
  const size_t map_id = listed.find(u"QZ_CHANNEL_MAP_ID");
  const size_t channel = listed.find(u"QZ_VIDEO_CHANNEL");
  ASSERT_NE(std::u16string::npos, channel) << std::string(listed.begin(), listed.end());
  EXPECT_EQ(0u, listed.find(u"1. "));
  EXPECT_LT(firmware, map_id);
  EXPECT_LT(map_id, channel);
  EXPECT_EQ(S_OK, device_->DisConnect());
  EXPECT_EQ(S_OK, device_.As<IQZDestroy>()->Destroy());
}

// A command's record names it with the number of command records made so far in the process.
TEST_F(DeviceTest, TheCommandRecordCarriesTheCommandCounter) {
  Configure("\"TuneOnStartUp\"=dword:00000000\n");
  Create();
  qz::ComPtr<IQZIRDControl> control = device_.As<IQZIRDControl>();
  LONG cookie = 0;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 1;
  std::vector<std::u16string> expected;
  ASSERT_EQ(S_OK, control->Get(QZ_FIRM_WARE_VERSION, nullptr, &cookie));
  expected.push_back(u"QZ_FIRM_WARE_VERSION - " + qz::ToUtf16(std::to_string(CIRDCommand::CommandCounter())));
  ASSERT_EQ(S_OK, control->Set(QZ_VIDEO_CHANNEL, nullptr, &cookie, &v));
  expected.push_back(u"QZ_VIDEO_CHANNEL - " + qz::ToUtf16(std::to_string(CIRDCommand::CommandCounter())));
  EXPECT_NE(expected[0], expected[1]);
  std::vector<std::u16string> named;
  for (const auto& r : logger_.Records())
    for (const auto& c : r.contexts)
      if (c.description == u"IRD Command") named.push_back(r.Param(u"Command name"));
  EXPECT_EQ(expected, named);
  EXPECT_EQ(S_OK, device_.As<IQZDestroy>()->Destroy());
}

TEST_F(DeviceTest, SetRefusesWhatItCannotSend) {
  Configure("\"TuneOnStartUp\"=dword:00000000\n");
  Create();
  qz::ComPtr<IQZIRDControl> control = device_.As<IQZIRDControl>();
  LONG cookie = -1;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I2;
  v.iVal = 3;
  EXPECT_EQ(E_INVALIDARG, control->Set(QZ_VIDEO_CHANNEL, nullptr, &cookie, &v));
  EXPECT_EQ(0, cookie);
  v.vt = VT_I4;
  v.lVal = 70000;
  EXPECT_EQ(E_INVALIDARG, control->Set(QZ_VIDEO_CHANNEL, nullptr, &cookie, &v));
  EXPECT_EQ(E_POINTER, control->Set(QZ_FREQUENCY, nullptr, nullptr, &v));
  EXPECT_EQ(S_OK, control->Set(QZ_FREQUENCY, nullptr, &cookie, &v));
  EXPECT_EQ(1, cookie);
  EXPECT_EQ(E_NOTIMPL, control->Get(QZ_FREQUENCY, nullptr, &cookie));
  EXPECT_EQ(0, cookie);
  EXPECT_EQ(S_FALSE, device_.As<IQZAudioSelector>()->SelectAudioSource(u"LEFT"));
  EXPECT_EQ(E_FAIL, device_.As<IQZVideoSelector>()->SelectVideoSource(u"SatVideo"));
  EXPECT_EQ(S_OK, device_.As<IQZVideoSelector>()->SelectVideoSource(u"satvideo"));
  VARIANT port;
  VariantInit(&port);
  port.vt = VT_BSTR;
  port.bstrVal = SysAllocString(u"..\\Other");
  EXPECT_EQ(E_INVALIDARG, device_.As<IQZIRD>()->SetProperty(0x10000014, 0, &port));
  VariantClear(&port);
  EXPECT_EQ(S_OK, device_.As<IQZDestroy>()->Destroy());
}

}  // namespace
