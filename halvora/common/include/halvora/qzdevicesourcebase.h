// QZDeviceSourceBase: IQZDeviceSource for device classes. A device source knows its registry key, the
// engine root's diagnostics registry and, once connected, its upstream device: the object that the key's
// "Source" value names in that registry. A request for an interface is answered by the object itself when it
// has it (its own QueryInterface, through the controlling unknown), else passed up the chain of sources; a
// chain that ends without the interface answers S_FALSE with a null pointer.
//
// A device class lists the base in its interface list (it answers IID_IQZDeviceSource), supplies
// GetObjectCLSID, whose class stands in every method context of the base, and maps its IQZDevice operations
// onto InitializeSource, ConnectSource, ReleaseSource and ReleaseDiagnostics.
//
// Configuration loops are bounded: "Source" values that name each other would pass a request round for ever,
// so a chain of more than kMaxSourceLinks links fails with an item. A "Source" name longer than
// kMaxSourceName characters fails ConnectSource with an item naming the key.
//
// The object takes no lock: Initialize, Connect, DisConnect and Destroy run on the thread that starts or
// stops the engine, GetSource on the users' threads between them.
#pragma once

#include "com/unknown.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <string>

class QZDeviceSourceBase : public IQZDeviceSource, public qz::ObjectMethods<QZDeviceSourceBase, IQZDeviceSource> {
 public:
  static constexpr size_t kMaxSourceName = 39;
  static constexpr int kMaxSourceLinks = 16;

  QZDeviceSourceBase() = default;
  virtual ~QZDeviceSourceBase();

  // ---- IQZDeviceSource --------------------------------------------------------------------------------------
  HRESULT GetSource(REFIID riid, void** ppInterface) override;
  HRESULT GetSourceExcludeSelf(REFIID riid, void** ppInterface) override;

  // ---- the operations a device class maps its own onto ---------------------------------------------------------
  // Keeps the key path (below HKEY_LOCAL_MACHINE) and the engine root's IQZDiagnostics.
  virtual HRESULT InitializeSource(LPCWSTR strRegistrySource, IUnknown* pHalvora);
  // Resolves the key's "Source" value in the diagnostics registry into the upstream device (none when the key
  // does not open or has no readable value).
  virtual HRESULT ConnectSource();
  // Drops the upstream device.
  virtual HRESULT ReleaseSource();
  // Drops the diagnostics registry.
  virtual HRESULT ReleaseDiagnostics();
  // Replaces the upstream device.
  virtual HRESULT SetSource(IUnknown* pSource);
  virtual const CLSID& GetObjectCLSID() const = 0;

 protected:
  const std::u16string& RegistrySource() const { return m_strRegistrySource; }

 private:
  std::u16string m_strRegistrySource;        // the device key's path; set by InitializeSource
  qz::ComPtr<IQZDiagnostics> m_pDiagnostics;  // the engine root's registry; InitializeSource to ReleaseDiagnostics
  qz::ComPtr<IUnknown> m_pSource;             // the upstream device; ConnectSource to ReleaseSource
};

// Answered as IQZDeviceSource in a class's interface list.
template <>
struct qz_interface_traits<QZDeviceSourceBase> {
  static constexpr const IID& iid = IID_IQZDeviceSource;
  using base = IUnknown;
};
