// CoQZHTMLTagALTLIST: an alternate list, of which the text actors keep one alternative. Each occurrence gives
// one alternate list element carrying REQ (NONE or ANY in any letter case), and one end-alternate-list element
// at its end tag.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagALTLIST : public IQZHTMLTagImpl<CoQZHTMLTagALTLIST, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"ALTLIST";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagALTLIST, u"Halvora.QZHTMLTagALTLIST", u"QZHTMLTagALTLIST Class");

  // Index 0 gives the element and S_OK; any other index E_FAIL, with nothing made or written.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  // Index 0 gives the end element and S_OK; any other index E_FAIL. *ppvObject is null on failure.
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
};
