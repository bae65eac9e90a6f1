// CoQZHTMLTagSERIES: a stretch of markup repeated once per row of a data series. Each occurrence gives one
// series element carrying INIT, SEP and TERM (the texts the text actors put before, between and after the
// copies) and MAX, BEGIN and STEP (decimal: the rows are BEGIN, BEGIN + STEP, ... below MAX; absent they are
// 1, 0 and 1, empty they are 1), and one end-series element at its end tag. The parser repeats the content
// after the parse, with each field element in it bound to the row of its copy.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagSERIES : public IQZHTMLTagImpl<CoQZHTMLTagSERIES, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"SERIES";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagSERIES, u"Halvora.QZHTMLTagSERIES", u"QZHTMLTagSERIES Class");

  // Every call gives a new series element and S_OK, whatever the index.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  // Index 0 gives the end element and S_OK; any other index E_FAIL. *ppvObject is null on failure.
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
};
