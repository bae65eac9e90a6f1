// CoQZMECaseItem: the opening element of one choice of a selection, holding the case value that selects it
// (readers compare it without regard to letter case, and "default" always matches).
#pragma once

#include "qzmarkupelementimpl.h"

#include <string>

class CoQZMECaseItem : public QZMarkupElementImpl<CoQZMECaseItem, IQZMECaseItem> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMECaseItem, u"Halvora.QZMECaseItem", u"QZMECaseItem Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_CaseItem_e;

  HRESULT SetCaseValue(BSTR bstrValue) override;
  HRESULT GetCaseValue(BSTR* pbstrValue) override;

 private:
  std::u16string case_value_;
};
