// CoQZHTMLTagCASE: a choice that depends on data. Each occurrence gives one case element naming the column
// (NAME) and the row (INDEX, decimal, 0 when absent) whose value selects among the case items inside it, and
// one end-case element at its end tag. An occurrence without NAME gives no element, so no end element either,
// and the item "No field with case tag." goes to the log; it does not fail the parse.
#pragma once

#include "halvora/qzmessagecodes.h"
#include "iqzhtmltagimpl.h"

class CoQZHTMLTagCASE : public IQZHTMLTagImpl<CoQZHTMLTagCASE, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"CASE";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagCASE, u"Halvora.QZHTMLTagCASE", u"QZHTMLTagCASE Class");

  // Every call gives a new case element and S_OK, whatever the index (an occurrence without NAME: S_OK and
  // no element).
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  // Index 0 gives the end element and S_OK; any other index E_FAIL. *ppvObject is null on failure.
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
};
