// CoQZGfxFltStretch (Halvora.QZGfxFltStretch): scales the source rectangle into the output rectangle,
// nearest neighbour by an integer error walk: output row k comes from source row
// S.top + max(0, ceil((k + 1) * sh / oh) - 1), columns likewise, so the last output row and column always come
// from the last source ones. Each chosen pixel goes over the output by its alpha (opaque replaces,
// transparent leaves, others blend). An empty source rectangle (one wholly off its surface) has nothing to
// scale and fails; an output row that starts off the output surface fails.
#pragma once

#include "com/classinfo.h"
#include "qzgraphicfilterimpl.h"

class CoQZGfxFltStretch : public QZGfxFilterClass<CoQZGfxFltStretch> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGfxFltStretch,
      .progid = u"Halvora.QZGfxFltStretch",
      .description = u"QZGfxFltStretch Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFilterCategories,
      .aggregatable = false,
  };

  HRESULT RunFilter(SurfaceRun& run) override;
};
