// CoQZMERating: the rating element; see coqzmerating.h.
#include "coqzmerating.h"

HRESULT CoQZMERating::SetDataFormat(BSTR bstrDataFormat) {
  // Stored without looking for "IMG" or checking the pattern; telling the two forms apart is left
  // to whoever reads the format.
  return Method(u"SetDataFormat", [&](const CQZMethodContext&) { data_format_ = qz::markup::TextArg(bstrDataFormat); });
}

HRESULT CoQZMERating::GetDataFormat(BSTR* pbstrDataFormat) {
  return Method(u"GetDataFormat", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrDataFormat, u"pbstrDataFormat");
    // A new rating gives "%s" here; after SetDataFormat with an empty text the result is a null
    // BSTR.
    qz::markup::CopyTextOut(ctx, data_format_, pbstrDataFormat);
  });
}

HRESULT CoQZMERating::SetImageSpacing(LONG lSpacing) {
  // Negative spacing is accepted and returned unchanged, so a reader must be ready for a shift in
  // either direction.
  return Method(u"SetImageSpacing", [&](const CQZMethodContext&) { image_spacing_ = lSpacing; });
}

HRESULT CoQZMERating::GetImageSpacing(LONG* plSpacing) {
  return Method(u"GetImageSpacing", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plSpacing, u"plSpacing");
    *plSpacing = image_spacing_;
  });
}
