// CoQZMEText: a run of markup text. The parser gathers consecutive text into one element with AppendText,
// whose joining rule keeps two words apart; readers take the text with GetText. The element also carries a
// fail mode that only code holding the class itself reads and writes.
#pragma once

#include "qzmarkupelementimpl.h"

#include <string>

class CoQZMEText : public QZMarkupElementImpl<CoQZMEText, IQZMEText> {
 public:
  static constexpr qz::ClassInfo kClassInfo = MarkupElementClassInfo(CLSID_QZMEText, u"Halvora.QZMEText", u"QZMEText Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_Text_e;

  // ---- IQZMEText ----------------------------------------------------------------------------------------------
  HRESULT GetText(BSTR* pbstrText) override;
  HRESULT AppendText(LPWSTR pwszText) override;

  // ---- class-level operations (no interface) --------------------------------------------------------------------
  // "IGNORE", "THROW", "LOG" or "ALT" in any ASCII letter case set their mode; any other text sets
  // FM_Ignore_e; a null or empty text leaves the mode as it is.
  HRESULT SetFailMode(BSTR bstrFailMode);
  HRESULT GetFailMode(tagQZFailMode* peFailMode);

 private:
  template <class Body>
  HRESULT ClassMethod(LPCWSTR name, Body&& body, std::source_location loc = std::source_location::current());

  std::u16string text_;              // only grows
  tagQZFailMode fail_mode_ = FM_Ignore_e;
};
