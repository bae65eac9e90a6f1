// CoQZHTMLTagHEAD: the structure tag HEAD. It names a part of the markup and adds nothing to the element
// stream: the text and tags inside it are parsed as everywhere else, and its end tag closes it like any other.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagHEAD : public IQZHTMLTagImpl<CoQZHTMLTagHEAD> {
 public:
  static constexpr const char16_t* kTagName = u"HEAD";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagHEAD, u"Halvora.QZHTMLTagHEAD", u"QZHTMLTagHEAD Class");
};
