// Priorities on Linux: the process's priority class and each thread's level become the thread's nice
// value; processor affinity becomes each thread's CPU mask. Changes Linux refuses are recorded only.
#pragma once

#include "base/types.h"

#include <sys/types.h>

namespace qz::kernel {

// The nice value for a thread of `level` in a process of `priority_class`.
int NiceFor(DWORD priority_class, int level);
bool IsPriorityClass(DWORD priority_class);
bool IsThreadPriority(int level);

// This process's class (NORMAL_PRIORITY_CLASS until set).
DWORD ProcessPriorityClass();

// Records a thread's level and applies it (with this process's class) where permitted.
void ApplyThreadPriority(pid_t tid, int level);
// A thread of this process has ended.
void ForgetThreadPriority(pid_t tid);
// Gives a new thread of this process the nice value of a normal thread in the process's class.
void ApplyNewThreadPriority(pid_t tid);

}  // namespace qz::kernel
