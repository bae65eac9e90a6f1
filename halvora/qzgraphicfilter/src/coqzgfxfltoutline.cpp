// CoQZGfxFltOutline: the outline run on masks; see coqzgfxfltoutline.h.
#include "coqzgfxfltoutline.h"

#include <algorithm>
#include <cstdlib>

HRESULT CoQZGfxFltOutline::RunFilterMask(MaskRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilterMask");
  return qz::FunctionFrame(ctx, [&] {
    const RECT& S = run.S;
    const RECT& O = run.O;
    if (O.bottom <= O.top || O.right <= O.left) return;
    std::fill(run.output.Row(O.top) + O.left, run.output.Row(O.top) + O.right, BYTE{0});
    // The interior both rectangles hold: rows and columns with a neighbour on each side in S and inside O.
    const LONG rows = std::min(S.bottom - S.top, O.bottom - O.top) - 2;
    const LONG cols = std::min(S.right - S.left, O.right - O.left) - 2;
    for (LONG j = 1; j <= rows; ++j) {
      const LONG sy = S.top + j;
      const BYTE* up = run.source.Row(sy - 1) + S.left;
      const BYTE* mid = run.source.Row(sy) + S.left;
      const BYTE* down = run.source.Row(sy + 1) + S.left;
      BYTE* out = run.output.Row(O.top + j) + O.left;
      for (LONG i = 1; i <= cols; ++i) {
        const int gx = (up[i + 1] + 2 * mid[i + 1] + down[i + 1]) - (up[i - 1] + 2 * mid[i - 1] + down[i - 1]);
        const int gy = (down[i - 1] + 2 * down[i] + down[i + 1]) - (up[i - 1] + 2 * up[i] + up[i + 1]);
        out[i] = static_cast<BYTE>(std::min(255, (std::abs(gx) + std::abs(gy)) / 4));
      }
    }
  });
}
