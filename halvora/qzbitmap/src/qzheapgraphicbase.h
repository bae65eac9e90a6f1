// QZHeapGraphicBase: a memory surface whose pixels are one zero-filled heap block of its own. The image-file
// surfaces are built on it; the concrete class supplies its identity (GetObjectCLSID).
#pragma once

#include "halvora/qzgraphicbase.h"

#include <cstdint>

class QZHeapGraphicBase;

// Lets qz::ComClass answer IQZGraphic2, and through it IQZGraphic, with this base.
template <>
struct qz_interface_traits<QZHeapGraphicBase> {
  static constexpr const IID& iid = IID_IQZGraphic2;
  using base = IQZGraphic;
};

class QZHeapGraphicBase : public QZGraphicBase {
 public:
  // The largest pixel block a surface may have: 2 GB less one byte, so that every byte offset into the
  // pixels fits a signed 32-bit number.
  static constexpr uint64_t kMaxPixelBytes = 0x7FFFFFFF;

  QZHeapGraphicBase() = default;
  ~QZHeapGraphicBase() override;

  // width x height x 4 bytes, worked out in 64 bits; 0 when the size is not positive or the block would be
  // larger than kMaxPixelBytes.
  static uint64_t PixelBytes(int64_t width, int64_t height);

  // Makes a new zero-filled block of nWidth x nHeight pixels in place of any earlier one. A size whose block
  // is over kMaxPixelBytes, or a block that cannot be had, fails with E_FAIL and leaves no pixels.
  HRESULT InternalCreate(LONG nWidth, LONG nHeight) override;

 private:
  void FreeBlock();

  DWORD* m_pBlock = nullptr;  // the block this surface owns; set before the surface is shared
};
