// The growable memory stream behind CreateStreamOnHGlobal. The bytes live in a buffer that clones share;
// each stream object keeps its own position.
#include "com/object.h"
#include "com/stream.h"
#include "streamcopy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr uint64_t kMaxSize = 0xFFFFFFFFu;

struct SharedBytes {
  std::mutex lock;
  std::vector<BYTE> bytes;  // guarded by lock
};

class MemoryStream : public qz::ComClass<MemoryStream, IStream> {
 public:
  MemoryStream(std::shared_ptr<SharedBytes> shared, uint64_t position)
      : shared_(std::move(shared)), position_(position) {}

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
    std::lock_guard g(shared_->lock);
    const std::vector<BYTE>& bytes = shared_->bytes;
    ULONG n = position_ < bytes.size() ? static_cast<ULONG>(std::min<uint64_t>(cb, bytes.size() - position_)) : 0;
    if (n > 0) std::memcpy(pv, bytes.data() + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb > 0) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    std::lock_guard g(shared_->lock);
    std::vector<BYTE>& bytes = shared_->bytes;
    uint64_t end = position_ + cb;
    if (end > kMaxSize) return STG_E_MEDIUMFULL;
    if (end > bytes.size()) {
      try {
        bytes.resize(end);  // the gap between the old end and the position reads as zeros
      } catch (const std::bad_alloc&) {
        return STG_E_MEDIUMFULL;
      }
    }
    std::memcpy(bytes.data() + position_, pv, cb);
    position_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard g(shared_->lock);
    int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(shared_->bytes.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0 ||
        static_cast<uint64_t>(target) > kMaxSize)
      return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kMaxSize) return STG_E_MEDIUMFULL;
    std::lock_guard g(shared_->lock);
    try {
      shared_->bytes.resize(size.QuadPart);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    return qz::detail::CopyStreamBytes(this, pstm, cb, pcbRead, pcbWritten);
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* out, DWORD) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = STATSTG{};
    out->type = STGTY_STREAM;
    out->grfMode = STGM_READWRITE;
    std::lock_guard g(shared_->lock);
    out->cbSize.QuadPart = shared_->bytes.size();
    return S_OK;
  }

  HRESULT Clone(IStream** ppstm) override {
    if (!ppstm) return STG_E_INVALIDPOINTER;
    *ppstm = nullptr;
    uint64_t position;
    {
      std::lock_guard g(shared_->lock);
      position = position_;
    }
    return MemoryStream::CreateInstance(nullptr, QZ_IID_PPV_ARGS(ppstm), shared_, position);
  }

 private:
  const std::shared_ptr<SharedBytes> shared_;
  uint64_t position_;  // guarded by shared_->lock
};

}  // namespace

HRESULT CreateStreamOnHGlobal(void* hGlobal, BOOL, IStream** ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  if (hGlobal) return E_INVALIDARG;  // streams over caller-supplied memory are not supported
  std::shared_ptr<SharedBytes> shared;
  try {
    shared = std::make_shared<SharedBytes>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return MemoryStream::CreateInstance(nullptr, QZ_IID_PPV_ARGS(ppstm), std::move(shared),
                                      uint64_t{0});
}
