// Image-file object creation; see qzbitmapcreate.h.
#include "actorframework/qzbitmapcreate.h"

#include "base/paths.h"
#include "base/utf.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

#include <map>
#include <mutex>

namespace {

// The class identity of these functions' reports.
constexpr CLSID kBitmapCreate = QZ_GUID("DABAC07B-1998-11D1-B9E5-00805FCD9693");

// A local static is built on first use, in a thread-safe way, so the lock is ready even for a call
// made during static initialisation.
std::mutex& CacheLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::u16string, CLSID>& Cache() {
  static std::map<std::u16string, CLSID> cache;  // guarded by CacheLock()
  return cache;
}

// Admits two classes only. Both a class found from a file name and one supplied by the caller have
// to pass this test.
bool IsImageFileClass(REFCLSID clsid) { return clsid == CLSID_QZPNGFile || clsid == CLSID_QZTargaFile; }

// Always throws, so code after a call to it can rely on the class having been accepted.
[[noreturn]] void RefuseClass(const CQZMethodContext& ctx, HRESULT hr, LPCWSTR name) {
  qz::ErrorItem(ctx, kMsgBitmapClass, hr, u"Getting CLSID from bitmap filename").Param(u"Filename", name).Throw();
}

// The file a name stands for, when it may be opened: a Windows-form name mapped to its drive root, or a path
// that already lies under one.
bool AllowedFile(LPCWSTR name, std::string* path) {
  // A name not in Windows form is used as it stands. It must then begin with a slash, so a
  // relative name is refused.
  if (qz::IsWindowsFormPath(name)) {
    if (FAILED(qz::MapPath(name, path))) return false;
  } else {
    *path = qz::ToUtf8(name);
  }
  // Links followed: a name under a root whose link leads elsewhere is refused too.
  return !path->empty() && path->front() == '/' && qz::IsUnderDriveRoot(*path);
}

}  // namespace

// Takes the same lock as GetBitmapCLSID, so it waits for a lookup in progress; the next lookup for
// each extension asks GetClassFile again.
void ClearBitmapClassCache() {
  std::lock_guard lock(CacheLock());
  Cache().clear();
}

HRESULT GetBitmapCLSID(LPCWSTR name, CLSID* pclsid) {
  CQZMethodContext ctx(kBitmapCreate, u"GetBitmapCLSID");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, name != nullptr, u"name");
    qz::CheckPointer(ctx, pclsid, u"pclsid");
    std::u16string_view whole(name);
    const size_t dot = whole.rfind(u'.');
    // The key is the text after the last dot, or the whole name if there is none: "art/tile.png"
    // gives "png". Case is kept, so "PNG" gets an entry of its own.
    const std::u16string extension(dot == std::u16string_view::npos ? whole : whole.substr(dot + 1));
    // Held through search, class lookup and insertion, so two threads cannot both resolve the same
    // missing extension.
    std::lock_guard lock(CacheLock());
    auto it = Cache().find(extension);
    // A hit is answered from the extension alone, without consulting GetClassFile for this
    // particular name.
    if (it != Cache().end()) {
      *pclsid = it->second;
      return;
    }
    CLSID found{};
    HRESULT hr = GetClassFile(name, &found);
    // Both refusals throw before the insertion below, so the cache holds accepted classes only and
    // a failed extension is looked up afresh next time.
    if (FAILED(hr)) RefuseClass(ctx, hr, name);
    if (!IsImageFileClass(found)) RefuseClass(ctx, MK_E_INVALIDEXTENSION, name);
    Cache().emplace(extension, found);
    *pclsid = found;
  });
}

// Works in a fixed sequence: check the path, withdraw an outdated running object, settle the
// class, then load. The withdrawal has to precede the load, or the load could still meet the old
// registration.
HRESULT QZCoGetInstanceFromFile(COSERVERINFO* pServerInfo, CLSID* pClsid, IUnknown* punkOuter, DWORD dwClsCtx,
                                DWORD grfMode, OLECHAR* pwszName, DWORD dwCount, MULTI_QI* pResults) {
  CQZMethodContext ctx(kBitmapCreate, u"QZCoGetInstanceFromFile");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckParameter(ctx, pwszName != nullptr, u"pwszName");
    std::string path;
    // Comes before the running object table is touched, so a refused name never gets as far as a
    // moniker.
    if (!AllowedFile(pwszName, &path)) {
      qz::ErrorItem(ctx, qz::kMsgLoadFromFile, E_ACCESSDENIED, u"Getting file object from file")
          .Param(u"Filename", pwszName)
          .Throw();
    }

    qz::ComPtr<IRunningObjectTable> table;
    HRESULT hr = GetRunningObjectTable(0, &table);
    if (FAILED(hr)) qz::ErrorItem(ctx, kMsgRunningTable, hr, u"Get ROT interface").Throw();
    qz::ComPtr<IMoniker> moniker;
    hr = CreateFileMoniker(pwszName, &moniker);
    if (FAILED(hr)) qz::ErrorItem(ctx, kMsgCreateMoniker, hr, u"Create file moniker").Param(u"FILENAME", pwszName).Throw();
    qz::ComPtr<IUnknown> running;
    hr = table->GetObject(moniker.Get(), &running);
    // MK_E_UNAVAILABLE just says that no such object is running, which is the normal case for a
    // first load; other failures are reported.
    if (FAILED(hr) && hr != MK_E_UNAVAILABLE) {
      qz::ErrorItem(ctx, kMsgRunningFileObject, hr, u"Getting running file object").Param(u"Name", pwszName).Throw();
    }
    if (hr == S_OK && running) {
      FILETIME registered{};
      hr = table->GetTimeOfLastChange(moniker.Get(), &registered);
      if (FAILED(hr) && hr != MK_E_UNAVAILABLE) {
        qz::ErrorItem(ctx, kMsgMonikerTimestamp, hr, u"Getting moniker timestamp").Param(u"Name", pwszName).Throw();
      }
      FILETIME written{};
      // Any difference counts, whether the file is newer or older than the registered time. If
      // either time cannot be obtained, the registration is left alone.
      if (hr == S_OK && qz::FileLastWriteTime(path, &written) &&
          (written.dwLowDateTime != registered.dwLowDateTime || written.dwHighDateTime != registered.dwHighDateTime)) {
        // Stale: withdraw the registration so the file loads again.
        qz::ComPtr<IQZROTObject> entry;
        hr = running->QueryInterface(&entry);
        if (FAILED(hr)) {
          qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZROTObject interface")
              .Param(u"IID", IID_IQZROTObject)
              .Throw();
        }
        // A failed withdrawal ends the call, so loading does not go on with a registration known
        // to be outdated.
        qz::ChainIfFailed(entry->RevokeMoniker(), entry, ctx, u"Revoking moniker");
      }
    }

    CLSID clsid{};
    if (pClsid) {
      // A class given by the caller skips the lookup by extension but not the check on permitted
      // classes.
      if (!IsImageFileClass(*pClsid)) RefuseClass(ctx, MK_E_INVALIDEXTENSION, pwszName);
      clsid = *pClsid;
    } else {
      hr = GetBitmapCLSID(pwszName, &clsid);
      if (FAILED(hr)) return hr;  // its item stays the thread's
    }
    hr = CoGetInstanceFromFile(pServerInfo, &clsid, punkOuter, dwClsCtx, grfMode, pwszName, dwCount, pResults);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgLoadFromFile, hr, u"Getting file object from file").Param(u"Filename", pwszName).Throw();
    }
    return hr;
  });
}
