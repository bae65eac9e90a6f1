// Row forms of the surfaces' source-over (BlendOver in halvora/pixels.h): a run of pixels mixed at once,
// with the same arithmetic and the same result, bit for bit, as BlendOver applied pixel by pixel from the left.
// The rows are computed several pixels at a time with the widest vector unit the processor offers, chosen once
// per process.
//
// A source row may lie in the same memory as its destination row (a surface drawn onto itself): each row
// function then reads what the pixel-by-pixel loop would read, pixels already written included.
#pragma once

#include "base/types.h"

#include <cstddef>

namespace qz::pixels {

// dst[i] = BlendOver(src[i], dst[i]) for i = 0 .. n - 1.
void BlendOverRow(DWORD* dst, const DWORD* src, size_t n);

// dst[i] = BlendOver(color, dst[i]) for i = 0 .. n - 1.
void BlendOverColorRow(DWORD* dst, DWORD color, size_t n);

// dst[i] = BlendOver(src[i] with its alpha a replaced by (a * mask[i]) >> 8, dst[i]) for i = 0 .. n - 1; a
// mask byte of 0 leaves the pixel as it is.
void BlendOverMaskedRow(DWORD* dst, const DWORD* src, const BYTE* mask, size_t n);

// The implementations behind the row functions, one per vector unit, for tests that hold each to the
// pixel-by-pixel result.
struct BlendRowKernels {
  const char* name;
  void (*over)(DWORD* dst, const DWORD* src, size_t n);
  void (*overColor)(DWORD* dst, DWORD color, size_t n);
  void (*overMasked)(DWORD* dst, const DWORD* src, const BYTE* mask, size_t n);
};

enum class BlendRowUnit { kScalar, kSse2, kAvx2 };

// The kernels for one vector unit, or null when this processor (or this build) does not have it.
const BlendRowKernels* BlendRowKernelsFor(BlendRowUnit unit);

}  // namespace qz::pixels
