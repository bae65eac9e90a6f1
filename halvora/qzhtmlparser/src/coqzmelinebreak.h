// CoQZMELineBreak: an explicit line break. A new element is a hard break; SetForceBreak can only make it
// soft. Readers always end the line at a hard break; what they do at a soft one is their own rule.
#pragma once

#include "qzmarkupelementimpl.h"

class CoQZMELineBreak : public QZMarkupElementImpl<CoQZMELineBreak, IQZMELineBreak> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMELineBreak, u"Halvora.QZMELineBreak", u"QZMELineBreak Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_LineBreak_e;

  HRESULT SetForceBreak(BSTR bstrForceBreak) override;
  HRESULT GetForceBreak(LONG* pfForceBreak) override;

 private:
  bool force_break_ = true;
};
