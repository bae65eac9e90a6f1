// CoQZRelayServer: the relay table of the data relay service. See coqzrelayserver.h.
#include "coqzrelayserver.h"

#include "com/marshal.h"
#include "coqzrelay.h"

#include <new>

HRESULT CoQZRelayServer::GetRelay(BSTR bstrName, IQZRelay** ppIQZRelay) {
  if (!ppIQZRelay) return E_POINTER;
  *ppIQZRelay = nullptr;
  try {
    // Held from the lookup to the insertion, so two first calls for one name cannot each make a
    // relay.
    std::lock_guard guard(lock_);
    const std::u16string key = bstrName ? std::u16string(bstrName, SysStringLen(bstrName)) : std::u16string();
    auto found = relays_.find(key);
    if (found != relays_.end()) return found->second->QueryInterface(ppIQZRelay);

    qz::ComPtr<CoQZRelay> relay;
    HRESULT hr = CoQZRelay::CreateObject(&relay);
    if (FAILED(hr)) return hr;
    // Takes the caller's pointer, not `key`: if null came first, get_Name gives null even to those
    // who later ask for "".
    relay->SetName(bstrName);
    qz::ComPtr<IQZRelay> stored(static_cast<IQZRelay*>(relay.Get()));
    if (!relays_.emplace(key, stored).second) return E_FAIL;
    return stored->QueryInterface(ppIQZRelay);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

std::vector<qz::ComPtr<IQZRelay>> CoQZRelayServer::Relays() {
  std::lock_guard guard(lock_);
  std::vector<qz::ComPtr<IQZRelay>> out;
  // Each copy holds its own reference, so the caller can use the relays after the lock is
  // released.
  for (const auto& [name, relay] : relays_) out.push_back(relay);
  return out;
}
