// QZMaskData: one filter mask as a filter run sees it — its byte pointer and size, read at the start of the
// run, with a counted reference held for the run.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"

class QZMaskData {
 public:
  // Reads the mask's byte pointer and size. A failure is handed to the process logger and gives E_FAIL with
  // no error info left on the thread.
  HRESULT Init(IQZFilterMask* pMask);

  // Byte (x, y), or 0 (no effect) for a position outside the mask.
  BYTE At(LONG x, LONG y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return data[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  BYTE* Row(LONG y) const { return data + static_cast<size_t>(y) * static_cast<size_t>(width); }

  qz::ComPtr<IQZFilterMask> mask;
  BYTE* data = nullptr;
  LONG width = 0, height = 0;
};
