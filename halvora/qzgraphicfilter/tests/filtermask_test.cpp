// The filter mask: blank masks, masks from a surface region (clipped to the surface), sizes refused before
// anything is allocated, and the operations it does not offer.
#include "filters.h"

using namespace qzfiltertest;

namespace {

std::vector<BYTE> Bytes(IQZFilterMask* m) {
  LONG w = 0, h = 0;
  EXPECT_EQ(S_OK, m->GetSize(&w, &h));
  BYTE* data = nullptr;
  EXPECT_EQ(S_OK, m->GetMaskDataPtr(&data));
  return std::vector<BYTE>(data, data + w * h);
}

TEST(FilterMask, CreateFillsAndRefusesBadSizes) {
  auto m = NewObject<IQZFilterMask>(CLSID_QZFilterMask);
  BYTE* data = nullptr;
  EXPECT_EQ(E_POINTER, m->GetMaskDataPtr(&data));  // never created
  EXPECT_EQ(u"m_pbMaskData", TakeFailure().param);
  LONG w = -1, h = -1;
  EXPECT_EQ(S_OK, m->GetSize(&w, &h));
  EXPECT_EQ(0, w);
  EXPECT_EQ(0, h);

  ASSERT_EQ(S_OK, m->Create(3, 2, 1));
  EXPECT_EQ(std::vector<BYTE>(6, 0xFF), Bytes(m.Get()));
  ASSERT_EQ(S_OK, m->Create(2, 2, 0));
  EXPECT_EQ(std::vector<BYTE>(4, 0x00), Bytes(m.Get()));

  EXPECT_EQ(E_INVALIDARG, m->Create(0, 5, 0));
  EXPECT_EQ(u"nWidth", TakeFailure().param);
  EXPECT_EQ(E_INVALIDARG, m->Create(5, 0, 0));
  EXPECT_EQ(u"nHeight", TakeFailure().param);

  // width x height x 4 beyond 2 GB, and beyond 32 bits: refused, never allocated short.
  for (const auto& [cw, ch] : {std::pair<LONG, LONG>{65536, 65536}, {46341, 46341}, {0x7FFFFFFF, 0x7FFFFFFF}}) {
    EXPECT_EQ(E_FAIL, m->Create(cw, ch, 1));
    const Failure f = TakeFailure();
    EXPECT_EQ(0xC0001000u, f.code);
    EXPECT_EQ(u"Allocate Mask Data", f.first);
    EXPECT_EQ(E_POINTER, m->GetMaskDataPtr(&data));  // left without bytes
    (void)TakeFailure();
  }
  EXPECT_EQ(E_NOTIMPL, m->SetMaskRow(0, 0, 1, 0));
  EXPECT_EQ(E_NOTIMPL, m->GetMask(0, 0, 1, nullptr));
}

// The region (stage coordinates) is read from the green channel; the part off the surface takes the fill.
TEST(FilterMask, CreateFromGraphicTable) {
  struct Case {
    LONG x, y, w, h;
    DWORD flags;
    std::vector<BYTE> expected;
  };
  // A 3 x 2 surface at stage (10, 20); pixel (x, y) has green 0x10 * (y * 3 + x + 1).
  auto s = NewSurface(3, 2, 0, 10, 20);
  for (LONG y = 0; y < 2; ++y)
    for (LONG x = 0; x < 3; ++x) Pixel(s.Get(), x, y) = 0xFF0000FFu | (0x10u * static_cast<DWORD>(y * 3 + x + 1)) << 8;
  const Case cases[] = {
      {10, 20, 3, 2, 0, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},                // the whole surface
      {11, 21, 2, 1, 0, {0x50, 0x60}},                                          // inside
      {12, 21, 3, 2, 1, {0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},                  // past the right and bottom
      {9, 19, 2, 2, 0, {0x00, 0x00, 0x00, 0x10}},                               // before the left and top
      {50, 50, 2, 1, 1, {0xFF, 0xFF}},                                          // wholly off the surface
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    auto m = NewObject<IQZFilterMask>(CLSID_QZFilterMask);
    ASSERT_EQ(S_OK, m->CreateFromGraphic(s.Get(), c.x, c.y, c.w, c.h, 0, 0, c.flags));
    EXPECT_EQ(c.expected, Bytes(m.Get()));
  }
  auto m = NewObject<IQZFilterMask>(CLSID_QZFilterMask);
  EXPECT_EQ(E_INVALIDARG, m->CreateFromGraphic(nullptr, 0, 0, 1, 1, 0, 0, 0));
  EXPECT_EQ(u"pGraphic", TakeFailure().param);
  EXPECT_EQ(E_INVALIDARG, m->CreateFromGraphic(s.Get(), -1, 0, 1, 1, 0, 0, 0));
  EXPECT_EQ(u"nX", TakeFailure().param);
  EXPECT_EQ(E_FAIL, m->CreateFromGraphic(s.Get(), 0, 0, 65536, 65536, 0, 0, 0));
  const Failure f = TakeFailure();
  EXPECT_EQ(u"Allocate Mask Data", f.first);
  EXPECT_EQ(u"Create", f.last);
}

}  // namespace
