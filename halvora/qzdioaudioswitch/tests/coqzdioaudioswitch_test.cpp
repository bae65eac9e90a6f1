// The relay audio switch on a simulated card: source names to relay level and result, the relay at Connect
// and after DisConnect, selections racing DisConnect, and video requests passed up its chain.
#include "com/activation.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "halvora/testing/diofixture.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr const char16_t* kSwitchKey = u"SOFTWARE\\Ventry Networks\\Test\\Devices\\AudioSwitch";

class AudioSwitchTest : public ::testing::Test {
 protected:
  AudioSwitchTest() {
    qz::ScopedRegKey key;
    EXPECT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kSwitchKey, KEY_ALL_ACCESS));
    qz::RegWriteString(key.Get(), u"IODeviceName", u"DIO");
    qz::RegWriteDword(key.Get(), u"ActuatePin", 5);
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZDIOAudioSwitch, &device_, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, device_->Initialize(const_cast<LPWSTR>(kSwitchKey), dio_.root->GetUnknown()));
  }
  ~AudioSwitchTest() override {
    device_->DisConnect();
    device_->Destroy();
  }
  size_t Logged(DWORD code) {
    size_t n = 0;
    for (const auto& item : logger_.Items()) n += qz::testing::ReadItem(item.As<IQZErrorInfo>()).code == code;
    return n;
  }

  qz::testing::ScopedFakeLogger logger_;
  qz::testing::DIOFixture dio_;
  qz::ComPtr<IQZDevice> device_;
};

TEST_F(AudioSwitchTest, NamesToRelayLevelAndResult) {
  dio_.Drive(5, 1);
  ASSERT_EQ(S_OK, device_->Connect());
  EXPECT_EQ(0, dio_.Level(5));  // Connect opens the relay
  qz::ComPtr<IQZAudioSelector> audio = device_.As<IQZAudioSelector>();
  struct Row {
    const char16_t* name;
    HRESULT result;
    int level;  // the relay after the call
  };
  const Row rows[] = {
      {u"right", S_OK, 1}, {u"Left", S_FALSE, 1},      {u"RIGHT", S_FALSE, 1}, {u"", S_FALSE, 1},
      {u"none", S_FALSE, 1}, {u"background", S_OK, 1}, {u"left", S_OK, 0},    {u"left", S_OK, 0},
      {u"mpeg", S_FALSE, 0}, {u"right", S_OK, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name)));
    EXPECT_EQ(row.result, audio->SelectAudioSource(row.name));
    EXPECT_EQ(row.level, dio_.Level(5));
  }
  EXPECT_EQ(2u, Logged(0x400021B1));
  EXPECT_EQ(2u, Logged(0x400021B2));
  EXPECT_EQ(E_POINTER, audio->SelectAudioSource(nullptr));
  // DisConnect leaves the relay; without the card "left" fails.
  ASSERT_EQ(S_OK, device_->DisConnect());
  EXPECT_EQ(1, dio_.Level(5));
  EXPECT_EQ(E_POINTER, audio->SelectAudioSource(u"left"));
  EXPECT_EQ(u"Device object pointer is NULL", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // Video: "satvideo" is accepted here; anything else finds no upstream selector.
  qz::ComPtr<IQZVideoSelector> video = device_.As<IQZVideoSelector>();
  EXPECT_EQ(S_OK, video->SelectVideoSource(u"satvideo"));
  EXPECT_EQ(S_FALSE, video->SelectVideoSource(u"mpeg"));
}

// Selections on one thread while another connects and disconnects: each finds the card or reports it missing,
// never a card on its way out.
TEST_F(AudioSwitchTest, SelectionsRacingDisConnect) {
  qz::ComPtr<IQZAudioSelector> audio = device_.As<IQZAudioSelector>();
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::thread selector([&] {
    for (int i = 0; !done; ++i) {
      const HRESULT hr = audio->SelectAudioSource(i % 2 ? u"right" : u"left");
      if (hr != S_OK && hr != E_POINTER) ++odd;
      qz::DiscardErrorInfo();
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(S_OK, device_->Connect());
    EXPECT_EQ(S_OK, device_->DisConnect());
  }
  done = true;
  selector.join();
  EXPECT_EQ(0, odd.load());
}

TEST_F(AudioSwitchTest, ConfigurationFailures) {
  // No card of that name: Connect fails and the relay is not touched.
  qz::ScopedRegKey key;
  ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kSwitchKey, KEY_ALL_ACCESS));
  qz::RegWriteString(key.Get(), u"IODeviceName", u"Nobody");
  qz::ComPtr<IQZDevice> other;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDIOAudioSwitch, &other, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, other->Initialize(const_cast<LPWSTR>(kSwitchKey), dio_.root->GetUnknown()));
  dio_.Drive(5, 1);
  EXPECT_TRUE(FAILED(other->Connect()));
  EXPECT_EQ(1, dio_.Level(5));
  other->Destroy();
  // Without IODeviceName Initialize fails; a null root and key are refused.
  RegDeleteValueW(key.Get(), u"IODeviceName");
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZDIOAudioSwitch, &other, CLSCTX_INPROC_SERVER));
  EXPECT_TRUE(FAILED(other->Initialize(const_cast<LPWSTR>(kSwitchKey), dio_.root->GetUnknown())));
  EXPECT_EQ(u"Reading configuration from Registry", qz::testing::TakeThreadItem().contexts.back().description);
  EXPECT_EQ(E_POINTER, other->Initialize(const_cast<LPWSTR>(kSwitchKey), nullptr));
  EXPECT_EQ(u"pParent is NULL", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER, other->Initialize(nullptr, dio_.root->GetUnknown()));
}

}  // namespace
