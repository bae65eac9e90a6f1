// The QZBitmap component server: the PNG and Targa image-file classes and the four library exports.
// Registration writes the classes' keys and names them as the classes of the extensions .png and .tga
// (HKCR\.png and HKCR\.tga, default value the ProgID), through which a file path finds its class.
#include "com/objectmap.h"
#include "coqzpngfile.h"
#include "coqztargafile.h"
#include "registry/registry.h"

#include <string_view>

QZ_OBJECT_ENTRY(CoQZPNGFile)
QZ_OBJECT_ENTRY(CoQZTargaFile)

namespace {

struct ExtensionClass {
  const char16_t* extension;
  const char16_t* progid;
};
constexpr ExtensionClass kExtensions[] = {
    {u".png", CoQZPNGFile::kClassInfo.progid},
    {u".tga", CoQZTargaFile::kClassInfo.progid},
};

HRESULT WriteExtensionKeys() {
  for (const auto& e : kExtensions) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, e.extension, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<uint32_t>(rc));
    const std::u16string_view value(e.progid);
    rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<uint32_t>(rc));
  }
  return S_OK;
}

// Removes an extension key only while it still names our class.
void RemoveExtensionKeys() {
  for (const auto& e : kExtensions) {
    char16_t value[64] = {};
    DWORD size = sizeof(value);
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, e.extension, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    const LONG rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && type == REG_SZ && std::u16string_view(value) == e.progid)
      RegDeleteTreeW(HKEY_CLASSES_ROOT, e.extension);
  }
}

}  // namespace

extern "C" QZ_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return qz::ThisModule().GetClassObject(clsid, iid, ppv);
}
extern "C" QZ_EXPORT HRESULT DllCanUnloadNow() { return qz::ThisModule().CanUnloadNow(); }
extern "C" QZ_EXPORT HRESULT DllRegisterServer() {
  const HRESULT hr = qz::ThisModule().RegisterServer();
  if (FAILED(hr)) return hr;
  return WriteExtensionKeys();
}
extern "C" QZ_EXPORT HRESULT DllUnregisterServer() {
  RemoveExtensionKeys();
  return qz::ThisModule().UnregisterServer();
}
