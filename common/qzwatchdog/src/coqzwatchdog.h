// CoQZWatchDog (Common.QZWatchDog): the process's one watchdog (a singleton class). Clients register named
// activities with an interval and tickle them as they make progress; an item that goes a whole interval
// without a tickle times out once: a log record names it, its last step and its interval, its callback is
// told or its command run, and the item is removed.
//
// Client calls only queue a request (register, unregister or tickle, one queue and one counting semaphore per
// kind) and return; one worker thread, started and stopped through IQZService, alone changes the item set.
// Each pass of the worker takes one request, then the further requests already queued (up to kDrainLimit, by
// kind: registrations before unregistrations before tickles), and then checks for timeouts. So a steady stream
// of requests delays a timeout by at most one pass and never starves it. Without requests the worker wakes
// every check interval ("CheckInterval" below the configuration key, milliseconds, default 1000).
//
// Deadlines and the check period run on the monotonic clock. A tickle's new deadline counts from the moment
// the worker handles it. Requests made while no worker runs wait in their queues and are handled when it starts;
// a deadline still counts from its registration. Callbacks and commands run on the worker thread with the item
// lock held: they may call the watchdog (their requests are only queued), but hold up every other timeout
// until they return.
//
// Lock order: a queue lock and the item lock are never held together.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "cqzwatchdogitem.h"
#include "framework/iqzserviceimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/qzcommon.h"
#include "kernel/handle.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CoQZWatchDog : public qz::ComClass<CoQZWatchDog, IQZWatchDog, qz::SupportsErrorInfo<IQZWatchDog, IQZService>,
                                         IQZServiceImpl<CoQZWatchDog>, qz::FreeThreadedMarshaler>,
                     public CQZWorkerThread,
                     public qz::ClassMethods<CoQZWatchDog, IQZWatchDog> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZWatchDog,
      .progid = u"Common.QZWatchDog.1",
      .version_independent_progid = u"Common.QZWatchDog",
      .description = u"QZWatchDog Class",
      .threading_model = qz::ThreadingModel::kFree,
      .factory = qz::FactoryKind::kSingletonKeepsFailure,
      .aggregatable = false,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  static constexpr DWORD kDefaultCheckInterval = 1000;
  // The most queued requests one pass handles before it checks for timeouts.
  static constexpr int kDrainLimit = 64;

  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- IQZWatchDog -----------------------------------------------------------------------------------------
  HRESULT Register(LPCWSTR szName, LONG nInterval) override;
  HRESULT RegisterCallback(LPCWSTR szName, LONG nInterval, IQZWatchDogEvent* pWDEvent) override;
  HRESULT RegisterCommand(LPCWSTR szName, LONG nInterval, IQZCommand* pCmd) override;
  HRESULT Tickle(LPCWSTR szName, LPCWSTR szStep) override;
  HRESULT UnRegister(LPCWSTR szName) override;

 protected:
  // ---- IQZServiceImpl hooks --------------------------------------------------------------------------------
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override;
  HRESULT OnServiceStart() override;
  HRESULT OnServiceStop() override;

  // ---- CQZWorkerThread -------------------------------------------------------------------------------------
  DWORD RunThread() override;

 private:
  using Items = std::multimap<uint64_t, std::unique_ptr<CQZWatchDogItem>>;  // by deadline, equal ones in order

  // Makes an item and queues it for the worker.
  HRESULT GenericRegister(const std::u16string& name, LONG interval, IQZWatchDogEvent* callback, IQZCommand* command);
  // Queues a tickle or an unregistration and wakes the worker.
  void Queue(const CQZMethodContext& ctx, std::deque<QZWatchDogRequest>& queue, std::mutex& lock, HANDLE semaphore,
             QZWatchDogRequest request, std::u16string_view step);
  // Reads "CheckInterval" below the configuration key.
  void ReadRegistry();
  // Stops the worker and reports Stopped (also after a failed start).
  HRESULT StopWorker();

  // ---- the worker's operations -----------------------------------------------------------------------------
  // Handles the request that wait result `which` (1 register, 2 unregister, 3 tickle) took a count for.
  void HandleRequest(DWORD which);
  HRESULT InternalRegister();
  HRESULT InternalUnregister();
  HRESULT InternalTickle();
  HRESULT OnTimer();
  HRESULT ProcessTimeout(CQZWatchDogItem& item);
  // The first item of the set with that name (earliest deadline first), or end.
  Items::iterator FindItem(const std::u16string& name);

  // Set by OnServiceCreate, before the worker starts; read by the worker.
  std::u16string config_key_;
  DWORD check_interval_ = kDefaultCheckInterval;

  // Made by FinalConstruct, closed by FinalRelease: one count per request in the matching queue.
  HANDLE register_semaphore_ = nullptr;
  HANDLE unregister_semaphore_ = nullptr;
  HANDLE tickle_semaphore_ = nullptr;

  std::mutex register_lock_;
  std::deque<std::unique_ptr<CQZWatchDogItem>> register_queue_;  // guarded by register_lock_
  std::mutex unregister_lock_;
  std::deque<QZWatchDogRequest> unregister_queue_;  // guarded by unregister_lock_
  std::mutex tickle_lock_;
  std::deque<QZWatchDogRequest> tickle_queue_;  // guarded by tickle_lock_
  std::mutex item_lock_;
  Items items_;  // guarded by item_lock_; changed only by the worker
};
