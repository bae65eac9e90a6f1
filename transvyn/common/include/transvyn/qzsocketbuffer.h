// CQZSocketBuffer: one datagram in two parts (a fixed header part and a data part), so a receive scatters the
// header and the payload into them and a send gathers them without a copy. CQZSocketBufferPool: a first-in,
// first-out free list of buffers with a counted wait for a free one.
#pragma once

#include "base/hresult.h"

#include <netinet/in.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace qz::beam {

// The pool had no free buffer within the wait.
inline constexpr HRESULT kPoolEmpty = static_cast<HRESULT>(0xC0040600);

struct CQZSocketBuffer {
  HRESULT Allocate(int32_t header_size, int32_t data_size);
  void Free();

  std::unique_ptr<uint8_t[]> header;  // absent when the header capacity is 0
  std::unique_ptr<uint8_t[]> data;
  int32_t header_capacity = 0;
  int32_t data_capacity = 0;
  int32_t header_length = 0;  // bytes in use: set by the handler after a receive, by the owner before a send
  int32_t data_length = 0;
  int32_t stamp = 1;          // the owner's: the file receiver writes the pass in which the datagram arrived
  sockaddr_in source{};       // the sender of a received datagram
};

class CQZSocketBufferPool {
 public:
  ~CQZSocketBufferPool() { Destroy(); }

  // Makes count buffers of the two sizes; a buffer that cannot be made stops it (those made before stay).
  HRESULT Create(int32_t header_size, int32_t data_size, int32_t count);
  // Takes the oldest free buffer, waiting at most wait_ms; kPoolEmpty when none came free in time, E_FAIL
  // when the pool was never made.
  HRESULT Get(CQZSocketBuffer** out, uint32_t wait_ms);
  HRESULT Release(CQZSocketBuffer* buffer);
  // Frees the buffers on the list; a buffer held by a taker is not the pool's to free.
  void Destroy();
  int32_t FreeCount();

 private:
  std::mutex lock_;
  std::condition_variable freed_;                         // signalled under lock_ by Release
  std::deque<std::unique_ptr<CQZSocketBuffer>> free_;     // guarded by lock_
  bool created_ = false;                                  // guarded by lock_
};

}  // namespace qz::beam
