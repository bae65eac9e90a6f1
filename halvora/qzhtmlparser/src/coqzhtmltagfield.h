// CoQZHTMLTagFIELD: a value of the recordset table. Each occurrence gives one field element naming the column
// (NAME) and the row (INDEX, decimal, 0 when absent), with how a reader shows the value: DEFAULT, TYPE,
// FORMAT, FM (fail mode), SKIP and REQ (required). An occurrence without NAME gives no element and a warning
// item in the log; it does not fail the parse. FIELD has no end elements. Inside a series the parser replaces
// each field element by one clone per row.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagFIELD : public IQZHTMLTagImpl<CoQZHTMLTagFIELD, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"FIELD";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagFIELD, u"Halvora.QZHTMLTagFIELD", u"QZHTMLTagFIELD Class");

  // Index 0 gives the element and S_OK; any other index E_FAIL, with nothing made or written.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  HRESULT CreateEndElement(LONG, IQZHTMLElement*, REFIID, void**) override { return NoElements(); }
};
