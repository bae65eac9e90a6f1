// CoQZStreamBuffer: the memory stream buffer; see coqzstreambuffer.h for its block, sizes and limits.
#include "coqzstreambuffer.h"

#include "base/clock.h"
#include "com/marshal.h"
#include "framework/qzmethodframe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Implements a COM stream over a single memory block that is either owned and grown on demand or
// lent by a caller and fixed in size. Read, Write, Seek, SetSize and CopyTo share the block, its
// size, the data size and the position, and the position may lie beyond the block. Each checks its
// arguments and limits before changing that state, and failures are thrown inside the method
// frame, which hands the caller an HRESULT. Offset does the range check for relative seeks, and
// Resize is the one place where an owned block changes size.
constexpr uint64_t kMaxSize = 0xFFFFFFFF;

// A stream limit failure: the item carries the HRESULT as its message code and the text as its description.
[[noreturn]] void RaiseStreamLimit(const CQZMethodContext& ctx, HRESULT hr, std::u16string_view text) {
  qz::ErrorItem(ctx, static_cast<DWORD>(hr), hr, text).Throw();
}

// base + move, or a seek failure when the result lies before 0 or past 4 GiB - 1.
uint32_t Offset(const CQZMethodContext& ctx, uint32_t base, int64_t move) {
  // |move| beyond 2^33 is past either end whatever the base; within it the sum fits in 64 bits.
  constexpr int64_t kFar = int64_t{1} << 33;
  // Clamping comes before the addition, because INT64_MAX plus a nonzero base would overflow
  // signed arithmetic. Base 8 with move -9 gives -1 and fails the first check; base 8 with move
  // 0xFFFFFFF8 gives exactly 2^32 and fails the second.
  const int64_t to = move < -kFar ? -1 : move > kFar ? kFar : int64_t{base} + move;
  if (to < 0) RaiseStreamLimit(ctx, STG_E_SEEKERROR, u"Seek Before Start");
  if (static_cast<uint64_t>(to) > kMaxSize) RaiseStreamLimit(ctx, STG_E_SEEKERROR, u"Seek Past 4GB");
  return static_cast<uint32_t>(to);
}

}  // namespace

CoQZStreamBuffer::~CoQZStreamBuffer() {
  if (!external_) std::free(buffer_);
}

void CoQZStreamBuffer::Resize(const CQZMethodContext& ctx, uint32_t size) {
  if (size == 0) {
    // Size 0 is handled apart because realloc may return null for it, which would look like
    // running out of memory below.
    std::free(buffer_);
    buffer_ = nullptr;
    buffer_size_ = 0;
    return;
  }
  // The result goes to a separate pointer: on failure realloc returns null and keeps the old
  // block, which buffer_ must still own.
  auto* grown = static_cast<uint8_t*>(std::realloc(buffer_, size));
  if (!grown) qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_OUTOFMEMORY, u"Realloc").Throw();
  // realloc leaves added bytes undefined. Growing from 8 to 101 bytes clears bytes 8 to 100.
  if (size > buffer_size_) std::memset(grown + buffer_size_, 0, size - buffer_size_);
  buffer_ = grown;
  buffer_size_ = size;
}

void CoQZStreamBuffer::RefuseResize(const CQZMethodContext& ctx) {
  qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, qz::kHrPreconditionNotMet, u"Precondition Not Met")
      .Param(u"PARAM", u"Stream is using an external buffer and cannot be resized")
      .Throw();
}

// ---- IQZStreamBuffer ------------------------------------------------------------------------------------------

HRESULT CoQZStreamBuffer::GetDataPtr(void** ppvData, DWORD* pnSize) {
  // The pointer handed out stays the stream's own: a later growing write or SetSize may move or
  // free an owned block.
  return Method(u"GetDataPtr", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppvData, u"ppvData");
    qz::CheckPointer(ctx, pnSize, u"pnSize");
    *ppvData = buffer_;
    *pnSize = buffer_ ? buffer_size_ : 0;
  });
}

HRESULT CoQZStreamBuffer::SetDataPtr(void* pData, DWORD nSize) {
  return Method(u"SetDataPtr", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pData, u"pData");
    // Both arguments are checked before the old block is freed, so a refused call leaves the
    // stream as it was.
    if (nSize == 0) {
      qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Checking Pointer").Param(u"PARAM", u"nSize").Throw();
    }
    if (!external_) std::free(buffer_);  // a block lent earlier is only dropped
    buffer_ = static_cast<uint8_t*>(pData);
    buffer_size_ = nSize;
    external_ = true;
  });
}

HRESULT CoQZStreamBuffer::GetDataSize(DWORD* pnDataSize) {
  return Method(u"GetDataSize", [&](const CQZMethodContext& ctx) {
    // This can exceed the buffer size: 8 bytes written and then a seek to 100 give a data size of
    // 100 over an 8-byte block.
    qz::CheckPointer(ctx, pnDataSize, u"pnDataSize");
    *pnDataSize = data_size_;
  });
}

HRESULT CoQZStreamBuffer::GetBufferSize(DWORD* pnBufferSize) {
  return Method(u"GetBufferSize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pnBufferSize, u"pnBufferSize");
    *pnBufferSize = buffer_size_;
  });
}

// ---- ISequentialStream ---------------------------------------------------------------------------------------

