// The HRESULT of the calling thread's last Win32 error, as the serial port reports it: a positive error v
// becomes 0x80070000 | (v & 0xFFFF), zero or a negative value is taken unchanged.
#pragma once

#include "base/lasterror.h"
#include "base/types.h"

inline HRESULT LastErrorHr() {
  const DWORD e = GetLastError();
  return static_cast<LONG>(e) > 0 ? static_cast<HRESULT>(0x80070000u | (e & 0xFFFF)) : static_cast<HRESULT>(e);
}
