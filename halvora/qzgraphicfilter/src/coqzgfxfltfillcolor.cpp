// CoQZGfxFltFillColor: the fill run; see coqzgfxfltfillcolor.h.
#include "coqzgfxfltfillcolor.h"

#include "filterpixels.h"
#include "halvora/blendrows.h"

#include <algorithm>

HRESULT CoQZGfxFltFillColor::RunFilter(SurfaceRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] {
    const RECT& S = run.S;
    const RECT& O = run.O;
    const DWORD c = m_dwBackColor;
    const DWORD a = c >> 24;
    if (!run.filterMask.data) {
      for (LONG y = O.top; y < O.bottom && O.left < O.right; ++y) {
        DWORD* out = run.output.GetBitsPtr(O.left, y);
        if (a == 255)
          std::fill(out, out + (O.right - O.left), c);
        else
          qz::pixels::BlendOverColorRow(out, c, static_cast<size_t>(O.right - O.left));
      }
      return;
    }
    // Through the mask: the part of S that O, the output surface (O lies inside it) and the mask all cover.
    const LONG w = std::min(S.right - S.left, O.right - O.left);
    const LONG h = std::min(S.bottom - S.top, O.bottom - O.top);
    for (LONG j = 0; j < h && w > 0; ++j) {
      DWORD* out = run.output.GetBitsPtr(O.left, O.top + j);
      for (LONG i = 0; i < w; ++i, ++out) {
        const DWORD m = run.filterMask.At(S.left + i, S.top + j);
        if (m == 0) continue;
        const DWORD alpha = a == 255 ? m : (m * a + 128) >> 8;
        *out = qz::filter::BlendPixel((c & 0x00FFFFFF) | (alpha << 24), *out);
      }
    }
  });
}
