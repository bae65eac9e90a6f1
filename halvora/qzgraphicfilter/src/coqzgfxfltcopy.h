// CoQZGfxFltCopy (Halvora.QZGfxFltCopy): draws the source rectangle at its natural size over the output
// rectangle, weighted by the filter mask when one is set, and paints what the source does not cover in the
// back colour. Source row k and column i pair with output row k and column i from the rectangles' corners.
// Without a mask, opaque pixels replace, transparent ones leave, others blend; with one, the mask byte at
// the source pixel scales its alpha by m / 256 (0 leaves the output pixel) and the pixel always blends.
// Mask bytes beyond the mask count as 0.
#pragma once

#include "com/classinfo.h"
#include "qzgraphicfilterimpl.h"

class CoQZGfxFltCopy : public QZGfxFilterClass<CoQZGfxFltCopy> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGfxFltCopy,
      .progid = u"Halvora.QZGfxFltCopy",
      .description = u"QZGfxFltCopy Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFilterCategories,
      .aggregatable = false,
  };

  HRESULT RunFilter(SurfaceRun& run) override;
  bool UsesFilterMask() const override { return true; }
};
