// CoQZGfxFltCopy: the copy run; see coqzgfxfltcopy.h.
#include "coqzgfxfltcopy.h"

#include "filterpixels.h"

#include <algorithm>

HRESULT CoQZGfxFltCopy::RunFilter(SurfaceRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] {
    const RECT& S = run.S;
    const RECT& O = run.O;
    const LONG sw = S.right - S.left, sh = S.bottom - S.top;
    const LONG ow = O.right - O.left, oh = O.bottom - O.top;
    if (ow <= 0 || oh <= 0) return;
    const LONG n = std::min(sw, ow);
    const bool masked = run.filterMask.data != nullptr;
    for (LONG k = 0; k < oh; ++k) {
      DWORD* out = run.output.GetBitsPtr(O.left, O.top + k);
      LONG i = 0;
      if (k < sh && n > 0) {
        const DWORD* src = run.source.GetBitsPtr(S.left, S.top + k);
        for (; i < n; ++i, ++out) {
          const DWORD p = src[i];
          if (!masked) {
            qzfilter::PutPixel(out, p);
            continue;
          }
          const DWORD m = run.filterMask.At(S.left + i, S.top + k);
          if (m == 0) continue;
          *out = qzfilter::BlendPixel((p & 0x00FFFFFF) | ((((p >> 24) * m) >> 8) << 24), *out);
        }
      }
      std::fill(out, out + (ow - i), m_dwBackColor);
    }
  });
}
