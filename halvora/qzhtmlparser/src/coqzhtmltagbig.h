// CoQZHTMLTagBIG: the BIG tag, which makes the font one size step larger than the current one for the text up to its
// end tag: one font element marking only that change, and one pop-context element at the end tag.
#pragma once

#include "qzhtmlfonttagimpl.h"

class CoQZHTMLTagBIG : public QZHTMLFontTagImpl<CoQZHTMLTagBIG> {
 public:
  static constexpr const char16_t* kTagName = u"BIG";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagBIG, u"Halvora.QZHTMLTagBIG", u"QZHTMLTagBIG Class");

  static void FillRecord(tagQZMEFontInfo& info) {
    info.dwFlags = QZMEFI_Size;
    info.eFontSizeType = QZMEFST_CurrentRelative_e;
    info.nFontSize = 1;
  }
};
