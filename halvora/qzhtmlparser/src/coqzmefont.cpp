// CoQZMEFont: the font element; see coqzmefont.h.
#include "coqzmefont.h"

HRESULT CoQZMEFont::SetFontInfo(tagQZMEFontInfo* pFontInfo, DWORD dwSize) {
  return Method(u"SetFontInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pFontInfo, u"pFontInfo");
    // Successive calls do not merge: a second record drops the flags and fields of the first, even
    // where the second leaves them zero.
    record_.Assign(pFontInfo, dwSize);
  });
}

HRESULT CoQZMEFont::GetFontInfo(tagQZMEFontInfo* pFontInfo, DWORD dwSize) {
  return Method(u"GetFontInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pFontInfo, u"pFontInfo");
    // The caller's buffer must hold the smaller of dwSize and 160 bytes. With dwSize 40, bytes 0
    // to 39 are written.
    record_.CopyTo(pFontInfo, dwSize);
  });
}
