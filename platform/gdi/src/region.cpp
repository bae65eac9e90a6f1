// Regions (see gdi/gdi.h) on pixman's 32-bit regions, which keep exactly the banded form region data hands
// out: y-x bands top to bottom, rectangles left to right, touching rectangles and equal neighbouring bands
// merged. Regions live in the object table with the other GDI objects; every operation runs under its lock.
#include "gdi/gdi.h"

#include "objecttable.h"

#include <pixman.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace qz::gdi {
namespace {

// An owned pixman region.
class PixRegion {
 public:
  PixRegion() { pixman_region32_init(&r_); }
  ~PixRegion() { pixman_region32_fini(&r_); }
  PixRegion(const PixRegion&) = delete;
  PixRegion& operator=(const PixRegion&) = delete;

  pixman_region32_t* get() { return &r_; }
  void Swap(PixRegion& other) { std::swap(r_, other.r_); }  // pixman regions hold no pointer to themselves

 private:
  pixman_region32_t r_;
};

struct Region : Object {
  Region() : Object(Kind::kRegion) {}
  PixRegion pixels;
};

// The kind of a region: empty, one rectangle or more.
int KindOf(pixman_region32_t* r) {
  const int n = pixman_region32_n_rects(r);
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

RECT BoundsOf(pixman_region32_t* r) {
  if (!pixman_region32_not_empty(r)) return RECT{0, 0, 0, 0};
  const pixman_box32_t* e = pixman_region32_extents(r);
  return RECT{e->x1, e->y1, e->x2, e->y2};
}

// dst = a XOR b, built as (a OR b) without (a AND b).
bool Xor(pixman_region32_t* dst, pixman_region32_t* a, pixman_region32_t* b) {
  PixRegion both, either;
  return pixman_region32_intersect(both.get(), a, b) && pixman_region32_union(either.get(), a, b) &&
         pixman_region32_subtract(dst, either.get(), both.get());
}

}  // namespace
}  // namespace qz::gdi

using namespace qz::gdi;

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  auto region = std::unique_ptr<Region>(new (std::nothrow) Region);
  if (!region) return Fail(ERROR_NOT_ENOUGH_MEMORY, HRGN{nullptr});
  if (left < right && top < bottom) {
    const pixman_box32_t box{left, top, right, bottom};
    pixman_region32_fini(region->pixels.get());
    pixman_region32_init_with_extents(region->pixels.get(), &box);
  }
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  return HandleOf<HRGN>(Insert(t, std::move(region)));
}

HRGN CreateRectRgnIndirect(const RECT* rc) {
  if (!rc) return Fail(ERROR_INVALID_PARAMETER, HRGN{nullptr});
  return CreateRectRgn(rc->left, rc->top, rc->right, rc->bottom);
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* d = Find<Region>(t, dst, Kind::kRegion);
  auto* a = Find<Region>(t, src1, Kind::kRegion);
  auto* b = mode == RGN_COPY ? a : Find<Region>(t, src2, Kind::kRegion);
  if (!d || !a || !b) return Fail(ERROR_INVALID_HANDLE, RGN_ERROR);
  // The result is built aside and swapped in, so dst may be a source and stays unchanged on failure.
  PixRegion result;
  pixman_region32_t* r = result.get();
  pixman_region32_t* p = a->pixels.get();
  pixman_region32_t* q = b->pixels.get();
  bool ok = false;
  switch (mode) {
    case RGN_AND: ok = pixman_region32_intersect(r, p, q); break;
    case RGN_OR: ok = pixman_region32_union(r, p, q); break;
    case RGN_XOR: ok = Xor(r, p, q); break;
    case RGN_DIFF: ok = pixman_region32_subtract(r, p, q); break;
    case RGN_COPY: ok = pixman_region32_copy(r, p); break;
    default: return Fail(ERROR_INVALID_PARAMETER, RGN_ERROR);
  }
  if (!ok) return Fail(ERROR_NOT_ENOUGH_MEMORY, RGN_ERROR);
  d->pixels.Swap(result);
  return KindOf(d->pixels.get());
}

DWORD GetRegionData(HRGN region, DWORD size, RGNDATA* data) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* rgn = Find<Region>(t, region, Kind::kRegion);
  if (!rgn) return Fail(ERROR_INVALID_HANDLE, DWORD{0});
  int count = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(rgn->pixels.get(), &count);
  const DWORD rect_bytes = static_cast<DWORD>(count) * sizeof(RECT);
  const DWORD needed = sizeof(RGNDATAHEADER) + rect_bytes;
  if (!data) return needed;
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = static_cast<DWORD>(count);
  data->rdh.nRgnSize = rect_bytes;
  data->rdh.rcBound = BoundsOf(rgn->pixels.get());
  for (int i = 0; i < count; ++i) {
    const RECT rc{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
    std::memcpy(data->Buffer + i * sizeof(RECT), &rc, sizeof rc);
  }
  return needed;
}

int GetRgnBox(HRGN region, RECT* rc) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* rgn = Find<Region>(t, region, Kind::kRegion);
  if (!rgn) return Fail(ERROR_INVALID_HANDLE, RGN_ERROR);
  if (!rc) return Fail(ERROR_INVALID_PARAMETER, RGN_ERROR);
  *rc = BoundsOf(rgn->pixels.get());
  return KindOf(rgn->pixels.get());
}

BOOL EqualRgn(HRGN a, HRGN b) {
  Table& t = Objects();
  std::lock_guard lock(t.lock);
  auto* p = Find<Region>(t, a, Kind::kRegion);
  auto* q = Find<Region>(t, b, Kind::kRegion);
  if (!p || !q) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return pixman_region32_equal(p->pixels.get(), q->pixels.get()) ? TRUE : FALSE;
}
