// IQZStageManagerTesting: what the stage manager's tests need to see of its inside. The stage manager answers
// it beside its public interfaces; its IID is known only to this header, which is not part of the interface
// definitions.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IQZStageManagerTesting, IUnknown, "0D6B39C2-7E41-4F85-A1D3-5C92E07B84A6") {
  // Sets the last device-source handle issued.
  virtual HRESULT SetLastHandle(LONG lLastHandle) = 0;
  // The handles of the allocation records of the device source of (lTrack, lIndex), in allocation order: up
  // to ulMax of them into pHandles, their number into *pulCount. S_FALSE when the stage has no such source.
  virtual HRESULT GetAllocationOrder(LONG lTrack, LONG lIndex, ULONG ulMax, LONG * pHandles, ULONG * pulCount) = 0;
  // The number of stage-lock semaphores in the table, and of callers waiting in LockStage right now.
  virtual HRESULT GetStageLockCount(LONG * plCount, LONG * plWaiters) = 0;
};
