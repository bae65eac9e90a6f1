// CoQZGfxFltOutline (Halvora.QZGfxFltOutline): turns a coverage mask into its outline. The top row of
// the output rectangle is cleared; every interior byte becomes min(255, (|gx| + |gy|) / 4) of the 3 x 3 Sobel
// gradients of the source mask around the paired source byte; the left and right columns and the bottom row
// keep what they held. Reads stay inside the source rectangle and writes inside the output rectangle, whatever
// their sizes. Given one mask for both it works in place, row by row from the top. Surfaces: "NotImpl".
#pragma once

#include "com/classinfo.h"
#include "qzgraphicfilterimpl.h"

class CoQZGfxFltOutline : public QZGfxFilterClass<CoQZGfxFltOutline> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGfxFltOutline,
      .progid = u"Halvora.QZGfxFltOutline",
      .description = u"QZGfxFltOutline Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFilterCategories,
      .aggregatable = false,
  };

  HRESULT RunFilterMask(MaskRun& run) override;
};
