// CoQZHTMLTagBODY: the structure tag BODY. It names a part of the markup and adds nothing to the element
// stream: the text and tags inside it are parsed as everywhere else, and its end tag closes it like any other.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagBODY : public IQZHTMLTagImpl<CoQZHTMLTagBODY> {
 public:
  static constexpr const char16_t* kTagName = u"BODY";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagBODY, u"Halvora.QZHTMLTagBODY", u"QZHTMLTagBODY Class");
};
