// CoQZHTMLTagSUP: the SUP tag, which sets superscript for the text up to its end tag: one font element marking only
// that change, and one pop-context element at the end tag.
#pragma once

#include "qzhtmlfonttagimpl.h"

class CoQZHTMLTagSUP : public QZHTMLFontTagImpl<CoQZHTMLTagSUP> {
 public:
  static constexpr const char16_t* kTagName = u"SUP";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagSUP, u"Halvora.QZHTMLTagSUP", u"QZHTMLTagSUP Class");

  static void FillRecord(tagQZMEFontInfo& info) {
    info.dwFlags = QZMEFI_Format;
    info.eFontFormat = QZMEFF_Superscript_e;
  }
};
