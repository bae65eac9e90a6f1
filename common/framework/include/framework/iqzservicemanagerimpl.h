// IQZServiceManagerImpl<T>: the host side of the service lifecycle. A class that creates services and hands
// itself to them as their manager lists the template among its interfaces:
//
//   class CoQZLogger : public qz::ComClass<CoQZLogger, IQZLogger, IQZServiceManagerImpl<CoQZLogger>, ...> { ... };
//
// StatusReport checks its argument and hands the report to the hook OnServiceStatusReport, whose default
// accepts it and does nothing; a host that acts on reports overrides the hook. The code is passed on
// unchecked. Errors name the class's CLSID (T::kClassInfo.clsid) and the interface IQZServiceManager.
#pragma once

#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"

template <class T>
class IQZServiceManagerImpl;

// Lets qz::ComClass answer IQZServiceManager through the template listed among a class's interfaces.
template <class T>
struct qz_interface_traits<IQZServiceManagerImpl<T>> {
  static constexpr const IID& iid = IID_IQZServiceManager;
  using base = IUnknown;
};

template <class T>
class IQZServiceManagerImpl : public IQZServiceManager {
 public:
  HRESULT StatusReport(IQZService* pService, tagQZServiceStatusCode nStatusCode) override {
    CQZMethodContext ctx(T::kClassInfo.clsid, IID_IQZServiceManager, u"StatusReport");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckParameter(ctx, pService != nullptr, u"pService");
      qz::ChainIfFailed(OnServiceStatusReport(pService, nStatusCode), ctx, u"Call OnServiceStatusReport");
    });
  }

 protected:
  IQZServiceManagerImpl() = default;
  ~IQZServiceManagerImpl() = default;

  // A service reported a status code (any 32-bit value). Runs on the reporting thread.
  virtual HRESULT OnServiceStatusReport(IQZService* pService, tagQZServiceStatusCode nStatusCode) { return S_OK; }
};
