// QZScheduleEventImpl: how an actor receives the scheduler's events (video, insertion, the paging base). The
// schedule-event adapter records a delivery and wakes the actor's own worker thread, which runs below normal
// priority and calls ProcessNotifyEvent or ProcessMissedEvent by the delivery's kind. The slot is freed when the
// handler returns, so a delivery during a handler is refused ("Process thread is busy"). A handler of a
// synchronous event frees it itself (FreeDeliverySlot) before it releases the track's sync lock: the scheduler
// may deliver the track's next event as soon as the lock is released, and that event must find the slot free.
//
//   class CoQZAVideo : public qz::ComClass<CoQZAVideo, QZActorImpl, ..., QZScheduleEventImpl> {
//     HRESULT ProcessNotifyEvent(LONG* type, LONG* cookie, FILETIME* time) override;
//     HRESULT ProcessMissedEvent(LONG* type, LONG* cookie, FILETIME* time) override;
//     void FinalRelease() { StopWorker(); ... }   // nothing is freed under a running handler
//   };
//
// StartWorker starts the thread and returns once the adapter holds the thread's stop event; StopWorker tells the
// adapter and waits for the thread (a handler in progress finishes first). Before StartWorker deliveries fail
// ("Event probably not yet created"); while stopping they are answered S_FALSE and logged.
#pragma once

#include "framework/qzworkerthread.h"
#include "halvora/cqzscheduleevent.h"

class QZScheduleEventImpl;

template <>
struct qz_interface_traits<QZScheduleEventImpl> {
  static constexpr const IID& iid = IID_IQZScheduleEvent;
  using base = IUnknown;
};

class QZScheduleEventImpl : public CQZScheduleEvent, public CQZWorkerThread {
 public:
  // How long StartWorker waits for the thread to arm the adapter.
  static constexpr DWORD kStartTimeoutMs = 60000;

  // Starts the worker (S_OK), or reports why it could not (the start's failure).
  HRESULT StartWorker();
  // Forgets the stop event, stops the thread and waits for it to end, the handler in progress included.
  void StopWorker();

  const Texts& GetTexts() const override;

 protected:
  // The handlers, on the worker thread; the pointers point into the recorded delivery.
  virtual HRESULT ProcessNotifyEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) = 0;
  virtual HRESULT ProcessMissedEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) = 0;

  // Frees the slot while the handler still runs (worker thread only); the worker then leaves it alone.
  void FreeDeliverySlot();

  DWORD RunThread() override;

 private:
  bool slot_freed_ = false;  // worker thread only: the running handler freed the slot
};
