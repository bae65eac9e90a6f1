// The Sealevel card on a simulated board: the pin map from the registry, the library's errors as the card
// reports them, and its lines shared with the operator tool in another process.
#include "base/utf.h"
#include "com/activation.h"
#include "dio/dio.h"
#include "framework/qzmessagecodes.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/program.h"

#include "sealevelerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr const char16_t* kDeviceKey = u"SOFTWARE\\Ventry Networks\\Test\\Devices\\SeaIO";

void AddBoard(const char16_t* name, DWORD card, DWORD ports, DWORD capability = 3) {
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE,
                                      (std::u16string(qz::dio::kBoardsKey) + u"\\" + name).c_str(), KEY_ALL_ACCESS));
  qz::RegWriteString(key.Get(), u"Kind", u"SeaIO");
  qz::RegWriteDword(key.Get(), u"Card Number", card);
  qz::RegWriteDword(key.Get(), u"Ports", ports);
  qz::RegWriteDword(key.Get(), u"Capability", capability);
}

class SeaIOTest : public ::testing::Test {
 protected:
  SeaIOTest() {
    AddBoard(u"relays", 2, 3);
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_ALL_ACCESS));
    qz::RegWriteDword(key.Get(), u"CardNumber", 2);
    qz::ScopedRegKey map;
    EXPECT_EQ(ERROR_SUCCESS, map.Create(key.Get(), u"PinMap", KEY_ALL_ACCESS));
    qz::RegWriteDword(map.Get(), u"12", 3);
    qz::RegWriteDword(map.Get(), u"7", 0x103);        // only the lowest byte counts: bit 3
    qz::RegWriteString(map.Get(), u"9", u"4");        // not a DWORD: skipped
    qz::RegWriteDword(map.Get(), u"0", 1);
    qz::RegWriteDword(map.Get(), u"abc", 6);          // not a pin number: skipped, pin 0 keeps bit 1
    qz::RegWriteDword(map.Get(), u"20", 9);
    qz::RegWriteDword(map.Get(), u"020", 10);         // the same pin again: the later value wins
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZSeaIO, &device_, CLSCTX_INPROC_SERVER));
    dio_ = device_.As<IQZDIO>();
  }
  ~SeaIOTest() override { device_->Destroy(); }

  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<IQZDevice> device_;
  qz::ComPtr<IQZDIO> dio_;
};

TEST_F(SeaIOTest, PinMapFromTheRegistry) {
  ASSERT_EQ(S_OK, device_->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr));
  struct Row {
    LONG pin;
    int bit;  // -1: not mapped
  };
  for (const Row& row : {Row{12, 3}, Row{7, 3}, Row{9, -1}, Row{0, 1}, Row{20, 10}, Row{5, -1}}) {
    SCOPED_TRACE(row.pin);
    const HRESULT hr = dio_->SetPin(row.pin);
    if (row.bit < 0) {
      EXPECT_EQ(E_FAIL, hr);
      const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(0xC00021A6u, item.code);
      EXPECT_EQ(qz::ToUtf16(std::to_string(row.pin)), item.Param(u"Pin"));
      continue;
    }
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(1, qz::dio::GetLevel(u"relays", row.bit));
    ASSERT_EQ(S_OK, dio_->ResetPin(row.pin));
    EXPECT_EQ(0, qz::dio::GetLevel(u"relays", row.bit));
  }
  bool skipped_logged = false;
  for (const auto& item : logger_.Items())
    skipped_logged |= qz::testing::ReadItem(item.As<IQZErrorInfo>()).Param(u"Pin") == u"abc";
  EXPECT_TRUE(skipped_logged);
}

