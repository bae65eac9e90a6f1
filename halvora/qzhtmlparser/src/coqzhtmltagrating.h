// CoQZHTMLTagRATING: a rating, shown by the text actors as rating images. Each occurrence gives one rating
// element carrying FORMAT (the data format, "%s" when absent) and IMGSPACE (the spacing between the images,
// decimal, 0 when absent), and one end-rating element at its end tag.
#pragma once

#include "iqzhtmltagimpl.h"

class CoQZHTMLTagRATING : public IQZHTMLTagImpl<CoQZHTMLTagRATING, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"RATING";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagRATING, u"Halvora.QZHTMLTagRATING", u"QZHTMLTagRATING Class");

  // Every call gives a new rating element and S_OK, whatever the index.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  // Index 0 gives the end element and S_OK; any other index E_FAIL. *ppvObject is null on failure.
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
};
