// IQZScheduleTesting: what the scheduler's tests and benchmark need to see of its inside. The scheduler answers
// it beside its public interfaces; its IID is known only to this header, which is not part of the interface
// definitions.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IQZScheduleTesting, IUnknown, "6F0C2E84-3B1D-4A57-9C62-0E8D4B7A1F35") {
  // The number of passes the delivery thread has finished.
  virtual HRESULT GetPassCount(ULONG * pulPasses) = 0;
  // Blocks until at least ulPasses passes have finished (no time limit: the test program's limit applies).
  virtual HRESULT WaitForPasses(ULONG ulPasses) = 0;
  // The sync-lock count of a track (0 for a track with no record).
  virtual HRESULT GetLockCount(LONG nTrack, LONG * plCount) = 0;
  // The configuration in force: the half window (ms), "MaxHeartBeat" (ms), "MaxNotify" (us) and
  // "TrackLockedMsgInterval" (ms).
  virtual HRESULT GetConfiguration(DWORD * pdwHalfWindow, DWORD * pdwMaxHeartBeat, DWORD * pdwMaxNotify,
                                   DWORD * pdwTrackLockedInterval) = 0;
  // Sets the process's cookie counter: the next cookie handed out is the first usable value after lCounter.
  virtual HRESULT SetCookieCounter(LONG lCounter) = 0;
};