HRESULT CoQZStreamBuffer::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  return MethodOf<ISequentialStream>(u"Read", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pv, u"pv");
    if (pcbRead) *pcbRead = 0;
    // A seek or a shrink can leave the position past the block, where the unsigned subtraction
    // would wrap. At position 6 of 8, a request for 20 bytes yields 2; at or past the end it
    // yields 0 and still succeeds.
    const uint32_t n = position_ < buffer_size_ ? std::min<uint32_t>(cb, buffer_size_ - position_) : 0;
    if (n) std::memcpy(pv, buffer_ + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = n;
  });
}

HRESULT CoQZStreamBuffer::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  return MethodOf<ISequentialStream>(u"Write", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pv != nullptr, u"pv");
    // Cleared ahead of the limit and resize checks, so a refused write reports 0 bytes.
    if (pcbWritten) *pcbWritten = 0;
    // The sum needs 64 bits: 0xFFFFFFF8 + 16 would wrap to 8 in 32 bits and pass as a write inside
    // the block.
    const uint64_t end = uint64_t{position_} + cb;
    if (end > kMaxSize) RaiseStreamLimit(ctx, STG_E_MEDIUMFULL, u"Write Past 4GB");
    if (end > buffer_size_) {
      if (external_) RefuseResize(ctx);
      Resize(ctx, static_cast<uint32_t>(end));  // a gap between the old end and the position reads as zeros
    }
    if (cb > 0) {
      std::memcpy(buffer_ + position_, pv, cb);
      position_ = static_cast<uint32_t>(end);
      // Overwriting earlier bytes does not lower the data size: 2 bytes written at position 2 of 8
      // leave it at 8.
      data_size_ = std::max(data_size_, position_);
    }
    if (pcbWritten) *pcbWritten = cb;
  });
}

// ---- IStream ------------------------------------------------------------------------------------------------------

HRESULT CoQZStreamBuffer::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
  return MethodOf<IStream>(u"Seek", [&](const CQZMethodContext& ctx) {
    uint32_t position = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET:
        // The move is an unsigned offset from the start here.
        if (static_cast<uint64_t>(dlibMove.QuadPart) > kMaxSize) RaiseStreamLimit(ctx, STG_E_SEEKERROR, u"Seek Past 4GB");
        position = static_cast<uint32_t>(dlibMove.QuadPart);
        break;
      case STREAM_SEEK_CUR:
        position = Offset(ctx, position_, dlibMove.QuadPart);
        break;
      case STREAM_SEEK_END:
        // The end is that of the block, not the data size.
        position = Offset(ctx, buffer_size_, dlibMove.QuadPart);
        break;
      default:
        RaiseStreamLimit(ctx, STG_E_SEEKERROR, u"Unknown Origin");
    }
    // State changes only after the switch has accepted the move, so a refused seek leaves position
    // and data size alone.
    position_ = position;
    data_size_ = std::max(data_size_, position_);
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
  });
}

HRESULT CoQZStreamBuffer::SetSize(ULARGE_INTEGER libNewSize) {
  return MethodOf<IStream>(u"SetSize", [&](const CQZMethodContext& ctx) {
    // This check comes first, so an external block refuses even a smaller or an equal size.
    if (external_) RefuseResize(ctx);
    if (libNewSize.QuadPart > kMaxSize) RaiseStreamLimit(ctx, STG_E_MEDIUMFULL, u"Size Past 4GB");
    const auto size = static_cast<uint32_t>(libNewSize.QuadPart);
    if (size == buffer_size_) return;
    const bool shrinking = size < buffer_size_;
    Resize(ctx, size);
    // Shrinking 8 bytes to 4 lowers a data size of 8 to 4, while growth leaves it unchanged. The
    // position stays put and may now lie past the end.
    if (shrinking) data_size_ = std::min(data_size_, size);
  });
}

HRESULT CoQZStreamBuffer::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                 ULARGE_INTEGER* pcbWritten) {
  return MethodOf<IStream>(u"CopyTo", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pstm != nullptr, u"pstm");
    const uint32_t left = position_ < buffer_size_ ? buffer_size_ - position_ : 0;
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(cb.QuadPart, left));
    // The target is called even when nothing is left to copy, and it needs a non-null address
    // then: this class's own Write refuses null whatever the count.
    static const uint8_t kNothing = 0;
    ULONG written = 0;
    // A failure here is thrown before the position moves or the counts are stored.
    qz::ChainIfFailed(pstm->Write(n ? buffer_ + position_ : &kNothing, n, &written), pstm, ctx, u"Write");
    position_ += n;
    if (pcbRead) pcbRead->QuadPart = n;
    if (pcbWritten) pcbWritten->QuadPart = written;
  });
}

// Writes go straight into the block, so there is nothing to flush, and Revert undoes nothing.
HRESULT CoQZStreamBuffer::Commit(DWORD) { return S_OK; }

HRESULT CoQZStreamBuffer::Revert() { return S_OK; }

HRESULT CoQZStreamBuffer::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return S_OK; }

HRESULT CoQZStreamBuffer::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return S_OK; }

HRESULT CoQZStreamBuffer::Stat(STATSTG* pstatstg, DWORD) {
  return MethodOf<IStream>(u"Stat", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pstatstg, u"pStatStg");
    *pstatstg = STATSTG{};  // no name, whatever the flag asks
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = buffer_size_;
    // The times are those of this call; the stream records none of its own.
    pstatstg->mtime = pstatstg->ctime = pstatstg->atime = qz::CurrentFileTime();
  });
}

HRESULT CoQZStreamBuffer::Clone(IStream** ppstm) {
  // The caller's pointer is cleared so that it holds no stale value after the failure.
  if (ppstm) *ppstm = nullptr;
  return E_NOTIMPL;
}
