// QZGraphicData: one surface as a filter run sees it — its pixel pointer, stage origin and size, read once at
// the start of the run, with a counted reference held for the run.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"

class QZGraphicData {
 public:
  // Reads the surface's pixel pointer, origin and size (in that order). A failure is handed to the process
  // logger and gives E_FAIL with no error info left on the thread.
  HRESULT Init(IQZGraphic* pGraphic);

  // The address of pixel (x, y), or null for a pixel outside the surface.
  DWORD* GetBitsPtr(LONG x, LONG y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
    return bits + static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
  }
  // The surface in stage coordinates.
  RECT StageRect() const { return RECT{originX, originY, originX + width, originY + height}; }

  qz::ComPtr<IQZGraphic> graphic;
  DWORD* bits = nullptr;
  LONG originX = 0, originY = 0;
  LONG width = 0, height = 0;
};
