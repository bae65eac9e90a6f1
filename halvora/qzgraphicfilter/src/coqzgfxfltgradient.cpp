// CoQZGfxFltGradient: the gradient's attributes and run; see coqzgfxfltgradient.h.
#include "coqzgfxfltgradient.h"

#include "filterpixels.h"

#include <string_view>

namespace {

// (a * b) >> 16 with the sign kept.
int64_t FixedMul(int64_t a, int64_t b) { return (a * b) >> 16; }

}  // namespace

// Handles the direction, then a single corner, then all four corners at once. Values are parsed
// completely before anything is stored, so a bad value leaves the earlier settings as they were.
HRESULT CoQZGfxFltGradient::SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) {
  return Method(u"SetAttribute", [&](const CQZMethodContext& ctx) {
    CheckAttributeArgs(ctx, pwszName, pwszValue);
    const std::u16string_view name(pwszName), value(pwszValue);
    if (qz::filter::SameName(name, u"gradient-direction")) {
      if (qz::filter::SameName(value, u"horizontal"))
        m_nGradientDirection = 1;
      else if (qz::filter::SameName(value, u"vertical"))
        m_nGradientDirection = 2;
      else if (qz::filter::SameName(value, u"quad"))
        m_nGradientDirection = 3;
      else
        RaiseInvalidAttribute(ctx, u"VALUE", value);
      return;
    }
    struct Corner {
      std::u16string_view name;
      DWORD* colour;
    };
    // The order matters: for "gradient-colors" the index c also selects the numbers from 4 * c on,
    // so bottom-left takes numbers 8 to 11.
    const Corner corners[] = {{u"gradient-color-topleft", &m_dwGradientTopLeft},
                              {u"gradient-color-topright", &m_dwGradientTopRight},
                              {u"gradient-color-bottomleft", &m_dwGradientBottomLeft},
                              {u"gradient-color-bottomright", &m_dwGradientBottomRight}};
    const bool all = qz::filter::SameName(name, u"gradient-colors");
    for (size_t c = 0; c < 4 && !all; ++c) {
      if (!qz::filter::SameName(name, corners[c].name)) continue;
      const auto numbers = qz::filter::ReadNumbers(value, 4);
      // A value that is not four numbers and one that is not a valid colour both end up as an
      // empty optional and share one error.
      const auto colour = numbers ? qz::filter::ReadColor(*numbers, 0) : std::nullopt;
      if (!colour) RaiseInvalidAttribute(ctx, u"VALUE", value);
      *corners[c].colour = *colour;
      return;
    }
    if (!all) RaiseInvalidAttribute(ctx, u"NAME", name);
    const auto numbers = qz::filter::ReadNumbers(value, 16);
    DWORD colours[4];
    for (size_t c = 0; c < 4; ++c) {
      const auto colour = numbers ? qz::filter::ReadColor(*numbers, 4 * c) : std::nullopt;
      if (!colour) RaiseInvalidAttribute(ctx, u"VALUE", value);  // nothing stored yet
      colours[c] = *colour;
    }
    for (size_t c = 0; c < 4; ++c) *corners[c].colour = colours[c];
  });
}

// Interpolates twice: the left and right edge colours move down by a fixed step per row, and each
// row then runs from its left edge value towards its right one.
HRESULT CoQZGfxFltGradient::RunFilter(SurfaceRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] {
    const RECT& S = run.S;
    const int64_t w = S.right - S.left, h = S.bottom - S.top;
    // Must come before the reciprocals, which would divide by zero for an empty rectangle.
    if (w <= 0 || h <= 0)
      qz::ErrorItem(ctx, qz::filter::kMsgEmptyRect, E_FAIL, u"Empty Source Rect").Param(u"Validated Rect", S).Throw();
    // The copies go to the members, not to locals, so a later quad run sees them unless the
    // corners are set again. Any other direction uses the four corners as they are.
    if (m_nGradientDirection == 1) {
      m_dwGradientTopRight = m_dwGradientTopLeft;
      m_dwGradientBottomRight = m_dwGradientBottomLeft;
    } else if (m_nGradientDirection == 2) {
      m_dwGradientBottomLeft = m_dwGradientTopLeft;
      m_dwGradientBottomRight = m_dwGradientTopRight;
    }
    // Reciprocals 2^32 / (size * 2^16) in 64 bits, so no size makes the divisor 0.
    const int64_t rh = (int64_t{1} << 32) / (h << 16);
    // This is 65536 / size, rounded down: 16384 for a width of 4. Above 65536 it becomes 0 and the
    // colour no longer changes along that axis.
    const int64_t rw = (int64_t{1} << 32) / (w << 16);
    const DWORD a0 = m_dwGradientTopLeft >> 24;
    struct Channel {
      int64_t left, right, stepLeft, stepRight, v = 0, step = 0;
    };
    Channel ch[3];  // red, green, blue
    for (int c = 0; c < 3; ++c) {
      const int shift = 16 - 8 * c;
      const int64_t tl = (m_dwGradientTopLeft >> shift) & 0xFF, tr = (m_dwGradientTopRight >> shift) & 0xFF;
      const int64_t bl = (m_dwGradientBottomLeft >> shift) & 0xFF, br = (m_dwGradientBottomRight >> shift) & 0xFF;
      // A plain byte difference times a 16.16 reciprocal is already 16.16, so no shift is needed
      // here: 0 to 255 over 2 rows steps by 127.5.
      ch[c] = Channel{tl << 16, tr << 16, (bl - tl) * rh, (br - tr) * rh};
    }
    for (LONG y = S.top; y < S.bottom; ++y) {
      for (auto& c : ch) {
        c.v = c.left;
        // Here both factors are 16.16, hence FixedMul. From 0 to 255 over 4 pixels the step is
        // 63.75 and the row holds 0, 63, 127, 191; the right colour itself is not reached, because
        // the division is by the width and not by width - 1.
        c.step = FixedMul(c.right, rw) - FixedMul(c.left, rw);
      }
      DWORD* out = run.source.GetBitsPtr(S.left, y);
      for (LONG x = S.left; x < S.right; ++x, ++out) {
        const DWORD colour = (a0 << 24) | static_cast<DWORD>(((ch[0].v >> 16) & 0xFF) << 16) |
                             static_cast<DWORD>(((ch[1].v >> 16) & 0xFF) << 8) | static_cast<DWORD>((ch[2].v >> 16) & 0xFF);
        *out = a0 == 255 ? colour : qz::filter::BlendPixel(colour, *out);
        for (auto& c : ch) c.v += c.step;
      }
      // The edges advance separately from v, which has moved across the row and is reloaded from
      // left at the next one.
      for (auto& c : ch) {
        c.left += c.stepLeft;
        c.right += c.stepRight;
      }
    }
  });
}
