// Joining the component runtime from a thread. Apartments do not exist on this platform: every object is
// free-threaded and is called directly from any thread, so these calls only count, per thread, how often
// the thread joined; activation and calls work whether or not a thread joined.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK on the thread's first call, S_FALSE on every later one (each must be matched by CoUninitialize). Any
// COINIT_* combination is accepted; E_INVALIDARG for a non-null reserved pointer or unknown flag bits.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
HRESULT CoInitialize(void* reserved);
// Undoes one successful CoInitializeEx of this thread; does nothing on a thread that has not joined.
void CoUninitialize();
