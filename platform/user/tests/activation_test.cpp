// Tests of activation: foreground changes post WM_ACTIVATE to the window losing the foreground and to the
// one gaining it, on their owners' queues, whoever makes the change; the foreground lock.
#include "recorder.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using qz::user::testing::MakeWindow;
using qz::user::testing::Received;
using qz::user::testing::Recorder;

class ActivationTest : public qz::user::testing::RecordingTest {
 protected:
  // The WM_ACTIVATE messages dispatched since the last call.
  static std::vector<Received> Activations() {
    qz::testing::PumpMessages();
    std::vector<Received> out;
    for (const Received& r : Recorder::Get().Of()) {
      if (r.message == WM_ACTIVATE) out.push_back(r);
    }
    Recorder::Get().Clear();
    return out;
  }
};

TEST_F(ActivationTest, ForegroundChangesPostActivationToBothWindows) {
  HWND a = MakeWindow(u"a");
  HWND b = MakeWindow(u"b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(GetForegroundWindow(), nullptr);  // creating activates nothing
  EXPECT_TRUE(Activations().empty());

  struct Step {
    const char* what;
    void (*change)(HWND a, HWND b);
    HWND (*foreground)(HWND a, HWND b);
    // Expected (window, WA_xxx, lParam) triples, as indexes: 0 none, 1 a, 2 b.
    std::vector<std::tuple<int, WPARAM, int>> expected;
  };
  const Step steps[] = {
      {"first activation", [](HWND a, HWND) { EXPECT_TRUE(SetForegroundWindow(a)); },
       [](HWND a, HWND) { return a; }, {{1, WA_ACTIVE, 0}}},
      {"again: nothing posted", [](HWND a, HWND) { EXPECT_TRUE(SetForegroundWindow(a)); },
       [](HWND a, HWND) { return a; }, {}},
      {"to the other window", [](HWND, HWND b) { EXPECT_TRUE(SetForegroundWindow(b)); },
       [](HWND, HWND b) { return b; }, {{1, WA_INACTIVE, 2}, {2, WA_ACTIVE, 1}}},
      {"display taken away", [](HWND, HWND) { ClearForegroundWindow(); }, [](HWND, HWND) { return HWND{}; },
       {{2, WA_INACTIVE, 0}}},
      {"cleared again: nothing posted", [](HWND, HWND) { ClearForegroundWindow(); },
       [](HWND, HWND) { return HWND{}; }, {}},
      {"display handed back", [](HWND, HWND b) { EXPECT_TRUE(SetForegroundWindow(b)); },
       [](HWND, HWND b) { return b; }, {{2, WA_ACTIVE, 0}}},
  };
  const HWND by_index[] = {nullptr, a, b};
  for (const Step& s : steps) {
    s.change(a, b);
    EXPECT_EQ(GetForegroundWindow(), s.foreground(a, b)) << s.what;
    const auto got = Activations();
    ASSERT_EQ(got.size(), s.expected.size()) << s.what;
    for (size_t i = 0; i < got.size(); ++i) {
      const auto& [window, state, other] = s.expected[i];
      EXPECT_EQ(got[i].hwnd, by_index[window]) << s.what << " #" << i;
      EXPECT_EQ(got[i].wParam, state) << s.what << " #" << i;
      EXPECT_EQ(got[i].lParam, reinterpret_cast<LPARAM>(by_index[other])) << s.what << " #" << i;
    }
  }

  // Destroying the foreground window leaves no foreground window.
  EXPECT_TRUE(DestroyWindow(b));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  SetLastError(0);
  EXPECT_FALSE(SetForegroundWindow(b));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(DestroyWindow(a));
}

TEST_F(ActivationTest, ActivationFromAnotherThreadArrivesThroughTheOwnersQueue) {
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  std::thread display([w] {
    EXPECT_TRUE(SetForegroundWindow(w));
    ClearForegroundWindow();
    EXPECT_TRUE(SetForegroundWindow(w));
  });
  display.join();
  EXPECT_EQ(Recorder::Get().MessagesOf(w).size(), 2u);  // nothing ran yet: the messages wait for the owner
  const auto got = Activations();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].wParam, WA_ACTIVE);
  EXPECT_EQ(got[1].wParam, WA_INACTIVE);
  EXPECT_EQ(got[2].wParam, WA_ACTIVE);
  for (const auto& r : got) EXPECT_EQ(r.thread, GetCurrentThreadId());
  EXPECT_TRUE(DestroyWindow(w));
}

TEST_F(ActivationTest, ForegroundLockIsRecordedAndNeverRefusesThisProcess) {
  HWND w = MakeWindow();
  EXPECT_FALSE(IsForegroundLocked());
  EXPECT_TRUE(LockSetForegroundWindow(LSFW_LOCK));
  EXPECT_TRUE(IsForegroundLocked());
  EXPECT_TRUE(SetForegroundWindow(w));
  EXPECT_EQ(GetForegroundWindow(), w);
  EXPECT_TRUE(LockSetForegroundWindow(LSFW_UNLOCK));
  EXPECT_FALSE(IsForegroundLocked());
  SetLastError(0);
  EXPECT_FALSE(LockSetForegroundWindow(3));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_TRUE(LockSetForegroundWindow(LSFW_LOCK));
  qz::user::ResetForTests();
  EXPECT_FALSE(IsForegroundLocked());
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_TRUE(DestroyWindow(w));
}

}  // namespace
