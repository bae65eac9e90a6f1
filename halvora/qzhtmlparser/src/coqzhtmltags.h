// CoQZHTMLTagS: the S tag, which switches strike-out on for the text up to its end tag: one font element marking only
// that change, and one pop-context element at the end tag.
#pragma once

#include "qzhtmlfonttagimpl.h"

class CoQZHTMLTagS : public QZHTMLFontTagImpl<CoQZHTMLTagS> {
 public:
  static constexpr const char16_t* kTagName = u"S";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagS, u"Halvora.QZHTMLTagS", u"QZHTMLTagS Class");

  static void FillRecord(tagQZMEFontInfo& info) {
    info.dwFlags = QZMEFI_StrikeOut;
    info.bFontStrikeOut = 1;
  }
};
