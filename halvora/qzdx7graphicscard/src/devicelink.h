// QZDX7DeviceLink: the notification sink the stage device hands its surfaces (its own surface base
// included). Each surface holds a counted reference to the link, not to the device, so the device and its
// surfaces never keep each other alive: the device's table holds its surfaces, and the device goes when its
// last client lets it go, whatever surfaces remain. While the device lives the link passes every call on;
// the device detaches it as it goes, after which ContentChanged answers S_FALSE (nothing shown) and
// PropertyChanged and VisibilityChanged S_OK.
//
// A call passed on holds the link's gate shared; Detach takes it exclusively, so the device is not taken
// apart under a call in progress. The device's handling of these calls never calls back into a link.
#pragma once

#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "idl/halvora.h"

#include <shared_mutex>

// The device's error items pass through unchanged: ISupportErrorInfo says so for IQZDX7GraphicNotify.
class QZDX7DeviceLink
    : public qz::ComClass<QZDX7DeviceLink, IQZDX7GraphicNotify, qz::SupportsErrorInfo<IQZDX7GraphicNotify>> {
 public:
  explicit QZDX7DeviceLink(IQZDX7GraphicNotify* device) : m_pDevice(device) {}

  HRESULT ContentChanged(IQZGraphic* pGraphic) override {
    std::shared_lock gate(m_gate);
    return m_pDevice ? m_pDevice->ContentChanged(pGraphic) : S_FALSE;
  }
  HRESULT PropertyChanged(IQZGraphic* pGraphic) override {
    std::shared_lock gate(m_gate);
    return m_pDevice ? m_pDevice->PropertyChanged(pGraphic) : S_OK;
  }
  HRESULT VisibilityChanged(IQZGraphic* pGraphic, BOOL fShown) override {
    std::shared_lock gate(m_gate);
    return m_pDevice ? m_pDevice->VisibilityChanged(pGraphic, fShown) : S_OK;
  }

  // Called by the device as it goes; waits for the calls in progress.
  void Detach() {
    std::unique_lock gate(m_gate);
    m_pDevice = nullptr;
  }

 private:
  std::shared_mutex m_gate;
  IQZDX7GraphicNotify* m_pDevice;  // not counted; guarded by m_gate
};
