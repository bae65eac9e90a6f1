// The workbench's COM side (see qzscreeningroom/comserver.h). This file holds the program's object map.
#include "qzscreeningroom/comserver.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "com/guid.h"
#include "com/objectmap.h"
#include "registry/classes.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "qzscreeningroom/proxies.h"

#include <strings.h>

QZ_OBJECT_ENTRY(CoIRDProxy)
QZ_OBJECT_ENTRY(CoSTBCardProxy)
QZ_OBJECT_ENTRY(CoServiceManagerProxy)

namespace qz::screeningroom {
namespace {

constexpr char16_t kExeKey[] = u"AppID\\QZScreeningRoom.EXE";

HRESULT FromRegistry(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc); }

// "-RegServer" / "/regserver" and the like: the switch character, then the name in any letter case.
bool IsSwitch(const std::string& arg, const char* name) {
  return arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && strcasecmp(arg.c_str() + 1, name) == 0;
}

}  // namespace

ComStart ScreeningRoomComServer::Start(const std::vector<std::string>& args, HRESULT* hr_out) {
  HRESULT ignored;
  HRESULT& hr = hr_out ? *hr_out : ignored;
  hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return ComStart::kFailed;
  if (!args.empty() && (IsSwitch(args.back(), "UnregServer") || IsSwitch(args.back(), "RegServer"))) {
    const bool unregister = IsSwitch(args.back(), "UnregServer");
    hr = unregister ? Unregister() : Register();
    CoUninitialize();
    if (FAILED(hr)) return ComStart::kFailed;
    return unregister ? ComStart::kUnregistered : ComStart::kRegistered;
  }
  started_ = true;
  for (const ClassInfo* info : ThisModule().Classes()) {
    ComPtr<IUnknown> factory;
    hr = ThisModule().GetClassObject(info->clsid, QZ_IID_PPV_ARGS(&factory));
    DWORD cookie = 0;
    if (SUCCEEDED(hr))
      hr = CoRegisterClassObject(info->clsid, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    if (FAILED(hr)) {
      Stop();
      return ComStart::kFailed;
    }
    cookies_.push_back(cookie);
  }
  return ComStart::kRun;
}

void ScreeningRoomComServer::Stop() {
  if (!started_) return;
  started_ = false;
  for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
  cookies_.clear();
  CoUninitialize();
}

HRESULT ScreeningRoomComServer::Register() {
  const std::u16string appid = GuidToString(APPID_QZScreeningRoom);
  {
    ScopedRegKey exe;
    HRESULT hr = FromRegistry(exe.Create(HKEY_CLASSES_ROOT, kExeKey, KEY_ALL_ACCESS));
    if (SUCCEEDED(hr)) hr = FromRegistry(RegWriteString(exe.Get(), u"AppID", appid));
    if (FAILED(hr)) return hr;
  }
  const std::u16string server = u"\"" + ThisModule().FilePath() + u"\"";
  for (const ClassInfo* info : ThisModule().Classes()) {
    // Writes the ProgIDs, the CLSID key with its AppID and TypeLib, and the AppID key with its name.
    HRESULT hr = RegisterClassKeys(*info, server);
    if (FAILED(hr)) return hr;
    const std::u16string clsid_key = u"CLSID\\" + GuidToString(info->clsid);
    ScopedRegKey cls, local;
    hr = FromRegistry(cls.Open(HKEY_CLASSES_ROOT, clsid_key.c_str(), KEY_ALL_ACCESS));
    // The classes are served by this program only: the in-process entry is taken back.
    if (SUCCEEDED(hr)) RegDeleteTreeW(cls.Get(), u"InprocServer32");
    if (SUCCEEDED(hr)) hr = FromRegistry(local.Create(cls.Get(), u"LocalServer32", KEY_ALL_ACCESS));
    if (SUCCEEDED(hr)) hr = FromRegistry(RegWriteString(local.Get(), nullptr, server));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ScreeningRoomComServer::Unregister() {
  HRESULT first = S_OK;
  for (const ClassInfo* info : ThisModule().Classes()) {
    const HRESULT hr = UnregisterClassKeys(*info, u"");
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  const LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, kExeKey);
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && SUCCEEDED(first)) first = FromRegistry(rc);
  return first;
}

}  // namespace qz::screeningroom
