#include "transvyn/qzsocketbuffer.h"

#include <chrono>
#include <new>

namespace qz::beam {

HRESULT CQZSocketBuffer::Allocate(int32_t header_size, int32_t data_size) {
  Free();
  if (data_size < 0) return E_INVALIDARG;
  if (header_size > 0) {
    header.reset(new (std::nothrow) uint8_t[header_size]());
    if (!header) return E_OUTOFMEMORY;
    header_capacity = header_size;
  }
  data.reset(new (std::nothrow) uint8_t[data_size > 0 ? data_size : 1]());
  if (!data) return E_OUTOFMEMORY;
  data_capacity = data_size;
  return S_OK;
}

void CQZSocketBuffer::Free() {
  header.reset();
  data.reset();
  header_capacity = data_capacity = header_length = data_length = 0;
}

HRESULT CQZSocketBufferPool::Create(int32_t header_size, int32_t data_size, int32_t count) {
  std::lock_guard lock(lock_);
  created_ = true;
  for (int32_t i = 0; i < count; ++i) {
    auto buffer = std::make_unique<CQZSocketBuffer>();
    HRESULT hr = buffer->Allocate(header_size, data_size);
    if (FAILED(hr)) return hr;
    free_.push_back(std::move(buffer));
  }
  freed_.notify_all();
  return S_OK;
}

HRESULT CQZSocketBufferPool::Get(CQZSocketBuffer** out, uint32_t wait_ms) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::unique_lock lock(lock_);
  if (!created_) return E_FAIL;
  if (!freed_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !free_.empty(); })) return kPoolEmpty;
  *out = free_.front().release();
  free_.pop_front();
  return S_OK;
}

HRESULT CQZSocketBufferPool::Release(CQZSocketBuffer* buffer) {
  if (!buffer) return E_INVALIDARG;
  std::lock_guard lock(lock_);
  free_.emplace_back(buffer);
  freed_.notify_one();
  return S_OK;
}

void CQZSocketBufferPool::Destroy() {
  std::lock_guard lock(lock_);
  free_.clear();
  created_ = false;
}

int32_t CQZSocketBufferPool::FreeCount() {
  std::lock_guard lock(lock_);
  return static_cast<int32_t>(free_.size());
}

}  // namespace qz::beam
