// CoQZGfxFltTile (Halvora.QZGfxFltTile): covers the output rectangle with copies of the source
// rectangle, anchored to the stage: the output pixel at stage position (X, Y) shows source pixel
// (S.left + X mod sw, S.top + Y mod sh), with a remainder that is never negative, so surfaces left of or above
// the stage origin continue the same pattern. Pixels go over the output by their alpha.
#pragma once

#include "com/classinfo.h"
#include "qzgraphicfilterimpl.h"

class CoQZGfxFltTile : public QZGfxFilterClass<CoQZGfxFltTile> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGfxFltTile,
      .progid = u"Halvora.QZGfxFltTile",
      .description = u"QZGfxFltTile Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFilterCategories,
      .aggregatable = false,
  };

  HRESULT RunFilter(SurfaceRun& run) override;
};
