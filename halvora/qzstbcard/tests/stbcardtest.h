// The fixture of the card's tests: a fresh simulated kit on a virtual clock that a driver thread moves while
// bring-up waits, a fake process logger, the device key in the test's registry store, doubles of the card's
// sub-devices (the MPEG decoder and the video windows) published under their class ids, and the board's
// composed output read back through the kit.
#pragma once

#include "base/utf.h"
#include "base/clock.h"
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/object.h"
#include "coqzstbcard.h"
#include "idl/halvora.h"
#include "idl/halvora/stbcard.h"
#include "stbkit/kitcontrol.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "testing/scopedclassobject.h"
#include "testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stbtest {

using qz::testing::Dword;

// What the sub-device doubles did and how the decoder answers the test file.
struct SubDeviceLog {
  std::mutex lock;
  std::vector<std::u16string> initialized;  // the keys, in order
  std::vector<std::string> calls;           // "Connect <key>", "Load <path>", ...
  bool rootIsCard = true;                   // every Initialize's engine root answered IQZSTBCard
  HRESULT loadResult = S_OK;
  HRESULT playResult = S_OK;
  HRESULT connectResult = S_OK;

  static SubDeviceLog& Get() {
    static SubDeviceLog log;
    return log;
  }
  void Reset() {
    std::lock_guard l(lock);
    initialized.clear();
    calls.clear();
    rootIsCard = true;
    loadResult = playResult = connectResult = S_OK;
  }
  void Note(std::string call) {
    std::lock_guard l(lock);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard l(lock);
    return calls;
  }
};

// A sub-device of the card: the decoder and the video windows are the same double.
class TestSubDevice : public qz::ComClass<TestSubDevice, IQZDevice, IQZMpegDecoder> {
 public:
  HRESULT Destroy() override {
    SubDeviceLog::Get().Note("Destroy " + qz::ToUtf8(key_));
    return S_OK;
  }
  HRESULT Initialize(LPWSTR key, IUnknown* root) override {
    key_ = key;
    SubDeviceLog& log = SubDeviceLog::Get();
    qz::ComPtr<IQZSTBCard> card;
    const bool isCard = root && SUCCEEDED(root->QueryInterface(IID_IQZSTBCard, card.ReleaseAndGetVoidAddress()));
    std::lock_guard l(log.lock);
    log.initialized.push_back(key_);
    if (!isCard) log.rootIsCard = false;
    return S_OK;
  }
  HRESULT Connect() override {
    SubDeviceLog::Get().Note("Connect " + qz::ToUtf8(key_));
    return SubDeviceLog::Get().connectResult;
  }
  HRESULT DisConnect() override {
    SubDeviceLog::Get().Note("DisConnect " + qz::ToUtf8(key_));
    return S_OK;
  }
  HRESULT Stop() override { return S_OK; }
  HRESULT Mute(LONG) override { return S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Resume() override { return S_OK; }
  HRESULT Load(LPCWSTR path, LONG, LONG, LONG, LONG, LONG*, LONG) override {
    SubDeviceLog::Get().Note("Load " + qz::ToUtf8(path));
    return SubDeviceLog::Get().loadResult;
  }
  HRESULT Play() override {
    SubDeviceLog::Get().Note("Play");
    return SubDeviceLog::Get().playResult;
  }
  HRESULT LoopMode(LONG) override { return S_OK; }

 private:
  std::u16string key_;
};

// Moves the virtual clock by `step` whenever at least `waiters` threads wait on it with a time-out, until
// stopped: bring-up sleeps and waits on the clock beside the card's monitor thread.
class ClockDriver {
 public:
  ClockDriver(qz::VirtualClock& clock, size_t waiters, std::chrono::milliseconds step = std::chrono::milliseconds(50))
      : clock_(clock), waiters_(waiters), step_(step), thread_([this] { Run(); }) {}
  ~ClockDriver() {
    stop_ = true;
    thread_.join();
  }
  ClockDriver(const ClockDriver&) = delete;
  ClockDriver& operator=(const ClockDriver&) = delete;

