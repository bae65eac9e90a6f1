// The per-track scheduler and its clients (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

// The per-track scheduler delivers timed events to its clients. A client hands it an object answering
// IQZScheduleEvent, a UTC target time, a track and an event type, and receives a cookie (never -1). Types 3 to 5
// are synchronous: one track's synchronous events are delivered one at a time, and a client that accepts one (its
// handler returns S_OK) holds the track's sync lock until it calls ReleaseSyncLock for the track once. Every
// other type is asynchronous and holds nothing. The stage manager aggregates the scheduler, so clients reach it
// through the stage manager.

// The event types the system schedules (passed as plain 32-bit integers).
enum tagQZScheduleEventType : int32_t {
  SET_AsyncUpdate_e = 1,      // one-shot, asynchronous
  SET_AsyncAutoUpdate_e = 2,  // periodic, asynchronous (ScheduleAutoEvent)
  SET_SyncUpdate_e = 3,       // stage update, synchronous per track
  SET_SyncRefresh_e = 4,      // preparation ahead of time, synchronous per track
  SET_SyncActChange_e = 5,    // act or grid change, synchronous per track
};

// True for the types whose delivery holds the track's sync lock.
constexpr bool IsSyncScheduleEventType(LONG nType) { return nType >= SET_SyncUpdate_e && nType <= SET_SyncActChange_e; }

// What every client of the scheduler answers. Both calls come on the scheduler's delivery thread, one at a time;
// a handler records the event and returns at once (the work belongs on a thread of the client's own).
// ftNotifyTime is the event's target time, not the time of the call.
QZ_INTERFACE(IQZScheduleEvent, IUnknown, "DABA8011-1998-11D1-B9E5-00805FCD9693") {
  // The event is due.
  virtual HRESULT NotifyEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) = 0;
  // The event is delivered late, past its delivery window.
  virtual HRESULT MissedEvent(LONG nType, LONG nCookie, FILETIME ftNotifyTime) = 0;
};

QZ_INTERFACE(IQZSchedule, IUnknown, "DABA8010-1998-11D1-B9E5-00805FCD9693") {
  // Queues an event for pUnk's IQZScheduleEvent; *pnCookie receives its cookie. S_FALSE when the target time has
  // already passed (the event is queued all the same).
  virtual HRESULT ScheduleEvent(IUnknown * pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType,
                                LONG * pnCookie) = 0;
  // Queues a periodic event (type 2, track 0) first due at ftNotifyTime, then every dwInterval milliseconds.
  virtual HRESULT ScheduleAutoEvent(IUnknown * pUnk, FILETIME ftNotifyTime, DWORD dwInterval, LONG * pnCookie) = 0;
  // Removes a queued event: S_OK when found, S_FALSE when not.
  virtual HRESULT CancelEvent(LONG nTrack, LONG nEventType, LONG nCookie) = 0;
  virtual HRESULT CancelAutoEvent(LONG nCookie) = 0;
  // Releases the track's sync lock once, after a synchronous event has been handled.
  virtual HRESULT ReleaseSyncLock(LONG nTrack) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT Create(LPCWSTR wszRegKey) = 0;
};

// Booking for a time of day. An event booked through IQZSchedule comes the time from its booking to its target
// later, whatever the wall clock does meanwhile (a clock set back or forward neither holds it up nor makes it
// late), and the time it is handed is its target in the wall clock's reckoning at its delivery. An event
// booked here comes when the wall clock shows ftNotifyTime: a clock set meanwhile moves it with the clock.
// The scheduler answers it beside IQZSchedule; arguments and results are those of IQZSchedule::ScheduleEvent.
QZ_INTERFACE(IQZScheduleWallClock, IUnknown, "0F0A0BE6-4FB1-44F2-A68D-5E52456E3872") {
  virtual HRESULT ScheduleWallClockEvent(IUnknown * pUnk, FILETIME ftNotifyTime, LONG nTrack, LONG nEventType,
                                         LONG * pnCookie) = 0;
};

// ---- the scheduler's classes and its heartbeat ---------------------------------------------------------------
// The scheduler (IQZSchedule above) creates one heartbeat, advises it through the heartbeat's connection point
// and is pulsed by it; IQZHeartBeatTime lets other clients change the pulse interval.

// The per-track scheduler (Halvora.QZSchedule); the stage manager aggregates it.
inline constexpr CLSID CLSID_QZSchedule = QZ_GUID("DABAC004-1998-11D1-B9E5-00805FCD9693");
// The heartbeat clock (Halvora.QZNTHeartBeat).
inline constexpr CLSID CLSID_QZNTHeartBeat = QZ_GUID("DABAC006-1998-11D1-B9E5-00805FCD9693");

// The heartbeat's outgoing interface: called on the heartbeat's thread after every sleep.
QZ_INTERFACE(IQZHeartBeatSink, IUnknown, "DABA8015-1998-11D1-B9E5-00805FCD9693") {
  // dwTime is always 0.
  virtual HRESULT Pulse(DWORD dwTime) = 0;
};

QZ_INTERFACE(IQZHeartBeat, IUnknown, "DABA8013-1998-11D1-B9E5-00805FCD9693") {
  // Counts one start; the first one starts the pulses.
  virtual HRESULT Start() = 0;
  // Takes back one start; the last one stops the pulses.
  virtual HRESULT Stop() = 0;
  // *pbRunning: 1 while started, else 0.
  virtual HRESULT IsRunning(LONG * pbRunning) = 0;
};

QZ_INTERFACE(IQZHeartBeatTime, IUnknown, "DABA8014-1998-11D1-B9E5-00805FCD9693") {
  // The pulse interval in milliseconds (at least 1), from the next sleep on.
  virtual HRESULT SetInterval(SHORT iPulseTime) = 0;
};
