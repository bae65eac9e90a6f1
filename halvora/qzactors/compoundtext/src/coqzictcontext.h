// CoQZICTContext (Halvora.QZICTContext): the formatting in force at one point of a markup text — font, text
// colour, line and element alignment, page and line rectangles — and where the current run's top, middle,
// baseline and bottom lie relative to the layout's first baseline. The layout engine keeps a stack of them:
// Spawn makes the next one, sharing the parent's font and colour objects, which a context never changes
// (UpdateFont and UpdateColor put new objects in their place). It takes no lock and aggregates no marshaler.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "qzactorclasses.h"

class CoQZICTContext : public qz::ComClass<CoQZICTContext, IQZICTContext,
                                           qz::SupportsErrorInfo<IQZICTContext>>,  // ISupportErrorInfo
                       public qz::ClassMethods<CoQZICTContext, IQZICTContext> {
 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZICTContext];

  HRESULT SetProperties(tagQZICTContextStruct* psProp) override;
  HRESULT GetProperties(tagQZICTContextStruct* psProp) override;
  HRESULT UpdateFont(tagQZPFontStruct* psNewAttrib) override;
  HRESULT UpdateColor(DWORD dwNewRGBA) override;
  HRESULT Validate(LONG lNewAscent, LONG lNewDescent) override;
  HRESULT Install(IQZGraphic* pIQZGraphic) override;
  HRESULT Spawn(REFIID riid, void** ppInterface) override;

 private:
  // Indexed by tagQZCTElemAlign: top, middle, baseline, bottom.
  LONG anchor_[4] = {};
  LONG position_[4] = {};
  tagQZCTElemAlign elem_align_ = EA_Top_e;
  tagQZCTLineAlign line_align_ = LA_Left_e;
  RECT line_{};
  RECT page_{};
  qz::ComPtr<IQZPFont> font_;
  qz::ComPtr<IQZPColor> color_;
};
