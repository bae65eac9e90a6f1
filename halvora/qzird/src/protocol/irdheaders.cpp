// The conversation and response headers; see irdheaders.h.
#include "irdheaders.h"

#include "base/hresult.h"

#include <new>

namespace qz::ird {

constinit thread_local HeaderSpares t_header_spares;

namespace {

// Frees the thread's spare headers when it ends.
struct SpareKeeper {
  ~SpareKeeper() {
    HeaderSpares& spares = t_header_spares;
    while (spares.count > 0) {
      void* block = spares.blocks[--spares.count];
      qz::UnpoisonMemory(block, sizeof(CIRDResponseHeader));
      ::operator delete(block, sizeof(CIRDResponseHeader));
    }
    spares.kept = false;
    spares.ended = true;
  }
};

}  // namespace

void* NewHeaderMemory(size_t size) {
  HeaderSpares& spares = t_header_spares;
  if (size == sizeof(CIRDResponseHeader) && !spares.kept && !spares.ended) {
    thread_local SpareKeeper keeper;  // made with the thread's first header, so its end frees the spares
    spares.kept = true;
  }
  return ::operator new(size);
}

}  // namespace qz::ird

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
