// Waiting on kernel objects, sleeping and yielding. Time-outs run on the process-wide time source
// (base/clock.h): under a virtual clock a wait ends by time-out only when the clock is advanced past it.
//
// A satisfied wait takes what it waited for: one count of a semaphore, the signal of an auto-reset event
// or synchronisation timer, ownership of a mutex. Manual-reset events and timers, threads and processes stay
// signalled. Waiting for any object takes only the lowest-index object that is signalled; waiting for all
// takes every object at once or none.
#pragma once

#include "base/clock.h"
#include "base/hresult.h"
#include "kernel/handle.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_IO_COMPLETION = 0xC0;
// WAIT_TIMEOUT (258) is a Win32 error value as well and lives in base/hresult.h.
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Waits until the object is signalled or the time-out passes. WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose
// owner ended without releasing it; the caller now owns it), WAIT_TIMEOUT, or WAIT_FAILED with the last
// error (ERROR_INVALID_HANDLE for a handle that is not open or cannot be waited on).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Waits for any (wait_all FALSE) or all of `count` objects (1 to MAXIMUM_WAIT_OBJECTS). Returns
// WAIT_OBJECT_0 + i (for wait-any, the lowest signalled index i; for wait-all, WAIT_OBJECT_0),
// WAIT_ABANDONED_0 + i (an abandoned mutex at index i was among what the wait took), WAIT_TIMEOUT or
// WAIT_FAILED with the last error: ERROR_INVALID_PARAMETER for a bad count or the same object twice in a
// wait-all, ERROR_INVALID_HANDLE for a bad handle.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

namespace qz {
// Waits until the object is signalled or the monotonic clock (base/clock.h) reaches `deadline`, in
// nanoseconds (kNoDeadline: for ever); a deadline already past only looks. For a waiter that works out when
// to wake from the clock: a time-out in milliseconds would start counting only at the wait, so time that
// passed since the clock was read (a virtual clock moved by another thread) would be counted twice.
DWORD WaitForSingleObjectUntil(HANDLE handle, uint64_t deadline);
// WaitForMultipleObjects until the monotonic clock reaches `deadline` (kNoDeadline: for ever), the same way.
DWORD WaitForMultipleObjectsUntil(DWORD count, const HANDLE* handles, BOOL wait_all, uint64_t deadline);
}  // namespace qz

// Suspends the calling thread for the given time on the time source (INFINITE: for ever). Sleep(0) only
// gives up the rest of the time slice.
void Sleep(DWORD milliseconds);

namespace qz {
// Suspends the calling thread until the monotonic clock reaches `deadline` (kNoDeadline: for ever); returns
// at once when it is already there.
void SleepUntil(uint64_t deadline);
}  // namespace qz

// Gives the processor to another ready thread. TRUE (a yield cannot tell whether another thread ran).
BOOL SwitchToThread();
