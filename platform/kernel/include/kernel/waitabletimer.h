// Waitable timers: signalled when their due time comes, and again every period after it when they have
// one. A manual-reset (notification) timer stays signalled until it is set again; a synchronisation timer
// releases one waiter per expiry. Timers run on the process-wide time source (base/clock.h), so a virtual
// clock fires them when it is advanced.
#pragma once

#include "kernel/handle.h"

constexpr DWORD TIMER_MODIFY_STATE = 0x0002;
constexpr DWORD TIMER_ALL_ACCESS = 0x1F0003;

using PTIMERAPCROUTINE = void (*)(LPVOID argument, DWORD timer_low, DWORD timer_high);

// Creates an unnamed timer, not armed and not signalled. Named timers are not provided: a name gives
// ERROR_NOT_SUPPORTED.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, LPCWSTR name);
inline HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, LPCWSTR name) {
  return CreateWaitableTimerW(attributes, manual_reset, name);
}

// Arms the timer and makes it not signalled. `due_time` > 0 is an absolute UTC time as FILETIME ticks (it
// follows changes of the wall clock until it comes); < 0 is relative, in 100-ns units; a due time already
// past fires at once. `period_ms` > 0 makes the timer fire again every period after the due time; 0 fires
// once; < 0 fails with ERROR_INVALID_PARAMETER. Completion routines are not provided (ERROR_NOT_SUPPORTED);
// `resume` is accepted and has no effect.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due_time, LONG period_ms, PTIMERAPCROUTINE completion,
                      LPVOID completion_argument, BOOL resume);

// Disarms the timer; its signalled state does not change.
BOOL CancelWaitableTimer(HANDLE timer);
