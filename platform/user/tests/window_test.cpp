// Tests of window classes and windows: registration errors, the messages of creation and destruction
// (including a creation refused by the procedure), destruction from another thread, and the state a window
// keeps.
#include "recorder.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using qz::user::testing::kClassName;
using qz::user::testing::MakeWindow;
using qz::user::testing::Recorder;

class WindowTest : public qz::user::testing::RecordingTest {
};

LRESULT Plain(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcW(hwnd, msg, wParam, lParam); }

TEST(WindowClass, RegistrationRefusesBadRecordsAndDuplicates) {
  const auto module = reinterpret_cast<HINSTANCE>(uintptr_t{0x400000});
  WNDCLASSEXW good{};
  good.cbSize = sizeof good;
  good.lpfnWndProc = &Plain;
  good.hInstance = module;
  good.lpszClassName = u"QZ.Stage.1";

  struct Case {
    const char* what;
    void (*change)(WNDCLASSEXW&);
  };
  const Case bad[] = {
      {"short record", [](WNDCLASSEXW& wc) { wc.cbSize = sizeof wc - 4; }},
      {"no procedure", [](WNDCLASSEXW& wc) { wc.lpfnWndProc = nullptr; }},
      {"no name", [](WNDCLASSEXW& wc) { wc.lpszClassName = nullptr; }},
      {"empty name", [](WNDCLASSEXW& wc) { wc.lpszClassName = u""; }},
      {"atom as name", [](WNDCLASSEXW& wc) { wc.lpszClassName = MAKEINTRESOURCEW(0xC001); }},
      {"class extra bytes", [](WNDCLASSEXW& wc) { wc.cbClsExtra = 4; }},
      {"window extra bytes", [](WNDCLASSEXW& wc) { wc.cbWndExtra = 8; }},
  };
  for (const Case& c : bad) {
    WNDCLASSEXW wc = good;
    c.change(wc);
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(&wc), 0) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
  }
  EXPECT_EQ(RegisterClassExW(nullptr), 0);

  const ATOM atom = RegisterClassExW(&good);
  ASSERT_NE(atom, 0);
  WNDCLASSEXW again = good;
  again.lpszClassName = u"qz.STAGE.1";  // class names ignore case
  SetLastError(0);
  EXPECT_EQ(RegisterClassExW(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  // Another module may register the same name: a class of its own under the same atom.
  again.hInstance = nullptr;
  EXPECT_EQ(RegisterClassExW(&again), atom);

  // Unregistering needs the class's module, and fails while a window of the class exists.
  HWND w = CreateWindowExW(0, MAKEINTRESOURCEW(atom), u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, module, nullptr);
  ASSERT_NE(w, nullptr);
  SetLastError(0);
  EXPECT_FALSE(UnregisterClassW(u"QZ.Stage.1", module));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_TRUE(UnregisterClassW(u"QZ.Stage.1", module));
  EXPECT_FALSE(UnregisterClassW(u"QZ.Stage.1", module));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_FALSE(UnregisterClassW(MAKEINTRESOURCEW(0xBEEF), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
  EXPECT_TRUE(UnregisterClassW(MAKEINTRESOURCEW(atom), nullptr));

  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, u"QZ.Stage.1", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, module, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(WindowTest, CreationAndDestructionSendTheirMessagesInOrder) {
  struct Case {
    const char* what;
    LRESULT nccreate;  // what the procedure answers
    LRESULT create;
    bool created;
    std::vector<UINT> messages;  // up to the end of CreateWindowExW
  };
  const Case cases[] = {
      {"accepted", TRUE, 0, true, {WM_NCCREATE, WM_CREATE}},
      {"refused in WM_NCCREATE", FALSE, 0, false, {WM_NCCREATE, WM_NCDESTROY}},
      {"refused in WM_CREATE", TRUE, -1, false, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
  };
  int param = 0;
  for (const Case& c : cases) {
    Recorder::Get().Clear();
    Recorder::Get().SetHandler([&](HWND hwnd, UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
      if (msg == WM_NCCREATE) {
        // The stage device's pattern: keep the object pointer from the creation record.
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        *result = c.nccreate;
        return true;
      }
      if (msg == WM_CREATE) {
        *result = c.create;
        return true;
      }
      if (msg == WM_NCDESTROY) {  // the pointer is still there for the last message
        EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&param)) << c.what;
      }
      return false;
    });
    SetLastError(0);
    HWND w = MakeWindow(u"Halvora", &param);
    EXPECT_EQ(w != nullptr, c.created) << c.what;
    EXPECT_EQ(Recorder::Get().MessagesOf(), c.messages) << c.what;
    const auto received = Recorder::Get().Of();
    ASSERT_FALSE(received.empty());
    const HWND made = received.front().hwnd;
    EXPECT_EQ(IsWindow(made), c.created) << c.what;

    if (!c.created) continue;
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&param));
    Recorder::Get().Clear();
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(Recorder::Get().MessagesOf(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(w));
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
  // Refused windows were freed: the class has no window left.
  EXPECT_TRUE(UnregisterClassW(kClassName, nullptr));
}

TEST_F(WindowTest, CreationRecordCarriesTheArguments) {
  CREATESTRUCTW seen{};
  std::u16string name;
  Recorder::Get().SetHandler([&](HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT*) {
    if (msg == WM_NCCREATE) {
      seen = *reinterpret_cast<const CREATESTRUCTW*>(lParam);
      name = seen.lpszName;
    }
    return false;
  });
  int param = 0;
  HWND w = CreateWindowExW(WS_EX_TOPMOST, kClassName, u"Halvora", WS_POPUP | WS_VISIBLE, 10, 20, 640, 480, nullptr,
                           nullptr, nullptr, &param);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(seen.lpCreateParams, &param);
  EXPECT_EQ(seen.x, 10);
  EXPECT_EQ(seen.y, 20);
  EXPECT_EQ(seen.cx, 640);
  EXPECT_EQ(seen.cy, 480);
  EXPECT_EQ(static_cast<DWORD>(seen.style), WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(seen.dwExStyle, WS_EX_TOPMOST);
  EXPECT_EQ(name, u"Halvora");
  EXPECT_EQ(seen.hwndParent, nullptr);

  // Only top-level windows exist.
  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, kClassName, u"", WS_POPUP, 0, 0, 1, 1, w, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DestroyWindow(w));
}

TEST_F(WindowTest, WindowKeepsItsStateAndAStaleHandleIsRefused) {
  HWND w = MakeWindow(u"Halvora");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)), WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE)), WS_EX_TOPMOST);
  RECT rc{};
  EXPECT_TRUE(GetWindowRect(w, &rc));
  EXPECT_EQ(rc.right, 640);
  EXPECT_EQ(rc.bottom, 480);
  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(w, &pid), GetCurrentThreadId());
  EXPECT_NE(pid, 0u);

  // Show commands: each returns whether the window was visible before.
  struct Step {
    int command;
    BOOL was_visible;
    bool visible, iconic;
  };
  const Step steps[] = {
      {SW_MINIMIZE, TRUE, true, true},   {SW_SHOW, TRUE, true, true},     {SW_RESTORE, TRUE, true, false},
      {SW_HIDE, TRUE, false, false},     {SW_HIDE, FALSE, false, false},  {SW_SHOWMINIMIZED, FALSE, true, true},
      {SW_SHOWNORMAL, TRUE, true, false},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(ShowWindow(w, s.command), s.was_visible) << s.command;
    EXPECT_EQ(IsWindowVisible(w) != FALSE, s.visible) << s.command;
    EXPECT_EQ(IsIconic(w) != FALSE, s.iconic) << s.command;
    EXPECT_EQ((GetWindowLongW(w, GWL_STYLE) & WS_MINIMIZE) != 0, s.iconic) << s.command;
  }
  EXPECT_EQ(Recorder::Get().Of().size(), 2u);  // WM_NCCREATE and WM_CREATE: showing sends nothing

  // Title: copied up to the buffer, terminated.
  char16_t text[8];
  EXPECT_EQ(GetWindowTextW(w, text, 8), 7);
  EXPECT_EQ(std::u16string(text), u"Halvora");
  EXPECT_EQ(GetWindowTextW(w, text, 4), 3);
  EXPECT_EQ(std::u16string(text), u"Hal");
  EXPECT_TRUE(SetWindowTextW(w, u"Stage"));
  EXPECT_EQ(GetWindowTextW(w, text, 8), 5);
  EXPECT_EQ(FindWindowW(kClassName, u"STAGE"), w);
  EXPECT_EQ(FindWindowW(nullptr, u"Stage"), w);
  EXPECT_EQ(FindWindowW(u"qztestwindow", nullptr), w);
  EXPECT_EQ(FindWindowW(kClassName, u"Halvora"), nullptr);

  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 42), 0);
  EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 43), 42);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrW(w, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

  ASSERT_TRUE(DestroyWindow(w));
  EXPECT_EQ(FindWindowW(kClassName, nullptr), nullptr);
  // Every call on a stale handle fails with ERROR_INVALID_WINDOW_HANDLE.
  struct Call {
    const char* what;
    bool (*call)(HWND);
  };
  const Call calls[] = {
      {"ShowWindow", [](HWND h) { return ShowWindow(h, SW_SHOW) == FALSE; }},
      {"IsWindowVisible", [](HWND h) { return IsWindowVisible(h) == FALSE; }},
      {"GetWindowRect", [](HWND h) { RECT r; return GetWindowRect(h, &r) == FALSE; }},
      {"GetWindowTextW", [](HWND h) { char16_t t[4]; return GetWindowTextW(h, t, 4) == 0; }},
      {"SetWindowTextW", [](HWND h) { return SetWindowTextW(h, u"x") == FALSE; }},
      {"GetWindowLongPtrW", [](HWND h) { return GetWindowLongPtrW(h, GWLP_USERDATA) == 0; }},
      {"SetWindowLongPtrW", [](HWND h) { return SetWindowLongPtrW(h, GWLP_USERDATA, 1) == 0; }},
      {"GetWindowThreadProcessId", [](HWND h) { return GetWindowThreadProcessId(h, nullptr) == 0; }},
      {"SendMessageW", [](HWND h) { return SendMessageW(h, WM_USER, 0, 0) == 0; }},
      {"PostMessageW", [](HWND h) { return PostMessageW(h, WM_USER, 0, 0) == FALSE; }},
      {"SetForegroundWindow", [](HWND h) { return SetForegroundWindow(h) == FALSE; }},
      {"DefWindowProcW", [](HWND h) { return DefWindowProcW(h, WM_GETICON, ICON_BIG, 0) == 0; }},
  };
  for (const Call& c : calls) {
    SetLastError(0);
    EXPECT_TRUE(c.call(w)) << c.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << c.what;
  }
}

TEST_F(WindowTest, AnyThreadMayDestroyAWindowAndItsQueuedMessagesGo) {
  std::promise<HWND> made;
  std::promise<void> release;
  std::promise<bool> leftover;
  std::thread owner([&] {
    made.set_value(MakeWindow());
    release.get_future().wait();
    MSG msg;
    leftover.set_value(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE);
  });
  const HWND w = made.get_future().get();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(PostMessageW(w, WM_USER, 1, 0));
  EXPECT_TRUE(PostMessageW(w, WM_USER, 2, 0));
  Recorder::Get().Clear();

  EXPECT_TRUE(DestroyWindow(w));
  const auto received = Recorder::Get().Of();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].message, static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(received[1].message, static_cast<UINT>(WM_NCDESTROY));
  for (const auto& r : received) EXPECT_EQ(r.thread, GetCurrentThreadId());  // on the destroying thread

  release.set_value();
  EXPECT_FALSE(leftover.get_future().get());
  owner.join();
}

}  // namespace
