// CoQZHTMLTagCI: a case item, the markup that belongs to one value of the enclosing case. Each occurrence
// gives one case item element carrying VALUE (empty when absent), and one end-case-item element at its end
// tag. Nothing ties it to an enclosing CASE here: outside one it gives the same elements.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagCI : public IQZHTMLTagImpl<CoQZHTMLTagCI, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"CI";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagCI, u"Halvora.QZHTMLTagCI", u"QZHTMLTagCI Class");

  // Index 0 gives the element and S_OK; any other index E_FAIL, with nothing made or written.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  // Index 0 gives the end element and S_OK; any other index E_FAIL. *ppvObject is null on failure.
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
};
