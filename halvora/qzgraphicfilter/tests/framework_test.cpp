// The filters' shared frame: the blend rule, rectangle validation, the run's per-run copies of rectangles
// and mask, SetMask and SetAttribute failures, and the class frame.
#include "filterpixels.h"
#include "filters.h"
#include "qzgraphicfilterimpl.h"

#include "base/utf.h"
#include "com/activation.h"
#include "registry/classes.h"
#include "testing/fakelogger.h"

extern "C" HRESULT DllRegisterServer();  // QZGraphicFilter's

using namespace qzfiltertest;

namespace {

TEST(FilterBlend, BlendPixelTable) {
  struct Case {
    DWORD s, d, expected;
  };
  const Case cases[] = {
      {0xFFFF0000, 0xFF00FF00, 0xFFFF0000},  // opaque replaces
      {0x00FF0000, 0xFF00FF00, 0xFF00FF00},  // transparent leaves
      {0x80FF0000, 0xFF000000, 0xFF800000},  // red: (255*128+128 + ...) >> 8 = 128; alpha 128 + 127
      {0x7FFF0000, 0xFF000000, 0xFF7F0000},  // the masked copy's example: alpha 127 over opaque black
      {0x80000000, 0xFFFFFFFF, 0xFF7F7F7F},  // half black over white: 255*127+128 -> 127
      {0x40102030, 0x00000000, 0x4004080C},  // over nothing: channels * 64 / 255 rounded, alpha stays 64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.s << " over " << c.d);
    EXPECT_EQ(c.expected, qz::filter::BlendPixel(c.s, c.d));
  }
}

TEST(FilterRects, ValidateRectTable) {
  struct Case {
    RECT in;
    LONG ox, oy;
    RECT expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0, 0, {0, 0, 20, 10}},            // empty: the whole surface
      {{15, 0, 5, 5}, 0, 0, {0, 0, 20, 10}},           // left beyond right is empty too
      {{-5, -5, 5, 5}, 0, 0, {0, 0, 5, 5}},            // clamped on each side
      {{100, 50, 110, 60}, 100, 50, {0, 0, 10, 10}},   // stage to surface pixels
      {{30, 2, 40, 8}, 0, 0, {20, 2, 20, 8}},          // wholly to the right: no pixel left
      {{INT32_MIN + 1, 0, INT32_MAX, 5}, 100, 0, {0, 0, 20, 5}},  // far out on the stage: no wrap
  };
  for (const Case& c : cases) {
    const RECT r = QZGraphicFilterImpl::ValidateRect(c.in, c.ox, c.oy, 20, 10);
    EXPECT_EQ(c.expected.left, r.left);
    EXPECT_EQ(c.expected.top, r.top);
    EXPECT_EQ(c.expected.right, r.right);
    EXPECT_EQ(c.expected.bottom, r.bottom);
  }
}

// The stored rectangle is in stage coordinates and stays so: a second run on a surface away from the stage
// origin reads the same region again.
TEST(FilterRun, StoredRectanglesSurviveARun) {
  auto src = NewSurface(4, 4, 0, 100, 50);
  FillWithCoordinates(src.Get());
  auto copy = NewFilter(CLSID_QZGfxFltCopy);
  ASSERT_EQ(S_OK, SetRect(copy.Get(), {101, 51, 103, 53}, 0));
  for (int run = 0; run < 2; ++run) {
    auto out = NewSurface(2, 2);
    ASSERT_EQ(S_OK, copy->Filter(src.Get(), out.Get()));
    EXPECT_EQ(At(1, 1), Pixel(out.Get(), 0, 0)) << "run " << run;
    EXPECT_EQ(At(2, 2), Pixel(out.Get(), 1, 1)) << "run " << run;
  }
}

// The filter reads its mask afresh at each run: a mask made again after SetMask (new bytes, new size) is
// what the next run uses, and never the freed bytes of the old one.
TEST(FilterRun, MaskIsReadAtEachRun) {
  auto mask = NewMask(4, 4, 0xFF);
  auto fill = NewFilter(CLSID_QZGfxFltFillColor);
  ASSERT_EQ(S_OK, fill->SetMask(mask.Get(), 0, 0));
  ASSERT_EQ(S_OK, mask->Create(2, 1, 0));  // two bytes of 0 only
  auto out = NewSurface(4, 4, 0xFFFFFFFF);
  ASSERT_EQ(S_OK, fill->Filter(out.Get(), nullptr));
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 4; ++x) EXPECT_EQ(0xFFFFFFFFu, Pixel(out.Get(), x, y)) << x << "," << y;
}

