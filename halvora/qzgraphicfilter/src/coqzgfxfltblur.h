// CoQZGfxFltBlur (Halvora.QZGfxFltBlur): a five-point blur of the source rectangle, in place on the
// source surface or mask (the output is not touched). Every interior element becomes
// U/8 + D/8 + L/8 + R/8 + C/2 of its values before the run (each term truncated; per channel on pixels), so
// no sum carries into the next channel; the rectangle's border keeps its values. The "blur-mask" attribute
// (nine numbers) is kept but does not change the weights.
#pragma once

#include "com/classinfo.h"
#include "framework/qzmethodframe.h"
#include "qzgraphicfilterimpl.h"

class CoQZGfxFltBlur : public QZGfxFilterClass<CoQZGfxFltBlur>,
                       public qz::ClassMethods<CoQZGfxFltBlur, IQZGraphicFilter> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZGfxFltBlur, IQZGraphicFilter>::Method;
  using qz::ClassMethods<CoQZGfxFltBlur, IQZGraphicFilter>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGfxFltBlur,
      .progid = u"Halvora.QZGfxFltBlur",
      .description = u"QZGfxFltBlur Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFilterCategories,
      .aggregatable = false,
  };

  HRESULT SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) override;
  HRESULT RunFilter(SurfaceRun& run) override;
  HRESULT RunFilterMask(MaskRun& run) override;
};
