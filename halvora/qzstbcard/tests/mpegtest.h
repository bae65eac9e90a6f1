// The fixture of the MPEG decoder's and video windows' tests: the kit on a virtual clock with board 0 running,
// a card double that hands out the kit's objects, the fake process logger, drive D mapped to a directory
// holding copies of the test clips, and a clock driver for the calls that wait.
#pragma once

#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "idl/halvora/stbcard.h"
#include "stbkit/kitcontrol.h"
#include "stbkit/mpeg.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/mpegclips.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mpegtest {

// The card as its MPEG devices see it: the kit's control and YUV objects of board 0, the diagnostics registry
// as parent, the window status board.
class CardDouble : public qz::ComClass<CardDouble, IQZSTBCard> {
 public:
  HRESULT GetDirectDrawObject(REFIID iid, LONG rgb, void** ppv) override {
    qz::ComPtr<IUnknown> dd;
    HRESULT hr = qz::CreateInstance(rgb ? CLSID_STBRurerRGBEmulation[0] : CLSID_STBRurerYUVEmulation[0], &dd,
                                    CLSCTX_INPROC_SERVER);
    return FAILED(hr) ? hr : dd->QueryInterface(iid, ppv);
  }
  HRESULT GetControlObject(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    qz::ComPtr<IUnknown> control;
    HRESULT hr = qz::CreateInstance(CLSID_STBRurerControl[0], &control, CLSCTX_INPROC_SERVER);
    return FAILED(hr) ? hr : control->QueryInterface(iid, ppv);
  }
  HRESULT GetPrimarySurface(REFIID, LONG, void**) override { return E_NOTIMPL; }
  HRESULT GetDisplaySurface(REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetParentObject(REFIID iid, void** ppv) override {
    if (!diagnostics_) {
      HRESULT hr = CoCreateInstance(CLSID_QZDiagnostics, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                    diagnostics_.ReleaseAndGetVoidAddress());
      if (FAILED(hr)) return hr;
    }
    return diagnostics_->QueryInterface(iid, ppv);
  }
  HRESULT SetAudioSource(DWORD, DWORD, DWORD) override { return S_OK; }
  HRESULT GetFlickerFilter(LONG* p) override {
    *p = 0;
    return S_OK;
  }
  HRESULT GetDiagnosticsMode(LONG* mode) override {
    *mode = 0;
    return S_OK;
  }
  HRESULT VideoWindowStatus(SHORT* scalable, SHORT* nonScalable) override {
    if (!scalable || !nonScalable) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (*scalable) scalable_ = *scalable;
    if (*nonScalable) nonScalable_ = *nonScalable;
    *scalable = scalable_;
    *nonScalable = nonScalable_;
    return S_OK;
  }
  HRESULT GetSTBCardNumber(DWORD* number) override {
    *number = 0;
    return S_OK;
  }

 private:
  qz::ComPtr<IUnknown> diagnostics_;
  std::mutex mutex_;
  SHORT scalable_ = -1;
  SHORT nonScalable_ = -1;
};

// Moves the virtual clock by `step` whenever a thread waits on it with a time-out, while it lives: the
// decoder's Load and Play sleep and poll, the kit's callback thread follows the frames. `waiters`: how many
// timed waiters it takes (more than one where a thread waits with a time-out all along).
class DecoderClockDriver {
 public:
  explicit DecoderClockDriver(qz::VirtualClock& clock, std::chrono::milliseconds step = std::chrono::milliseconds(4),
                              size_t waiters = 1)
      : clock_(clock), step_(step), waiters_(waiters), thread_([this] { Run(); }) {}
  ~DecoderClockDriver() {
    stop_ = true;
    thread_.join();
  }
  DecoderClockDriver(const DecoderClockDriver&) = delete;
  DecoderClockDriver& operator=(const DecoderClockDriver&) = delete;

 private:
  void Run() {
    while (!stop_) {
      // Time moves on only once the kit's reports are out, as on a board whose callbacks keep up.
      if (clock_.WaitForTimedWaiters(waiters_, std::chrono::milliseconds(20)) && !qz::stbkit::DecoderReportsPending(0)) {
        clock_.Advance(step_);
      }
    }
  }
  qz::VirtualClock& clock_;
  std::chrono::milliseconds step_;
  size_t waiters_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Drive D: a directory in this process's sandbox (removed with it) with the clips in D:\Clips.
inline std::string DriveRoot() {
  static const std::string root = [] {
    const std::string dir = qz::testing::SandboxDir() + "/drive-d";
    std::filesystem::create_directories(dir + "/Clips");
    for (const char* name : {"clip.mpg", "damaged.mpg", "clip.mp4"}) {
      std::filesystem::copy_file(qz::testing::MpegClip(name), dir + "/Clips/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return dir;
  }();
  return root;
}

class MpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, qz::stbkit::ConfigureKit(1));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_STBRurerControl[0], &board_, CLSCTX_INPROC_SERVER));
    STBBoardInitRecord r{};
    r.words[0] = 4;
    ASSERT_EQ(S_OK, board_->InitBoard(&r));
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"D\"=\"" +
                              DriveRoot() + "\"\n");
    ASSERT_EQ(S_OK, CardDouble::CreateObject(&card_));
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '.';
    keyText_ = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\)" + name;
    cardKey_ = qz::ToUtf16(R"(SOFTWARE\Ventry Networks\Halvora\Devices\)" + name);
  }
  void TearDown() override { qz::stbkit::ResetKit(); }

  // Values of the card key, or of one of its sub-keys (registry-editor value lines).
  void WriteKey(std::string_view sub, std::string_view values) {
    qz::testing::LoadRegistry("[" + keyText_ + (sub.empty() ? "" : "\\" + std::string(sub)) + "]\n" +
                              std::string(values));
  }

  std::vector<qz::testing::ItemRecord> Logged() { return logger_.Records(); }
  // Items with a context of this text.
  std::vector<qz::testing::ItemRecord> Items(std::u16string_view text) {
    std::vector<qz::testing::ItemRecord> found;
    for (auto& r : Logged()) {
      for (const auto& c : r.contexts) {
        if (c.description == text) {
          found.push_back(r);
          break;
        }
      }
    }
    return found;
  }
  bool WaitForItem(std::u16string_view text) {
    return qz::testing::WaitUntil([&] { return !Items(text).empty(); });
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource time_{clock_};
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<IBoardControl> board_;
  qz::ComPtr<CardDouble> card_;
  std::string keyText_;
  std::u16string cardKey_;
};

}  // namespace mpegtest