TEST(FilterRun, SetMaskRefusesAMaskThatCannotBeRead) {
  qz::testing::ScopedFakeLogger logger;
  auto blank = NewObject<IQZFilterMask>(CLSID_QZFilterMask);  // never created: no bytes
  auto fill = NewFilter(CLSID_QZGfxFltFillColor);
  EXPECT_EQ(E_FAIL, fill->SetMask(blank.Get(), 10, 10));
  EXPECT_EQ(u"Init Mask", TakeFailure().last);
  ASSERT_EQ(1u, logger.Items().size());  // the wrapper's own chain ("Get Data" over "Checking Pointer")

  // The filter keeps running without a mask: the whole surface is filled.
  auto out = NewSurface(2, 2, 0xFFFFFFFF);
  ASSERT_EQ(S_OK, fill->Filter(out.Get(), nullptr));
  EXPECT_EQ(0xFF000000u, Pixel(out.Get(), 1, 1));
}

TEST(FilterRun, ArgumentAndStepFailures) {
  qz::testing::ScopedFakeLogger logger;
  auto copy = NewFilter(CLSID_QZGfxFltCopy);
  EXPECT_EQ(E_POINTER, copy->Filter(nullptr, nullptr));
  EXPECT_EQ(u"pSource", TakeFailure().param);
  EXPECT_EQ(E_INVALIDARG, copy->SetFilterRect(nullptr, 0));
  EXPECT_EQ(u"lprc", TakeFailure().param);
  EXPECT_EQ(E_INVALIDARG, copy->SetSelection(nullptr));
  EXPECT_EQ(u"lprc", TakeFailure().param);
  EXPECT_EQ(E_INVALIDARG, copy->SetMask(nullptr, 0, 0));
  EXPECT_EQ(u"pMask", TakeFailure().param);

  qz::ComPtr<TestSurface> bare;  // no pixel memory yet
  ASSERT_EQ(S_OK, TestSurface::CreateObject(&bare));
  EXPECT_EQ(E_FAIL, copy->Filter(static_cast<IQZGraphic*>(bare.Get()), nullptr));
  EXPECT_EQ(u"Init Source", TakeFailure().last);
  auto src = NewSurface(2, 2);
  EXPECT_EQ(E_FAIL, copy->Filter(src.Get(), static_cast<IQZGraphic*>(bare.Get())));
  EXPECT_EQ(u"Init Output", TakeFailure().last);

  // Masks: the copy has no mask routine.
  auto mask = NewMask(2, 2, 0);
  EXPECT_EQ(E_NOTIMPL, copy->FilterMask(mask.Get(), nullptr));
  const Failure f = TakeFailure();
  EXPECT_EQ(qz::kMsgNotImplemented, f.code);
  EXPECT_EQ(u"NotImpl", f.first);
  EXPECT_EQ(u"Run Filter", f.last);
}

TEST(FilterAttributes, SharedSetAttributeKnowsNoName) {
  auto copy = NewFilter(CLSID_QZGfxFltCopy);
  char16_t name[] = u"blur-mask", value[] = u"1";
  EXPECT_EQ(static_cast<HRESULT>(0xC000204A), copy->SetAttribute(name, value));
  const Failure f = TakeFailure(u"NAME");
  EXPECT_EQ(0xC000204Au, f.code);
  EXPECT_EQ(u"Invalid Attribute", f.first);
  EXPECT_EQ(u"blur-mask", f.param);
  EXPECT_EQ(E_INVALIDARG, copy->SetAttribute(nullptr, value));
  EXPECT_EQ(u"pwszName", TakeFailure().param);
  EXPECT_EQ(E_INVALIDARG, copy->SetAttribute(name, nullptr));
  EXPECT_EQ(u"pwszValue", TakeFailure().param);
}

