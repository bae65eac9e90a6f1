// CQZScheduleEvent: recording scheduler deliveries for an owner's thread; see halvora/cqzscheduleevent.h.
#include "halvora/cqzscheduleevent.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "framework/qzmethodframe.h"
#include "kernel/event.h"
#include "kernel/wait.h"

namespace {

// Adds the three parameters every item of a delivery carries.
qz::ErrorItem& DeliveryParams(qz::ErrorItem& item, FILETIME target, LONG type, LONG cookie) {
  // Param hands back the item, so a caller can go straight on to Log() or Throw().
  return item.Param(u"Target Time", target).Param(u"Type", type).Param(u"Cookie", cookie);
}

}  // namespace

// A manual-reset event, initially clear, doubles as the slot's "full" flag. It must be
// manual-reset: Record and TakePendingDelivery poll it with a wait, and an auto-reset event would
// be cleared by that poll, losing a pending delivery.
CQZScheduleEvent::CQZScheduleEvent() : m_hNotifyEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CQZScheduleEvent::~CQZScheduleEvent() {
  // The current stop event joins the retired ones, so the loop below closes every duplicate that
  // Create made. No delivery may still be running here, since Record uses these handles without a
  // lock.
  Retire(m_hKillThreadEvent.exchange(nullptr));
  for (HANDLE h : m_retired) CloseHandle(h);
  if (m_hNotifyEvent) CloseHandle(m_hNotifyEvent);
}

HRESULT CQZScheduleEvent::NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) {
  return Record(kNotified, nType, nCookie, ftNotifyTime, u"NotifyEvent");
}

HRESULT CQZScheduleEvent::MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) {
  return Record(kMissed, nType, nCookie, ftNotifyTime, u"MissedEvent");
}

HRESULT CQZScheduleEvent::Record(LONG kind, LONG nType, LONG nCookie, FILETIME ftNotifyTime, LPCWSTR method) {
  return Method(method, [&](const CQZMethodContext& ctx) -> HRESULT {
    // Both events are polled at once; when both are set the stop event wins.
    HANDLE handles[2] = {m_hKillThreadEvent.load(), m_hNotifyEvent};
    DWORD polled = WaitForMultipleObjects(2, handles, FALSE, 0);  // fails for a missing handle

    switch (polled) {
      case WAIT_OBJECT_0: {
        qz::ErrorItem item(ctx, qz::halvora::kMsgKillThreadEventSet, S_OK,
                           kind == kNotified ? GetTexts().notifyWhileStopping : GetTexts().missedWhileStopping,
                           qz::kCategoryStatus);
        DeliveryParams(item, ftNotifyTime, nType, nCookie).Log();
        // The delivery is dropped, not stored: the slot and its event stay as they were.
        return S_FALSE;
      }
      case WAIT_OBJECT_0 + 1: {
        qz::ErrorItem item(ctx, qz::halvora::kMsgStillProcessing, kStillProcessingResult, GetTexts().busy,
                           qz::kCategoryStatus);
        // Throw leaves the function, so the unread record is not overwritten; the scheduler gets
        // the busy result instead.
        DeliveryParams(item, ftNotifyTime, nType, nCookie).Throw();
      }
      case WAIT_TIMEOUT:
        break;
      // A null stop event ends up here, so deliveries fail before Create and again after Destroy.
      case WAIT_FAILED:
        qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Event probably not yet created").Throw();
      default:
        return E_FAIL;
    }

    // The slot is free: write the record, then wake the owner.
    m_lNotifyKind = kind;
    m_nType = nType;
    m_nCookie = nCookie;
    m_ftTargetTime = ftNotifyTime;
    // A punctual delivery counts as received at its target time; a missed one gets the current
    // time. With a target of 10:00:00 recorded at 10:00:07, the two stored times differ by seven
    // seconds.
    if (kind == kNotified) {
      m_ftReceived = ftNotifyTime;
    } else {
      GetSystemTimeAsFileTime(&m_ftReceived);
    }
    // This comes after all the fields are written, because the owner may read them as soon as the
    // event is set.
    if (!SetEvent(m_hNotifyEvent))
      qz::ErrorItem(ctx, qz::kMsgSetEvent, qz::HResultFromLastError(), u"Notifying thread of scheduled event")
          .Throw();

    if (kind == kMissed) {
      qz::ErrorItem item(ctx, qz::halvora::kMsgMissedEvent, S_OK, u"Missed event in CQZScheduleEvent.", qz::kCategoryStatus);
      // Logged from the parameters, not the members: the owner is already awake and may have freed
      // the slot for another delivery.
      DeliveryParams(item, ftNotifyTime, nType, nCookie).Log();
    }
    return S_OK;
  });
}

HRESULT CQZScheduleEvent::Create(HANDLE hKillThreadEvent) {
  CQZMethodContext ctx(GetObjectCLSID(), u"Create");
  return qz::FunctionFrame(ctx, [&] {
    HANDLE duplicate = nullptr;
    // The object keeps its own duplicate, so the caller may close its handle afterwards. If
    // duplication fails, the throw comes before the exchange and the previous stop event stays in
    // use.
    if (hKillThreadEvent &&
        !DuplicateHandle(GetCurrentProcess(), hKillThreadEvent, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"DuplicateHandle").Throw();
    // The replaced handle is retired, not closed, because a Record call on another thread may have
    // loaded it and be about to wait on it.
    Retire(m_hKillThreadEvent.exchange(duplicate));
  });
}

HRESULT CQZScheduleEvent::Destroy() {
  Retire(m_hKillThreadEvent.exchange(nullptr));
  return S_OK;
}

ScheduleDelivery CQZScheduleEvent::TakeDelivery() {
  // Copy first, reset second: once the event is clear, a scheduler thread may overwrite the
  // fields.
  ScheduleDelivery d{m_lNotifyKind, m_nType, m_nCookie, m_ftTargetTime, m_ftReceived};
  ResetEvent(m_hNotifyEvent);
  return d;
}

ScheduleDelivery CQZScheduleEvent::PeekDelivery() const {
  // The event stays set, so further deliveries are refused as busy until FreeSlot or TakeDelivery
  // clears it.
  return ScheduleDelivery{m_lNotifyKind, m_nType, m_nCookie, m_ftTargetTime, m_ftReceived};
}

void CQZScheduleEvent::FreeSlot() { ResetEvent(m_hNotifyEvent); }

const CQZScheduleEvent::Texts& CQZScheduleEvent::GetTexts() const {
  static constexpr Texts kTexts{u"Notify event with kill thread event set.",
                                u"Missed event with kill thread event set.", u"Still processing last notification."};
  return kTexts;
}

bool CQZScheduleEvent::TakePendingDelivery(ScheduleDelivery* out) {
  // A timeout of 0 makes this a poll that never blocks; on false, *out is left untouched.
  if (!m_hNotifyEvent || WaitForSingleObject(m_hNotifyEvent, 0) != WAIT_OBJECT_0) return false;
  *out = TakeDelivery();
  return true;
}

void CQZScheduleEvent::Retire(HANDLE h) {
  if (!h) return;
  // Retired handles pile up until the destructor, one for each stop event replaced or destroyed.
  // The lock covers the list only, as Create and Destroy may run on different threads.
  std::lock_guard lock(m_retiredLock);
  m_retired.push_back(h);
}
