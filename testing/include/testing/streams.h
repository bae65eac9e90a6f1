// Streams for tests that persist an object and read it back.
#pragma once

#include "com/stream.h"
#include "com/unknown.h"

#include <gtest/gtest.h>

namespace qz::testing {

// An empty stream in memory of its own, growing as it is written.
inline qz::ComPtr<IStream> NewStream() {
  qz::ComPtr<IStream> s;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  return s;
}

}  // namespace qz::testing
