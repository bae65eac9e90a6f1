// IQZMonitorImpl<T>: the liveness probe of an object that owns a worker thread. The class lists the template
// among its interfaces and lets its thread answer from its wait loop:
//
//   class CoQZPropertyManager : public qz::ComClass<CoQZPropertyManager, ..., IQZMonitorImpl<CoQZPropertyManager>>,
//                               public CQZWorkerThread {
//     DWORD RunThread() override {
//       HANDLE handles[] = {GetStopEvent(), GetQueryStatusEvent(), ...};
//       for (;;) {
//         DWORD r = WaitForMultipleObjects(n, handles, FALSE, INFINITE);
//         if (r == WAIT_OBJECT_0) return 0;
//         if (r == WAIT_OBJECT_0 + 1) { SetQueryStatusAnswer(0); QueryStatusComplete(); continue; }
//         ...
//       }
//     }
//   };
//
// IQZMonitor::QueryStatus(nLevel, dwTimeout, pnStatus, pdwElapsed): level 1 runs QueryStatusLevelOne, which
// signals the thread and waits up to dwTimeout ms for its answer: S_OK with the answer and the milliseconds
// it took, or 0xC0001053 "Timeout" with -1 in *pnStatus. A thread that answers only after a probe gave up
// does not satisfy the next probe with that old answer (see framework/qzmonitorhandshake.h). Probes may come
// from any thread. Errors name the class's CLSID (T::kClassInfo.clsid).
#pragma once

#include "framework/qzmethodframe.h"
#include "framework/qzmonitorhandshake.h"
#include "idl/qzcommon.h"

template <class T>
class IQZMonitorImpl;

// Lets qz::ComClass answer IQZMonitor through the template listed among a class's interfaces.
template <class T>
struct qz_interface_traits<IQZMonitorImpl<T>> {
  static constexpr const IID& iid = IID_IQZMonitor;
  using base = IUnknown;
};

template <class T>
class IQZMonitorImpl : public IQZMonitor {
 public:
  // Reported when one of the two events could not be made (also the HRESULT).

  HRESULT QueryStatus(LONG nLevel, DWORD dwTimeout, LONG* pnStatus, DWORD* pdwElapsed) override {
    CQZMethodContext ctx(T::kClassInfo.clsid, IID_IQZMonitor, u"QueryStatus");
    return qz::MethodFrame(ctx, [&]() -> HRESULT {
      CheckOutputs(ctx, pnStatus, pdwElapsed);
      if (nLevel != 1) {
        qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"Unsupported Level").Throw();
      }
      HRESULT hr = QueryStatusLevelOne(dwTimeout, pnStatus, pdwElapsed);
      qz::ChainIfFailed(hr, ctx, u"LevelOne");
      return hr;
    });
  }

  virtual ~IQZMonitorImpl() = default;

  // The level-1 probe; a class may replace it. Writes -1 to *pnStatus before it asks.
  virtual HRESULT QueryStatusLevelOne(DWORD dwTimeout, LONG* pnStatus, DWORD* pdwElapsed) {
    CQZMethodContext ctx(T::kClassInfo.clsid, u"QueryStatusLevelOne");
    return qz::FunctionFrame(ctx, [&] {
      CheckOutputs(ctx, pnStatus, pdwElapsed);
      *pnStatus = -1;
      if (!handshake_.QueryEvent()) MissingEvent(ctx, u"QueryStatusEvent");
      if (!handshake_.CompleteEvent()) MissingEvent(ctx, u"QueryStatusCompleteEvent");
      LONG answer = -1;
      DWORD elapsed = 0;
      switch (handshake_.Ask(dwTimeout, &answer, &elapsed)) {
        case QZMonitorHandshake::Result::kAnswered:
          *pdwElapsed = elapsed;
          *pnStatus = answer;
          return;
        case QZMonitorHandshake::Result::kTimeout:
          qz::ErrorItem(ctx, qz::kMsgTimeout, static_cast<HRESULT>(qz::kMsgTimeout), u"Timeout").Throw();
        case QZMonitorHandshake::Result::kWaitFailed: {
          const LONG error = static_cast<LONG>(GetLastError());
          const HRESULT hr = error > 0 ? HRESULT_FROM_WIN32(static_cast<DWORD>(error)) : error;
          qz::ErrorItem(ctx, qz::kMsgWait, hr, u"WaitForCompletion").Throw();
        }
      }
    });
  }

  // ---- for the class's worker thread ---------------------------------------------------------------------
  // The handle to wait on beside the stop event; null when it could not be made.
  HANDLE GetQueryStatusEvent() const { return handshake_.QueryEvent(); }
  // Stores the answer (0: running normally; 1-99: degraded at that level).
  void SetQueryStatusAnswer(LONG nStatus) { handshake_.SetAnswer(nStatus); }
  // Tells the waiting prober that the answer is in place.
  void QueryStatusComplete() { handshake_.Complete(); }

 protected:
  IQZMonitorImpl() = default;

 private:
  static void CheckOutputs(const CQZMethodContext& ctx, LONG* pnStatus, DWORD* pdwElapsed,
                           std::source_location loc = std::source_location::current()) {
    qz::CheckParameter(ctx, pnStatus != nullptr, u"pnStatus", loc);
    qz::CheckPointer(ctx, pdwElapsed, u"pdwElapsed", loc);
  }
  [[noreturn]] static void MissingEvent(const CQZMethodContext& ctx, std::u16string_view which) {
    qz::ErrorItem(ctx, qz::kMsgMissingEvent, static_cast<HRESULT>(qz::kMsgMissingEvent), which).Throw();
  }

  QZMonitorHandshake handshake_;
};