// A value name is read as a number the way the C library's _wtol reads one: blanks before it, a sign and text
// after the digits are allowed (a name holds no control character, so the blanks are spaces). A name with no number, or one past 32 bits, is skipped and logged.
TEST_F(SeaIOTest, PinNamesAreReadAsLeadingNumbers) {
  struct Row {
    const char16_t* name;
    std::optional<LONG> pin;  // none: skipped and logged
  };
  const Row rows[] = {
      {u"+12", 12},      {u" 13", 13}, {u"   7", 7},        {u"3 ", 3},     {u" +8", 8}, {u"-4", -4},
      {u"5x", 5},        {u"abc", {}}, {u"+", {}},          {u"  ", {}},    {u"- 6", {}},
      {u"2147483647", 2147483647},     {u"-2147483648", -2147483647 - 1}, {u"2147483648", {}},
  };
  {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_ALL_ACCESS));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key.Get(), u"PinMap"));
    qz::ScopedRegKey map;
    ASSERT_EQ(ERROR_SUCCESS, map.Create(key.Get(), u"PinMap", KEY_ALL_ACCESS));
    for (DWORD bit = 0; bit < std::size(rows); ++bit)
      ASSERT_EQ(ERROR_SUCCESS, qz::RegWriteDword(map.Get(), rows[bit].name, bit));
  }
  ASSERT_EQ(S_OK, device_->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr));
  std::vector<std::u16string> skipped;
  for (const auto& item : logger_.Items()) {
    const qz::testing::ItemRecord r = qz::testing::ReadItem(item.As<IQZErrorInfo>());
    if (r.contexts.at(0).description == u"PinMap value is not a pin number") skipped.push_back(r.Param(u"Pin"));
  }
  for (DWORD bit = 0; bit < std::size(rows); ++bit) {
    const Row& row = rows[bit];
    SCOPED_TRACE(qz::ToUtf8(row.name));
    EXPECT_EQ(!row.pin, std::find(skipped.begin(), skipped.end(), row.name) != skipped.end());
    if (!row.pin) continue;
    ASSERT_EQ(S_OK, dio_->SetPin(*row.pin));
    EXPECT_EQ(1, qz::dio::GetLevel(u"relays", static_cast<int>(bit)));
    ASSERT_EQ(S_OK, dio_->ResetPin(*row.pin));
    EXPECT_EQ(0, qz::dio::GetLevel(u"relays", static_cast<int>(bit)));
  }
  EXPECT_EQ(E_FAIL, dio_->SetPin(0));  // no skipped name stood for pin 0
  qz::testing::TakeThreadItem();
}

TEST_F(SeaIOTest, LinesAreSharedWithTheOperatorTool) {
  ASSERT_EQ(S_OK, device_->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr));
  LONG status = -1;
  ASSERT_EQ(S_OK, dio_->ReadPin(0, &status));
  EXPECT_EQ(0, status);
  ASSERT_EQ(0, qz::testing::RunProgram("qzdio", {"set", "relays", "1", "1"}).status);
  ASSERT_EQ(S_OK, dio_->ReadPin(0, &status));
  EXPECT_EQ(1, status);
  ASSERT_EQ(S_OK, dio_->SetPin(12));
  const auto got = qz::testing::RunProgram("qzdio", {"get", "relays", "3"});
  EXPECT_EQ(0, got.status);
  EXPECT_EQ("1\n", got.output);
  EXPECT_NE(std::string::npos, qz::testing::RunProgram("qzdio", {"list"}).output.find("relays SeaIO"));
}

TEST_F(SeaIOTest, BitChecksAndLibraryFailures) {
  ASSERT_EQ(S_OK, device_->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr));
  // Three ports: bits 0 to 23; the bit is checked before the pointer.
  EXPECT_EQ(E_INVALIDARG, dio_->ReadBit(24, nullptr));
  EXPECT_EQ(u"nBit", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, dio_->ReadBit(23, nullptr));
  EXPECT_EQ(E_INVALIDARG, dio_->WriteBit(-1, 1));
  EXPECT_EQ(S_OK, dio_->WriteBit(5, 0x100));  // only the lowest byte counts: off
  EXPECT_EQ(0, qz::dio::GetLevel(u"relays", 5));
  // A second Initialize is refused; the card stays open.
  EXPECT_EQ(qz::kHrPreconditionNotMet, device_->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr));
  EXPECT_EQ(u"Already initialized", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // Closed, the handle is refused by the library and the card reports it.
  ASSERT_EQ(S_OK, device_->Destroy());
  EXPECT_EQ(static_cast<HRESULT>(0x8000000Du), dio_->WriteBit(1, 1));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC00021A5u, item.code);
  EXPECT_EQ(2, item.category);
  EXPECT_EQ(u"1", item.Param(u"Value"));
  EXPECT_EQ(u"SEAIO_ERROR_INVALID_HANDLE - Handle does not belong to open device or not valid for calling process "
            u"or thread.",
            item.Param(u"SealevelError"));
  EXPECT_EQ(static_cast<HRESULT>(0x8000000Du), device_->Destroy());
  EXPECT_EQ(0xC000209Eu, qz::testing::TakeThreadItem().code);
}

