// CardWindow: the window part of an object that owns a window of this library's window class (registered
// once per process, the first time a window is made). The window procedure finds the object through the
// window's GWLP_USERDATA and hands each message to its ProcessWindowMessage; a message the object does not
// handle goes to DefWindowProcW. The window belongs to the thread that makes it, whose message loop
// delivers its messages.
//
// Any thread may destroy the window (an object goes on whichever thread lets it go last): DestroyCardWindow
// first detaches the object, then waits until no other thread is inside a dispatch to it, so no message
// reaches the object after it returns, even one being dispatched on the window's thread at that moment. A
// dispatch on the calling thread itself (the object let go inside one of its own messages) is not waited for.
#pragma once

#include "user/user.h"

#include <atomic>

namespace qz::dx7 {

class CardWindow {
 public:
  CardWindow() = default;
  CardWindow(const CardWindow&) = delete;
  CardWindow& operator=(const CardWindow&) = delete;

  // Makes the window (no parent, no menu, no creation parameter) owned by the calling thread and attaches
  // it to this object; null when it cannot be made.
  HWND CreateCardWindow(LPCWSTR title, const RECT& rc, DWORD style, DWORD exStyle);
  // Detaches the window from this object and destroys it; nothing when there is none.
  void DestroyCardWindow();
  HWND Window() const { return m_hWnd.load(); }

 protected:
  ~CardWindow() = default;
  // The object's message map: true with *result for a handled message.
  virtual bool ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;

 private:
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  std::atomic<HWND> m_hWnd{nullptr};
};

}  // namespace qz::dx7
