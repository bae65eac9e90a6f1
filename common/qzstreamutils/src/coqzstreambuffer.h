// CoQZStreamBuffer (Halvora.QZStreamBuffer): an IStream over one block of memory, so persistable objects are
// saved to and loaded from plain memory with the standard object save and load. The command transmitter and
// receiver lend it the buffer of a datagram (SetDataPtr) and encode or decode in place; the file receiver lends
// a block sized for its saved bit set; the live-monitor sink lets it own and grow its block and takes the bytes
// afterwards (GetDataPtr).
//
// The block is either owned (allocated from the C heap, grown by writes to exactly the end of each write, freed
// with the object or when a block is lent) or external (lent by the caller, fixed in size, never freed or
// reallocated: a write or size change that needs more room fails). Once lent a block the stream stays external.
//
// Sizes and positions are 32-bit: a stream holds at most 4 GiB - 1 bytes, and a write or size change that would
// pass that is refused. Reads see the bytes from the position up to the buffer size. The data size is the
// largest position reached by a write or a seek (lowered by a shrinking SetSize). Seeking past the end
// allocates nothing; bytes that a later write or a growing SetSize brings into the block without writing them
// (a seek gap) are zero.
//
// One stream object is used by one thread at a time (callers make a fresh one for each save or load), so the
// object has no lock of its own.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "com/stream.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"

#include <cstdint>

class CoQZStreamBuffer : public qz::ComClass<CoQZStreamBuffer, IQZStreamBuffer, IStream,
                                             qz::SupportsErrorInfo<IQZStreamBuffer, IStream, ISequentialStream>,
                                             qz::FreeThreadedMarshaler>,
                         public qz::ClassMethods<CoQZStreamBuffer, IQZStreamBuffer> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZStreamBuffer,
      .progid = u"Halvora.QZStreamBuffer",
      .version_independent_progid = u"Halvora.QZStreamBuffer",
      .description = u"QZStreamBuffer Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  CoQZStreamBuffer() = default;
  ~CoQZStreamBuffer() override;

  // ---- IQZStreamBuffer ---------------------------------------------------------------------------------------
  HRESULT GetDataPtr(void** ppvData, DWORD* pnSize) override;
  HRESULT SetDataPtr(void* pData, DWORD nSize) override;
  HRESULT GetDataSize(DWORD* pnDataSize) override;
  HRESULT GetBufferSize(DWORD* pnBufferSize) override;

  // ---- ISequentialStream / IStream -----------------------------------------------------------------------------
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
  HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  HRESULT Commit(DWORD grfCommitFlags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
  HRESULT Clone(IStream** ppstm) override;

 private:
  // Reallocates an owned block to size bytes, zeroing what it adds; size 0 frees it. Raises "Realloc" with
  // E_OUTOFMEMORY, leaving the block as it was, when memory runs out.
  void Resize(const CQZMethodContext& ctx, uint32_t size);
  // Raises "Precondition Not Met" for a change of size that an external block cannot make.
  [[noreturn]] void RefuseResize(const CQZMethodContext& ctx);

  uint8_t* buffer_ = nullptr;       // the block; owned unless external_
  uint32_t buffer_size_ = 0;        // the block's size: the stream's size for reading, seeking from the end, Stat
  uint32_t data_size_ = 0;          // the largest position reached by a write or a seek
  uint32_t position_ = 0;           // the seek pointer
  bool external_ = false;           // the block was lent through SetDataPtr
};