// Every library code the card can be handed, with the text its failures carry; codes the library does not
// define (6 among them) are unknown.
TEST(SeaIOErrors, EveryLibraryCodeHasItsText) {
  struct Row {
    int code;
    const char16_t* text;
  };
  const Row rows[] = {
      {1, u"SEAIO_ERROR_PARAM - Invalid parameter passed to driver."},
      {2, u"SEAIO_ERROR_NOT_SUPPORTED - Feature not supported for this driver."},
      {3, u"SEAIO_ERROR_PORT_NOT_OPEN - Invalid port handle in DLL structures."},
      {4, u"SEAIO_ERROR_INVALID_NAME - OS does not recognize device name."},
      {5, u"SEAIO_ERROR_SHARING_VIOLATION - Device already opened by another process."},
      {7, u"SEAIO_ERROR_BUFFER - The pointer to the buffer is NULL or the caller's receive buffer length is smaller "
          u"than the device's defined input capacity."},
      {8, u"SEAIO_ERROR_INCOMPLETE"},
      {9, u"SEAIO_ERROR_GENERAL - General failure."},
      {10, u"SEAIO_ERROR_IO_PENDING - I/O is pending"},
      {11, u"SEAIO_ERROR_NO_TXBUFFER - No transmit buffer."},
      {12, u"SEAIO_ERROR_INVALID_DEVICE_REQUEST - Not a valid operation for the device target."},
      {13, u"SEAIO_ERROR_INVALID_HANDLE - Handle does not belong to open device or not valid for calling process or "
           u"thread."},
      {14, u"SEAIO_ERROR_CANCELED"},
      {15, u"SEAIO_ERROR_LAST"},
      {16, u"SEAIO_ERROR_NO_MEMORY"},
      {0, u"Unknown error."},
      {6, u"Unknown error."},
      {17, u"Unknown error."},
      {-1, u"Unknown error."},
  };
  for (const Row& row : rows) EXPECT_EQ(std::u16string(row.text), SealevelErrorText(row.code)) << row.code;
}

TEST(SeaIOOpen, CardsThatCannotServe) {
  qz::testing::ScopedFakeLogger logger;
  AddBoard(u"readonly", 4, 1, 1);
  AddBoard(u"noports", 5, 0);
  struct Row {
    DWORD card;
    HRESULT hr;
    DWORD code;
    const char16_t* text;
  };
  const Row rows[] = {
      {9, static_cast<HRESULT>(0x80000004u), 0xC000209D, u"SEAIO_ERROR_INVALID_NAME - OS does not recognize device name."},
      {4, static_cast<HRESULT>(0x80000002u), 0xC00021A3, u"<missing>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.card);
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_ALL_ACCESS));
    qz::RegWriteDword(key.Get(), u"CardNumber", row.card);
    qz::ComPtr<IQZDevice> device;
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZSeaIO, &device, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(row.hr, device->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr));
    const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(row.code, item.code);
    EXPECT_EQ(row.text, item.Param(u"SealevelError"));
    device->Destroy();
  }
  // No ports: every bit is out of range.
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kDeviceKey, KEY_ALL_ACCESS));
  qz::RegWriteDword(key.Get(), u"CardNumber", 5);
  qz::ComPtr<IQZDevice> device;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZSeaIO, &device, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, device->Initialize(const_cast<LPWSTR>(kDeviceKey), nullptr));
  EXPECT_EQ(E_INVALIDARG, device.As<IQZDIO>()->SetBit(0));
  device->Destroy();
}

}  // namespace
