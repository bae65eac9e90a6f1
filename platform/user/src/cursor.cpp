// The cursor: process-wide position, clip rectangle and current cursor. With no pointing device it moves
// only when told to, and always stays inside the clip rectangle.
#include "windowtable.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace qz::user {
namespace {

struct CursorState {
  std::mutex lock;
  POINT pos{0, 0};         // guarded by lock
  bool clipped = false;    // guarded by lock
  RECT clip{};             // right and bottom exclusive; guarded by lock
  HCURSOR current = nullptr;  // null: hidden; guarded by lock

  CursorState() : current(ArrowCursor()) {}

  // Keeps the position inside the clip rectangle (lock held).
  void Confine() {
    if (!clipped) return;
    pos.x = std::clamp(pos.x, clip.left, clip.right - 1);
    pos.y = std::clamp(pos.y, clip.top, clip.bottom - 1);
  }
};

CursorState& Cursor() {
  static CursorState* state = new CursorState;
  return *state;
}

}  // namespace

POINT CursorPosition() {
  CursorState& c = Cursor();
  std::lock_guard lock(c.lock);
  return c.pos;
}

void ResetCursor() {
  CursorState& c = Cursor();
  const HCURSOR arrow = ArrowCursor();
  std::lock_guard lock(c.lock);
  c.pos = POINT{0, 0};
  c.clipped = false;
  c.clip = RECT{};
  c.current = arrow;
}

}  // namespace qz::user

using namespace qz::user;

HCURSOR SetCursor(HCURSOR cursor) {
  if (cursor && !IsIcon(cursor)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  CursorState& c = Cursor();
  std::lock_guard lock(c.lock);
  return std::exchange(c.current, cursor);
}

HCURSOR GetCursor() {
  CursorState& c = Cursor();
  std::lock_guard lock(c.lock);
  return c.current;
}

BOOL SetCursorPos(int x, int y) {
  CursorState& c = Cursor();
  std::lock_guard lock(c.lock);
  c.pos = POINT{x, y};
  c.Confine();
  return TRUE;
}

BOOL GetCursorPos(POINT* pt) {
  if (!pt) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *pt = CursorPosition();
  return TRUE;
}

BOOL ClipCursor(const RECT* rc) {
  if (rc && (rc->right <= rc->left || rc->bottom <= rc->top)) {  // no pixel could hold the cursor
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CursorState& c = Cursor();
  std::lock_guard lock(c.lock);
  c.clipped = rc != nullptr;
  c.clip = rc ? *rc : RECT{};
  c.Confine();
  return TRUE;
}

BOOL GetClipCursor(RECT* rc) {
  if (!rc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CursorState& c = Cursor();
  std::lock_guard lock(c.lock);
  if (!c.clipped) return FALSE;
  *rc = c.clip;
  return TRUE;
}
