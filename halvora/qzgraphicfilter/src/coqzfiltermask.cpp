// CoQZFilterMask: making masks; see coqzfiltermask.h.
#include "coqzfiltermask.h"

#include "com/marshal.h"
#include "filterpixels.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "qzgraphicdata.h"

#include <algorithm>
#include <cstring>
#include <new>

// Keeps one weight byte per pixel in a single heap buffer and replaces that buffer each time a
// mask is made. Create allocates and fills it with a constant; CreateFromGraphic calls Create for
// the allocation and then copies in the part of the region that lies on the surface. The buffer
// and the size fields are the only state, and GetMaskDataPtr and GetSize hand them out, so they
// give usable results only after a successful Create.
void CoQZFilterMask::FinalRelease() {
  CQZErrorInfoKeeper keep;
  m_pbMaskData.reset();
}

HRESULT CoQZFilterMask::Create(LONG nWidth, LONG nHeight, DWORD dwFlags) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nWidth >= 1, u"nWidth");
    qz::CheckParameter(ctx, nHeight >= 1, u"nHeight");
    m_pbMaskData.reset();
    const uint64_t bytes = static_cast<uint64_t>(nWidth) * static_cast<uint64_t>(nHeight);
    // The product cannot wrap, as both sizes are below 2^31. 32768 x 16384 gives exactly 2^31
    // pixel bytes and is refused; a refused size and a failed allocation both leave the pointer
    // null and raise the same error.
    if (bytes * 4 <= kMaxPixelBytes) m_pbMaskData.reset(new (std::nothrow) BYTE[bytes]);
    if (!m_pbMaskData)
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Allocate Mask Data")
          .Param(u"WIDTH", nWidth)
          .Param(u"HEIGHT", nHeight)
          .Throw();
    // Bit 2 skips the fill and leaves the bytes indeterminate, for a caller that writes them all;
    // otherwise bit 1 chooses 0xFF over 0.
    if (!(dwFlags & 2)) std::memset(m_pbMaskData.get(), (dwFlags & 1) ? 0xFF : 0x00, bytes);
    m_nWidth = nWidth;
    m_nHeight = nHeight;
  });
}

HRESULT CoQZFilterMask::CreateFromGraphic(IQZGraphic* pGraphic, LONG nX, LONG nY, LONG nWidth, LONG nHeight, DWORD,
                                          DWORD, DWORD dwFlags) {
  return Method(u"CreateFromGraphic", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pGraphic != nullptr, u"pGraphic");
    qz::CheckParameter(ctx, nX >= 0, u"nX");
    qz::CheckParameter(ctx, nY >= 0, u"nY");
    qz::CheckParameter(ctx, nWidth >= 1, u"nWidth");
    qz::CheckParameter(ctx, nHeight >= 1, u"nHeight");
    // Adding bit 2 avoids filling twice: the memset below covers the whole mask whatever the
    // caller's bit 2 says.
    qz::ChainIfFailed(Create(nWidth, nHeight, dwFlags | 2), static_cast<IQZFilterMask*>(this), ctx, u"Create");
    const BYTE fill = (dwFlags & 1) ? 0xFF : 0x00;
    std::memset(m_pbMaskData.get(), fill, static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight));

    QZGraphicData surface;  // a surface that cannot be read leaves the mask at its fill value
    (void)surface.Init(pGraphic);
    // The region in the surface's pixels, clipped to it, in 64 bits.
    const int64_t x0 = int64_t{nX} - surface.originX, y0 = int64_t{nY} - surface.originY;
    const int64_t left = std::max<int64_t>(x0, 0), top = std::max<int64_t>(y0, 0);
    const int64_t right = std::min<int64_t>(x0 + nWidth, surface.width);
    const int64_t bottom = std::min<int64_t>(y0 + nHeight, surface.height);
    // With nX = 0 and originX = 20, x0 is -20 and left is 0, so copying starts at mask column 20
    // and columns 0 to 19 keep the fill value. The left < right test stops a region beside the
    // surface from asking for a row pointer.
    for (int64_t y = top; y < bottom && left < right; ++y) {
      const DWORD* src = surface.GetBitsPtr(static_cast<LONG>(left), static_cast<LONG>(y));
      BYTE* dst = m_pbMaskData.get() + static_cast<size_t>(y - y0) * static_cast<size_t>(nWidth) +
                  static_cast<size_t>(left - x0);
      for (int64_t x = left; x < right; ++x) *dst++ = static_cast<BYTE>((*src++ >> 8) & 0xFF);
    }
  });
}

// Lends the buffer itself, with row y at y * width; the pointer dies with the next Create,
// CreateFromGraphic or the final release.
HRESULT CoQZFilterMask::GetMaskDataPtr(BYTE** ppbData) {
  return Method(u"GetMaskDataPtr", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppbData, u"ppbData");
    qz::CheckPointer(ctx, m_pbMaskData.get(), u"m_pbMaskData");
    *ppbData = m_pbMaskData.get();
  });
}

// Either pointer may be null; before the first Create both sizes are 0.
HRESULT CoQZFilterMask::GetSize(LONG* pnWidth, LONG* pnHeight) {
  if (pnWidth) *pnWidth = m_nWidth;
  if (pnHeight) *pnHeight = m_nHeight;
  return S_OK;
}
