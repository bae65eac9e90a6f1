// Test support for the window layer: a window procedure that records every message it receives (with the
// thread it ran on) and can be told how to answer, and a helper that registers its class.
#pragma once

#include "user/user.h"

#include "kernel/thread.h"
#include "testing/messagepump.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qz::user::testing {

struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;  // GetCurrentThreadId() of the thread the procedure ran on
};

// Every message the recording procedure received, in order, and an optional answer of the test's own.
class Recorder {
 public:
  static Recorder& Get() {
    static Recorder recorder;
    return recorder;
  }

  // Answers a message instead of DefWindowProcW when the function returns true.
  using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)>;
  void SetHandler(Handler h) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(h);
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

  // The messages received so far (for one window, or all with null), optionally only those in a set.
  std::vector<Received> Of(HWND hwnd = nullptr) {
    std::lock_guard lock(mutex_);
    std::vector<Received> out;
    for (const Received& r : received_) {
      if (!hwnd || r.hwnd == hwnd) out.push_back(r);
    }
    return out;
  }

  std::vector<UINT> MessagesOf(HWND hwnd = nullptr) {
    std::vector<UINT> out;
    for (const Received& r : Of(hwnd)) out.push_back(r.message);
    return out;
  }

  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Recorder& self = Get();
    Handler handler;
    {
      std::lock_guard lock(self.mutex_);
      self.received_.push_back(Received{hwnd, msg, wParam, lParam, GetCurrentThreadId()});
      handler = self.handler_;
    }
    LRESULT result = 0;
    if (handler && handler(hwnd, msg, wParam, lParam, &result)) return result;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

 private:
  std::mutex mutex_;
  std::vector<Received> received_;  // guarded by mutex_
  Handler handler_;                 // guarded by mutex_
};

inline constexpr const char16_t* kClassName = u"QZTestWindow";

// Registers the recording class once for this process (module null); returns its atom.
inline ATOM RegisterRecordingClass(const char16_t* name = kClassName, HINSTANCE module = nullptr) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = &Recorder::Proc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  wc.lpszClassName = name;
  return RegisterClassExW(&wc);
}

// A visible popup window of the recording class, owned by the calling thread.
inline HWND MakeWindow(const char16_t* title = u"test", void* param = nullptr) {
  return CreateWindowExW(WS_EX_TOPMOST, kClassName, title, WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                         nullptr, nullptr, param);
}


// The fixture of the window-layer tests: the layer back at its start state, an empty recorder that answers
// with the default handling, and the recording class registered.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qz::user::ResetForTests();
    Recorder::Get().Clear();
    Recorder::Get().SetHandler(nullptr);
    ASSERT_NE(RegisterRecordingClass(), 0);
  }
};

}  // namespace qz::user::testing
