// CoQZGfxFltFillColor (Halvora.QZGfxFltFillColor): paints the output rectangle in the back colour. With a filter
// mask, only through the mask: the mask byte at (S.left + i, S.top + j) is the coverage of output pixel
// (O.left + i, O.top + j) (0 leaves it; an opaque colour blends at alpha m, another at (m * A + 128) >> 8),
// over the part the two rectangles and the mask have in common.
#pragma once

#include "com/classinfo.h"
#include "qzgraphicfilterimpl.h"

class CoQZGfxFltFillColor : public QZGfxFilterClass<CoQZGfxFltFillColor> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGfxFltFillColor,
      .progid = u"Halvora.QZGfxFltFillColor",
      .description = u"QZGfxFltFillColor Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFilterCategories,
      .aggregatable = false,
  };

  HRESULT RunFilter(SurfaceRun& run) override;
  bool UsesFilterMask() const override { return true; }
};
