// CoQZGfxFltNTSCColor: the colour scaling run; see coqzgfxfltntsccolor.h.
#include "coqzgfxfltntsccolor.h"

// Scales the colour channels with shifts and masks on the whole DWORD, each pixel independently of
// its neighbours.
HRESULT CoQZGfxFltNTSCColor::SetAttribute(LPWSTR, LPWSTR) {
  return Method(u"SetAttribute", [&](const CQZMethodContext& ctx) { RaiseNotImpl(ctx); });
}

HRESULT CoQZGfxFltNTSCColor::RunFilter(SurfaceRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] {
    const RECT& S = run.S;
    for (LONG y = S.top; y < S.bottom && S.left < S.right; ++y) {
      DWORD* p = run.source.GetBitsPtr(S.left, y);
      for (LONG x = S.left; x < S.right; ++x, ++p) {
        const DWORD v = *p;
        // The shift pushes each channel's low bit into the channel below, and the masks drop it.
        // For 255 the sum is 63 + 1 + 127 = 191, so nothing carries.
        const DWORD h = v >> 1;
        *p = (((v >> 2) & 0x3F3F3Fu) + (h & 0x010101u) + (h & 0x7F7F7Fu)) | (v & 0xFF000000u);
      }
    }
  });
}
