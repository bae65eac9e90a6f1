// Tests of regions: the banded rectangle lists a clip computation reads back, each combine mode, empty
// results, and the handle and buffer checks.
#include "gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {

struct Data {
  RGNDATAHEADER header{};
  std::vector<RECT> rects;
};

// Reads a region the way the stage device does: ask for the size, then fill a buffer of that size.
Data Read(HRGN region) {
  Data d;
  const DWORD size = GetRegionData(region, 0, nullptr);
  EXPECT_GE(size, sizeof(RGNDATAHEADER));
  std::vector<uint64_t> storage((size + 7) / 8 + 1);
  auto* data = reinterpret_cast<RGNDATA*>(storage.data());
  EXPECT_EQ(GetRegionData(region, size, data), size);
  d.header = data->rdh;
  EXPECT_EQ(size, sizeof(RGNDATAHEADER) + d.header.nCount * sizeof(RECT));
  const RECT* rects = RegionRects(data);
  d.rects.assign(rects, rects + d.header.nCount);
  return d;
}

std::vector<RECT> Rects(HRGN region) { return Read(region).rects; }

HRGN Rgn(RECT r) { return CreateRectRgnIndirect(&r); }

TEST(GdiRegion, SurfaceInFrontCutsTheVisibleAreaIntoBands) {
  HRGN visible = Rgn({0, 0, 100, 100});
  HRGN front = Rgn({25, 25, 75, 75});
  ASSERT_TRUE(visible && front);
  EXPECT_EQ(CombineRgn(visible, visible, front, RGN_DIFF), COMPLEXREGION);

  const Data d = Read(visible);
  EXPECT_EQ(d.header.dwSize, sizeof(RGNDATAHEADER));
  EXPECT_EQ(d.header.iType, RDH_RECTANGLES);
  EXPECT_EQ(d.header.nCount, 4u);
  EXPECT_EQ(d.header.nRgnSize, 4 * sizeof(RECT));
  EXPECT_EQ(d.header.rcBound, (RECT{0, 0, 100, 100}));
  const std::vector<RECT> expected = {
      {0, 0, 100, 25},    // band above
      {0, 25, 25, 75},    // left of the hole
      {75, 25, 100, 75},  // right of the hole
      {0, 75, 100, 100},  // band below
  };
  EXPECT_EQ(d.rects, expected);

  // A second surface overlapping the first and the right edge: the bands split where its edges fall, and
  // every rectangle of a band spans the whole band.
  HRGN second = Rgn({60, 10, 120, 40});
  EXPECT_EQ(CombineRgn(visible, visible, second, RGN_DIFF), COMPLEXREGION);
  const std::vector<RECT> after = {
      {0, 0, 100, 10},                     // above both
      {0, 10, 60, 25},                     // beside the second, above the hole
      {0, 25, 25, 40},                     // beside both
      {0, 40, 25, 75}, {75, 40, 100, 75},  // beside the hole, below the second
      {0, 75, 100, 100},                   // below both
  };
  EXPECT_EQ(Rects(visible), after);
  RECT box{};
  EXPECT_EQ(GetRgnBox(visible, &box), COMPLEXREGION);
  EXPECT_EQ(box, (RECT{0, 0, 100, 100}));

  for (HRGN r : {visible, front, second}) EXPECT_TRUE(DeleteObject(r));
}

TEST(GdiRegion, CoveredAndEmptyRegionsHaveNoRectanglesAndAZeroBound) {
  struct Case {
    const char* what;
    RECT a, b;
    int mode;
  };
  const Case cases[] = {
      {"fully covered", {10, 10, 50, 50}, {0, 0, 100, 100}, RGN_DIFF},
      {"covered exactly", {10, 10, 50, 50}, {10, 10, 50, 50}, RGN_DIFF},
      {"disjoint intersection", {0, 0, 10, 10}, {10, 0, 20, 10}, RGN_AND},
      {"xor with itself", {0, 0, 10, 10}, {0, 0, 10, 10}, RGN_XOR},
      {"empty rectangle", {5, 5, 5, 9}, {0, 0, 0, 0}, RGN_COPY},
      {"union of two empty", {5, 5, 5, 9}, {3, 3, 8, 3}, RGN_OR},
  };
  for (const Case& c : cases) {
    HRGN a = Rgn(c.a);
    HRGN b = Rgn(c.b);
    HRGN dst = Rgn({1, 2, 3, 4});
    EXPECT_EQ(CombineRgn(dst, a, b, c.mode), NULLREGION) << c.what;
    const Data d = Read(dst);
    EXPECT_EQ(d.header.nCount, 0u) << c.what;
    EXPECT_EQ(d.header.nRgnSize, 0u) << c.what;
    EXPECT_EQ(d.header.rcBound, (RECT{0, 0, 0, 0})) << c.what;
    RECT box{9, 9, 9, 9};
    EXPECT_EQ(GetRgnBox(dst, &box), NULLREGION) << c.what;
    EXPECT_EQ(box, (RECT{0, 0, 0, 0})) << c.what;
    for (HRGN r : {a, b, dst}) DeleteObject(r);
  }
}

