// The off-screen buffer's test bench: a virtual clock, the process logger's stand-in, and one track's stage made
// of the shared doubles (stage surface, stage manager with its scheduler, take, act) around a buffer made through
// its class factory, aggregating the real memory surface.
#pragma once

#include "base/clock.h"
#include "com/activation.h"
#include "idl/halvora.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testactor.h"
#include "halvora/testing/testscene.h"
#include "halvora/testing/teststagemanager.h"
#include "halvora/testing/teststagesurface.h"
#include "halvora/testing/testtake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace osbtest {

using qz::testing::TestAct;
using qz::testing::TestActor;
using qz::testing::TestScene;
using qz::testing::TestScheduler;
using qz::testing::TestStageManager;
using qz::testing::TestStageSurface;
using qz::testing::TestTake;
using qz::testing::ItemRecord;

inline constexpr LONG kTrack = 2;
inline constexpr LONG kPriority = 1;
// The area the owner draws: 200 x 100 at (100, 50) on a 720 x 480 stage.
inline constexpr RECT kArea{100, 50, 300, 150};

inline std::vector<std::string> Strings(std::initializer_list<const char*> lines) { return {lines.begin(), lines.end()}; }

class BufferTest : public ::testing::Test {
 protected:
  BufferTest() : use_clock_(clock_) {}

  // One track's stage: a 720 x 480 global surface with the given features, a stage manager answering up to
  // `level`, the take and the act.
  void MakeStage(unsigned features = 0, int level = 3, bool resizeable = false, LONG priority = kPriority) {
    EXPECT_EQ(S_OK, TestStageSurface::CreateObject(&surface_, features));
    EXPECT_EQ(S_OK, surface_->Create(720, 480, nullptr));
    surface_->Calls().Clear();
    EXPECT_EQ(S_OK, TestStageManager::CreateObject(&manager_, level));
    manager_->SetGlobalSurface(kTrack, surface_, resizeable);
    EXPECT_EQ(S_OK, TestTake::CreateObject(&take_, kTrack, priority));
    EXPECT_EQ(S_OK, TestAct::CreateObject(&act_, take_.Get(), manager_.Get()));
  }

  static qz::ComPtr<IQZOffScreenBuffer2> NewBuffer() {
    qz::ComPtr<IQZOffScreenBuffer2> buffer;
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZOffScreenBuffer, &buffer, CLSCTX_INPROC_SERVER));
    return buffer;
  }

  // A buffer owned by the act over kArea, with the options given.
  qz::ComPtr<IQZOffScreenBuffer2> BoundBuffer(DWORD options) {
    qz::ComPtr<IQZOffScreenBuffer2> buffer = NewBuffer();
    EXPECT_EQ(S_OK, buffer->Create(act_->GetUnknown(), kArea.left, kArea.top, kArea.right - kArea.left,
                                   kArea.bottom - kArea.top, options));
    buffers_.push_back(buffer);
    return buffer;
  }

  // Fills a rectangle (stage coordinates) of the buffer's drawing surface with an opaque colour.
  static void Paint(IQZOffScreenBuffer* buffer, RECT rc, DWORD color) {
    qz::ComPtr<IQZGraphic> drawing;
    ASSERT_EQ(S_OK, buffer->QueryInterface(IID_IQZGraphic, drawing.ReleaseAndGetVoidAddress()));
    ASSERT_EQ(S_OK, drawing->Clear(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, color));
  }

  // A play time `ms` milliseconds from now on the virtual clock.
  static FILETIME PlayAt(int ms) { return qz::TicksToFileTime(qz::WallTicks() + uint64_t(ms) * 10000); }

  static HRESULT Invalidate(IQZOffScreenBuffer2* buffer, RECT rc, FILETIME when, tagQZOSBTransitionType type = OSBTT_Page_e,
                            LONG* cookie = nullptr, LONG steps = 0, LONG interval = 0) {
    tagOSBTransition transition{type, steps, interval};
    return buffer->InvalidateRectEx(&rc, when, &transition, cookie);
  }

  // Moves the clock by ms, delivers what is due and waits until the update thread released the track `releases`
  // times in all (synchronous updates).
  void PlayAndWait(int ms, int releases) {
    clock_.Advance(std::chrono::milliseconds(ms));
    Scheduler().DeliverDue();
    ASSERT_TRUE(Scheduler().WaitForReleases(kTrack, releases)) << "the update thread did not finish" << Delivered();
  }

  TestScheduler& Scheduler() { return manager_->Scheduler(); }

  // The scheduler's deliveries and their results, for failure messages.
  std::string Delivered() {
    std::string s;
    for (const auto& d : Scheduler().Deliveries()) {
      char line[96];
      snprintf(line, sizeof line, "\n  cookie %d type %d %s -> 0x%08X", d.event.cookie, d.event.type,
               d.missed ? "missed" : "on time", static_cast<unsigned>(d.result));
      s += line;
    }
    return s.empty() ? "\n  nothing delivered" : s;
  }

  void TearDown() override {
    for (auto& b : buffers_) b->Destroy();
    buffers_.clear();
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource use_clock_;
  qz::testing::ScopedFakeLogger logger_;
  qz::ComPtr<TestStageSurface> surface_;
  qz::ComPtr<TestStageManager> manager_;
  qz::ComPtr<TestTake> take_;
  qz::ComPtr<TestAct> act_;
  std::vector<qz::ComPtr<IQZOffScreenBuffer2>> buffers_;  // destroyed at the end of each test
};

}  // namespace osbtest
