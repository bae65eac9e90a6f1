// CoQZGfxFltStretch: the scaling run; see coqzgfxfltstretch.h.
#include "coqzgfxfltstretch.h"

#include "filterpixels.h"

namespace {

// Reports a row start for which GetBitsPtr gave null; it does not return, so callers use the
// pointer directly after the check.
[[noreturn]] void RaiseRowStart(const CQZMethodContext& ctx, std::u16string_view what, const QZGraphicData& d,
                                const RECT& validated, LONG x, LONG y) {
  qz::ErrorItem(ctx, qz::filter::kMsgFilterBounds, E_FAIL, what, qz::kCategoryStatus)
      .Param(u"Rect", d.StageRect())
      .Param(u"Validated Rect", validated)
      .Param(u"GetBitsPtrX", x)
      .Param(u"GetBitsPtrY", y)
      .Throw();
}

}  // namespace

// Picks source pixels without interpolation, using two nested integer error walks, one for rows
// and one for columns.
HRESULT CoQZGfxFltStretch::RunFilter(SurfaceRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] {
    const RECT& S = run.S;
    const RECT& O = run.O;
    const int64_t sw = S.right - S.left, sh = S.bottom - S.top;
    const int64_t ow = O.right - O.left, oh = O.bottom - O.top;
    if (oh <= 0) return;
    if (sw <= 0 || sh <= 0) {
      // Nothing to scale: one row or column would be repeated from outside the rectangle.
      const DWORD* p = run.source.GetBitsPtr(S.left, S.top);
      if (!p) RaiseRowStart(ctx, u"Call GetBitsPtr on m_rSource", run.source, S, S.left, S.top);
      qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_FAIL, u"Detected illegal source graphic access",
                    qz::kCategoryStatus)
          .Param(u"PARAM", static_cast<const void*>(p))
          .Throw();
    }
    // Row walk: the error term decides when the source row moves on.
    LONG sy = S.top, oy = O.top;
    // Scaling 2 rows to 4, ey goes -2, 2, 0, -2, so each source row is drawn twice. Scaling 4 to
    // 2, it goes -4, -2, 0, and rows 1 and 3 are drawn.
    int64_t ey = -sh, rows = oh;
    while (rows > 0) {
      ey += oh;
      while (ey >= 0 && rows > 0) {
        --rows;
        ey -= sh;
        const DWORD* src = run.source.GetBitsPtr(S.left, sy);
        if (!src) RaiseRowStart(ctx, u"Call GetBitsPtr on m_rSource", run.source, S, S.left, sy);
        DWORD* out = run.output.GetBitsPtr(O.left, oy);
        if (!out) RaiseRowStart(ctx, u"Call GetBitsPtr on m_rOutput", run.output, O, O.left, oy);
        // The same walk for columns; a repeated source row is walked again from its first pixel.
        int64_t ex = -sw, cols = ow;
        while (cols > 0) {
          ex += ow;
          while (ex >= 0 && cols > 0) {
            --cols;
            ex -= sw;
            qz::filter::PutPixel(out++, *src);
          }
          // Moving on only while output columns remain keeps src within the row's sw pixels.
          if (cols > 0) ++src;
        }
        ++oy;
      }
      // Likewise sy stops at the last source row, S.bottom - 1.
      if (rows > 0) ++sy;
    }
  });
}
