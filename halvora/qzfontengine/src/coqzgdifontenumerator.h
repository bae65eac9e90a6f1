// CoQZGDIFontEnumerator (Halvora.QZGDIFontEnumerator): the maker of font renderers that the font engine is
// configured with. Each request creates one new CoQZGDIFontRenderer and makes it for the font; a renderer
// whose Create fails is released and never handed out. The enumerator keeps no state.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

class CoQZGDIFontEnumerator : public qz::ComClass<CoQZGDIFontEnumerator, IQZFontEnumerator,
                                                  qz::SupportsErrorInfo<IQZFontEnumerator>, qz::FreeThreadedMarshaler>,
                              public qz::ClassMethods<CoQZGDIFontEnumerator, IQZFontEnumerator> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGDIFontEnumerator,
      .progid = u"Halvora.QZGDIFontEnumerator",
      .version_independent_progid = u"Halvora.QZGDIFontEnumerator",
      .description = u"QZGDIFontEnumerator Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_Halvora,
  };

  // ---- IQZFontEnumerator ----------------------------------------------------------------------------------------
  // Nothing to prepare: S_OK.
  HRESULT Create() override;
  HRESULT CreateFontRenderer(LPWSTR pwszFaceName, LONG nHeight, LONG nWidth, LONG nWeight, tagQZFontStyle dwStyle,
                             DWORD dwCharSet, REFIID riid, void** ppvObject) override;

 private:
};
