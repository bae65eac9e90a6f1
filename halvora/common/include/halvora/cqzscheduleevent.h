// CQZScheduleEvent: the schedule-event adapter, the base with which an object that owns a worker thread receives
// the scheduler's deliveries through IQZScheduleEvent. It does no work on the scheduler's delivery thread: it
// records the delivery and signals its notify event, on which the owner's thread waits; the owner's thread takes
// the delivery and does the work. It is a mailbox of one slot: while a delivery waits to be taken, further
// deliveries are refused.
//
//   class CoQZThing : public qz::ComClass<CoQZThing, IQZThing, CQZScheduleEvent>, public CQZWorkerThread {
//     const CLSID& GetObjectCLSID() const override { return CLSID_QZThing; }
//     DWORD RunThread() override {
//       HANDLE handles[] = {GetStopEvent(), GetNotifyEvent()};
//       while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
//         ScheduleDelivery d = TakeDelivery();        // the slot is free again from here
//         ...the work...
//         if (IsSyncScheduleEventType(d.type)) m_pSchedule->ReleaseSyncLock(track);
//       }
//       ...
//     }
//   };
#pragma once

#include "base/types.h"
#include "framework/qzmethodframe.h"
#include "halvora/qzmessagecodes.h"
#include "idl/halvora.h"
#include "kernel/handle.h"

#include <atomic>
#include <mutex>
#include <vector>

class CQZScheduleEvent;

// Lets qz::ComClass answer IQZScheduleEvent with the adapter listed among a class's interfaces.
template <>
struct qz_interface_traits<CQZScheduleEvent> {
  static constexpr const IID& iid = IID_IQZScheduleEvent;
  using base = IUnknown;
};

// One recorded delivery, as the owner's thread takes it.
struct ScheduleDelivery {
  LONG kind = 0;          // 1 NotifyEvent (on time), 2 MissedEvent (late)
  LONG type = 0;          // the event's type
  LONG cookie = 0;        // the event's cookie
  FILETIME target{};      // the event's target time
  FILETIME received{};    // the target time again for NotifyEvent; the time of recording for MissedEvent
};

class CQZScheduleEvent : public IQZScheduleEvent, public qz::ObjectMethods<CQZScheduleEvent, IQZScheduleEvent> {
 public:
  // The result of a delivery refused because the previous one was not taken yet.
  static constexpr HRESULT kStillProcessingResult = static_cast<HRESULT>(0xC0040200);

  static constexpr LONG kNotified = 1;
  static constexpr LONG kMissed = 2;

  // Makes the notify event (unnamed, manual reset, not signalled). When it cannot be made every delivery fails.
  CQZScheduleEvent();
  virtual ~CQZScheduleEvent();
  CQZScheduleEvent(const CQZScheduleEvent&) = delete;
  CQZScheduleEvent& operator=(const CQZScheduleEvent&) = delete;

  // ---- IQZScheduleEvent: on the scheduler's delivery thread ------------------------------------------------
  // NotifyEvent and MissedEvent take no lock; the record is written before the notify event is signalled and read
  // by the owner's thread only after its wait saw the signal.
  //
  // S_OK: recorded and the owner woken. S_FALSE: the owner's thread is stopping, nothing recorded. Fails with
  // 0xC0040200 "Still processing last notification." while the previous delivery waits to be taken.
  HRESULT NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override;
  // As NotifyEvent, recording kind 2 and the current time as the receive time; a recorded late delivery is also
  // logged as a warning.
  HRESULT MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) override;

  // ---- the owner's side ------------------------------------------------------------------------------------
  // The owner hands its thread's stop event to Create once the thread runs, and calls Destroy before the thread is
  // stopped for good. While the stop event is set, deliveries are refused with S_FALSE (and an information item in
  // the log); before Create and after Destroy they fail with "Event probably not yet created". On every path on
  // which the owner drops a delivery it took (failure, cancellation, stop), it releases a synchronous event's
  // track lock all the same; TakePendingDelivery serves the owner's clean-up after its thread has stopped.
  //
  // Keeps (a duplicate of) the owner thread's stop event; a null handle keeps none. Fails only when the handle
  // cannot be duplicated (0xC0001033, the last error as HRESULT).
  HRESULT Create(HANDLE hKillThreadEvent);
  // Forgets the stop event: later deliveries fail. Always S_OK.
  HRESULT Destroy();

  // The class identity named in the adapter's method contexts.
  virtual const CLSID& GetObjectCLSID() const = 0;

  // The descriptions of the adapter's refusals; an owner may name them its own way.
  struct Texts {
    const char16_t* notifyWhileStopping;
    const char16_t* missedWhileStopping;
    const char16_t* busy;
  };
  virtual const Texts& GetTexts() const;

 protected:
  // The event the owner's thread waits on; signalled while a delivery waits to be taken.
  HANDLE GetNotifyEvent() const { return m_hNotifyEvent; }
  // Copies the recorded delivery and resets the notify event, which frees the slot for the next delivery. Call
  // once the wait saw the notify event signalled.
  ScheduleDelivery TakeDelivery();
  // Takes a delivery that waits in the slot (as TakeDelivery) and returns true; false when the slot is empty.
  bool TakePendingDelivery(ScheduleDelivery* out);
  // Reads the recorded delivery and leaves the slot taken, so deliveries are refused while the owner works on
  // it; FreeSlot (after the work) lets the next one in.
  ScheduleDelivery PeekDelivery() const;
  void FreeSlot();

 private:
  HRESULT Record(LONG kind, LONG nType, LONG nCookie, FILETIME ftNotifyTime, LPCWSTR method);
  // The adapter keeps its own duplicate of the stop event, so a delivery that races with the thread's end still
  // finds the event (set) and is refused, never meeting a closed or reused handle. Duplicates given up by Destroy
  // are closed when the adapter is destroyed: the scheduler holds a reference on the owner while it delivers, so
  // no delivery runs then.
  //
  // Keeps a duplicate given up by Create or Destroy until the adapter is destroyed.
  void Retire(HANDLE h);

  // The record: written by the delivery thread before the notify event is set, read by the owner's thread
  // after its wait saw it set.
  LONG m_lNotifyKind = 0;
  LONG m_nType = 0;
  LONG m_nCookie = 0;
  FILETIME m_ftTargetTime{};
  FILETIME m_ftReceived{};

  std::atomic<HANDLE> m_hKillThreadEvent{nullptr};  // the adapter's duplicate of the owner's stop event
  HANDLE m_hNotifyEvent = nullptr;                  // owned; made by the constructor, closed by the destructor
  std::mutex m_retiredLock;
  std::vector<HANDLE> m_retired;  // guarded by m_retiredLock; closed by the destructor
};
