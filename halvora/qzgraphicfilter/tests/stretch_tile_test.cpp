// The stretch and tile filters: which source row and column each output pixel shows, worked from the
// error walk and from stage-anchored phases, and their failures on empty rectangles.
#include "filters.h"

using namespace qzfiltertest;

namespace {

// Source rows (or columns) of n source lines stretched onto m output lines.
std::vector<LONG> StretchedRows(LONG n, LONG m) {
  auto src = NewSurface(1, n);
  FillWithCoordinates(src.Get());
  auto out = NewSurface(1, m);
  auto f = NewFilter(CLSID_QZGfxFltStretch);
  EXPECT_EQ(S_OK, f->Filter(src.Get(), out.Get()));
  std::vector<LONG> rows;
  for (LONG y = 0; y < m; ++y) rows.push_back(static_cast<LONG>((Pixel(out.Get(), 0, y) >> 8) & 0xFF));
  return rows;
}

TEST(StretchFilter, RowMappingTable) {
  struct Case {
    LONG n, m;
    std::vector<LONG> rows;
  };
  const Case cases[] = {
      {2, 4, {0, 0, 1, 1}}, {3, 5, {0, 1, 1, 2, 2}}, {5, 3, {1, 3, 4}}, {4, 2, {1, 3}}, {4, 4, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rows, StretchedRows(c.n, c.m)) << c.n << " onto " << c.m;
}

TEST(StretchFilter, ColumnsBlendAndClippedOutput) {
  auto src = NewSurface(3, 1);
  Pixel(src.Get(), 0, 0) = 0xFFFF0000;
  Pixel(src.Get(), 1, 0) = 0x00000000;  // transparent: leaves the output
  Pixel(src.Get(), 2, 0) = 0x80800000;  // blended
  auto out = NewSurface(4, 1, 0xFF000000);
  auto f = NewFilter(CLSID_QZGfxFltStretch);
  ASSERT_EQ(S_OK, SetRect(f.Get(), {0, 0, 5, 1}, 0));  // clipped to the 3 source columns
  ASSERT_EQ(S_OK, SetRect(f.Get(), {-2, 0, 5, 1}, 1));  // clipped to the 4 output columns: 3 onto 4
  ASSERT_EQ(S_OK, f->Filter(src.Get(), out.Get()));
  // Columns 3 onto 4 map to 0, 1, 2, 2.
  const std::vector<DWORD> expected = {0xFFFF0000, 0xFF000000, 0xFF400000, 0xFF400000};
  EXPECT_EQ(expected, std::vector<DWORD>(Bits(out.Get()), Bits(out.Get()) + 4));
}

TEST(StretchFilter, EmptyRectangles) {
  auto src = NewSurface(2, 2, 0xFFFFFFFF);
  auto out = NewSurface(2, 2, 0xFF000000);
  struct Case {
    RECT S, O;
    HRESULT hr;
    std::u16string_view failure;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 5, 2, 9}, S_OK, u""},                                      // below: no rows
      {{0, 0, 0, 0}, {5, 0, 9, 2}, E_FAIL, u"Call GetBitsPtr on m_rOutput"},        // right: rows, no start
      {{5, 0, 9, 2}, {0, 0, 0, 0}, E_FAIL, u"Call GetBitsPtr on m_rSource"},        // empty source on the edge
  };
  for (const Case& c : cases) {
    auto f = NewFilter(CLSID_QZGfxFltStretch);
    ASSERT_EQ(S_OK, SetRect(f.Get(), c.S, 0));
    ASSERT_EQ(S_OK, SetRect(f.Get(), c.O, 1));
    EXPECT_EQ(c.hr, f->Filter(src.Get(), out.Get()));
    if (FAILED(c.hr)) {
      qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
      EXPECT_EQ(0xC0002067u, item.code);
      EXPECT_EQ(3, item.category);
      ASSERT_FALSE(item.contexts.empty());
      EXPECT_EQ(c.failure, item.contexts.front().description);
    }
    EXPECT_EQ(0xFF000000u, Pixel(out.Get(), 0, 0));
  }
}

// Source 4 x 4 of coordinates; the output row's source columns for an output rectangle from x = ox on a
// surface at stage (sx, sy); the first row's source row.
TEST(TileFilter, StagePhaseTable) {
  struct Case {
    LONG stageX, stageY, ox;
    std::vector<LONG> cols;
    LONG firstRow;
  };
  const Case cases[] = {
      {0, 0, 0, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1}, 0},
      {0, 0, 3, {3, 0, 1, 2, 3, 0, 1}, 0},
      {6, 5, 0, {2, 3, 0, 1, 2, 3, 0, 1, 2, 3}, 1},
      {-1, -6, 0, {3, 0, 1, 2, 3, 0, 1, 2, 3, 0}, 2},  // left of and above the stage origin: same pattern
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stageX << "," << c.stageY << " from " << c.ox);
    auto src = NewSurface(4, 4);
    FillWithCoordinates(src.Get());
    auto out = NewSurface(10, 6, 0, c.stageX, c.stageY);
    auto f = NewFilter(CLSID_QZGfxFltTile);
    ASSERT_EQ(S_OK, SetRect(f.Get(), {c.stageX + c.ox, c.stageY, c.stageX + 10, c.stageY + 6}, 1));
    ASSERT_EQ(S_OK, f->Filter(src.Get(), out.Get()));
    for (size_t i = 0; i < c.cols.size(); ++i)
      EXPECT_EQ(At(c.cols[i], c.firstRow), Pixel(out.Get(), c.ox + static_cast<LONG>(i), 0)) << i;
    for (LONG y = 0; y < 6; ++y)  // rows wrap after row 3
      EXPECT_EQ(At(c.cols[0], (c.firstRow + y) % 4), Pixel(out.Get(), c.ox, y)) << "row " << y;
  }
}

// A source rectangle inside the surface: copies repeat the rectangle only.
TEST(TileFilter, SourceRectangleAndBlend) {
  auto src = NewSurface(4, 4);
  FillWithCoordinates(src.Get());
  Pixel(src.Get(), 2, 1) = 0x00000000;
  auto out = NewSurface(5, 1, 0xFF0000FF);
  auto f = NewFilter(CLSID_QZGfxFltTile);
  ASSERT_EQ(S_OK, SetRect(f.Get(), {1, 1, 3, 2}, 0));
  ASSERT_EQ(S_OK, f->Filter(src.Get(), out.Get()));
  const std::vector<DWORD> expected = {At(1, 1), 0xFF0000FF, At(1, 1), 0xFF0000FF, At(1, 1)};
  EXPECT_EQ(expected, std::vector<DWORD>(Bits(out.Get()), Bits(out.Get()) + 5));

  auto g = NewFilter(CLSID_QZGfxFltTile);
  ASSERT_EQ(S_OK, SetRect(g.Get(), {9, 0, 12, 4}, 0));  // wholly off the source: nothing to tile
  EXPECT_EQ(E_FAIL, g->Filter(src.Get(), out.Get()));
  EXPECT_EQ(u"Run Filter", TakeFailure().last);
  EXPECT_EQ(At(1, 1), Pixel(out.Get(), 0, 0));
}

}  // namespace
