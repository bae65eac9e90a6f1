// QZLogFilterConsumer<T>: the filter chain every log sink embeds. When the sink is created the chain creates
// the filters configured under the sink's Filters key (one sub-key per filter, value CLSID naming a class
// registered in the "QZCommon Log Filter Objects" category); for every item it runs the filters in the order
// of their names (ordinal, case-sensitive UTF-16 comparison), stopping at the first that does not let the
// item pass; when the sink is destroyed it destroys its filters. The sink is its filters' service manager.
//
//   class CoQZSomeSink : public qz::ComClass<CoQZSomeSink, IQZLogItemSink, IQZServiceImpl<CoQZSomeSink>,
//                                            IQZServiceManagerImpl<CoQZSomeSink>>,
//                        public QZLogFilterConsumer<CoQZSomeSink> { ... };
//
//   Create:   qz::ChainIfFailed(CreateServices((key + u"\\Filters").c_str(), &count), ctx, u"Create Filters");
//   LogItem:  HRESULT hr = Filter(item); qz::ChainIfFailed(hr, ctx, u"Check Filters"); if (hr != S_OK) return hr;
//   Destroy:  DestroyServices();
//
// The operations follow the function frame (framework/qzmethodframe.h) with the sink's CLSID. Filters are
// created and destroyed but never started: they filter in SSC_Created_e.
//
// Concurrency: no lock of its own. The filter map changes only in CreateServices and DestroyServices, which
// the sink runs from its lifecycle while no item flows; Filter runs on the logger's thread, one item at a
// time. Filters that keep state across items guard it themselves.
#pragma once

#include "framework/qzmethodcontext.h"
#include "idl/qzcommon.h"

#include <map>
#include <string>

class CQZLogFilterChain {
 public:
  explicit CQZLogFilterChain(REFCLSID sinkClsid) : sink_clsid_(sinkClsid) {}
  ~CQZLogFilterChain() = default;
  CQZLogFilterChain(const CQZLogFilterChain&) = delete;
  CQZLogFilterChain& operator=(const CQZLogFilterChain&) = delete;

  // Creates the filters under pwszRootKey (the sink's key followed by "\Filters"); *pdwCount receives how many
  // were created. A missing root key means no filters (S_OK, 0). A filter that cannot be made is skipped
  // after its failure item went to the process logger, each made one is announced with "Service Created"
  // (0x4000106B, ROOT, NAME), and when any was skipped the call fails with 0xC000106A "Create" (ROOT) after
  // every filter was tried; the filters made stay until DestroyServices. "Enum Key" (0xC0001009) when the
  // sub-keys cannot be listed (a name of 64 or more characters). sink is the sink's controlling unknown,
  // queried for IQZServiceManager.
  HRESULT CreateServices(IUnknown* sink, LPCWSTR pwszRootKey, DWORD* pdwCount);
  // Destroys (failures ignored) and releases every filter. Always S_OK.
  HRESULT DestroyServices();
  // S_OK when every filter lets the item pass (or there is none), the first other success code a filter
  // returns (S_FALSE: drop), or a filter's failure chained with "Filter Item".
  HRESULT Filter(IQZLogItem* pIQZLogItem);

  size_t FilterCount() const { return filters_.size(); }

 private:
  struct Entry {
    qz::ComPtr<IQZService> service;
    qz::ComPtr<IQZLogItemFilter> filter;  // null when the class does not answer IQZLogItemFilter: skipped
  };

  void CreateOne(const CQZMethodContext& ctx, IQZServiceManager* manager, const std::u16string& root,
                 const std::u16string& name);

  const CLSID sink_clsid_;
  std::map<std::u16string, Entry> filters_;  // by name in ordinal order; written only while no item flows
};

// The chain as a base of the sink class T (which provides kClassInfo and GetControllingUnknown).
template <class T>
class QZLogFilterConsumer : public CQZLogFilterChain {
 public:
  QZLogFilterConsumer() : CQZLogFilterChain(T::kClassInfo.clsid) {}

  HRESULT CreateServices(LPCWSTR pwszRootKey, DWORD* pdwCount) {
    return CQZLogFilterChain::CreateServices(static_cast<T*>(this)->GetControllingUnknown(), pwszRootKey, pdwCount);
  }
};
