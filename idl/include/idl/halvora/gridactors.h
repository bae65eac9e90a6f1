// The grid director's sizing interfaces, through which the self-drawing grid actors (the clock and the
// autonomous grid actor) register their stage surfaces so that they move with the grid (part of idl/halvora.h,
// included after scenes.h).
#pragma once

#include "idl/qzcommon.h"

// The grid act's size: the move of the grid's top, and its rectangles.
QZ_INTERFACE(IQZActSizing, IUnknown, "DABA808E-1998-11D1-B9E5-00805FCD9693") {
  // Schedules a move of the grid's top to the bottom of rc at ftTime; *pnStatus becomes 1 when one was scheduled.
  virtual HRESULT NotifyActSizeChange(FILETIME ftTime, RECT rc, LONG lType, LONG * pnStatus) = 0;
  // The grid's and the act's rectangles; either pointer may be null.
  virtual HRESULT GetActSizeInfo(RECT * prcGrid, RECT * prcAct) = 0;
};

QZ_INTERFACE(IQZActSizing2, IQZActSizing, "DABA80B0-1998-11D1-B9E5-00805FCD9693") {
  // Registers (1) or withdraws (0) a grid clock.
  virtual HRESULT SetGridClockInterface(IQZAClock * pIQZClock, LONG lRegister) = 0;
  // Registers (1) or withdraws (0) an autonomous grid actor with its buffer, its two flags (subject to the
  // EVD, holds a clock) and its stage rectangle at the starting position.
  virtual HRESULT SetAGAInterface(IQZAutonomousGridActor * pIQZAGA, LONG lRegister, IQZOffScreenBuffer * pIQZOSB,
                                  BYTE bSubjectToEVD, BYTE bContainsClock, RECT rcStart) = 0;
};
