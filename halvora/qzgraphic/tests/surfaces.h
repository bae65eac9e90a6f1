// Helpers of the memory surface's tests: making surfaces through the class factory (the pixels are read and
// written through halvora/testing/surfacepixels.h, the item a failed call left through halvora/testing/failure.h).
#pragma once

#include "com/activation.h"
#include "idl/halvora.h"
#include "halvora/testing/failure.h"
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

}  // namespace qz::testing
