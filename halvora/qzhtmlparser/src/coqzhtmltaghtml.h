// CoQZHTMLTagHTML: the structure tag HTML. It names a part of the markup and adds nothing to the element
// stream: the text and tags inside it are parsed as everywhere else, and its end tag closes it like any other.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagHTML : public IQZHTMLTagImpl<CoQZHTMLTagHTML> {
 public:
  static constexpr const char16_t* kTagName = u"HTML";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagHTML, u"Halvora.QZHTMLTagHTML", u"QZHTMLTagHTML Class");
};
