// Helpers of the filter tests: small memory surfaces on the surface base, filters and masks made through
// the deliverable's class factory, and the item a failed call left on the thread.
#pragma once

#include "com/classfactory.h"
#include "com/unknown.h"
#include "idl/halvora.h"
#include "testing/itemreader.h"
#include "halvora/testing/surfacepixels.h"
#include "halvora/qzgraphicbase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);  // QZGraphicFilter's

namespace qzfiltertest {

using qz::testing::At;
using qz::testing::Bits;
using qz::testing::FillWithCoordinates;
using qz::testing::Pixel;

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

template <class I>
qz::ComPtr<I> NewObject(REFCLSID clsid) {
  qz::ComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  qz::ComPtr<I> object;
  if (factory) {
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, qz::IidOf<I>(), reinterpret_cast<void**>(&object)));
  }
  return object;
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

// The item of a failed call in short: code, result, the first context's description, the last context's
// description, and one parameter.
struct Failure {
  DWORD code = 0;
  HRESULT hr = 0;
  std::u16string first, last, param;
};
inline Failure TakeFailure(std::u16string_view paramName = u"PARAM") {
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  Failure f{item.code, item.hr, {}, {}, item.Param(paramName)};
  if (!item.contexts.empty()) {
    f.first = item.contexts.front().description;
    f.last = item.contexts.back().description;
  }
  return f;
}

}  // namespace qzfiltertest
