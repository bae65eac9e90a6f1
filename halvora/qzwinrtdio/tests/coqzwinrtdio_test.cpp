// The port-I/O card on a simulated board: the port block from the driver's ranges, inverted inputs, the
// output shadow taken from the port at Initialize, the device names it accepts, and a wired input that answers
// its output after the wiring's delay whatever the wall clock does meanwhile.
#include "base/clock.h"
#include "com/activation.h"
#include "dio/dio.h"
#include "framework/qzmessagecodes.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

namespace {

constexpr const char16_t* kDeviceKey = u"SOFTWARE\\Ventry Networks\\Test\\Devices\\PortIO";

void AddBoard(const char16_t* name, const char16_t* device, const std::vector<std::u16string>& ranges,
              const std::vector<std::u16string>& wiring = {}) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE,
                                      (std::u16string(qz::dio::kBoardsKey) + u"\\" + name).c_str(), KEY_ALL_ACCESS));
  qz::RegWriteString(key.Get(), u"Kind", u"PortIO");
  qz::RegWriteString(key.Get(), u"Device Name", device);
  qz::RegWriteMultiString(key.Get(), u"Port Ranges", ranges);
  if (!wiring.empty()) qz::RegWriteMultiString(key.Get(), u"Wiring", wiring);
}

void DeviceName(const std::u16string& name) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_ALL_ACCESS));
  if (name.empty())
    RegDeleteValueW(key.Get(), u"DeviceName");
  else
    qz::RegWriteString(key.Get(), u"DeviceName", name);
}

qz::ComPtr<IQZDevice> NewDevice() {
  qz::ComPtr<IQZDevice> device;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZWinRTDIO, &device, CLSCTX_INPROC_SERVER));
  return device;
}

TEST(WinRTDIO, PortBlockInvertedInputsAndTheShadow) {
  qz::testing::ScopedFakeLogger logger;
  AddBoard(u"card", u"SeaLevel10", {u"0x300/16", u"0x2E8/8"});
  DeviceName(u"");  // the default name: \\.\SeaLevel10
  // The output port holds 0x0F before the device starts.
  for (int bit = 8; bit < 12; ++bit) ASSERT_TRUE(qz::dio::SetLevel(u"card", bit, 1));
  qz::ComPtr<IQZDevice> device = NewDevice();
  ASSERT_EQ(S_OK, device->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr));
  qz::ComPtr<IQZDIO> dio = device.As<IQZDIO>();
  // The first write keeps every other line as it was.
  ASSERT_EQ(S_OK, dio->SetBit(4));
  for (int bit = 8; bit < 16; ++bit) EXPECT_EQ(bit <= 12 ? 1 : 0, qz::dio::GetLevel(u"card", bit)) << bit;
  ASSERT_EQ(S_OK, dio->WriteBit(3, 0x100));  // the whole value counts: on
  ASSERT_EQ(S_OK, dio->ResetBit(0));
  EXPECT_EQ(0, qz::dio::GetLevel(u"card", 8));
  EXPECT_EQ(1, qz::dio::GetLevel(u"card", 11));
  // Input line 0 active: the port reads 0xFE, bit 0 is on and bit 1 off.
  ASSERT_TRUE(qz::dio::SetLevel(u"card", 0, 1));
  LONG status = -1;
  ASSERT_EQ(S_OK, dio->ReadBit(0, &status));
  EXPECT_EQ(1, status);
  ASSERT_EQ(S_OK, dio->ReadBit(1, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(E_INVALIDARG, dio->ReadBit(8, &status));
  EXPECT_EQ(E_INVALIDARG, dio->WriteBit(-1, 1));
  EXPECT_EQ(E_FAIL, dio->SetPin(3));
  EXPECT_EQ(0xC00021B7u, qz::testing::TakeThreadItem().code);
  EXPECT_EQ(S_OK, device->Destroy());
  EXPECT_EQ(S_OK, device->Destroy());
  // Closed, the bit methods reach no port.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), dio->ReadBit(0, &status));
}

TEST(WinRTDIO, InitializeRefusals) {
  qz::testing::ScopedFakeLogger logger;
  AddBoard(u"noblock", u"NoBlock0", {u"0x300/16", u"0x310/2"});
  AddBoard(u"ok", u"Card_20", {u"0x2E8/8"});
  struct Row {
    std::u16string name;
    DWORD code;
    const char16_t* step;
  };
  const Row rows[] = {
      {u"NoBlock", 0xC00021BB, u"No port block"},
      {u"Missing", 0xC00021B3, u"Opening WinRT device"},
      {u"..\\Card_2", 0xC00021B3, u"Opening WinRT device"},
      {u"Card-2", 0xC00021B3, u"Opening WinRT device"},
      {std::u16string(59, u'A'), 0xC00021B3, u"Opening WinRT device"},
      {u"Card_2", 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name.begin(), row.name.end()));
    DeviceName(row.name);
    qz::ComPtr<IQZDevice> device = NewDevice();
    const HRESULT hr = device->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr);
    if (!row.step) {
      EXPECT_EQ(S_OK, hr);
    } else {
      EXPECT_TRUE(FAILED(hr));
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(row.code, item.code);
      EXPECT_EQ(row.step, item.contexts.at(0).description);
    }
    EXPECT_EQ(S_OK, device->Destroy());
  }
}

// The local-insertion equipment answers the actuate line (output bit 3, board bit 11) on the on-air line (input
// bit 1) half a second later. A head end's clock command in that half second, back or forward, moves the answer
// neither earlier nor later: the device reads the line off until the half second has run, on then.
TEST(WinRTDIO, AWiredInputAnswersAfterItsDelayWhateverTheWallClockDoes) {
  qz::testing::ScopedFakeLogger logger;
  qz::VirtualClock clock;
  qz::ScopedTimeSource source(clock);
  AddBoard(u"wired", u"SeaLevel10", {u"0x300/8"}, {u"11>1@500"});
  DeviceName(u"");
  struct Step {
    const char* name;
    long long wall_ms;  // the wall clock is set this far, 100 ms after the actuate line went on
  };
  const Step steps[] = {
      {"none", 0}, {"back 45 s", -45'000}, {"back an hour", -3'600'000}, {"forward an hour", 3'600'000},
      {"forward 30 s", 30'000},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    qz::ComPtr<IQZDevice> device = NewDevice();
    ASSERT_EQ(S_OK, device->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr));
    qz::ComPtr<IQZDIO> dio = device.As<IQZDIO>();
    auto onAir = [&] {
      LONG status = -1;
      EXPECT_EQ(S_OK, dio->ReadBit(1, &status));
      return status;
    };
    ASSERT_EQ(S_OK, dio->SetBit(3));
    clock.Advance(std::chrono::milliseconds(100));
    clock.SetWallTime(qz::TicksToFileTime(qz::WallTicks() + static_cast<uint64_t>(step.wall_ms * 10000)));
    EXPECT_EQ(0, onAir()) << "at 100 ms";
    clock.Advance(std::chrono::milliseconds(399));
    EXPECT_EQ(0, onAir()) << "at 499 ms";
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(1, onAir()) << "at 500 ms";
    clock.Advance(std::chrono::seconds(60));
    EXPECT_EQ(1, onAir()) << "and on while the actuate line is";
    // Off again: the answer follows half a second later, as it came.
    ASSERT_EQ(S_OK, dio->ResetBit(3));
    clock.Advance(std::chrono::milliseconds(499));
    EXPECT_EQ(1, onAir());
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(0, onAir());
    EXPECT_EQ(S_OK, device->Destroy());
  }
}

}  // namespace
