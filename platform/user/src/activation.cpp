// The foreground window and the foreground lock. A change of foreground posts WM_ACTIVATE to the window that
// loses it and to the one that gains it, under the window lock, so concurrent changes post in the order the
// changes happened.
#include "windowtable.h"

#include "base/clock.h"

namespace qz::user {

void ResetForeground() {
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  t.foreground = nullptr;
  t.foreground_locked = false;
}

}  // namespace qz::user

using namespace qz::user;

BOOL SetForegroundWindow(HWND hwnd) {
  const DWORD time = GetTickCount();
  const POINT pt = CursorPosition();
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  Window* w = t.Find(hwnd);
  if (!w || w->destroying) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (t.foreground == hwnd) return TRUE;
  const HWND old = t.foreground;
  t.foreground = hwnd;
  if (Window* o = t.Find(old)) PostLocked(*o, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd), time, pt);
  PostLocked(*w, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old), time, pt);
  return TRUE;
}

HWND GetForegroundWindow() {
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  return t.foreground;
}

void ClearForegroundWindow() {
  const DWORD time = GetTickCount();
  const POINT pt = CursorPosition();
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  const HWND old = t.foreground;
  t.foreground = nullptr;
  if (Window* o = t.Find(old)) PostLocked(*o, WM_ACTIVATE, WA_INACTIVE, 0, time, pt);
}

BOOL LockSetForegroundWindow(UINT uLockCode) {
  if (uLockCode != LSFW_LOCK && uLockCode != LSFW_UNLOCK) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  t.foreground_locked = uLockCode == LSFW_LOCK;
  return TRUE;
}

bool IsForegroundLocked() {
  WindowTable& t = Windows();
  std::lock_guard lock(t.lock);
  return t.foreground_locked;
}

void qz::user::ResetForTests() {
  ResetForeground();
  ResetCursor();
}
