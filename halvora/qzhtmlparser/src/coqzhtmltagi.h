// CoQZHTMLTagI: the I tag, which switches italic on for the text up to its end tag: one font element marking only that
// change, and one pop-context element at the end tag.
#pragma once

#include "qzhtmlfonttagimpl.h"

class CoQZHTMLTagI : public QZHTMLFontTagImpl<CoQZHTMLTagI> {
 public:
  static constexpr const char16_t* kTagName = u"I";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagI, u"Halvora.QZHTMLTagI", u"QZHTMLTagI Class");

  static void FillRecord(tagQZMEFontInfo& info) {
    info.dwFlags = QZMEFI_Italic;
    info.bFontItalic = 1;
  }
};
