// Activation from a file: the class of a file by its extension (GetClassFile, through the resolver the
// registry library installs) and CoGetInstanceFromFile, which hands out the object running under the
// file's moniker or makes one of the file's class and has it load the file.
#include "base/paths.h"
#include "base/utf.h"
#include "com/rot.h"

#include <atomic>
#include <string>
#include <sys/stat.h>

namespace {

std::atomic<qz::ClassFileResolver> g_resolver{nullptr};

// The extension of a file name with its dot ("x/a.b/c.png" -> ".png"), or empty when its last part has none.
std::u16string_view ExtensionOf(std::u16string_view path) {
  size_t name = path.find_last_of(u"\\/");
  std::u16string_view last = name == std::u16string_view::npos ? path : path.substr(name + 1);
  size_t dot = last.find_last_of(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view() : last.substr(dot);
}

// A Windows-form name ("D:\\media\\x.png") is looked for through the path mapper.
bool IsExistingFile(LPCOLESTR path) {
  std::string mapped;
  if (qz::IsWindowsFormPath(path) ? FAILED(qz::MapPath(path, &mapped)) : (mapped = qz::ToUtf8(path), false))
    return false;
  struct stat st;
  return ::stat(mapped.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The object running under the file's moniker, or null.
qz::ComPtr<IUnknown> RunningObjectOf(LPCOLESTR path) {
  qz::ComPtr<IRunningObjectTable> rot;
  qz::ComPtr<IMoniker> moniker;
  qz::ComPtr<IUnknown> running;
  if (SUCCEEDED(GetRunningObjectTable(0, &rot)) && SUCCEEDED(CreateFileMoniker(path, &moniker)))
    rot->GetObject(moniker, &running);
  return running;
}

// A new object of clsid loaded from the file.
HRESULT LoadNewObject(REFCLSID clsid, DWORD clsctx, LPCOLESTR path, DWORD mode, qz::ComPtr<IUnknown>& out) {
  qz::ComPtr<IUnknown> object;
  HRESULT hr = qz::CreateInstance(clsid, &object, clsctx);
  if (FAILED(hr)) return hr;
  qz::ComPtr<IPersistFile> file;
  hr = object->QueryInterface(&file);
  if (FAILED(hr)) return hr;
  hr = file->Load(path, mode);
  if (FAILED(hr)) return hr;
  out = std::move(object);
  return S_OK;
}

}  // namespace

namespace qz {

ClassFileResolver SetClassFileResolver(ClassFileResolver resolver) { return g_resolver.exchange(resolver); }

}  // namespace qz

HRESULT GetClassFile(LPCOLESTR szFilename, CLSID* pclsid) {
  if (!pclsid) return E_INVALIDARG;
  *pclsid = CLSID_NULL;
  if (!szFilename) return E_INVALIDARG;
  if (!IsExistingFile(szFilename)) return MK_E_CANTOPENFILE;
  std::u16string_view extension = ExtensionOf(szFilename);
  qz::ClassFileResolver resolver = g_resolver.load();
  if (extension.empty() || !resolver) return MK_E_INVALIDEXTENSION;
  CLSID clsid{};
  if (FAILED(resolver(extension, &clsid))) return MK_E_INVALIDEXTENSION;
  *pclsid = clsid;
  return S_OK;
}

HRESULT CoGetInstanceFromFile(COSERVERINFO* pServerInfo, CLSID* pClsid, IUnknown* punkOuter, DWORD dwClsCtx,
                              DWORD grfMode, OLECHAR* pwszName, DWORD dwCount, MULTI_QI* pResults) {
  if (!pResults || dwCount == 0) return E_INVALIDARG;
  for (DWORD i = 0; i < dwCount; ++i) {
    pResults[i].pItf = nullptr;
    pResults[i].hr = E_NOINTERFACE;
  }
  auto fail = [&](HRESULT hr) {
    for (DWORD i = 0; i < dwCount; ++i) pResults[i].hr = hr;
    return hr;
  };
  if (!pwszName) return fail(E_INVALIDARG);
  if (pServerInfo && pServerInfo->pwszName) return fail(E_NOTIMPL);
  if (punkOuter) return fail(CLASS_E_NOAGGREGATION);

  qz::ComPtr<IUnknown> object = RunningObjectOf(pwszName);
  if (!object) {
    CLSID clsid{};
    HRESULT hr = pClsid ? (clsid = *pClsid, S_OK) : GetClassFile(pwszName, &clsid);
    if (FAILED(hr)) return fail(hr);
    hr = LoadNewObject(clsid, dwClsCtx, pwszName, grfMode, object);
    if (FAILED(hr)) return fail(hr);
  }

  DWORD obtained = 0;
  for (DWORD i = 0; i < dwCount; ++i) {
    MULTI_QI& r = pResults[i];
    r.hr = r.pIID ? object->QueryInterface(*r.pIID, reinterpret_cast<void**>(&r.pItf)) : E_INVALIDARG;
    if (SUCCEEDED(r.hr)) ++obtained;
  }
  if (obtained == dwCount) return S_OK;
  return obtained ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}
