// CoQZHTMLTagSUB: the SUB tag, which sets subscript for the text up to its end tag: one font element marking only that
// change, and one pop-context element at the end tag.
#pragma once

#include "qzhtmlfonttagimpl.h"

class CoQZHTMLTagSUB : public QZHTMLFontTagImpl<CoQZHTMLTagSUB> {
 public:
  static constexpr const char16_t* kTagName = u"SUB";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagSUB, u"Halvora.QZHTMLTagSUB", u"QZHTMLTagSUB Class");

  static void FillRecord(tagQZMEFontInfo& info) {
    info.dwFlags = QZMEFI_Format;
    info.eFontFormat = QZMEFF_Subscript_e;
  }
};
