// The start and stop of a service whose whole run is one worker thread: a class built on IQZServiceImpl<T>
// and CQZWorkerThread calls these from its hooks.
//
//   HRESULT OnServiceStart() override {
//     return qz::StartServiceWorker(CLSID_X, *this, [this] { return StopWorker(); });
//   }
//   HRESULT StopWorker() { return qz::StopServiceWorker(CLSID_X, *this); }  // OnServiceStop calls it too
#pragma once

#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/qzcommon.h"

#include <source_location>

namespace qz {

// OnServiceStart of class clsid: reports Starting to the manager (a failed report is logged), then starts the
// worker. When no new thread runs (S_FALSE: a thread of an earlier start has not ended), the service is
// stopped through stop_worker (its failure logged, the start's error kept) and "Start Thread" (0xC0001021) is
// raised with the start's HRESULT, E_FAIL for S_FALSE.
template <class Service, class StopWorker>
HRESULT StartServiceWorker(REFCLSID clsid, Service& service, StopWorker&& stop_worker,
                           std::source_location loc = std::source_location::current()) {
  CQZMethodContext ctx(clsid, u"OnServiceStart");
  return FunctionFrame(
      ctx,
      [&] {
        LogIfFailed(service.UpdateServiceStatus(SSC_Starting_e), ctx, u"Starting Service Notification", loc);
        const HRESULT started = static_cast<CQZWorkerThread&>(service).Start();
        if (started != S_OK) {
          ErrorItem failure(ctx, kMsgStartThread, FAILED(started) ? started : E_FAIL, u"Start Thread",
                            kCategoryError, loc);
          {
            CQZErrorInfoKeeper keep;
            LogIfFailed(stop_worker(), ctx, u"Stopping object since start failed", loc);
          }
          failure.Throw();
        }
      },
      loc);
}

// The stop of class clsid's worker (what it holds stays for the next start), then Stopped reported to the
// manager (a failed report is logged).
template <class Service>
HRESULT StopServiceWorker(REFCLSID clsid, Service& service,
                          std::source_location loc = std::source_location::current()) {
  CQZMethodContext ctx(clsid, u"OnServiceStop");
  return FunctionFrame(
      ctx,
      [&] {
        static_cast<CQZWorkerThread&>(service).Stop();
        LogIfFailed(service.UpdateServiceStatus(SSC_Stopped_e), ctx, u"Service Running Notification", loc);
      },
      loc);
}

}  // namespace qz
