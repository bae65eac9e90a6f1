// CoQZHTMLTagIMG: an inline picture. Each occurrence gives one bitmap element whose record carries what the
// attributes give: SRC (file name) and ALT (alternative text), at most 127 units each; WIDTH and HEIGHT, a
// number above 0 that a "%" directly after makes relative to the font; ALIGN, one of top, middle, baseline or
// bottom in any letter case. Values that cannot be used are left out; an occurrence with nothing usable gives
// no element and a warning item in the log, and does not fail the parse. IMG has no end elements.
#pragma once

#include "iqzhtmltagimpl.h"

#include <optional>

class CoQZHTMLTagIMG : public IQZHTMLTagImpl<CoQZHTMLTagIMG, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"IMG";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagIMG, u"Halvora.QZHTMLTagIMG", u"QZHTMLTagIMG Class");

  // Index 0 gives the element and S_OK; any other index E_FAIL, with nothing made or written.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  HRESULT CreateEndElement(LONG, IQZHTMLElement*, REFIID, void**) override { return NoElements(); }

  // The record the occurrence's attributes give (dwFlags 0 when none is usable).
  static tagQZMEBitmapInfo RecordOf(IQZHTMLTagElement* tag);
};
