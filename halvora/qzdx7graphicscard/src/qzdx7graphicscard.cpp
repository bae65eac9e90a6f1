// The QZDX7GraphicsCard component server: the full-screen stage device and the four library exports.
// Registration writes the card's class keys and its application entry: HKCR\AppID\{A92908B9-...} with the
// default value "QZDX7GraphicsCard", named by the value AppID of the card's CLSID key. The card's surfaces
// are made by the card only and are not registered.
#include "com/guid.h"
#include "com/module.h"
#include "com/objectmap.h"
#include "coqzdx7graphicscard.h"
#include "framework/qzscopedregkey.h"
#include "registry/registry.h"
#include "registry/regvalue.h"

#include <string>

QZ_OBJECT_ENTRY(CoQZDX7GraphicsCard)

namespace {

std::u16string AppIdKey() { return u"AppID\\" + qz::GuidToString(APPID_QZDX7GraphicsCard); }

HRESULT FromRegistry(LONG rc) { return rc == 0 ? S_OK : HRESULT_FROM_WIN32(static_cast<uint32_t>(rc)); }

HRESULT WriteAppId() {
  HKEY app = nullptr;
  HRESULT hr = FromRegistry(RegCreateKeyExW(HKEY_CLASSES_ROOT, AppIdKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                            &app, nullptr));
  if (FAILED(hr)) return hr;
  hr = FromRegistry(qz::RegWriteString(app, nullptr, u"QZDX7GraphicsCard"));
  RegCloseKey(app);
  if (FAILED(hr)) return hr;

  qz::ScopedRegKey cls;
  const std::u16string classKey = u"CLSID\\" + qz::GuidToString(CLSID_QZDX7GraphicsCard);
  hr = FromRegistry(cls.Open(HKEY_CLASSES_ROOT, classKey.c_str(), KEY_WRITE));
  if (FAILED(hr)) return hr;
  return FromRegistry(qz::RegWriteString(cls.Get(), u"AppID", qz::GuidToString(APPID_QZDX7GraphicsCard)));
}

}  // namespace

extern "C" QZ_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return qz::ThisModule().GetClassObject(clsid, iid, ppv);
}
extern "C" QZ_EXPORT HRESULT DllCanUnloadNow() { return qz::ThisModule().CanUnloadNow(); }
extern "C" QZ_EXPORT HRESULT DllRegisterServer() {
  const HRESULT hr = qz::ThisModule().RegisterServer();
  return FAILED(hr) ? hr : WriteAppId();
}
extern "C" QZ_EXPORT HRESULT DllUnregisterServer() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, AppIdKey().c_str());
  return qz::ThisModule().UnregisterServer();
}
