// CoQZHTMLTagBR: the line-break tag. Each occurrence gives one line-break element, forced unless its FORCE
// attribute is present and empty, "false", "no" or "0" (any letter case), which makes the break soft. BR has
// no end elements, so an end tag for it adds nothing.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagBR : public IQZHTMLTagImpl<CoQZHTMLTagBR, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"BR";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagBR, u"Halvora.QZHTMLTagBR", u"QZHTMLTagBR Class");

  // Index 0 gives the element and S_OK; any other index E_FAIL, with nothing made or written.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  HRESULT CreateEndElement(LONG, IQZHTMLElement*, REFIID, void**) override { return NoElements(); }
};
