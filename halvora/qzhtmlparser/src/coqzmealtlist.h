// CoQZMEAltList: the opening element of an alternate list, with whether none or any of its alternatives must
// yield output.
#pragma once

#include "qzmarkupelementimpl.h"

class CoQZMEAltList : public QZMarkupElementImpl<CoQZMEAltList, IQZMEAltList> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMEAltList, u"Halvora.QZMEAltList", u"QZMEAltList Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_AltList_e;

  // "NONE", "ANY" in any ASCII letter case; a null or empty text gives QZALRS_Any_e, other text leaves the
  // status.
  HRESULT SetRequiredStatus(BSTR bstrRequired) override;
  HRESULT GetRequiredStatus(tagQZAltListRequiredStatus* peRequired) override;

 private:
  tagQZAltListRequiredStatus required_ = QZALRS_Any_e;
};
