// CoQZMEList: the opening element of a list: the text placed between its items (separator), the text placed
// after them (terminator), and how many of its items must yield output for the list to count.
#pragma once

#include "qzmarkupelementimpl.h"

#include <string>

class CoQZMEList : public QZMarkupElementImpl<CoQZMEList, IQZMEList> {
 public:
  static constexpr qz::ClassInfo kClassInfo = MarkupElementClassInfo(CLSID_QZMEList, u"Halvora.QZMEList", u"QZMEList Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_List_e;

  HRESULT SetSeparator(BSTR bstrSeparator) override;
  HRESULT GetSeparator(BSTR* pbstrSeparator) override;
  HRESULT SetTerminator(BSTR bstrTerminator) override;
  HRESULT GetTerminator(BSTR* pbstrTerminator) override;
  // "NONE", "ALL", "ANY" in any ASCII letter case; a null or empty text gives QZLRS_Any_e, other text leaves
  // the status.
  HRESULT SetRequiredStatus(BSTR bstrRequired) override;
  HRESULT GetRequiredStatus(tagQZListRequiredStatus* peRequired) override;

 private:
  tagQZListRequiredStatus required_ = QZLRS_Any_e;
  std::u16string separator_;
  std::u16string terminator_;
};
