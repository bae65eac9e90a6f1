// CoQZHTMLTagU: the U tag, which switches underline on for the text up to its end tag: one font element marking only
// that change, and one pop-context element at the end tag.
#pragma once

#include "qzhtmlfonttagimpl.h"

class CoQZHTMLTagU : public QZHTMLFontTagImpl<CoQZHTMLTagU> {
 public:
  static constexpr const char16_t* kTagName = u"U";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagU, u"Halvora.QZHTMLTagU", u"QZHTMLTagU Class");

  static void FillRecord(tagQZMEFontInfo& info) {
    info.dwFlags = QZMEFI_Underline;
    info.bFontUnderline = 1;
  }
};
