// Critical sections: recursive locks private to the process. A CRITICAL_SECTION is usable as soon as it
// is constructed; InitializeCriticalSection and DeleteCriticalSection are kept for the code that calls them.
// It also meets the standard Lockable requirements, so std::lock_guard<CRITICAL_SECTION> works.
#pragma once

#include "base/types.h"

#include <mutex>

struct CRITICAL_SECTION {
  void lock() { mutex.lock(); }
  void unlock() { mutex.unlock(); }
  bool try_lock() { return mutex.try_lock(); }

  std::recursive_mutex mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

inline void InitializeCriticalSection(LPCRITICAL_SECTION) {}
inline BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION, DWORD) { return TRUE; }
// The section must not be held.
inline void DeleteCriticalSection(LPCRITICAL_SECTION) {}

// Waits for the section; the thread that holds it may enter again, and leaves once per entry.
inline void EnterCriticalSection(LPCRITICAL_SECTION section) { section->lock(); }
inline void LeaveCriticalSection(LPCRITICAL_SECTION section) { section->unlock(); }
// Enters only when that needs no wait.
inline BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) { return section->try_lock() ? TRUE : FALSE; }