 private:
  void Run() {
    while (!stop_) {
      if (clock_.WaitForTimedWaiters(waiters_, std::chrono::milliseconds(20))) clock_.Advance(step_);
    }
  }
  qz::VirtualClock& clock_;
  size_t waiters_;
  std::chrono::milliseconds step_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

inline std::string Text(std::string_view name, std::string_view value) {
  return "\"" + std::string(name) + "\"=\"" + std::string(value) + "\"\n";
}

// Premultiplied "over" of two stored pixels, channel by channel: top + bottom * (255 - top alpha) / 255,
// rounded to the nearest, at most 255.
inline DWORD Over(DWORD top, DWORD bottom) {
  const DWORD k = 255 - (top >> 24);
  DWORD out = 0;
  for (int shift = 0; shift <= 24; shift += 8) {
    const DWORD x = ((bottom >> shift) & 0xFF) * k + 128;
    const DWORD c = ((top >> shift) & 0xFF) + ((x + (x >> 8)) >> 8);
    out |= (c > 255 ? 255 : c) << shift;
  }
  return out;
}

class CardTest : public ::testing::Test {
 protected:
  static constexpr DWORD kBoards = 4;

  void SetUp() override {
    SubDeviceLog::Get().Reset();
    ASSERT_EQ(S_OK, qz::stbkit::ConfigureKit(kBoards, qz::stbkit::kDefaultVideoMemory, 200, 0));
    qz::stb::ForgetKitTableForTests();
    // Each test has a key of its own: the registry store is the process's.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '.';
    keyText_ = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\)" + name;
    key_ = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\";
    for (char c : name) key_.push_back(static_cast<char16_t>(c));
  }
  void TearDown() override {
    if (card_) {
      card_->Destroy();
      card_ = nullptr;
    }
    qz::stbkit::ResetKit();
  }

  // The device key with these values (registry-editor value lines).
  void WriteKey(std::string_view values) { qz::testing::LoadRegistry("[" + keyText_ + "]\n" + std::string(values)); }
  void WriteSubKey(std::string_view sub, std::string_view values) {
    qz::testing::LoadRegistry("[" + keyText_ + "\\" + std::string(sub) + "]\n" + std::string(values));
  }

  // Makes a card and brings it up on the device key, the clock moving while bring-up waits.
  HRESULT BringUp(IUnknown* root = nullptr) {
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZSTBCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     card_.ReleaseAndGetVoidAddress()));
    if (!card_) return E_FAIL;
    ClockDriver driver(clock_, 2);
    std::u16string key = key_;
    return card_->Initialize(key.data(), root);
  }

  template <class I>
  qz::ComPtr<I> Card() {
    qz::ComPtr<I> i;
    EXPECT_EQ(S_OK, card_->QueryInterface(qz::IidOf<I>(), i.ReleaseAndGetVoidAddress()));
    return i;
  }

  std::vector<qz::testing::ItemRecord> Logged() { return logger_.Records(); }
  bool LoggedStep(std::u16string_view step) {
    for (const auto& r : Logged())
      for (const auto& c : r.contexts)
        if (c.description == step) return true;
    return false;
  }
  std::vector<qz::testing::ItemRecord> LoggedCode(DWORD code) {
    std::vector<qz::testing::ItemRecord> found;
    for (auto& r : Logged())
      if (r.code == code) found.push_back(r);
    return found;
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource time_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  qz::testing::ScopedClassObject decoder_{CLSID_QZSTBMpegDecoder, qz::testing::EachNew<TestSubDevice>()};
  qz::testing::ScopedClassObject window_{CLSID_QZSTBVideoWindow, qz::testing::EachNew<TestSubDevice>()};
  std::string keyText_;
  std::u16string key_;
  qz::ComPtr<IQZDevice> card_;
};


}  // namespace stbtest
