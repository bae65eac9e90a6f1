// Threads: creation with a waitable handle that is signalled when the thread has ended, exit codes, thread
// ids and priorities. A thread's priority maps to its Linux nice value (the process's priority class plus
// the thread's level); where Linux refuses a change (raising priority needs the right to), the value is
// recorded, reported by GetThreadPriority, and the call still succeeds.
#pragma once

#include "kernel/handle.h"

#include <cstdint>

// The exit code of a thread or process that is still running.
constexpr DWORD STILL_ACTIVE = 259;

constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

// Starts a thread running start(parameter) at once; its return value becomes the exit code. The handle is
// waitable and signalled once the thread has ended (after its thread-local objects are destroyed). The new
// thread runs at normal priority within the process's class. CREATE_SUSPENDED is not provided
// (ERROR_NOT_SUPPORTED). The thread id goes to *thread_id when it is not null.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stack_size, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD thread_id);

// The C runtime's form: the same thread, the handle returned as an integer, 0 with errno set on failure.
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned (*start)(void*), void* parameter,
                         unsigned flags, unsigned* thread_id);

// Ends the calling thread with the given exit code (destructors of its stack frames run first).
[[noreturn]] void ExitThread(DWORD exit_code);
[[noreturn]] void _endthreadex(unsigned exit_code);

DWORD GetCurrentThreadId();
// The id of the thread behind a handle; 0 with ERROR_INVALID_HANDLE.
DWORD GetThreadId(HANDLE thread);

// STILL_ACTIVE while the thread runs, then its exit code.
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);

// Levels THREAD_PRIORITY_IDLE ... THREAD_PRIORITY_TIME_CRITICAL (ERROR_INVALID_PARAMETER otherwise).
BOOL SetThreadPriority(HANDLE thread, int priority);
// The level last set (THREAD_PRIORITY_NORMAL at start); THREAD_PRIORITY_ERROR_RETURN for a bad handle.
int GetThreadPriority(HANDLE thread);
