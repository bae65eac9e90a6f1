// Tests of message queues: posting, peeking, taking and dispatching with filters, WM_QUIT, messages sent
// between threads (also back to a sender that waits), sends to a window whose thread has ended, and the
// default window procedure.
#include "recorder.h"

#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using qz::user::testing::MakeWindow;
using qz::user::testing::Recorder;

class MessageTest : public qz::user::testing::RecordingTest {
};

TEST_F(MessageTest, PostedMessagesAreTakenInOrderThroughTheFilters) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource time(clock);
  HWND a = MakeWindow(u"a");
  HWND b = MakeWindow(u"b");
  ASSERT_TRUE(a && b);
  clock.Advance(std::chrono::milliseconds(1234));
  const DWORD posted_at = GetTickCount();
  ASSERT_TRUE(SetCursorPos(7, 9));
  ASSERT_TRUE(PostMessageW(a, WM_USER + 1, 11, 12));
  clock.Advance(std::chrono::milliseconds(5));
  ASSERT_TRUE(PostMessageW(b, WM_USER + 2, 21, 22));
  ASSERT_TRUE(PostMessageW(a, WM_USER + 3, 31, 32));

  MSG msg{};
  // A window filter skips the other window's messages; PM_NOREMOVE leaves the message where it is.
  ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
  EXPECT_EQ(msg.hwnd, b);
  EXPECT_EQ(msg.time, posted_at + 5);
  ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
  // A range filter.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 3, WM_USER + 9, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 31u);
  EXPECT_EQ(msg.lParam, 32);
  // No filter: the oldest left, with its time and the cursor position when it was posted.
  ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(msg.time, posted_at);
  EXPECT_EQ(msg.pt.x, 7);
  EXPECT_EQ(msg.pt.y, 9);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

  // Dispatching calls the window's procedure and hands back its result.
  Recorder::Get().Clear();
  Recorder::Get().SetHandler([](HWND, UINT m, WPARAM wParam, LPARAM, LRESULT* result) {
    *result = static_cast<LRESULT>(wParam) * 2;
    return m == WM_USER + 1;
  });
  ASSERT_TRUE(PostMessageW(a, WM_USER + 1, 50, 0));
  ASSERT_TRUE(PeekMessageW(&msg, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(DispatchMessageW(&msg), 100);
  ASSERT_EQ(Recorder::Get().Of().size(), 1u);
  EXPECT_EQ(Recorder::Get().Of()[0].hwnd, a);
  EXPECT_FALSE(TranslateMessage(&msg));

  // A thread message reaches no procedure; a window of another thread is no filter of this one.
  const MSG thread_message{nullptr, WM_USER, 0, 0, 0, {}};
  EXPECT_EQ(DispatchMessageW(&thread_message), 0);
  HWND foreign = nullptr;
  std::thread([&] { foreign = MakeWindow(u"foreign"); }).join();
  SetLastError(0);
  EXPECT_EQ(GetMessageW(&msg, foreign, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PeekMessageW(&msg, foreign, 0, 0, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(foreign));
  EXPECT_TRUE(DestroyWindow(a));
  EXPECT_TRUE(DestroyWindow(b));
}

TEST_F(MessageTest, QuitComesAfterThePostedMessagesWhateverTheFilter) {
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(PostMessageW(w, WM_USER, 1, 0));
  PostQuitMessage(7);
  ASSERT_TRUE(PostMessageW(w, WM_USER, 2, 0));

  MSG msg{};
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.wParam, 2u);
  // Neither the window filter nor the range keeps WM_QUIT back.
  ASSERT_TRUE(PeekMessageW(&msg, w, WM_USER, WM_USER, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(GetMessageW(&msg, w, WM_USER, WM_USER), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(DestroyWindow(w));
}

TEST_F(MessageTest, SentMessagesRunOnTheOwnerWhileItPumpsAndMayCallBackTheWaitingSender) {
  // The main thread owns `mine`; another thread owns `theirs` and pumps with GetMessageW.
  HWND mine = MakeWindow(u"mine");
  ASSERT_NE(mine, nullptr);
  Recorder::Get().SetHandler([mine](HWND hwnd, UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
    switch (msg) {
      case WM_USER + 1: *result = static_cast<LRESULT>(wParam) + 1; return true;
      case WM_USER + 2:  // handled on the owner thread: asks the waiting sender something first
        *result = SendMessageW(mine, WM_USER + 1, wParam, 0) * 10;
        return true;
      case WM_USER + 9: PostQuitMessage(0); return true;
      default: return false;
    }
  });
  std::promise<HWND> made;
  DWORD owner_id = 0;
  std::thread owner([&] {
    owner_id = GetCurrentThreadId();
    made.set_value(MakeWindow(u"theirs"));
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  });
  const HWND theirs = made.get_future().get();
  ASSERT_NE(theirs, nullptr);

  EXPECT_EQ(SendMessageW(theirs, WM_USER + 1, 41, 0), 42);
  EXPECT_EQ(SendMessageW(theirs, WM_USER + 2, 4, 0), 50);  // (4 + 1) * 10, the inner send ran here
  const auto on_theirs = Recorder::Get().Of(theirs);
  ASSERT_EQ(on_theirs.size(), 4u);  // WM_NCCREATE, WM_CREATE and the two sent messages
  EXPECT_EQ(on_theirs[2].thread, owner_id);
  EXPECT_EQ(on_theirs[3].thread, owner_id);
  const auto on_mine = Recorder::Get().Of(mine);
  ASSERT_EQ(on_mine.back().message, static_cast<UINT>(WM_USER + 1));
  EXPECT_EQ(on_mine.back().thread, GetCurrentThreadId());

  SendMessageW(theirs, WM_USER + 9, 0, 0);
  owner.join();
  EXPECT_TRUE(DestroyWindow(theirs));
  EXPECT_TRUE(DestroyWindow(mine));
}

TEST_F(MessageTest, PeekMessageRunsMessagesSentByOtherThreads) {
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  Recorder::Get().SetHandler([](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT* result) {
    *result = static_cast<LRESULT>(wParam) * 3;
    return msg == WM_USER;
  });
  std::atomic<LRESULT> answer{0};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    answer = SendMessageW(w, WM_USER, 5, 0);
    done = true;
  });
  MSG msg;
  while (!done) {
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // nothing posted: sent messages only run
  }
  sender.join();
  EXPECT_EQ(answer, 15);
  EXPECT_EQ(Recorder::Get().Of(w).back().thread, GetCurrentThreadId());
  EXPECT_TRUE(DestroyWindow(w));
}

// A send from a new thread to `target`, returned once it is queued for the target's owner: the sending thread
// owns a window of its own, and a message sent to that one runs only while the sender waits for its answer.
struct PendingSend {
  std::future<LRESULT> result;
  HWND sender_window;
};
PendingSend StartSend(HWND target) {
  auto window = std::make_shared<std::promise<HWND>>();
  PendingSend p;
  p.result = std::async(std::launch::async, [target, window] {
    window->set_value(MakeWindow(u"sender"));
    return SendMessageW(target, WM_USER, 0, 0);
  });
  p.sender_window = window->get_future().get();
  SendMessageW(p.sender_window, WM_USER + 5, 0, 0);
  return p;
}

TEST_F(MessageTest, SendsFailInsteadOfWaitingWhenTheOwnerThreadEndsOrTheWindowGoes) {
  HWND w = nullptr;
  std::thread([&] { w = MakeWindow(); }).join();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(PostMessageW(w, WM_USER, 0, 0));  // queued for nobody
  SetLastError(0);
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(DestroyWindow(w));  // from this thread; the procedure gets its last messages here
  EXPECT_EQ(Recorder::Get().MessagesOf(w), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));

  // A send already waiting when the owner thread ends, or when another thread destroys the window.
  for (const bool destroy : {false, true}) {
    std::promise<HWND> made;
    std::promise<void> end;
    std::promise<bool> leftover;
    std::thread owner([&] {
      made.set_value(MakeWindow());
      end.get_future().wait();  // never pumps before this
      MSG msg;  // after a destruction, nothing of the window is left to run
      leftover.set_value(destroy && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE);
    });
    const HWND v = made.get_future().get();
    PendingSend send = StartSend(v);
    if (destroy) {
      EXPECT_TRUE(DestroyWindow(v));
      EXPECT_EQ(send.result.get(), 0);  // answered at once, while the owner still does not pump
    }
    end.set_value();
    owner.join();
    if (!destroy) {
      EXPECT_EQ(send.result.get(), 0);
    }
    EXPECT_FALSE(leftover.get_future().get()) << destroy;
    const auto expected = destroy ? std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}
                                  : std::vector<UINT>{WM_NCCREATE, WM_CREATE};
    EXPECT_EQ(Recorder::Get().MessagesOf(v), expected) << destroy;
    if (!destroy) {
      EXPECT_TRUE(DestroyWindow(v));
    }
    EXPECT_TRUE(DestroyWindow(send.sender_window));
  }
}

TEST_F(MessageTest, DefaultProcedureKeepsIconsAndDestroysOnClose) {
  HWND w = MakeWindow();
  ASSERT_NE(w, nullptr);
  const auto big = reinterpret_cast<HICON>(uintptr_t{0x1000});
  const auto small = reinterpret_cast<HICON>(uintptr_t{0x2000});
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
  // Setting again hands back the old icon.
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_EQ(SendMessageW(w, WM_GETICON, 7, 0), 0);
  EXPECT_EQ(DefWindowProcW(w, WM_NCCREATE, 0, 0), TRUE);
  EXPECT_EQ(DefWindowProcW(w, WM_ERASEBKGND, 0, 0), 0);

  Recorder::Get().Clear();
  EXPECT_EQ(SendMessageW(w, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(Recorder::Get().MessagesOf(), (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  qz::testing::PumpMessages();
}

}  // namespace
