// Helpers of the filter tests: small memory surfaces on the surface base, filters and masks made through
// the deliverable's class factory, and the item a failed call left on the thread.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"
#include "halvora/testing/failure.h"
#include "halvora/testing/ownobjects.h"
#include "halvora/testing/surfacepixels.h"
#include "halvora/qzgraphicbase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qzfiltertest {

using qz::testing::At;
using qz::testing::Bits;
using qz::testing::Failure;
using qz::testing::FillWithCoordinates;
using qz::testing::NewObject;
using qz::testing::Pixel;
using qz::testing::TakeFailure;

// A memory surface whose pixels live in a vector of the test.
class TestSurface : public qz::ComClass<TestSurface, QZGraphicBase, ISupportErrorInfo> {
 public:
  const CLSID& GetObjectCLSID() const override { return CLSID_QZGraphic; }
  HRESULT InternalCreate(LONG w, LONG h) override {
    pixels_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    m_pBits = pixels_.data();
    return S_OK;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IQZGraphic || riid == IID_IQZGraphic2 ? S_OK : S_FALSE;
  }

 private:
  std::vector<DWORD> pixels_;
};

// A surface of w x h pixels at the stage origin (x, y), every pixel set to fill.
inline qz::ComPtr<IQZGraphic> NewSurface(LONG w, LONG h, DWORD fill = 0, LONG x = 0, LONG y = 0) {
  qz::ComPtr<TestSurface> s;
  EXPECT_EQ(S_OK, TestSurface::CreateObject(&s));
  EXPECT_EQ(S_OK, s->Create(w, h, nullptr));
  EXPECT_EQ(S_OK, s->SetOrigin(x, y));
  DWORD* bits = nullptr;
  EXPECT_EQ(S_OK, s->GetBitsPtr(&bits));
  std::fill(bits, bits + static_cast<size_t>(w) * static_cast<size_t>(h), fill);
  return qz::ComPtr<IQZGraphic>(static_cast<IQZGraphic*>(s.Get()));
}

// Sets one attribute of the filter.
inline HRESULT Set(IQZGraphicFilter* f, std::u16string name, std::u16string value) {
  return f->SetAttribute(name.data(), value.data());
}

inline qz::ComPtr<IQZGraphicFilter> NewFilter(REFCLSID clsid) { return NewObject<IQZGraphicFilter>(clsid); }

// A mask of w x h bytes, every byte set to fill.
inline qz::ComPtr<IQZFilterMask> NewMask(LONG w, LONG h, BYTE fill) {
  auto mask = NewObject<IQZFilterMask>(CLSID_QZFilterMask);
  EXPECT_EQ(S_OK, mask->Create(w, h, 2));
  BYTE* data = nullptr;
  EXPECT_EQ(S_OK, mask->GetMaskDataPtr(&data));
  std::fill(data, data + w * h, fill);
  return mask;
}

inline HRESULT SetRect(IQZGraphicFilter* f, RECT rc, DWORD which) { return f->SetFilterRect(&rc, which); }

}  // namespace qzfiltertest
