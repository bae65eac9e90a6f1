// The local-insertion trigger on a simulated card: the insertion device contract, the actuate pin at Connect
// and DisConnect, the two inputs as the card reports them, and the trigger's calls racing DisConnect.
#include "com/activation.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "halvora/testing/devicecontracts.h"
#include "halvora/testing/diofixture.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr const char16_t* kInserterKey = u"SOFTWARE\\Ventry Networks\\Test\\Devices\\Inserter";

// A connected inserter on its own card; the card and root live as long as the test's inserter.
struct Rig {
  Rig() {
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kInserterKey, KEY_ALL_ACCESS));
    qz::RegWriteString(key.Get(), u"IODeviceName", u"DIO");
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZDIOInserter, &device, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, device->Initialize(const_cast<LPWSTR>(kInserterKey), dio.root->GetUnknown()));
  }
  ~Rig() {
    device->DisConnect();
    device->Destroy();
  }
  qz::testing::DIOFixture dio;
  qz::ComPtr<IQZDevice> device;
};

// The contract's inserter lives until the end of its test case (a listener lets it go there, while the
// test's registry still exists).
std::unique_ptr<Rig> g_contract_rig;
class RigReleaser : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { g_contract_rig.reset(); }
};

struct RealInserter {
  static qz::ComPtr<IQZLocalInsertionDevice2> Make() {
    static const bool listening = [] {
      ::testing::UnitTest::GetInstance()->listeners().Append(new RigReleaser);
      return true;
    }();
    (void)listening;
    g_contract_rig = std::make_unique<Rig>();
    EXPECT_EQ(S_OK, g_contract_rig->device->Connect());
    return g_contract_rig->device.As<IQZLocalInsertionDevice2>();
  }
};

}  // namespace

namespace qz::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Real, InsertionDeviceContract, ::testing::Types<RealInserter>);
// The header's other device suites are run by the programs of those devices.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MpegDecoderContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VideoWindowContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InteractiveTriggerContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ActorNotificationContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DeviceSourceContract);
}  // namespace qz::testing

namespace {

TEST(DIOInserter, ActuatePinAndInputs) {
  qz::testing::ScopedFakeLogger logger;
  Rig rig;
  qz::ComPtr<IQZLocalInsertionDevice2> inserter = rig.device.As<IQZLocalInsertionDevice2>();
  // Without the card nothing works, and a reading stays 0.
  LONG value = -1;
  EXPECT_EQ(E_POINTER, inserter->get_OnAir(&value));
  EXPECT_EQ(0, value);
  EXPECT_EQ(u"Device object pointer is NULL", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, inserter->Start());
  // Connect resets the actuate pin (4 by default) whatever it was.
  rig.dio.Drive(4, 1);
  ASSERT_EQ(S_OK, rig.device->Connect());
  EXPECT_EQ(0, rig.dio.Level(4));
  EXPECT_EQ(S_OK, inserter->Start());
  EXPECT_EQ(S_OK, inserter->Start());
  EXPECT_EQ(1, rig.dio.Level(4));
  EXPECT_EQ(S_OK, inserter->Stop());
  EXPECT_EQ(0, rig.dio.Level(4));
  // Inputs: enable detect on pin 3, on air on pin 2.
  struct Row {
    int enable, on_air;
  };
  for (const Row& row : {Row{0, 0}, Row{1, 0}, Row{0, 1}, Row{1, 1}}) {
    rig.dio.Drive(3, row.enable);
    rig.dio.Drive(2, row.on_air);
    EXPECT_EQ(S_OK, inserter->get_ExternalEnable(&value));
    EXPECT_EQ(row.enable, value);
    EXPECT_EQ(S_OK, inserter->get_OnAir(&value));
    EXPECT_EQ(row.on_air, value);
  }
  EXPECT_EQ(E_POINTER, inserter->get_ExternalEnable(nullptr));
  EXPECT_EQ(u"pVal", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // DisConnect after Start resets the pin before the card goes.
  ASSERT_EQ(S_OK, inserter->Start());
  ASSERT_EQ(S_OK, rig.device->DisConnect());
  EXPECT_EQ(0, rig.dio.Level(4));
  EXPECT_EQ(E_POINTER, inserter->Stop());
}

// Start, Stop and the readings on one thread while another connects and disconnects: each call finds the card
// or reports it missing, never a card on its way out.
TEST(DIOInserter, CallsRacingDisConnect) {
  Rig rig;
  qz::ComPtr<IQZLocalInsertionDevice2> inserter = rig.device.As<IQZLocalInsertionDevice2>();
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::thread caller([&] {
    for (int i = 0; !done; ++i) {
      LONG value = 0;
      for (HRESULT hr : {inserter->Start(), inserter->get_OnAir(&value), inserter->get_ExternalEnable(&value),
                         inserter->Stop()})
        if (hr != S_OK && hr != E_POINTER) ++odd;
      qz::DiscardErrorInfo();
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(S_OK, rig.device->Connect());
    EXPECT_EQ(S_OK, rig.device->DisConnect());
  }
  done = true;
  caller.join();
  EXPECT_EQ(0, odd.load());
}

}  // namespace
