// A device that does nothing: stands in for a card's sub-devices (its MPEG decoder and video windows) where a
// test needs them present and quiet.
#pragma once

#include "com/object.h"
#include "idl/halvora/stage.h"

namespace qz::testing {

class QuietDevice : public qz::ComClass<QuietDevice, IQZDevice> {
 public:
  HRESULT Destroy() override { return S_OK; }
  HRESULT Initialize(LPWSTR, IUnknown*) override { return S_OK; }
  HRESULT Connect() override { return S_OK; }
  HRESULT DisConnect() override { return S_OK; }
  // A class factory's creation function.
  static HRESULT Make(IUnknown* outer, REFIID iid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<QuietDevice> object;
    const HRESULT hr = QuietDevice::CreateObject(&object);
    return FAILED(hr) ? hr : object->QueryInterface(iid, ppv);
  }
};

}  // namespace qz::testing
