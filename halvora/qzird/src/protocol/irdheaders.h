// The five header bytes of every receiver frame (type, two-byte length, link control, routing): made for
// commands by CIRDConversationHeader, read back from received frames by CIRDResponseHeader, which then serves as
// the reader of the frame's body.
#pragma once

#include "irdphrase.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define QZ_IRD_POISON_SPARES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_IRD_POISON_SPARES 1
#endif
#endif
#ifndef QZ_IRD_POISON_SPARES
#define QZ_IRD_POISON_SPARES 0
#endif
#if QZ_IRD_POISON_SPARES
#include <sanitizer/asan_interface.h>
#endif

class CIRDLinkHeader {
 public:
  CIRDLinkHeader() { ++live_; }
  CIRDLinkHeader(const CIRDLinkHeader&) = delete;
  CIRDLinkHeader& operator=(const CIRDLinkHeader&) = delete;
  virtual ~CIRDLinkHeader() { --live_; }

  LONG m_lLength = 0;
  BYTE m_ucLinkControl = 0;
  BYTE m_ucLinkRouting = 0;
  BYTE m_ucType = 0;
  BYTE m_ucResponse = 0;      // bit 7 of link control: 1 in the receiver's answers
  BYTE m_ucAckSequence = 0;   // bits 5-4
  BYTE m_ucSendSequence = 0;  // bits 1-0
  BYTE m_ucRoutingHigh = 0;
  BYTE m_ucRoutingLow = 0;

  // Headers alive in the process (the receiver's health log).
  static LONG LiveCount() { return live_.load(std::memory_order_relaxed); }

 private:
  static inline std::atomic<LONG> live_{0};
};

class CIRDConversationHeader : public CIRDLinkHeader {
 public:
  // link control = (send & 3) | (ack & 3) << 4 | (flag & 1) << 7, as one byte in `out`.
  HRESULT SetLinkControl(CMessagePhrase& out, BYTE send, BYTE ack, BYTE flag);
  // routing = (high << 4 & 0xF0) | (low & 0x0F), as one byte in `out`.
  HRESULT SetLinkRouting(CMessagePhrase& out, BYTE high, BYTE low);

  BYTE m_ucSetSendSequence = 0;
  BYTE m_ucSetAckSequence = 0;
};

namespace ird {

// The memory of the response headers a thread dropped, for the next it makes (a header is made and dropped for
// every frame received). Kept from the thread's first header until the thread ends, when it is freed; under the
// address sanitizer a spare is poisoned, so that a header used after it was dropped is still reported.
struct HeaderSpares {
  static constexpr int kMost = 4;
  void* blocks[kMost] = {};
  int count = 0;
  bool kept = false;   // from the thread's first header on
  bool ended = false;  // the thread is ending: what it drops now goes back to the heap
};
inline constinit thread_local HeaderSpares t_header_spares;

// Heap memory for a header; on the thread's first, the spares start being kept.
void* NewHeaderMemory(size_t size);

}  // namespace ird

class CIRDResponseHeader : public CIRDLinkHeader {
 public:
  // Copies the received frame (from its opening DLE, still stuffed) and reads its header.
  explicit CIRDResponseHeader(CMessagePhrase&& frame);

  static void* operator new(size_t size) {
    ird::HeaderSpares& spares = ird::t_header_spares;
    if (size != sizeof(CIRDResponseHeader) || spares.count == 0) return ird::NewHeaderMemory(size);
    void* block = spares.blocks[--spares.count];
#if QZ_IRD_POISON_SPARES
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#endif
    return block;
  }
  static void operator delete(void* p, size_t size) {
    ird::HeaderSpares& spares = ird::t_header_spares;
    if (size != sizeof(CIRDResponseHeader) || !spares.kept || spares.count == ird::HeaderSpares::kMost)
      return ::operator delete(p, size);
#if QZ_IRD_POISON_SPARES
    ASAN_POISON_MEMORY_REGION(p, size);
#endif
    spares.blocks[spares.count++] = p;
  }

  // The next body byte; a byte missing from a short frame reads as 0 (and the result says E_FAIL).
  HRESULT GetNextByte(BYTE* out) {
    const HRESULT hr = m_mpFrame.GetNextByte(out);
    if (FAILED(hr)) *out = 0;
    return hr;
  }

  CMessagePhrase m_mpFrame;
  bool m_bParsed = false;

 private:
  void ProcessResponseHeader();
};
