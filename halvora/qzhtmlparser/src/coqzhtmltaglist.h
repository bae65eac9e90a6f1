// CoQZHTMLTagLIST: a data-driven list. Each occurrence gives one list element carrying SEP (the separator the
// text actors put between the items they keep), TERM (the terminator after the last) and REQ (NONE, ALL or
// ANY in any letter case: which items must yield a value), and one end-list element at its end tag.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagLIST : public IQZHTMLTagImpl<CoQZHTMLTagLIST, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"LIST";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagLIST, u"Halvora.QZHTMLTagLIST", u"QZHTMLTagLIST Class");

  // Every call gives a new list element and S_OK, whatever the index.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  // Index 0 gives the end element and S_OK; any other index E_FAIL. *ppvObject is null on failure.
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
};
