// The memory surface as a class: its device context over its own pixels, views sharing a parent's pixels,
// aggregation (the off-screen buffer's way of owning one), error-info support and registration.
#include "com/marshal.h"
#include "halvora/testing/surfacedoubles.h"
#include "gdi/gdi.h"
#include "registry/classes.h"
#include "surfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

extern "C" HRESULT DllRegisterServer();  // QZGraphic's, which the test program links

namespace {

using namespace qz::testing;

// GetHandle returns this code, but the failure recorded beside it carries another one, 0xC0001000,
// so the tests check the two separately.
constexpr HRESULT kInvalidMemoryDC = QZ_HR(0xC0040400);

// Equal bmBits and Bits(s) show that the context's bitmap is the surface's own memory and not a
// copy, so GDI output and direct pixel writes meet in the same place.
TEST(GraphicDC, HandleIsAMemoryContextHoldingTheSurfacesPixels) {
  auto s = NewSurface(16, 8);
  qz::ComPtr<IQZGraphicDC> dc = s.As<IQZGraphicDC>();
  ASSERT_TRUE(dc);
  HDC hdc = nullptr;
  ASSERT_EQ(S_OK, dc->GetHandle(&hdc));
  BITMAP bitmap{};
  // GetObjectW returns the number of bytes it stored, so the full BITMAP size proves that the
  // selected object is a bitmap and that the fields read below were filled in.
  ASSERT_EQ(static_cast<int>(sizeof bitmap), GetObjectW(GetCurrentObject(hdc, OBJ_BITMAP), sizeof bitmap, &bitmap));
  EXPECT_EQ(bitmap.bmBits, Bits(s));
  EXPECT_EQ(bitmap.bmWidth, 16);
  EXPECT_EQ(bitmap.bmHeight, 8);
  EXPECT_EQ(E_POINTER, dc->GetHandle(nullptr));
  EXPECT_EQ(TakeFailure().param, u"pHDC");
}

// Four surfaces are refused a context: one on which Create was never called, one over caller
// memory, a view into another surface, and one that had a section until it was re-created.
TEST(GraphicDC, SurfacesWithoutTheirOwnSectionHaveNoContext) {
  qz::ComPtr<IQZGraphicDC> uncreated;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &uncreated, CLSCTX_INPROC_SERVER));
  // Four pixels are exactly one 2 x 2 surface. The vector is declared before the surfaces that use
  // it, so it is destroyed after them.
  std::vector<DWORD> memory(4);
  qz::ComPtr<IQZGraphic> caller;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &caller, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, caller->Create(2, 2, memory.data()));
  auto parent = NewSurface(8, 8);
  qz::ComPtr<IQZGraphic> view;
  ASSERT_EQ(S_OK, parent.As<IQZGraphicView>()->GetView(0, 0, 2, 2, &view));
  // A surface re-created over caller memory gives its section up as well.
  auto recreated = NewSurface(4, 4);
  ASSERT_EQ(S_OK, recreated->Create(2, 2, memory.data()));

  for (IUnknown* s : {static_cast<IUnknown*>(uncreated.Get()), static_cast<IUnknown*>(caller.Get()),
                      static_cast<IUnknown*>(view.Get()), static_cast<IUnknown*>(recreated.Get())}) {
    qz::ComPtr<IQZGraphicDC> dc;
    // The interface is there on each of these surfaces; it is GetHandle that refuses. A caller
    // therefore can't take a successful QueryInterface as a sign that there is a context.
    ASSERT_EQ(S_OK, s->QueryInterface(&dc));
    HDC hdc = reinterpret_cast<HDC>(&memory);
    EXPECT_EQ(kInvalidMemoryDC, dc->GetHandle(&hdc));
    Failure f = TakeFailure();
    EXPECT_EQ(f.code, 0xC0001000u);
    EXPECT_EQ(f.first, u"Invalid Memory DC");
  }
}

