// QZScheduleEventImpl; see qzscheduleeventimpl.h.
#include "actorframework/qzscheduleeventimpl.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "kernel/handle.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

// Runs a worker thread that waits for scheduled deliveries and passes them to ProcessNotifyEvent
// or ProcessMissedEvent. StartWorker waits until RunThread signals; StopWorker destroys the event
// before it joins the thread. A delivery keeps its slot while its handler runs, unless the handler
// calls FreeDeliverySlot, and slot_freed_ prevents a second release.
HRESULT QZScheduleEventImpl::StartWorker() {
  HRESULT hr = StartAndWait(kStartTimeoutMs);
  return hr == S_OK ? S_OK : (SUCCEEDED(hr) ? E_FAIL : hr);
}

void QZScheduleEventImpl::StopWorker() {
  (void)CQZScheduleEvent::Destroy();
  StopAndJoin();
}

const CQZScheduleEvent::Texts& QZScheduleEventImpl::GetTexts() const {
  static constexpr Texts kTexts{u"Missed event with kill thread event set.",
                                u"Missed event with kill thread event set.", u"Process thread is busy"};
  return kTexts;
}

DWORD QZScheduleEventImpl::RunThread() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  const HANDLE stop = GetStopEvent();
  // Armed before the starter goes on: from here on deliveries reach this thread.
  if (FAILED(CQZScheduleEvent::Create(stop))) {
    // Signalled on failure as well, so the starter does not go on waiting for a thread that is
    // ending.
    SignalStarted();
    return 0;
  }
  SignalStarted();
  HANDLE handles[2] = {stop, GetNotifyEvent()};
  // The stop event comes first because the wait reports the lowest signalled index, so stop wins
  // when both are set. A failed wait also ends the loop.
  while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    ScheduleDelivery d = PeekDelivery();  // the slot stays taken while the handler runs
    slot_freed_ = false;
    CQZMethodContext ctx(GetObjectCLSID(), IID_IQZScheduleEvent, u"RunThread");
    qz::LoggingFrame(ctx, [&] {
      if (d.kind == kNotified) {
        qz::ChainIfFailed(ProcessNotifyEvent(&d.type, &d.cookie, &d.target), ctx, u"Call ProcessNotifyEvent");
      } else if (d.kind == kMissed) {
        qz::ChainIfFailed(ProcessMissedEvent(&d.type, &d.cookie, &d.target), ctx, u"Call ProcessMissedEvent");
      }
    });
    if (!slot_freed_) FreeSlot();  // a delivery recorded after the handler freed the slot stays
  }
  return 0;
}

void QZScheduleEventImpl::FreeDeliverySlot() {
  if (slot_freed_) return;
  slot_freed_ = true;
  FreeSlot();
}
