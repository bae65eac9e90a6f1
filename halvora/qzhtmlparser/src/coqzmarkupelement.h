// CoQZMarkupElement: the plain markup element, which has nothing beyond the element contract. The parser
// makes every end element from it, setting the matching end type right after creation.
#pragma once

#include "qzmarkupelementimpl.h"

class CoQZMarkupElement : public QZMarkupElementImpl<CoQZMarkupElement, IQZMarkupElement> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMarkupElement, u"Halvora.QZMarkupElement", u"QZMarkupElement Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_Unknown_e;
};
