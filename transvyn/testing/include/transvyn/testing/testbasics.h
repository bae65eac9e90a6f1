// What the delivery family's tests share besides the transfers' sites: bytes of a seed, and an interface asked for
// by its IID.
#pragma once

#include "com/unknown.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qz::testing {

// size bytes, the same for the same seed.
inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The object's interface I, asked for by its IID (a failure is the test's).
template <class I>
qz::ComPtr<I> As(IUnknown* object, REFIID iid) {
  qz::ComPtr<I> out;
  EXPECT_EQ(S_OK, object->QueryInterface(iid, reinterpret_cast<void**>(&out)));
  return out;
}

}  // namespace qz::testing
