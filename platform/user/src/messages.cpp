// Sending, posting, taking and dispatching messages, and the default window procedure.
#include "messagequeue.h"
#include "windowtable.h"

#include "base/clock.h"

namespace qz::user {
namespace {

// Whether hwnd is usable as the window filter of the calling thread's GetMessageW / PeekMessageW: null, or a
// window of this thread.
bool FilterWindowOk(HWND hwnd, const std::shared_ptr<MessageQueue>& self) {
  if (!hwnd) return true;
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  Window* w = t.Find(hwnd);
  // Compares queue identity. Once a thread's queue has ended, Current() hands out a fresh queue on
  // each call, so no window matches there.
  return w && w->queue == self;
}

}  // namespace
}  // namespace qz::user

using namespace qz::user;

// Takes one of two routes: a window of the calling thread has its procedure called directly, and a
// window of another thread gets the message through its queue while the caller waits. A result of
// 0 may be the procedure's own answer or a failure; only a failure sets the last error here.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto self = MessageQueue::Current();
  auto sent = std::make_shared<SentMessage>(SentMessage{hwnd, msg, wParam, lParam, self});
  {
    WindowTable& t = Windows();
    std::unique_lock lock(t.lock);
    Window* w = t.Find(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->queue == self) {  // the owner's own thread: a plain call
      // The procedure may take the window lock itself, as DefWindowProcW does for WM_SETICON, so
      // it must not be held across the call.
      lock.unlock();
      LRESULT result = 0;
      if (!CallProcedure(hwnd, msg, wParam, lParam, &result)) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return result;
    }
    // Handed over under the window lock, so a destruction that follows fails it instead of missing it.
    if (!w->queue->Deliver(sent)) {  // the owning thread has ended
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  // Runs with the window lock released. Messages sent to this thread are still run during the
  // wait, so two threads sending to each other do not deadlock.
  self->AwaitReply(sent);
  // Readable without the mutex: AwaitReply saw done under it, and Answer sets all three fields in
  // one locked step.
  if (!sent->delivered) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return sent->result;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Read before the window lock is taken, so the cursor's lock is not nested inside it.
  const DWORD time = GetTickCount();
  const POINT pt = CursorPosition();
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  Window* w = t.Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  PostLocked(*w, msg, wParam, lParam, time, pt);
  return TRUE;
}

// The quit state is a single slot: calls with 1 and then 2 before it is taken yield one WM_QUIT
// carrying 2.
void PostQuitMessage(int exitCode) { MessageQueue::Current()->PostQuit(exitCode, GetTickCount(), CursorPosition()); }

// Failure returns -1, which is nonzero, so a loop must test for a result above 0.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  auto self = MessageQueue::Current();
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!FilterWindowOk(hwnd, self)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  self->Take(msg, hwnd, wMsgFilterMin, wMsgFilterMax, true, true);
  // The pending quit ignores both filters, so FALSE can come back even for a narrow range.
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

// Even without PM_REMOVE, waiting sent messages are run. WM_QUIT returns TRUE here, unlike in
// GetMessageW.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  auto self = MessageQueue::Current();
  if (!msg || (wRemoveMsg & ~PM_REMOVE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!FilterWindowOk(hwnd, self)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return self->Take(msg, hwnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // PostQuit's WM_QUIT has a null window, so there is no procedure to call.
  if (!msg->hwnd) return 0;
  LRESULT result = 0;
  if (!CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam, &result)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  }
  return result;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETICON:
    case WM_GETICON: {
      if (wParam != ICON_BIG && wParam != ICON_SMALL) return 0;
      WindowTable& t = Windows();
      std::lock_guard lock(t.lock);
      Window* w = t.Find(hwnd);
      if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
      HICON& slot = wParam == ICON_BIG ? w->big_icon : w->small_icon;
      const HICON old = slot;
      // WM_GETICON leaves the slot as it is. The replaced icon is returned, not destroyed.
      if (msg == WM_SETICON) slot = reinterpret_cast<HICON>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    default:
      return 0;
  }
}
