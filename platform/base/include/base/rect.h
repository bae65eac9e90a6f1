// Rectangle helpers on RECT/POINT (32-bit fields). A rectangle includes its left and top edges and excludes
// its right and bottom edges; it is empty when right <= left or bottom <= top. Every helper returns FALSE
// for a null argument. Coordinate arithmetic wraps at 32 bits instead of overflowing.
#pragma once

#include "base/types.h"

BOOL SetRect(RECT* rc, LONG left, LONG top, LONG right, LONG bottom);
BOOL SetRectEmpty(RECT* rc);
BOOL CopyRect(RECT* dst, const RECT* src);
// TRUE for an empty (or null) rectangle.
BOOL IsRectEmpty(const RECT* rc);
BOOL EqualRect(const RECT* a, const RECT* b);
BOOL OffsetRect(RECT* rc, LONG dx, LONG dy);
// Moves left/top out by -dx/-dy and right/bottom by +dx/+dy (negative values shrink).
BOOL InflateRect(RECT* rc, LONG dx, LONG dy);
// The overlap of a and b; when they do not overlap (or either is empty) dst becomes (0,0,0,0) and the result
// is FALSE.
BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b);
// The smallest rectangle holding a and b, ignoring an empty one; both empty gives (0,0,0,0) and FALSE.
BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b);
// a without b, where that is a rectangle: when b covers a whole side's strip of a, that strip is cut off;
// when b covers a completely the result is empty and FALSE; otherwise dst is a. FALSE also when a is empty.
BOOL SubtractRect(RECT* dst, const RECT* a, const RECT* b);
BOOL PtInRect(const RECT* rc, POINT pt);
