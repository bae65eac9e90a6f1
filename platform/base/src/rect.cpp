// Rectangle helpers.
#include "base/rect.h"

#include <algorithm>

namespace {
// Goes through unsigned because signed overflow is undefined; 2147483647 + 1 wraps to -2147483648.
LONG Add(LONG a, LONG b) { return static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
LONG Sub(LONG a, LONG b) { return static_cast<LONG>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// Inverted rectangles count as empty, as do those of zero width or height.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
}  // namespace

BOOL SetRect(RECT* rc, LONG left, LONG top, LONG right, LONG bottom) {
  if (!rc) return FALSE;
  *rc = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(RECT* rc) { return SetRect(rc, 0, 0, 0, 0); }

BOOL CopyRect(RECT* dst, const RECT* src) {
  if (!dst || !src) return FALSE;
  *dst = *src;
  return TRUE;
}

BOOL IsRectEmpty(const RECT* rc) { return !rc || Empty(*rc); }

BOOL EqualRect(const RECT* a, const RECT* b) {
  if (!a || !b) return FALSE;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL OffsetRect(RECT* rc, LONG dx, LONG dy) {
  if (!rc) return FALSE;
  *rc = RECT{Add(rc->left, dx), Add(rc->top, dy), Add(rc->right, dx), Add(rc->bottom, dy)};
  return TRUE;
}

// Moves each edge outward: {0,0,10,10} by 2 and 3 becomes {-2,-3,12,13}. Negative amounts shrink
// it, possibly past empty, and the result is not normalized.
BOOL InflateRect(RECT* rc, LONG dx, LONG dy) {
  if (!rc) return FALSE;
  *rc = RECT{Sub(rc->left, dx), Sub(rc->top, dy), Add(rc->right, dx), Add(rc->bottom, dy)};
  return TRUE;
}

BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // Built apart from dst, so dst may be a or b. {0,0,10,10} and {5,5,20,20} give {5,5,10,10};
  // rectangles that only touch give an empty r.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (Empty(*a) || Empty(*b) || Empty(r)) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *dst = r;
  return TRUE;
}

BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // An empty rectangle adds nothing, so its coordinates must not stretch the result.
  const bool ea = Empty(*a), eb = Empty(*b);
  if (ea && eb) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  if (ea) {
    *dst = *b;
  } else if (eb) {
    *dst = *a;
  } else {
    *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return TRUE;
}

// The result must be one rectangle, so a is trimmed only when the overlap spans its full width or
// height and touches an edge: {0,0,10,10} minus {0,0,4,10} gives {4,0,10,10}. Otherwise dst
// receives a unchanged.
BOOL SubtractRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  if (Empty(*a)) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  RECT cut;
  RECT r = *a;
  if (IntersectRect(&cut, a, b)) {
    const bool full_width = cut.left == a->left && cut.right == a->right;
    const bool full_height = cut.top == a->top && cut.bottom == a->bottom;
    if (full_width && full_height) {
      *dst = RECT{0, 0, 0, 0};
      return FALSE;
    }
    if (full_width) {
      if (cut.top == a->top) r.top = cut.bottom;
      else if (cut.bottom == a->bottom) r.bottom = cut.top;
    } else if (full_height) {
      if (cut.left == a->left) r.left = cut.right;
      else if (cut.right == a->right) r.right = cut.left;
    }
  }
  *dst = r;
  return TRUE;
}

// The right and bottom edges are outside, so adjoining rectangles never both claim a point.
BOOL PtInRect(const RECT* rc, POINT pt) {
  if (!rc) return FALSE;
  return pt.x >= rc->left && pt.x < rc->right && pt.y >= rc->top && pt.y < rc->bottom;
}
