// CoQZRelay: one named channel of the data relay. See coqzrelay.h.
#include "coqzrelay.h"

#include "com/marshal.h"
#include "com/variant.h"

#include <new>

void CoQZRelay::SetName(BSTR name) {
  if (name) name_ = std::u16string(name, SysStringLen(name));
}

HRESULT CoQZRelay::get_Name(BSTR* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = nullptr;
  if (!name_) return S_OK;
  *pVal = SysAllocStringLen(name_->data(), static_cast<UINT>(name_->size()));
  return *pVal ? S_OK : E_OUTOFMEMORY;
}

bool CoQZRelay::SubscriberGone(HRESULT hr) {
  if (hr == RPC_E_TIMEOUT) return true;
  const uint32_t code = static_cast<uint32_t>(hr) & 0xFFFFu;
  return code == RPC_S_SERVER_UNAVAILABLE || code == RPC_S_CALL_FAILED || code == RPC_S_CALL_FAILED_DNE;
}

void CoQZRelay::Drop(DWORD cookie, IQZRelayEvents* sink) {
  for (const auto& c : events_.Connections()) {
    if (c.cookie == cookie && c.sink.Get() == sink) {
      events_.Unadvise(cookie);  // its result does not matter: the subscriber is gone either way
      return;
    }
  }
}

HRESULT CoQZRelay::SendData(VARIANT varSource, VARIANT varData) {
  try {
    HRESULT remembered = S_OK;
    for (const auto& c : events_.Connections()) {
      const HRESULT hr = c.sink->OnSendData(varSource, varData);
      if (SubscriberGone(hr)) {
        Drop(c.cookie, c.sink.Get());
      } else if (FAILED(hr)) {
        remembered = hr;
      }
    }
    return remembered;
  } catch (const std::bad_alloc&) {
    return E_UNEXPECTED;
  } catch (...) {
    return E_UNEXPECTED;
  }
}
