// CoQZMERating: the opening element of a rating. Its data format either holds "IMG" (the rating is shown as
// images, each shifted sideways by the image spacing) or is the text pattern the rating's value goes into.
// A new rating has the format "%s" and spacing 0.
#pragma once

#include "qzmarkupelementimpl.h"

#include <string>

class CoQZMERating : public QZMarkupElementImpl<CoQZMERating, IQZMERating> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMERating, u"Halvora.QZMERating", u"QZMERating Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_Rating_e;

  // A null or empty text empties the format (it does not go back to "%s").
  HRESULT SetDataFormat(BSTR bstrDataFormat) override;
  HRESULT GetDataFormat(BSTR* pbstrDataFormat) override;
  HRESULT SetImageSpacing(LONG lSpacing) override;
  HRESULT GetImageSpacing(LONG* plSpacing) override;

 private:
  std::u16string data_format_ = u"%s";
  LONG image_spacing_ = 0;
};
