// QZDIODeviceLink: how the devices built on a digital I/O card's pins (the relay audio switch, the
// local-insertion trigger) reach their card: the engine root's diagnostics registry from Initialize, the
// card's name from the device key's IODeviceName, and the card's IQZDIO from Connect to DisConnect.
//
// The card pointer is read and replaced under card_lock_, so a selection racing DisConnect either uses the
// card with a reference of its own or finds none; it never uses a released card.
#pragma once

#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "registry/scopedregkey.h"

#include <mutex>
#include <string>

namespace qz {

class QZDIODeviceLink {
 public:
  // Takes the engine root's diagnostics registry (null root: "pParent is NULL").
  void TakeDiagnostics(const CQZMethodContext& ctx, IUnknown* root) {
    CheckPointer(ctx, root, u"pParent is NULL");
    ComPtr<IQZDiagnostics> diagnostics;
    const HRESULT hr = root->QueryInterface(&diagnostics);
    if (FAILED(hr) || !diagnostics)
      ErrorItem(ctx, kMsgQueryInterface, FAILED(hr) ? hr : E_NOINTERFACE,
                u"Getting IQZDiagnostics interface from parent interface")
          .Param(u"IID", IID_IQZDiagnostics)
          .Throw();
    diagnostics_ = diagnostics;
  }
  void ReleaseDiagnostics() { diagnostics_ = nullptr; }

  // Opens the device key and reads IODeviceName; the key stays open in *key for the caller's other values.
  void ReadDeviceName(const CQZMethodContext& ctx, REFCLSID clsid, const std::u16string& path, ScopedRegKey* key) {
    const LONG r = key->OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
    if (r != ERROR_SUCCESS)
      ErrorItem(ctx, kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(r)), u"Opening base Registry key")
          .Param(u"Key", path)
          .Throw();
    ChainIfFailed(QueryStringFromRegistry(clsid, key->Get(), path.c_str(), u"IODeviceName", &device_name_), ctx,
                  u"Getting device name from Registry");
  }

  // Finds the card in the diagnostics registry and holds it.
  void Attach(const CQZMethodContext& ctx) {
    ComPtr<IQZDIO> card;
    CheckPointer(ctx, diagnostics_.Get(), u"m_pDiagnostics");
    ChainIfFailed(diagnostics_->GetObject(device_name_.c_str(), QZ_IID_PPV_ARGS(&card)),
                  diagnostics_, ctx, u"Getting low-level device interface from parent");
    std::lock_guard lock(card_lock_);
    card_ = card;
  }
  // Lets the card go; gives the one held so the caller can still use it once.
  ComPtr<IQZDIO> Detach() {
    std::lock_guard lock(card_lock_);
    ComPtr<IQZDIO> card = card_;
    card_ = nullptr;
    return card;
  }
  // The card, with a reference of its own; fails "Device object pointer is NULL" without one.
  ComPtr<IQZDIO> Card(const CQZMethodContext& ctx) const {
    ComPtr<IQZDIO> card;
    {
      std::lock_guard lock(card_lock_);
      card = card_;
    }
    CheckPointer(ctx, card.Get(), u"Device object pointer is NULL");
    return card;
  }

  // A DWORD value of the key when it exists as REG_DWORD; otherwise the pin keeps its value.
  static void ReadPin(HKEY key, LPCWSTR name, LONG* pin) {
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value)
      *pin = static_cast<LONG>(value);
  }

 private:
  ComPtr<IQZDiagnostics> diagnostics_;  // Initialize to Destroy (the owner's lifecycle calls)
  std::u16string device_name_;          // configuration
  mutable std::mutex card_lock_;
  ComPtr<IQZDIO> card_;                 // card_lock_; Connect to DisConnect
};

}  // namespace qz
