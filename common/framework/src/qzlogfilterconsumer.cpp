// The log sinks' filter chain; see framework/qzlogfilterconsumer.h.
#include "framework/qzlogfilterconsumer.h"

#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "framework/qzplugin.h"

namespace {

// A filter's name is at most 63 characters; longer names fail the enumeration.
constexpr DWORD kNameBufferChars = 64;

}  // namespace

HRESULT CQZLogFilterChain::CreateServices(IUnknown* sink, LPCWSTR pwszRootKey, DWORD* pdwCount) {
  CQZMethodContext ctx(sink_clsid_, u"CreateServices");
  return qz::FunctionFrame(ctx, [&] {
    if (pdwCount) *pdwCount = 0;
    qz::CheckParameter(ctx, pwszRootKey != nullptr, u"pwszRootKey");
    const std::u16string root = pwszRootKey;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, pwszRootKey) != ERROR_SUCCESS) return;  // no Filters key: no filters

    qz::ComPtr<IQZServiceManager> manager;
    HRESULT query = sink ? sink->QueryInterface(&manager) : E_NOINTERFACE;
    if (FAILED(query)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, query, u"Get Self Service Manager")
          .Param(u"IID", IID_IQZServiceManager)
          .Throw();
    }

    DWORD found = 0, created = 0;
    for (DWORD index = 0;; ++index) {
      char16_t name[kNameBufferChars];
      DWORD chars = kNameBufferChars;
      LONG rc = RegEnumKeyExW(key.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgEnumRegistryKey, E_FAIL, u"Enum Key").Param(u"KEY", root).Throw();
      ++found;
      const std::u16string filter_name(name, chars);
      // One filter's failure ends only its own scope; its item goes to the process logger.
      HRESULT hr = qz::LoggingFrame(ctx, [&] { CreateOne(ctx, manager, root, filter_name); });
      if (SUCCEEDED(hr)) ++created;
    }
    if (pdwCount) *pdwCount = created;
    if (created < found) {
      qz::ErrorItem(ctx, qz::kMsgNotAllServices, E_FAIL, u"Create", qz::kCategoryStatus).Param(u"ROOT", root).Throw();
    }
  });
}

void CQZLogFilterChain::CreateOne(const CQZMethodContext& ctx, IQZServiceManager* manager, const std::u16string& root,
                                  const std::u16string& name) {
  const std::u16string path = root + u"\\" + name;
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Item").Param(u"KEY", path).Throw();
  }
  const CLSID clsid = qz::ReadPluginClass(ctx, key.Get(), path);
  key.Close();
  qz::CheckPluginCategory(ctx, clsid, CATID_QZCommonLogFilterObjects);

  Entry entry;
  qz::CreateInstanceOrRaise(ctx, clsid, &entry.service, u"Create Filter Object");
  qz::ChainIfFailed(entry.service->Create(manager, path.c_str()), entry.service, ctx, u"Create");
  entry.service->QueryInterface(&entry.filter);
  filters_[name] = std::move(entry);
  qz::ErrorItem(ctx, qz::kMsgServiceCreated, S_OK, u"Service Created", qz::kCategoryStatus)
      .Param(u"ROOT", root)
      .Param(u"NAME", name)
      .Log();
}

HRESULT CQZLogFilterChain::DestroyServices() {
  CQZMethodContext ctx(sink_clsid_, u"DestroyServices");
  return qz::FunctionFrame(ctx, [&] {
    for (auto& [name, entry] : filters_) {
      CQZErrorInfoKeeper keep;  // a refused Destroy (a filter that was never started) changes nothing here
      entry.service->Destroy();
    }
    filters_.clear();
  });
}

HRESULT CQZLogFilterChain::Filter(IQZLogItem* pIQZLogItem) {
  CQZMethodContext ctx(sink_clsid_, u"Filter");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    for (auto& [name, entry] : filters_) {
      if (!entry.filter) continue;
      HRESULT hr = entry.filter->FilterItem(pIQZLogItem, 0);
      qz::ChainIfFailed(hr, entry.filter, ctx, u"Filter Item");
      if (hr != S_OK) return hr;
    }
    return S_OK;
  });
}