TEST(FilterAttributes, NumberListsTable) {
  struct Case {
    std::u16string_view value;
    size_t count;
    std::optional<std::vector<int32_t>> expected;
  };
  const Case cases[] = {
      {u"1 2 3 4", 4, std::vector<int32_t>{1, 2, 3, 4}},
      {u"1, 2, 3, 4", 4, std::vector<int32_t>{1, 2, 3, 4}},   // a comma behind a number is ignored
      {u"1  2 3 4", 4, std::vector<int32_t>{1, 2, 2, 3}},     // two blanks count the next number twice
      {u"-7 +8 x 9", 4, std::vector<int32_t>{-7, 8, 0, 9}},   // a token without digits reads 0
      {u"1 2 3 4 5", 2, std::vector<int32_t>{1, 2}},          // extra numbers are ignored
      {u"1,2,3,4", 4, std::nullopt},                          // one number only
      {u"1 2 3 ", 4, std::nullopt},                           // the text ends first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.value));
    EXPECT_EQ(c.expected, qz::filter::ReadNumbers(c.value, c.count));
  }
}

TEST(FilterClass, FrameAndRegistration) {
  const CLSID classes[] = {CLSID_QZGfxFltCopy, CLSID_QZGfxFltFillColor, CLSID_QZGfxFltGradient, CLSID_QZGfxFltBlur,
                           CLSID_QZGfxFltStretch, CLSID_QZGfxFltTile, CLSID_QZGfxFltShadow, CLSID_QZGfxFltOutline,
                           CLSID_QZGfxFltNTSCColor};
  for (const CLSID& clsid : classes) {
    auto f = NewFilter(clsid);
    ASSERT_TRUE(f);
    qz::ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(S_OK, f->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)));
    EXPECT_EQ(S_OK, sei->InterfaceSupportsErrorInfo(IID_IQZGraphicFilter));
    EXPECT_EQ(S_FALSE, sei->InterfaceSupportsErrorInfo(IID_IQZFilterMask));
    qz::ComPtr<IUnknown> marshal;
    EXPECT_EQ(S_OK, f->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)));
    qz::ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
    qz::ComPtr<IUnknown> outer = f.As<IUnknown>(), inner;
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.Get(), IID_IUnknown, reinterpret_cast<void**>(&inner)));
  }

  ASSERT_EQ(S_OK, DllRegisterServer());
  const std::pair<const char16_t*, CLSID> registered[] = {
      {u"Halvora.QZFilterMask", CLSID_QZFilterMask},         {u"Halvora.QZGfxFltStretch", CLSID_QZGfxFltStretch},
      {u"Halvora.QZGfxFltTile", CLSID_QZGfxFltTile},         {u"Halvora.QZGfxFltCopy", CLSID_QZGfxFltCopy},
      {u"Halvora.QZGfxFltOutline", CLSID_QZGfxFltOutline},   {u"Halvora.QZGfxFltShadow", CLSID_QZGfxFltShadow},
      {u"Halvora.QZGfxFltBlur", CLSID_QZGfxFltBlur},         {u"Halvora.QZGfxFltNTSCColor", CLSID_QZGfxFltNTSCColor},
      {u"Halvora.QZGfxFltFillColor", CLSID_QZGfxFltFillColor}, {u"Halvora.QZGfxFltGradient", CLSID_QZGfxFltGradient},
  };
  for (const auto& [progid, expected] : registered) {
    CLSID clsid{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(progid, &clsid));
    EXPECT_EQ(expected, clsid);
  }
  CLSID generic{};
  EXPECT_NE(S_OK, CLSIDFromProgID(u"Halvora.QZGraphicFilter", &generic));  // the generic class is not registered
}

// A filter that does not use the mask runs on whatever became of it.
TEST(FilterRun, OnlyMaskFiltersReadTheMask) {
  qz::testing::ScopedFakeLogger logger;
  auto mask = NewMask(2, 2, 0xFF);
  auto src = NewSurface(2, 2, 0xFF00FF00);
  auto out = NewSurface(2, 2);
  auto stretch = NewFilter(CLSID_QZGfxFltStretch);
  auto copy = NewFilter(CLSID_QZGfxFltCopy);
  ASSERT_EQ(S_OK, stretch->SetMask(mask.Get(), 0, 0));
  ASSERT_EQ(S_OK, copy->SetMask(mask.Get(), 0, 0));
  ASSERT_EQ(E_FAIL, mask->Create(65536, 65536, 0));  // the mask is left without bytes
  EXPECT_EQ(S_OK, stretch->Filter(src.Get(), out.Get()));
  EXPECT_EQ(0xFF00FF00u, Pixel(out.Get(), 1, 1));
  EXPECT_EQ(E_FAIL, copy->Filter(src.Get(), out.Get()));
  EXPECT_EQ(u"Init Mask", TakeFailure().last);
}

}  // namespace
