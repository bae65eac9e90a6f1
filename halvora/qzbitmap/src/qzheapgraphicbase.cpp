// QZHeapGraphicBase: the heap pixel block of the image-file surfaces; see qzheapgraphicbase.h.
#include "qzheapgraphicbase.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "imagefilecodes.h"

#include <cstdlib>

QZHeapGraphicBase::~QZHeapGraphicBase() { FreeBlock(); }

uint64_t QZHeapGraphicBase::PixelBytes(int64_t width, int64_t height) {
  // Bounding each side first keeps the product below from overflowing 64 bits. Example: 23170 x
  // 23170 needs 2147395600 bytes and passes, while 23171 x 23171 needs 2147580964 and gives 0.
  if (width < 1 || height < 1 || width > int64_t{kMaxPixelBytes} || height > int64_t{kMaxPixelBytes}) return 0;
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u;  // < 2^64
  return bytes <= kMaxPixelBytes ? bytes : 0;
}

HRESULT QZHeapGraphicBase::InternalCreate(LONG nWidth, LONG nHeight) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InternalCreate");
  return qz::FunctionFrame(ctx, [&] {
    // The old block goes before the new size is checked, so a failed call does not keep the
    // earlier image.
    FreeBlock();
    m_bUserBits = false;
    const uint64_t bytes = PixelBytes(nWidth, nHeight);
    if (bytes == 0)
      qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_FAIL, u"Pixel Memory Size")
          .Param(u"WIDTH", nWidth)
          .Param(u"HEIGHT", nHeight)
          .Throw();
    m_pBlock = static_cast<DWORD*>(std::calloc(static_cast<size_t>(bytes), 1));
    if (!m_pBlock) qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_FAIL, u"Allocate Pixels").Throw();
    m_pBits = m_pBlock;
  });
}

void QZHeapGraphicBase::FreeBlock() {
  // m_pBits is cleared only when it points at this block; other pixels are left alone. The
  // comparison must come before m_pBlock is reset.
  if (m_pBits == m_pBlock) m_pBits = nullptr;
  std::free(m_pBlock);
  m_pBlock = nullptr;
}
