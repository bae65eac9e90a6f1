// CoQZGfxFltShadow: the shadow's attributes and run; see coqzgfxfltshadow.h.
#include "coqzgfxfltshadow.h"

#include "filterpixels.h"

#include <algorithm>

HRESULT CoQZGfxFltShadow::SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) {
  return Method(u"SetAttribute", [&](const CQZMethodContext& ctx) {
    CheckAttributeArgs(ctx, pwszName, pwszValue);
    if (qz::filter::SameName(pwszName, u"shadow-color")) {
      const auto numbers = qz::filter::ReadNumbers(pwszValue, 4);
      const auto colour = numbers ? qz::filter::ReadColor(*numbers, 0) : std::nullopt;
      if (!colour) RaiseInvalidAttribute(ctx, u"VALUE", pwszValue);
      m_dwShadowColor = *colour;
    } else if (qz::filter::SameName(pwszName, u"shadow-offset")) {
      const auto numbers = qz::filter::ReadNumbers(pwszValue, 2);
      if (!numbers) RaiseInvalidAttribute(ctx, u"VALUE", pwszValue);
      m_nShadowOffsetX = (*numbers)[0];
      m_nShadowOffsetY = (*numbers)[1];
    } else {
      RaiseInvalidAttribute(ctx, u"NAME", pwszName);
    }
  });
}

HRESULT CoQZGfxFltShadow::RunFilter(SurfaceRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] {
    const QZMaskData& mask = run.filterMask;
    if (!mask.data) qz::ErrorItem(ctx, qz::filter::kMsgNoFilterMask, E_FAIL, u"No Filter Mask").Throw();
    const int64_t dx = m_nShadowOffsetX, dy = m_nShadowOffsetY;
    // Local copies: S keeps only what the mask covers and what casts into O; O is then S moved by the offset.
    // O was validated against the output surface; the shadow is drawn on the source, so clip it there too.
    const int64_t oLeft = std::max<int64_t>(run.O.left, 0), oTop = std::max<int64_t>(run.O.top, 0);
    const int64_t oRight = std::min<int64_t>(run.O.right, run.source.width);
    const int64_t oBottom = std::min<int64_t>(run.O.bottom, run.source.height);
    const int64_t left = std::max<int64_t>(run.S.left, oLeft - dx), top = std::max<int64_t>(run.S.top, oTop - dy);
    const int64_t right = std::min<int64_t>({run.S.right, oRight - dx, mask.width});
    const int64_t bottom = std::min<int64_t>({run.S.bottom, oBottom - dy, mask.height});
    if (left >= right || top >= bottom) return;  // no overlap: nothing to draw
    const DWORD a = m_dwShadowColor >> 24;
    const DWORD rgb = m_dwShadowColor & 0x00FFFFFF;
    for (int64_t y = top; y < bottom; ++y) {
      const BYTE* m = mask.Row(static_cast<LONG>(y)) + left;
      DWORD* out = run.source.GetBitsPtr(static_cast<LONG>(left + dx), static_cast<LONG>(y + dy));
      for (int64_t x = left; x < right; ++x, ++m, ++out) {
        if (*m == 0) continue;
        *out = qz::filter::BlendPixel(rgb | (((*m * a + 128) >> 8) << 24), *out);
      }
    }
  });
}
