// CoQZMESeries: the opening element of a repeated stretch of markup. Its content is shown for the row
// numbers from the beginning index, advancing by the step, while they stay below the maximum count; the
// initiator, separator and terminator are the texts placed before, between and after the items. A new series
// runs once, for row 0 (beginning index 0, maximum count 1, step 1).
#pragma once

#include "qzmarkupelementimpl.h"

#include <string>

class CoQZMESeries : public QZMarkupElementImpl<CoQZMESeries, IQZMESeries> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMESeries, u"Halvora.QZMESeries", u"QZMESeries Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_Series_e;

  HRESULT SetInitiator(BSTR bstrInitiator) override;
  HRESULT GetInitiator(BSTR* pbstrInitiator) override;
  HRESULT SetSeparator(BSTR bstrSeparator) override;
  HRESULT GetSeparator(BSTR* pbstrSeparator) override;
  HRESULT SetTerminator(BSTR bstrTerminator) override;
  HRESULT GetTerminator(BSTR* pbstrTerminator) override;
  // The number setters read the text's leading decimal integer (leading white space skipped, an optional
  // sign; no digit gives 0; a value beyond 32 bits is clamped to the nearest 32-bit limit). A null or empty
  // text gives 1, for the beginning index too. Every number is kept as it comes, without bounds.
  HRESULT SetMaximumCount(BSTR bstrMaximum) override;
  HRESULT GetMaximumCount(LONG* plMaximum) override;
  HRESULT SetBeginningIndex(BSTR bstrBeginning) override;
  HRESULT GetBeginningIndex(LONG* plBeginning) override;
  HRESULT SetStep(BSTR bstrStep) override;
  HRESULT GetStep(LONG* plStep) override;

 private:
  std::u16string initiator_;
  std::u16string separator_;
  std::u16string terminator_;
  LONG beginning_index_ = 0;
  LONG maximum_count_ = 1;
  LONG step_ = 1;
};
