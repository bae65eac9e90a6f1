// CoQZGfxFltShadow (Halvora.QZGfxFltShadow): casts the filter mask as a drop shadow onto the source
// surface: mask byte (x, y) darkens pixel (x + dx, y + dy) with the shadow colour at alpha (m * A + 128) >> 8,
// for the part of the source rectangle whose shadow falls in the output rectangle (in the source surface's
// pixels) and that the mask covers. Without a mask the run fails.
//
// Attributes: "shadow-color" (R G B A, each 0..255), "shadow-offset" (x y).
#pragma once

#include "com/classinfo.h"
#include "framework/qzmethodframe.h"
#include "qzgraphicfilterimpl.h"

class CoQZGfxFltShadow : public QZGfxFilterClass<CoQZGfxFltShadow>,
                         public qz::ClassMethods<CoQZGfxFltShadow, IQZGraphicFilter> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZGfxFltShadow, IQZGraphicFilter>::Method;
  using qz::ClassMethods<CoQZGfxFltShadow, IQZGraphicFilter>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGfxFltShadow,
      .progid = u"Halvora.QZGfxFltShadow",
      .description = u"QZGfxFltShadow Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFilterCategories,
      .aggregatable = false,
  };

  HRESULT SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) override;
  HRESULT RunFilter(SurfaceRun& run) override;
  bool UsesFilterMask() const override { return true; }
};
