// CoQZHTMLTagFONT: the FONT tag, which changes face, size and text colour up to its end tag. An occurrence
// gives up to two begin elements, in this order:
//   - a font element when FACE is present (at most 63 units kept) or SIZE is usable: "<n>pt" (n > 0, letters
//     in any case) is a size in points, a bare 1 to 7 a step 2n - 6 from the base size;
//   - a colour element (foreground) when COLOR is usable: "#RRGGBB" gives an opaque colour, "#RRGGBBAA" one
//     with that alpha; colours are 0xAARRGGBB.
// and one pop-context element per begin element at its end tag. An occurrence with none of them usable gives
// no element and a warning item in the log; it does not fail the parse.
#pragma once

#include "iqzhtmltagimpl.h"

#include <optional>

class CoQZHTMLTagFONT : public IQZHTMLTagImpl<CoQZHTMLTagFONT, IQZHTMLItemElement> {
 public:
  static constexpr const char16_t* kTagName = u"FONT";
  static constexpr qz::ClassInfo kClassInfo =
      TagClassInfo(CLSID_QZHTMLTagFONT, u"Halvora.QZHTMLTagFONT", u"QZHTMLTagFONT Class");

  // S_FALSE with the font element at index 0 when a colour element follows at index 1, S_OK with the last
  // one, E_FAIL (nothing written) past them. An occurrence without elements answers index 0 with S_OK and no
  // element.
  HRESULT CreateBeginElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;
  // One pop-context element for each begin element the occurrence produced (IQZHTMLElement::GetElementCount):
  // S_FALSE while more follow, S_OK with the last, E_FAIL past them. *ppvObject is null on failure.
  HRESULT CreateEndElement(LONG nIndex, IQZHTMLElement* pElement, REFIID riid, void** ppvObject) override;

  // The attribute rules, for the tests. Each leaves out a value it cannot use.
  static void ReadFace(const std::optional<qz::Bstr>& face, tagQZMEFontInfo& info);
  static void ReadSize(const std::optional<qz::Bstr>& size, tagQZMEFontInfo& info);
  static std::optional<DWORD> ColorOf(const std::optional<qz::Bstr>& color);
};
