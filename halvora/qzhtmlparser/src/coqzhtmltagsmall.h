// CoQZHTMLTagSMALL: the SMALL tag, which makes the font one size step smaller than the current one for the text up to
// its end tag: one font element marking only that change, and one pop-context element at the end tag.
#pragma once

#include "qzhtmlfonttagimpl.h"

class CoQZHTMLTagSMALL : public QZHTMLFontTagImpl<CoQZHTMLTagSMALL> {
 public:
  static constexpr const char16_t* kTagName = u"SMALL";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagSMALL, u"Halvora.QZHTMLTagSMALL", u"QZHTMLTagSMALL Class");

  static void FillRecord(tagQZMEFontInfo& info) {
    info.dwFlags = QZMEFI_Size;
    info.eFontSizeType = QZMEFST_CurrentRelative_e;
    info.nFontSize = -1;
  }
};
