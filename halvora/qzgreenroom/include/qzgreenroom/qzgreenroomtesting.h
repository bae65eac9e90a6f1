// IQZGreenRoomTesting: what the green room's tests need to see of its inside. The green room answers it beside
// its public interfaces; its IID is known only to this header, which is not part of the interface definitions.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IQZGreenRoomTesting, IUnknown, "5B1E7C20-94AD-4F3B-8E62-17C0A9D3F248") {
  // The current default video format: first to fourth number, mode, justify (six values).
  virtual HRESULT GetDefaultVideoFormat(LONG * pFormat) = 0;
};
