// CoQZHTMLAttribute: an attribute item, which a tag object can declare under its name. It holds only that
// name, upper-cased by the markup rule; the name is empty until someone sets it. The attributes written in
// markup are not these items: the tag element of each occurrence keeps those.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

#include <string>

class CoQZHTMLAttribute : public qz::ComClass<CoQZHTMLAttribute, IQZHTMLAttribute,
                                              qz::SupportsErrorInfo<IQZHTMLAttribute>, qz::FreeThreadedMarshaler>,
                          public qz::ClassMethods<CoQZHTMLAttribute, IQZHTMLAttribute> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZHTMLAttribute,
      .progid = u"Halvora.QZHTMLAttribute",
      .version_independent_progid = u"Halvora.QZHTMLAttribute",
      .description = u"QZHTMLAttribute Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  HRESULT SetName(LPCWSTR pwszName) override;
  HRESULT GetName(BSTR* pbstrName) override;

 private:
  std::u16string name_;             // upper case; set by one thread at a time
};
