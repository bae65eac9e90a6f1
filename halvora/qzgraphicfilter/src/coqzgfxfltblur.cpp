// CoQZGfxFltBlur: the blur's attribute and runs; see coqzgfxfltblur.h.
#include "coqzgfxfltblur.h"

#include "filterpixels.h"

#include <algorithm>
#include <vector>

namespace {

DWORD BlurElement(DWORD u, DWORD d, DWORD l, DWORD r, DWORD c) {
  return ((u >> 3) & 0x1F1F1F1Fu) + ((d >> 3) & 0x1F1F1F1Fu) + ((l >> 3) & 0x1F1F1F1Fu) + ((r >> 3) & 0x1F1F1F1Fu) +
         ((c >> 1) & 0x7F7F7F7Fu);
}
BYTE BlurElement(BYTE u, BYTE d, BYTE l, BYTE r, BYTE c) {
  return static_cast<BYTE>((u >> 3) + (d >> 3) + (l >> 3) + (r >> 3) + (c >> 1));
}

// Blurs the interior of rows [top, bottom) x columns [left, right) of an image whose row y starts at
// rowAt(y). Every new value comes from the values before the run: the row above is kept as it was.
template <class T, class RowAt>
void Blur(RowAt rowAt, LONG left, LONG top, LONG right, LONG bottom) {
  if (right - left < 3 || bottom - top < 3) return;
  const size_t w = static_cast<size_t>(right - left);
  std::vector<T> above(rowAt(top) + left, rowAt(top) + right);  // the old values of the row above
  std::vector<T> result(w);
  for (LONG y = top + 1; y < bottom - 1; ++y) {
    T* row = rowAt(y) + left;
    const T* below = rowAt(y + 1) + left;
    for (size_t i = 1; i + 1 < w; ++i) result[i] = BlurElement(above[i], below[i], row[i - 1], row[i + 1], row[i]);
    std::copy(row, row + w, above.begin());
    std::copy(result.begin() + 1, result.end() - 1, row + 1);
  }
}

}  // namespace

HRESULT CoQZGfxFltBlur::SetAttribute(LPWSTR pwszName, LPWSTR pwszValue) {
  return Method(u"SetAttribute", [&](const CQZMethodContext& ctx) {
    CheckAttributeArgs(ctx, pwszName, pwszValue);
    if (!qz::filter::SameName(pwszName, u"blur-mask")) RaiseInvalidAttribute(ctx, u"NAME", pwszName);
    const auto numbers = qz::filter::ReadNumbers(pwszValue, 9);
    if (!numbers) RaiseInvalidAttribute(ctx, u"VALUE", pwszValue);
    std::copy(numbers->begin(), numbers->end(), m_aBlurKernel.begin());
  });
}

HRESULT CoQZGfxFltBlur::RunFilter(SurfaceRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilter");
  return qz::FunctionFrame(ctx, [&] {
    const QZGraphicData& s = run.source;
    Blur<DWORD>([&](LONG y) { return s.bits + static_cast<size_t>(y) * static_cast<size_t>(s.width); }, run.S.left,
                run.S.top, run.S.right, run.S.bottom);
  });
}

HRESULT CoQZGfxFltBlur::RunFilterMask(MaskRun& run) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZGraphicFilter, u"RunFilterMask");
  return qz::FunctionFrame(ctx, [&] {
    const QZMaskData& m = run.source;
    Blur<BYTE>([&](LONG y) { return m.Row(y); }, run.S.left, run.S.top, run.S.right, run.S.bottom);
  });
}
