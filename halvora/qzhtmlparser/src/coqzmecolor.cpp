// CoQZMEColor: the colour element; see coqzmecolor.h.
#include "coqzmecolor.h"

HRESULT CoQZMEColor::SetColor(tagQZMEColorType eColorType, DWORD dwColor) {
  return Method(u"SetColor", [&](const CQZMethodContext&) {
    // Type and colour are replaced as a pair; to change one of them, a caller has to pass the
    // other again.
    color_type_ = eColorType;
    color_ = dwColor;
  });
}

HRESULT CoQZMEColor::GetColor(tagQZMEColorType* peColorType, DWORD* pdwColor) {
  return Method(u"GetColor", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peColorType, u"peColorType");
    // Both pointers are checked before either is written, so a call with one null pointer leaves
    // the other output as it was.
    qz::CheckPointer(ctx, pdwColor, u"pdwColor");
    *peColorType = color_type_;
    *pdwColor = color_;
  });
}
