// The scheduler's classes and the heartbeat that paces it. The scheduler (IQZSchedule, declared with the
// schedule events in halvora.h) creates one heartbeat, advises it through the heartbeat's connection point and
// is pulsed by it; IQZHeartBeatTime lets other clients change the pulse interval.
#pragma once

#include "com/unknown.h"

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
