// Helpers of the memory surface's tests: making surfaces through the class factory (the pixels are read and
// written through halvora/testing/surfacepixels.h), and reading the item a failed call left on the thread.
#pragma once

#include "com/activation.h"
#include "idl/halvora.h"
#include "testing/itemreader.h"
#include "halvora/testing/surfacepixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz::testing {

// A new memory surface of width x height at the given origin.
inline qz::ComPtr<IQZGraphic2> NewSurface(LONG width, LONG height, LONG originX = 0, LONG originY = 0) {
  qz::ComPtr<IQZGraphic2> s;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &s, CLSCTX_INPROC_SERVER));
  if (!s) return s;
  EXPECT_EQ(S_OK, s->Create(width, height, nullptr));
  EXPECT_EQ(S_OK, s->SetOrigin(originX, originY));
  return s;
}

inline LONG Width(IQZGraphic* s) {
  LONG w = 0, h = 0;
  EXPECT_EQ(S_OK, s->GetSize(&w, &h));
  return w;
}

// The item of a failed call: its code, result, first context's text and parameter PARAM, for compact checks.
struct Failure {
  DWORD code = 0;
  HRESULT hr = 0;
  std::u16string text;  // the description of the item's first context
  std::u16string param;
};

inline Failure TakeFailure() {
  ItemRecord item = TakeThreadItem();
  Failure f;
  f.code = item.code;
  f.hr = item.hr;
  if (!item.contexts.empty()) f.text = item.contexts.front().description;
  f.param = item.Param(u"PARAM");
  return f;
}

}  // namespace qz::testing
