// The fixture of the stage manager's tests: a fresh simulated display with the real stage device on it
// (QZDX7GraphicsCard, 640 x 480, its frame buffer "global" and a global surface "ticker"), an engine root
// whose diagnostics registry holds the card as "Stage" and the device doubles the test adds, a producer
// double, the green-room double, a fake process logger, and the stage manager made in process.
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "ddraw/display.h"
#include "idl/halvora.h"
#include "qzstagemanager/qzstagemanagertesting.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "halvora/testing/testengineroot.h"
#include "halvora/testing/testgreenroom.h"
#include "halvora/testing/testproducer.h"
#include "user/user.h"
#include "testing/messagepump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace qz::testing {

inline constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Services\\Producer";
inline constexpr char kKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Services\Producer)";
inline constexpr char kCardKeyText[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\Stage)";
inline constexpr char16_t kCardKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices\\Stage";


// A device that the device sources name as their upstream: it answers IQZShowHide only.
class FakeDevice : public qz::ComClass<FakeDevice, IQZShowHide> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E570002-0000-4000-8000-0000000000C1")};
  HRESULT Show() override { return S_OK; }
  HRESULT Hide() override { return S_OK; }
};

// Counts the elements a walk passes, and fails its n-th call when asked to.
class CountingCallback : public qz::ComClass<CountingCallback, IQZForEachCallback> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = QZ_GUID("7E570002-0000-4000-8000-0000000000C2")};
  explicit CountingCallback(int failOn = 0) : fail_on_(failOn) {}
  HRESULT DoFunc(IUnknown* element) override {
    seen.push_back(element);
    return static_cast<int>(seen.size()) == fail_on_ ? E_ACCESSDENIED : S_OK;
  }
  std::vector<IUnknown*> seen;

 private:
  int fail_on_;
};

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::ddraw::Display::Get().Reset();
    qz::user::ResetForTests();
    qz::testing::LoadRegistry("[-" + std::string(kKeyText) + "]\n");
    ASSERT_EQ(S_OK, qz::testing::TestEngineRoot::CreateObject(&root_));
    ASSERT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer_));
    producer_->SetHalvora(root_.Get());
  }
  void TearDown() override {
    if (manager_) manager_->Destroy();
    manager_ = nullptr;
    if (card_) card_->Destroy();
    card_ = nullptr;
    if (root_) root_->Diagnostics()->ReleaseAllObjects();
  }

  // Starts the stage device and registers it as "Stage".
  void StartCard() {
    qz::testing::LoadRegistry("[" + std::string(kCardKeyText) + "]\n" + Dword("DisplayModeWidth", 640) +
                              Dword("DisplayModeHeight", 480) + Dword("TargetSurfaceWidth", 640) +
                              Dword("TargetSurfaceHeight", 480) + Dword("TargetTransferFixed", 1) +
                              Dword("InitialFillColor", 0x000F0F0F) + "[" + kCardKeyText + "\\Surfaces\\global]\n" +
                              Dword("Top", 0) + Dword("Left", 0) + Dword("Width", 640) + Dword("Height", 480) +
                              "[" + kCardKeyText + "\\Surfaces\\ticker]\n" + Dword("Top", 400) + Dword("Left", 20) +
                              Dword("Width", 600) + Dword("Height", 60));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZDX7GraphicsCard, nullptr, CLSCTX_INPROC_SERVER, IID_IQZDevice,
                                     card_.ReleaseAndGetVoidAddress()));
    std::u16string key(kCardKey);
    ASSERT_EQ(S_OK, card_->Initialize(key.data(), nullptr));
    PumpMessages();
    Register(u"Stage", card_.Get());
  }

  void Register(const char16_t* name, IUnknown* object) {
    ASSERT_EQ(S_OK, root_->Diagnostics()->AddObject(name, object));
  }
  qz::ComPtr<FakeDevice> AddDevice(const char16_t* name) {
    qz::ComPtr<FakeDevice> device;
    EXPECT_EQ(S_OK, FakeDevice::CreateObject(&device));
    Register(name, device->GetUnknown());
    return device;
  }

  // Registry text under the producer's key: `keys` holds "[relative\path]" headers and value lines.
  static void Configure(std::string_view keys) {
    std::string text;
    size_t at = 0;
    while (at < keys.size()) {
      size_t end = keys.find('\n', at);
      if (end == std::string_view::npos) end = keys.size();
      std::string line(keys.substr(at, end - at));
      at = end + 1;
      const size_t open = line.find_first_not_of(" \t");
      if (open != std::string::npos && line[open] == '[') {
        text += "[" + std::string(kKeyText) + "\\" + line.substr(open + 1) + "\n";
      } else {
        text += line + "\n";
      }
    }
    qz::testing::LoadRegistry(text);
  }

  void MakeManager() {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZStageManager, nullptr, CLSCTX_INPROC_SERVER, IID_IQZStageManager4,
                                     manager_.ReleaseAndGetVoidAddress()));
  }
  // The stage device, a manager, and Create over the configuration given (besides Stage's "Device").
  HRESULT CreateStage(std::string_view config = {}) {
    if (!card_) StartCard();
    Configure("[Stage Manager\\Stage]\n\"Device\"=\"Stage\"\n" + std::string(config));
    if (!manager_) MakeManager();
    std::u16string key(kKey);
    if (!manager_) return E_FAIL;
    const HRESULT hr = manager_->Create(producer_.Get(), key.c_str());
    if (FAILED(hr)) {
      // Kept on the thread for the test; the steps are also shown with the failure.
      qz::ComPtr<IErrorInfo> pending;
      if (GetErrorInfo(0, &pending) == S_OK && pending) {
        qz::ComPtr<IQZErrorInfo> item = pending.As<IQZErrorInfo>();
        if (item) {
          for (const auto& c : qz::testing::ReadItem(item.Get()).contexts) last_create_steps_ += qz::ToUtf8(c.description) + " / ";
        }
        SetErrorInfo(0, pending.Get());
      }
    }
    return hr;
  }
  std::string last_create_steps_;

  // Until `waiters` callers wait in LockStage (yielding, no sleep; the test program's limit applies).
  void WaitForWaiters(LONG waiters) {
    qz::ComPtr<IQZStageManagerTesting> testing = Manager<IQZStageManagerTesting>();
    for (;;) {
      LONG count = 0, waiting = 0;
      ASSERT_EQ(S_OK, testing->GetStageLockCount(&count, &waiting));
      if (waiting >= waiters) return;
      std::this_thread::yield();
    }
  }

  template <class I>
  qz::ComPtr<I> Manager() {
    qz::ComPtr<I> i;
    EXPECT_EQ(S_OK, manager_->QueryInterface(qz::IidOf<I>(), i.ReleaseAndGetVoidAddress()));
    return i;
  }

  std::vector<qz::testing::ItemRecord> Logged() { return logger_.Records(); }
  std::vector<qz::testing::ItemRecord> LoggedWith(std::u16string_view step) {
    std::vector<qz::testing::ItemRecord> found;
    for (auto& r : Logged())
      if (HasStep(r, step)) found.push_back(r);
    return found;
  }

  qz::testing::ScopedFakeLogger logger_;        // outlives everything that may log
  qz::testing::ScopedTestGreenRoom green_;
  qz::ComPtr<qz::testing::TestEngineRoot> root_;
  qz::ComPtr<qz::testing::TestProducer> producer_;
  qz::ComPtr<IQZDevice> card_;
  qz::ComPtr<IQZStageManager4> manager_;
};

}  // namespace qz::testing
