// The conversation and response headers; see irdheaders.h.
#include "irdheaders.h"

#include "base/hresult.h"

#include <new>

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

namespace ird {
namespace {

// The memory of the response headers a thread dropped, for the next it makes (a header is made and dropped for
// every frame received). Kept from the thread's first header until the thread ends, when it is freed; under the
// address sanitizer a spare is poisoned, so that a header used after it was dropped is still reported.
struct HeaderSpares {
  static constexpr int kMost = kHeaderSparesKept;
  void* blocks[kMost] = {};
  int count = 0;
  bool kept = false;   // from the thread's first header on
  bool ended = false;  // the thread is ending: what it drops now goes back to the heap
};
constinit thread_local HeaderSpares t_header_spares;

// Frees the thread's spare headers when it ends.
struct SpareKeeper {
  ~SpareKeeper() {
    HeaderSpares& spares = t_header_spares;
    while (spares.count > 0) {
      void* block = spares.blocks[--spares.count];
#if QZ_IRD_POISON_SPARES
      ASAN_UNPOISON_MEMORY_REGION(block, sizeof(CIRDResponseHeader));
#endif
      ::operator delete(block, sizeof(CIRDResponseHeader));
    }
    spares.kept = false;
    spares.ended = true;
  }
};

}  // namespace

void* NewHeaderMemory(size_t size) {
  HeaderSpares& spares = t_header_spares;
  if (size == sizeof(CIRDResponseHeader) && spares.count > 0) {
    void* block = spares.blocks[--spares.count];
#if QZ_IRD_POISON_SPARES
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#endif
    return block;
  }
  if (size == sizeof(CIRDResponseHeader) && !spares.kept && !spares.ended) {
    thread_local SpareKeeper keeper;  // made with the thread's first header, so its end frees the spares
    spares.kept = true;
  }
  return ::operator new(size);
}

void DropHeaderMemory(void* p, size_t size) {
  HeaderSpares& spares = t_header_spares;
  if (size != sizeof(CIRDResponseHeader) || !spares.kept || spares.count == HeaderSpares::kMost)
    return ::operator delete(p, size);
#if QZ_IRD_POISON_SPARES
  ASAN_POISON_MEMORY_REGION(p, size);
#endif
  spares.blocks[spares.count++] = p;
}

}  // namespace ird

HRESULT CIRDConversationHeader::SetLinkControl(CMessagePhrase& out, BYTE send, BYTE ack, BYTE flag) {
  m_ucSetSendSequence = send;
  m_ucSetAckSequence = ack;
  m_ucLinkControl = static_cast<BYTE>((send & 3) | ((ack & 3) << 4) | ((flag & 1) << 7));
  out.Assign(m_ucLinkControl);
  return S_OK;
}

HRESULT CIRDConversationHeader::SetLinkRouting(CMessagePhrase& out, BYTE high, BYTE low) {
  m_ucLinkRouting = static_cast<BYTE>(((high << 4) & 0xF0) | (low & 0x0F));
  out.Assign(m_ucLinkRouting);
  return S_OK;
}
