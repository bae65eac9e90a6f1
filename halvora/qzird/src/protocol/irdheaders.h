// The five header bytes of every receiver frame (type, two-byte length, link control, routing): made for
// commands by CIRDConversationHeader, read back from received frames by CIRDResponseHeader, which then serves as
// the reader of the frame's body.
#pragma once

#include "irdphrase.h"

#include "base/sanitizer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

class CIRDLinkHeader {
 public:
  CIRDLinkHeader() { qz::ird::CountLive(qz::ird::Live::kHeaders, 1); }
  CIRDLinkHeader(const CIRDLinkHeader&) = delete;
  CIRDLinkHeader& operator=(const CIRDLinkHeader&) = delete;
  virtual ~CIRDLinkHeader() { qz::ird::CountLive(qz::ird::Live::kHeaders, -1); }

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
  static LONG LiveCount() { return qz::ird::LiveTotal(qz::ird::Live::kHeaders); }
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

namespace qz::ird {

// The memory of a response header, and its return. A thread keeps the memory of the last few headers it dropped
// for the next it makes (a header is made and dropped for every frame received) until it ends: kept from the
// thread's first header until the thread ends, when it is freed; under the address sanitizer a spare is
// poisoned, so that a header used after it was dropped is still reported.
inline constexpr int kHeaderSparesKept = 4;
struct HeaderSpares {
  void* blocks[kHeaderSparesKept] = {};
  int count = 0;
  bool kept = false;   // from the thread's first header on
  bool ended = false;  // the thread is ending: what it drops now goes back to the heap
};
extern constinit thread_local HeaderSpares t_header_spares;
// A header's memory when the thread has no spare (from its first header on the thread keeps its spares).
void* NewHeaderMemory(size_t size);

}  // namespace qz::ird

class CIRDResponseHeader final : public CIRDLinkHeader {
 public:
  // Takes the received frame (from its opening DLE, still stuffed) and reads its header: the five bytes as
  // GetNextByte reads them, a byte missing from a short frame as 0.
  explicit CIRDResponseHeader(CMessagePhrase&& frame) : m_mpFrame(std::move(frame)) {
    const uint64_t h = m_mpFrame.ReadNextWord(5);
    m_ucType = static_cast<BYTE>(h);
    m_lLength = static_cast<LONG>(((h >> 8) & 0xFF) * 256 + ((h >> 16) & 0xFF));
    m_ucLinkControl = static_cast<BYTE>(h >> 24);
    m_ucResponse = (m_ucLinkControl >> 7) & 1;
    m_ucAckSequence = (m_ucLinkControl >> 4) & 3;
    m_ucSendSequence = m_ucLinkControl & 3;
    m_ucLinkRouting = static_cast<BYTE>(h >> 32);
    m_ucRoutingHigh = m_ucLinkRouting >> 4;
    m_ucRoutingLow = m_ucLinkRouting & 0x0F;
    m_bParsed = true;
  }

  // The memory of the thread's last dropped headers serves its next ones.
  static void* operator new(size_t size) {
    qz::ird::HeaderSpares& spares = qz::ird::t_header_spares;
    if (size != sizeof(CIRDResponseHeader) || spares.count == 0) return qz::ird::NewHeaderMemory(size);
    void* block = spares.blocks[--spares.count];
    qz::UnpoisonMemory(block, size);
    return block;
  }
  static void operator delete(void* p, size_t size) {
    qz::ird::HeaderSpares& spares = qz::ird::t_header_spares;
    if (size != sizeof(CIRDResponseHeader) || !spares.kept || spares.count == qz::ird::kHeaderSparesKept)
      return ::operator delete(p, size);
    qz::PoisonMemory(p, size);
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
};