TEST(GdiRegion, CombineModesGiveMergedBands) {
  struct Case {
    const char* what;
    RECT a, b;
    int mode;
    int kind;
    std::vector<RECT> rects;
  };
  const Case cases[] = {
      {"and", {0, 0, 20, 20}, {10, 10, 30, 30}, RGN_AND, SIMPLEREGION, {{10, 10, 20, 20}}},
      {"or of overlapping", {0, 0, 20, 20}, {10, 10, 30, 30}, RGN_OR, COMPLEXREGION,
       {{0, 0, 20, 10}, {0, 10, 30, 20}, {10, 20, 30, 30}}},
      {"or of side by side merges in the band", {0, 0, 10, 10}, {10, 0, 20, 10}, RGN_OR, SIMPLEREGION,
       {{0, 0, 20, 10}}},
      {"or of stacked equal bands merges the bands", {0, 0, 10, 10}, {0, 10, 10, 20}, RGN_OR, SIMPLEREGION,
       {{0, 0, 10, 20}}},
      {"or of apart rectangles", {0, 0, 5, 5}, {10, 0, 15, 5}, RGN_OR, COMPLEXREGION,
       {{0, 0, 5, 5}, {10, 0, 15, 5}}},
      {"xor", {0, 0, 20, 20}, {10, 10, 30, 30}, RGN_XOR, COMPLEXREGION,
       {{0, 0, 20, 10}, {0, 10, 10, 20}, {20, 10, 30, 20}, {10, 20, 30, 30}}},
      {"diff of a strip", {0, 0, 20, 20}, {0, 0, 20, 5}, RGN_DIFF, SIMPLEREGION, {{0, 5, 20, 20}}},
      {"copy", {-5, -6, 7, 8}, {0, 0, 1, 1}, RGN_COPY, SIMPLEREGION, {{-5, -6, 7, 8}}},
      {"reversed edges are ordered", {20, 30, 10, 5}, {0, 0, 0, 0}, RGN_COPY, SIMPLEREGION, {{10, 5, 20, 30}}},
  };
  for (const Case& c : cases) {
    HRGN a = CreateRectRgn(c.a.left, c.a.top, c.a.right, c.a.bottom);
    HRGN b = Rgn(c.b);
    HRGN dst = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(CombineRgn(dst, a, b, c.mode), c.kind) << c.what;
    EXPECT_EQ(Rects(dst), c.rects) << c.what;
    // The destination may be the first source.
    EXPECT_EQ(CombineRgn(a, a, b, c.mode), c.kind) << c.what;
    EXPECT_TRUE(EqualRgn(a, dst)) << c.what;
    for (HRGN r : {a, b, dst}) EXPECT_TRUE(DeleteObject(r)) << c.what;
  }
}

TEST(GdiRegion, BadHandlesModesAndBuffersFailAndLeaveTheDestination) {
  HRGN dst = CreateRectRgn(0, 0, 10, 10);
  HRGN src = CreateRectRgn(5, 5, 20, 20);
  HRGN gone = CreateRectRgn(0, 0, 1, 1);
  ASSERT_TRUE(DeleteObject(gone));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
  const std::vector<RECT> before = Rects(dst);

  struct Case {
    const char* what;
    HRGN d, a, b;
    int mode;
    DWORD error;
  };
  const Case cases[] = {
      {"deleted source", dst, gone, src, RGN_OR, ERROR_INVALID_HANDLE},
      {"deleted second source", dst, src, gone, RGN_AND, ERROR_INVALID_HANDLE},
      {"deleted destination", gone, dst, src, RGN_OR, ERROR_INVALID_HANDLE},
      {"bitmap as source", dst, bitmap, src, RGN_OR, ERROR_INVALID_HANDLE},
      {"context as destination", reinterpret_cast<HRGN>(dc), dst, src, RGN_OR, ERROR_INVALID_HANDLE},
      {"null destination", nullptr, dst, src, RGN_OR, ERROR_INVALID_HANDLE},
      {"mode 0", dst, dst, src, 0, ERROR_INVALID_PARAMETER},
      {"mode 6", dst, dst, src, 6, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CombineRgn(c.d, c.a, c.b, c.mode), RGN_ERROR) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(Rects(dst), before) << c.what;
  }

  // Region data: a buffer one rectangle short is refused and left alone; a bad handle gives 0.
  HRGN two = CreateRectRgn(0, 0, 10, 10);
  ASSERT_EQ(CombineRgn(two, two, src, RGN_OR), COMPLEXREGION);
  const DWORD size = GetRegionData(two, 0, nullptr);
  std::vector<uint64_t> storage(size / 8 + 1, 0xABABABABABABABABull);
  auto* data = reinterpret_cast<RGNDATA*>(storage.data());
  SetLastError(0);
  EXPECT_EQ(GetRegionData(two, size - sizeof(RECT), data), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(storage[0], 0xABABABABABABABABull);
  EXPECT_EQ(GetRegionData(gone, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  RECT box{};
  EXPECT_EQ(GetRgnBox(gone, &box), RGN_ERROR);
  EXPECT_EQ(GetRgnBox(bitmap, &box), RGN_ERROR);
  EXPECT_FALSE(EqualRgn(dst, gone));
  EXPECT_EQ(CreateRectRgnIndirect(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A region is no bitmap: it cannot be selected or described, and is deleted once.
  EXPECT_EQ(SelectObject(dc, dst), nullptr);
  BITMAP described{};
  EXPECT_EQ(GetObjectW(dst, sizeof described, &described), 0);
  EXPECT_TRUE(DeleteObject(dst));
  SetLastError(0);
  EXPECT_FALSE(DeleteObject(dst));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A deleted handle is never handed out again, so it stays refused however many objects come after it.
  for (int i = 0; i < 64; ++i) {
    HRGN fresh = CreateRectRgn(0, 0, i + 1, 1);
    EXPECT_NE(fresh, gone);
    EXPECT_TRUE(DeleteObject(fresh));
  }
  EXPECT_EQ(GetRgnBox(gone, &box), RGN_ERROR);

  for (HRGN r : {src, two}) EXPECT_TRUE(DeleteObject(r));
  EXPECT_TRUE(DeleteDC(dc));
}

}  // namespace
