// What the trigger device's tests share: the simulated inserter on its pseudo-terminal line, the device's key
// and its serial port's key in the test's registry, a fake process logger, and the device made, initialised
// and connected on them.
#pragma once

#include "com/activation.h"
#include "base/utf.h"
#include "com/errorinfo.h"
#include "coqzinteractivetrigger.h"
#include "framework/qzerrors.h"
#include "idl/halvora.h"
#include "qztriggermessage.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "halvora/testing/insertersim.h"
#include "testing/itemreader.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace triggertest {

// A key of five components: the port's settings are under its first three, "\Serial Port\<ComPortSource>".
inline constexpr char16_t kDeviceKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Trigger";
inline constexpr char kDeviceKeyText[] = "SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Trigger";
inline constexpr char16_t kPortKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Serial Port\\Line1";

using Bytes = std::vector<uint8_t>;

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The device's enquiry as it goes out on the line.
inline const Bytes kEnquiry(qz::interactivetrigger::kEnquiry.begin(), qz::interactivetrigger::kEnquiry.end());

// The device's values; a value left empty is not written.
struct Settings {
  std::optional<std::u16string> port = u"Line1";
  std::optional<std::u16string> mode = u"Single";
  std::optional<DWORD> interval = 15;
  std::optional<DWORD> duration = 90;
  std::optional<DWORD> timeout = 3000;
};

inline void WriteSettings(const Settings& s, const char16_t* device_key = kDeviceKey) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, device_key);
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, device_key, KEY_ALL_ACCESS));
  if (s.port) qz::RegWriteString(key.Get(), u"ComPortSource", *s.port);
  if (s.mode) qz::RegWriteString(key.Get(), u"TriggerInsertMode", *s.mode);
  if (s.interval) qz::RegWriteDword(key.Get(), u"Interval", *s.interval);
  if (s.duration) qz::RegWriteDword(key.Get(), u"Duration", *s.duration);
  if (s.timeout) qz::RegWriteDword(key.Get(), u"CommandTimeout", *s.timeout);
}

inline void WriteLine(const std::string& device) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kPortKey, KEY_ALL_ACCESS));
  qz::RegWriteString(key.Get(), u"Device Name", std::u16string(device.begin(), device.end()));
  qz::RegWriteDword(key.Get(), u"Baud", 9600);
  qz::RegWriteDword(key.Get(), u"Com Port", 3);
  qz::RegWriteDword(key.Get(), u"Stop Bits", 0);
  qz::RegWriteDword(key.Get(), u"Data Bits", 8);
  qz::RegWriteString(key.Get(), u"Parity", u"N");
  qz::RegWriteString(key.Get(), u"Flow Control", u"NONE");
}


// The simulated inserter, the registry and a device on them. Connect() makes, initialises and connects it.
class TriggerRig {
 public:
  // `shared`: the process logger stand-in a fixture already holds (one per process), else the rig's own.
  explicit TriggerRig(const std::vector<std::string>& sim_args = {}, const Settings& settings = {},
                      qz::testing::ScopedFakeLogger* shared = nullptr)
      : own_logger_(shared ? nullptr : std::make_unique<qz::testing::ScopedFakeLogger>()),
        logger(shared ? *shared : *own_logger_),
        sim(sim_args) {
    EXPECT_TRUE(sim.Started());
    WriteLine(sim.SlavePath());
    WriteSettings(settings);
  }
  ~TriggerRig() { Release(); }

  HRESULT Make() {
    const HRESULT hr = qz::CreateInstance(CLSID_QZInteractiveTrigger, &device, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    std::u16string key(kDeviceKey);
    return device->Initialize(key.data(), nullptr);
  }
  // Made, initialised and connected; the enquiry of Connect has reached the inserter (and, with `answered`,
  // its answer has been written back).
  void Connect(bool answered = true) {
    ASSERT_EQ(S_OK, Make()) << FailureSteps();
    ASSERT_EQ(S_OK, device->Connect()) << FailureSteps();
    ASSERT_TRUE(sim.WaitForMessages(1));
    if (answered) {
      ASSERT_TRUE(sim.WaitForAnswers(1));
      ASSERT_TRUE(WaitPresent());
    }
  }
  // True once the device has taken the inserter's answer (it logs that it did).
  bool WaitPresent(size_t times = 1) {
    return qz::testing::WaitUntil([&] { return Count(u"Inserter answered the enquiry") >= times; });
  }
  void Release() {
    if (!device) return;
    device->DisConnect();
    device->Destroy();
    device.Reset();
  }

  HRESULT Send(std::string_view text, std::optional<LONG> interval = std::nullopt, LONG duration = 90) {
    Bytes bytes = Text(text);
    if (!interval) return device->SendTrigger(bytes.data(), static_cast<LONG>(bytes.size()));
    return device->SendPeriodicTrigger(bytes.data(), static_cast<LONG>(bytes.size()), *interval, duration);
  }
  // The index-th message the inserter received, once it came (empty when none came).
  Bytes MessageAt(size_t index) {
    if (!sim.WaitForMessages(index + 1)) return {};
    return sim.Messages()[index];
  }
  // The steps of the thread's error item, for the messages of failed expectations; empty when there is none.
  static std::string FailureSteps() {
    std::string s;
    for (const auto& step : qz::testing::Steps(qz::testing::ThreadFailure()))
      s += (s.empty() ? "" : " / ") + qz::ToUtf8(step);
    return s;
  }
  size_t Count(std::u16string_view step) {
    size_t n = 0;
    for (const auto& r : logger.Records()) n += HasStep(r, step) ? 1 : 0;
    return n;
  }

  std::unique_ptr<qz::testing::ScopedFakeLogger> own_logger_;
  qz::testing::ScopedFakeLogger& logger;
  qz::testing::InserterSim sim;
  qz::ComPtr<IQZInteractiveTrigger> device;
};

}  // namespace triggertest
