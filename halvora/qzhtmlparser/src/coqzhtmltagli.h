// CoQZHTMLTagLI: an item of a list. Each occurrence gives one list item element carrying REQ (ALL, ANY, FIRST,
// ALLFIELDS, ANYFIELD or FIRSTFIELD in any letter case: what the item needs to be kept; an empty REQ means
// ALL, an absent one ANYFIELD), and one end-list-item element at its end tag.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagLI : public IQZHTMLTagImpl<CoQZHTMLTagLI, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"LI";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagLI, u"Halvora.QZHTMLTagLI", u"QZHTMLTagLI Class");

  // Index 0 gives the element and S_OK; any other index E_FAIL, with nothing made or written.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  // Index 0 gives the end element and S_OK; any other index E_FAIL. *ppvObject is null on failure.
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
};
