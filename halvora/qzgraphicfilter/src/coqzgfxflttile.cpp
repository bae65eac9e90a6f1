// CoQZGfxFltTile: the tiling run; see coqzgfxflttile.h.
#include "coqzgfxflttile.h"

#include "filterpixels.h"
#include "halvora/blendrows.h"

#include <algorithm>

namespace {

// The remainder of a by b (b > 0) in 0 .. b - 1.
LONG Phase(int64_t a, int64_t b) { return static_cast<LONG>(((a % b) + b) % b); }

}  // namespace

HRESULT CoQZGfxFltTile::RunFilter(SurfaceRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] {
    const RECT& S = run.S;
    const RECT& O = run.O;
    const LONG sw = S.right - S.left, sh = S.bottom - S.top;
    if (O.right <= O.left || O.bottom <= O.top) return;
    if (sw <= 0 || sh <= 0)
      qz::ErrorItem(ctx, qz::filter::kMsgEmptyRect, E_FAIL, u"Empty Source Rect").Param(u"Validated Rect", S).Throw();
    LONG sy = S.top + Phase(int64_t{run.output.originY} + O.top, sh);
    const LONG px = Phase(int64_t{run.output.originX} + O.left, sw);
    for (LONG oy = O.top; oy < O.bottom; ++oy) {
      const DWORD* rowStart = run.source.GetBitsPtr(S.left, sy);
      const DWORD* src = rowStart + px;
      LONG left = sw - px;
      DWORD* out = run.output.GetBitsPtr(O.left, oy);
      // One blended run per piece of the source row, up to its end or the output row's.
      for (LONG x = O.left; x < O.right;) {
        const LONG count = std::min(left, O.right - x);
        qz::pixels::BlendOverRow(out, src, static_cast<size_t>(count));
        out += count;
        x += count;
        left = sw;
        src = rowStart;
      }
      if (++sy >= S.bottom) sy = S.top;
    }
  });
}
