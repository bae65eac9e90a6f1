// CoQZGfxFltCopy: the copy run; see coqzgfxfltcopy.h.
#include "coqzgfxfltcopy.h"

#include "halvora/blendrows.h"

#include <algorithm>
#include <cstdint>

// Builds each output row in two steps: up to n paired source pixels are blended over what the
// output holds, then the remaining columns are filled with the back colour. The mask's column span
// is the same for every row, so it is worked out once before the loop.
HRESULT CoQZGfxFltCopy::RunFilter(SurfaceRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] {
    const RECT& S = run.S;
    const RECT& O = run.O;
    const LONG sw = S.right - S.left, sh = S.bottom - S.top;
    const LONG ow = O.right - O.left, oh = O.bottom - O.top;
    if (ow <= 0 || oh <= 0) return;
    const LONG n = std::max<LONG>(std::min(sw, ow), 0);
    const QZMaskData& mask = run.filterMask;
    // The columns of the source rectangle that the mask covers (bytes beyond it count as 0: no effect).
    const int64_t maskLeft = std::clamp<int64_t>(-int64_t{S.left}, 0, n);
    // With S.left = -5, n = 20 and a mask 10 wide, the span is 5 to 15, which reads mask bytes 0
    // to 9.
    const int64_t maskRight = std::clamp<int64_t>(int64_t{mask.width} - S.left, maskLeft, n);
    for (LONG k = 0; k < oh; ++k) {
      DWORD* out = run.output.GetBitsPtr(O.left, O.top + k);
      LONG i = 0;
      if (k < sh && n > 0) {
        const DWORD* src = run.source.GetBitsPtr(S.left, S.top + k);
        const LONG y = S.top + k;
        if (!mask.data)
          qz::pixels::BlendOverRow(out, src, static_cast<size_t>(n));
        else if (y >= 0 && y < mask.height && maskRight > maskLeft)
          qz::pixels::BlendOverMaskedRow(out + maskLeft, src + maskLeft, mask.Row(y) + S.left + maskLeft,
                                         static_cast<size_t>(maskRight - maskLeft));
        // Set even where the mask misses the row, so masked-out pixels keep the output and are not
        // painted over.
        i = n;
      }
      std::fill(out + i, out + ow, m_dwBackColor);
    }
  });
}
