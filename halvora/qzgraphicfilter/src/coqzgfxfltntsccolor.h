// CoQZGfxFltNTSCColor (Halvora.QZGfxFltNTSCColor): scales the red, green and blue of every pixel of the source
// rectangle to about three quarters, in place: c' = (c >> 1) + (c >> 2) + ((c >> 1) & 1), so no channel
// exceeds 191; alpha stays. It has no attributes: SetAttribute answers "NotImpl" for any name.
#pragma once

#include "com/classinfo.h"
#include "framework/qzmethodframe.h"
#include "qzgraphicfilterimpl.h"

class CoQZGfxFltNTSCColor : public QZGfxFilterClass<CoQZGfxFltNTSCColor>,
                            public qz::ClassMethods<CoQZGfxFltNTSCColor, IQZGraphicFilter> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZGfxFltNTSCColor, IQZGraphicFilter>::Method;
  using qz::ClassMethods<CoQZGfxFltNTSCColor, IQZGraphicFilter>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGfxFltNTSCColor,
      .progid = u"Halvora.QZGfxFltNTSCColor",
      .description = u"QZGfxFltNTSCColor Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraGraphicFilterCategories,
      .aggregatable = false,
  };

  HRESULT SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) override;
  HRESULT RunFilter(SurfaceRun& run) override;
};
