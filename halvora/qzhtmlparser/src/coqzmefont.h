// CoQZMEFont: a change of font. It holds one 160-byte font record (tagQZMEFontInfo) whose flags say which
// fields change; the parser sets it once, readers apply the flagged fields until the matching pop-context
// element. A new element's record is all zero.
#pragma once

#include "qzmarkupelementimpl.h"
#include "qzmerecord.h"

class CoQZMEFont : public QZMarkupElementImpl<CoQZMEFont, IQZMEFont> {
 public:
  static constexpr qz::ClassInfo kClassInfo = MarkupElementClassInfo(CLSID_QZMEFont, u"Halvora.QZMEFont", u"QZMEFont Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_Font_e;

  // Replaces the record with the first dwSize bytes of *pFontInfo (at most 160); the rest is zero.
  HRESULT SetFontInfo(tagQZMEFontInfo* pFontInfo, DWORD dwSize) override;
  // Copies the first dwSize bytes of the record (at most 160) into *pFontInfo; bytes beyond the record's size
  // are left as they were.
  HRESULT GetFontInfo(tagQZMEFontInfo* pFontInfo, DWORD dwSize) override;

 private:
  QZMERecord<sizeof(tagQZMEFontInfo)> record_;
};