// 100000 x 100000 pixels of four bytes come to 40,000,000,000 bytes, more than a 32-bit size can
// hold. After the failure the surface must look as if it had never been created: no bits, size 0 x
// 0 and no context.
TEST(GraphicDC, ASectionThatCannotBeMadeFailsCleanly) {
  qz::ComPtr<IQZGraphic> s;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &s, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), s->Create(100000, 100000, nullptr));
  ItemRecord item = TakeThreadItem();
  EXPECT_EQ(item.code, 0xC0001033u);
  // Calling front() on an empty vector is undefined, so this check has to stop the test first.
  ASSERT_FALSE(item.contexts.empty());
  EXPECT_EQ(item.contexts.front().description, u"CreateDIBSection");
  DWORD* bits = nullptr;
  EXPECT_EQ(E_POINTER, s->GetBitsPtr(&bits));
  // Starting from -1 shows that GetSize really writes the zeros.
  LONG w = -1, h = -1;
  ASSERT_EQ(S_OK, s->GetSize(&w, &h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  HDC hdc = nullptr;
  EXPECT_EQ(kInvalidMemoryDC, s.As<IQZGraphicDC>()->GetHandle(&hdc));
  // The surface can still be made afterwards.
  EXPECT_EQ(S_OK, s->Create(4, 4, nullptr));
  EXPECT_EQ(S_OK, s.As<IQZGraphicDC>()->GetHandle(&hdc));
}

// GetView takes coordinates in the parent's system, whose origin here is (5, 5), so 15 means pixel
// 15 - 5 = 10. The view itself counts from (0, 0).
TEST(GraphicView, SharesTheParentsPixelsForTheClippedRectangle) {
  auto parent = NewSurface(100, 100, 5, 5);
  FillWithCoordinates(parent);
  qz::ComPtr<IQZGraphicView> views = parent.As<IQZGraphicView>();
  qz::ComPtr<IQZGraphic> view;
  ASSERT_EQ(S_OK, views->GetView(15, 15, 20, 20, &view));
  LONG w = 0, h = 0, x = -1, y = -1;
  ASSERT_EQ(S_OK, view->GetSize(&w, &h));
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 20);
  ASSERT_EQ(S_OK, view->GetOrigin(&x, &y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(Bits(view)[0], At(10, 10));

  // Drawing into the view lands in the parent (the view's pitch is the parent's).
  ASSERT_EQ(S_OK, view->Clear(0, 1, 20, 1, 0xFFFFFFFF));
  EXPECT_EQ(Pixel(parent, 10, 11), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(parent, 29, 11), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(parent, 30, 11), At(30, 11));
  EXPECT_EQ(Pixel(parent, 10, 12), At(10, 12));
  DWORD* bits = nullptr;
  DWORD pitch = 0;
  // The pointer is to the first pixel of the locked rectangle: view row 2, column 0, which is
  // parent (10, 12). The pitch counts pixels, not bytes, and is the parent's 100 rather than the
  // view's 20.
  ASSERT_EQ(S_OK, view.As<IQZGraphic2>()->GetBitsPtrLock(&bits, &pitch, RECT{0, 2, 1, 3}));
  EXPECT_EQ(pitch, 100u);
  EXPECT_EQ(*bits, At(10, 12));
  ASSERT_EQ(S_OK, view.As<IQZGraphic2>()->GetBitsPtrUnlock(bits));

  // Reaching past the right edge gives a narrower view; the view keeps its parent alive.
  qz::ComPtr<IQZGraphic> edge;
  // The parent's columns run from 5 to 104, so of the 20 asked for only 95 to 104 remain. The view
  // starts at pixel column 90, and its last pixel, index 9, is column 99.
  ASSERT_EQ(S_OK, views->GetView(95, 5, 20, 3, &edge));
  ASSERT_EQ(S_OK, edge->GetSize(&w, &h));
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 3);
  views = nullptr;
  parent = nullptr;
  EXPECT_EQ(Bits(edge)[9], At(99, 0));
}

// With origin 0 the last column is 99, so a rectangle starting at 100 has nothing visible. GetView
// then fails rather than returning an empty view.
TEST(GraphicView, NothingInsideFailsWithCheckCoordinates) {
  auto parent = NewSurface(100, 100);
  qz::ComPtr<IQZGraphic> view;
  EXPECT_EQ(E_FAIL, parent.As<IQZGraphicView>()->GetView(100, 0, 10, 10, &view));
  ItemRecord item = TakeThreadItem();
  EXPECT_EQ(item.code, 0xC0002056u);
  EXPECT_EQ(item.contexts.front().description, u"Check coordinates");
  EXPECT_EQ(item.Param(u"HSIZE"), u"100");
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(E_POINTER, parent.As<IQZGraphicView>()->GetView(0, 0, 1, 1, nullptr));
  EXPECT_EQ(TakeFailure().param, u"pIQZGraphic");
}

// An outer object that aggregates a memory surface, as the off-screen buffer does.
class Outer : public qz::ComClass<Outer, IQZShowHide> {
 public:
  // COM lets an aggregating caller ask only for IUnknown. The pointer that comes back is the inner
  // object's own, non-delegating one, which the outer needs to reach the inner interfaces.
  HRESULT FinalConstruct() {
    return CoCreateInstance(CLSID_QZGraphic, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                            inner_.ReleaseAndGetVoidAddress());
  }
  // Forwarding here does not loop, because inner_ answers for itself, while the interfaces it
  // hands out send their QueryInterface back to the outer.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return inner_->QueryInterface(iid, ppv); }
  HRESULT Show() override { return S_OK; }
  HRESULT Hide() override { return S_OK; }

 private:
  // Only the non-delegating IUnknown is kept. References on the surface's other interfaces count
  // on the outer, so holding one here would keep the outer alive for good.
  qz::ComPtr<IUnknown> inner_;
};

// A new surface needs no clearing to 0, but once anything has been let at its pixels a clear to 0 must write:
// each way of writing into a fresh 6 x 4 surface, then a clear of the whole surface to 0.
TEST(GraphicClear, ToZeroWritesOnceAnyWriterHasHadThePixels) {
  struct Case {
    const char* what;
    // An ASSERT inside a writer leaves only that lambda; the loop still goes on to the clear.
    std::function<void(const qz::ComPtr<IQZGraphic2>&)> write;
  } const cases[] = {
      {"pointer from GetBitsPtr", [](const qz::ComPtr<IQZGraphic2>& s) { Bits(s)[7] = 0xFF123456; }},
      {"pointer lock",
       [](const qz::ComPtr<IQZGraphic2>& s) {
         DWORD* bits = nullptr;
         DWORD pitch = 0;
         ASSERT_EQ(S_OK, s->GetBitsPtrLock(&bits, &pitch, RECT{1, 1, 3, 3}));
         // The lock starts at (1, 1), so one row down and one across is (2, 2), the last pixel
         // inside the locked rectangle.
         bits[pitch + 1] = 0xFF123456;
         ASSERT_EQ(S_OK, s->GetBitsPtrUnlock(bits));
       }},
      {"clear to a colour", [](const qz::ComPtr<IQZGraphic2>& s) { ASSERT_EQ(S_OK, s->Clear(2, 1, 2, 2, 0xFFFFFFFF)); }},
      {"rectangle", [](const qz::ComPtr<IQZGraphic2>& s) { ASSERT_EQ(S_OK, s.As<IQZGraphicDraw>()->Rectangle(0, 0, 3, 3, 0xFF00FF00)); }},
      {"copy from another surface",
       [](const qz::ComPtr<IQZGraphic2>& s) {
         auto source = NewSurface(2, 2);
         FillWithCoordinates(source);
         ASSERT_EQ(S_OK, s->CopyBits(4, 2, 2, 2, source.Get(), 0, 0));
       }},
      {"device context",
       [](const qz::ComPtr<IQZGraphic2>& s) {
         HDC hdc = nullptr;
         ASSERT_EQ(S_OK, s.As<IQZGraphicDC>()->GetHandle(&hdc));
         BITMAP bitmap{};
         ASSERT_NE(0, GetObjectW(GetCurrentObject(hdc, OBJ_BITMAP), sizeof bitmap, &bitmap));
         static_cast<DWORD*>(bitmap.bmBits)[23] = 0xFF123456;
       }},
      {"view",
       [](const qz::ComPtr<IQZGraphic2>& s) {
         qz::ComPtr<IQZGraphic> view;
         ASSERT_EQ(S_OK, s.As<IQZGraphicView>()->GetView(1, 1, 2, 2, &view));
         ASSERT_EQ(S_OK, view->Clear(0, 0, 2, 2, 0xFF0000FF));
       }},
      {"re-created over caller memory",
       [](const qz::ComPtr<IQZGraphic2>& s) {
         // Static, because the surface goes on using this memory after the lambda has returned.
         static DWORD memory[24];
         std::fill(std::begin(memory), std::end(memory), 0xFF123456u);
         ASSERT_EQ(S_OK, s->Create(6, 4, memory));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = NewSurface(6, 4);
    c.write(s);
    ASSERT_EQ(S_OK, s->Clear(0, 0, 6, 4, 0));
    EXPECT_EQ(Pixels(s), std::vector<DWORD>(24, 0u));
  }
  // Part of the rows, with a four-byte colour: the rows are filled, their neighbours left alone.
  auto s = NewSurface(6, 4);
  FillWithCoordinates(s);
  ASSERT_EQ(S_OK, s->Clear(1, 1, 4, 2, 0xFFFFFFFF));
  ASSERT_EQ(S_OK, s->Clear(2, 2, 2, 1, 0));
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 6; ++x) {
      // The second clear lies within the first, so it is tested first: row 2 is white at columns 1
      // and 4 and zero at 2 and 3.
      const bool cleared = x >= 2 && x < 4 && y == 2;
      const bool white = !cleared && x >= 1 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(Pixel(s, x, y), cleared ? 0u : white ? 0xFFFFFFFFu : At(x, y)) << x << "," << y;
    }
}

TEST(GraphicAggregation, AnAggregatedSurfaceAnswersThroughItsOuterAndCopiesOntoItself) {
  qz::ComPtr<Outer> outer;
  ASSERT_EQ(S_OK, Outer::CreateObject(&outer));
  qz::ComPtr<IQZGraphic> surface;
  ASSERT_EQ(S_OK, outer->QueryInterface(&surface));
  qz::ComPtr<IQZShowHide> back;
  ASSERT_EQ(S_OK, surface->QueryInterface(&back));  // the surface's QueryInterface reaches the outer
  EXPECT_TRUE(qz::IsSameObject(back.Get(), outer->GetUnknown()));

  ASSERT_EQ(S_OK, surface->Create(8, 8, nullptr));
  FillWithCoordinates(surface);
  // Source columns 0 to 3 overlap target columns 1 to 4. A plain left-to-right copy would reread
  // pixels it had just written and carry column 0 across, leaving At(0, 3) at (4, 3) instead of
  // At(3, 3).
  ASSERT_EQ(S_OK, surface->CopyBits(1, 0, 4, 4, surface.Get(), 0, 0));
  EXPECT_EQ(Pixel(surface, 4, 3), At(3, 3));
}

TEST(GraphicClass, ErrorInfoSupportAndFreeThreadedMarshaler) {
  auto s = NewSurface(1, 1);
  qz::ComPtr<ISupportErrorInfo> support = s.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  for (const IID* iid : {&IID_IQZGraphic, &IID_IQZGraphic2, &IID_IQZGraphicDraw, &IID_IQZGraphicDC, &IID_IQZGraphicView})
    EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(*iid));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
  EXPECT_TRUE(s.As<IMarshal>());
  EXPECT_FALSE(s.As<IQZGraphic3>());
}

// CLSIDFromProgID looks the name up in the registry, so registration has to come first.
TEST(GraphicClass, RegistersItsProgIdAndCategory) {
  ASSERT_EQ(S_OK, DllRegisterServer());
  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"Halvora.QZGraphic", &clsid));
  EXPECT_EQ(CLSID_QZGraphic, clsid);
}

}  // namespace
