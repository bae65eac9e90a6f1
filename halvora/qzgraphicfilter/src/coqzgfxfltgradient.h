// CoQZGfxFltGradient (Halvora.QZGfxFltGradient): paints a gradient between four corner colours into the
// source rectangle of the source surface, interpolated per channel in 16.16 fixed point. Every pixel takes
// the top-left colour's alpha: stored when opaque, blended otherwise. A horizontal run copies each left corner
// onto the right one beside it (rows of one colour), a vertical run each top corner onto the bottom one below
// it (columns of one colour); the copies stay in the filter's colours.
//
// Attributes: "gradient-colors" (16 numbers, R G B A of top-left, top-right, bottom-left, bottom-right),
// "gradient-color-topleft" ... "-bottomright" (R G B A), "gradient-direction" (horizontal, vertical, quad).
#pragma once

#include "com/classinfo.h"
#include "framework/qzmethodframe.h"
#include "qzgraphicfilterimpl.h"

class CoQZGfxFltGradient : public QZGfxFilterClass<CoQZGfxFltGradient>,
                           public qz::ClassMethods<CoQZGfxFltGradient, IQZGraphicFilter> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZGfxFltGradient, IQZGraphicFilter>::Method;
  using qz::ClassMethods<CoQZGfxFltGradient, IQZGraphicFilter>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGfxFltGradient,
      .progid = u"Halvora.QZGfxFltGradient",
      .description = u"QZGfxFltGradient Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFilterCategories,
      .aggregatable = false,
  };

  HRESULT SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) override;
  HRESULT RunFilter(SurfaceRun& run) override;
};
