// Priorities on Linux: the process's priority class and each thread's level give the thread's base priority
// (1-31). Up to a high-priority process's normal thread (13) that becomes the thread's nice value under the
// time-sharing scheduler, which shares the processor in proportion; above it the thread is scheduled strictly
// before every time-sharing thread, round-robin among equals (SCHED_RR at base - 13), as such a thread must
// be: the scheduler's delivery thread, the heartbeat. Where Linux refuses real-time scheduling the thread
// keeps the nice value. Processor affinity becomes each thread's CPU mask. Changes Linux refuses are recorded
// only.
#pragma once

#include "base/types.h"

#include <sys/types.h>

namespace qz::kernel {

// The nice value for a thread of `level` in a process of `priority_class`.
int NiceFor(DWORD priority_class, int level);
// The base priority (1-31) of a thread of `level` in a process of `priority_class`.
int BasePriorityOf(DWORD priority_class, int level);
// The highest base priority scheduled by sharing: a high-priority process's normal thread.
inline constexpr int kHighestSharedPriority = 13;
// The real-time priority for a thread of `level` in a process of `priority_class`, or 0 when it is shared.
int RealTimeFor(DWORD priority_class, int level);
bool IsPriorityClass(DWORD priority_class);
bool IsThreadPriority(int level);

// This process's class (NORMAL_PRIORITY_CLASS until set).
DWORD ProcessPriorityClass();

// Records a thread's level and applies it (with this process's class) where permitted.
void ApplyThreadPriority(pid_t tid, int level);
// A thread of this process has ended.
void ForgetThreadPriority(pid_t tid);
// Gives a new thread of this process the scheduling of a normal thread in the process's class.
void ApplyNewThreadPriority(pid_t tid);

}  // namespace qz::kernel
