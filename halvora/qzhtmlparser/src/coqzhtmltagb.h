// CoQZHTMLTagB: the B tag, which switches bold on for the text up to its end tag: one font element marking only that
// change, and one pop-context element at the end tag.
#pragma once

#include "qzhtmlfonttagimpl.h"

class CoQZHTMLTagB : public QZHTMLFontTagImpl<CoQZHTMLTagB> {
 public:
  static constexpr const char16_t* kTagName = u"B";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagB, u"Halvora.QZHTMLTagB", u"QZHTMLTagB Class");

  static void FillRecord(tagQZMEFontInfo& info) {
    info.dwFlags = QZMEFI_Weight;
    info.nFontWeight = 700;
  }
};
