// Thread priorities, process priority classes and processor affinity, mapped to nice values and CPU masks.
#include "priority.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "dispatcher.h"
#include "handletable.h"
#include "kernel/process.h"
#include "processobject.h"
#include "threadobject.h"
#include "threadstate.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz::kernel {
namespace {

// Guards what this process has asked for, whether or not Linux granted it. A thread missing from
// `levels` counts as THREAD_PRIORITY_NORMAL, so the map stays small and readers must treat a
// failed lookup as that level.
struct PriorityState {
  std::mutex mutex;
  DWORD process_class = NORMAL_PRIORITY_CLASS;  // mutex
  std::unordered_map<pid_t, int> levels;        // mutex; threads whose level is not normal
  DWORD_PTR affinity = 0;                       // mutex; the mask last set (0: never set)
};

// Allocated once and not freed, so a thread still running while static objects are destroyed at
// exit can go on using the mutex and map.
PriorityState& State() {
  static PriorityState* state = new PriorityState;
  return *state;
}

// Bit n stands for processor n: processors 0 and 2 give 0b101, that is 5. Processors from 64 up do
// not fit the mask and are left out.
DWORD_PTR MaskOf(const cpu_set_t& set) {
  DWORD_PTR mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= DWORD_PTR{1} << cpu;
  return mask;
}

// The processors this process could use when it started.
const DWORD_PTR kSystemMask = [] {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the kernel refuses the query, processor 0 alone counts as available, so the mask is not
  // zero on that path.
  return sched_getaffinity(0, sizeof(set), &set) == 0 ? MaskOf(set) : DWORD_PTR{1};
}();

// Lists thread ids from /proc, with pid 0 meaning this process. The list is a snapshot: threads
// may start or end while the caller walks it. A directory that cannot be opened gives an empty
// list, so the callers' loops then do nothing.
std::vector<pid_t> TasksOf(pid_t pid) {
  std::vector<pid_t> tasks;
  const std::string dir = pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    // The digit test skips the "." and ".." entries.
    while (dirent* e = readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tasks.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    closedir(d);
  }
  return tasks;
}

// On Linux, PRIO_PROCESS with a thread id changes that one thread, which is why callers go through
// the tasks one by one.
void SetNice(pid_t tid, int nice) { setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice); }

// The child behind a process handle, or null for this process's pseudo-handle. Sets *ok false (with the
// last error) for anything else.
Ref<ProcessObject> ProcessTarget(HANDLE process, bool* ok) {
  *ok = true;
  if (process == GetCurrentProcess()) return nullptr;
  Ref<ProcessObject> p = LookupAs<ProcessObject>(process, ObjectType::kProcess);
  if (!p) *ok = false;
  return p;
}

Ref<ThreadObject> ThreadTarget(HANDLE thread) {
  if (thread == GetCurrentThread()) return Ref<ThreadObject>(&ThreadState::Current().object());
  return LookupAs<ThreadObject>(thread, ObjectType::kThread);
}

}  // namespace

bool IsPriorityClass(DWORD c) {
  switch (c) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS: return true;
    default: return false;
  }
}

bool IsThreadPriority(int level) {
  return level == THREAD_PRIORITY_IDLE || level == THREAD_PRIORITY_TIME_CRITICAL ||
         (level >= THREAD_PRIORITY_LOWEST && level <= THREAD_PRIORITY_HIGHEST);
}

// The idle and time-critical levels ignore the class. Any other level moves the class's base by
// two nice steps, a higher level giving a lower nice value: ABOVE_NORMAL_PRIORITY_CLASS at level 2
// gives -5 - 4 = -9.
int NiceFor(DWORD priority_class, int level) {
  if (level == THREAD_PRIORITY_IDLE) return 19;
  if (level == THREAD_PRIORITY_TIME_CRITICAL) return -20;
  int base = 0;
  switch (priority_class) {
    case IDLE_PRIORITY_CLASS: base = 19; break;
    case BELOW_NORMAL_PRIORITY_CLASS: base = 10; break;
    case ABOVE_NORMAL_PRIORITY_CLASS: base = -5; break;
    case HIGH_PRIORITY_CLASS: base = -10; break;
    case REALTIME_PRIORITY_CLASS: base = -20; break;
    default: base = 0; break;
  }
  // The ends of the range flatten: the idle class at level -2 comes to 23 and becomes 19, the same
  // as its normal level.
  return std::clamp(base - 2 * level, -20, 19);
}

DWORD ProcessPriorityClass() {
  PriorityState& s = State();
  std::lock_guard lock(s.mutex);
  return s.process_class;
}

void ApplyThreadPriority(pid_t tid, int level) {
  PriorityState& s = State();
  int nice;
  {
    std::lock_guard lock(s.mutex);
    if (level == THREAD_PRIORITY_NORMAL)
      s.levels.erase(tid);
    else
      s.levels[tid] = level;
    nice = NiceFor(s.process_class, level);
  }
  SetNice(tid, nice);
}

// Linux reuses thread ids. An entry left behind would hand the ended thread's level to a later
// thread with the same id at the next SetPriorityClass.
void ForgetThreadPriority(pid_t tid) {
  PriorityState& s = State();
  std::lock_guard lock(s.mutex);
  s.levels.erase(tid);
}

// A Linux thread inherits its creator's nice value, so one started by a raised or lowered thread
// has to be put back to normal. Nothing is recorded, since absence from `levels` already means
// normal.
void ApplyNewThreadPriority(pid_t tid) { SetNice(tid, NiceFor(ProcessPriorityClass(), THREAD_PRIORITY_NORMAL)); }

}  // namespace qz::kernel

using namespace qz::kernel;

BOOL SetThreadPriority(HANDLE thread, int priority) {
  Ref<ThreadObject> t = ThreadTarget(thread);
  if (!t) return FALSE;
  if (!IsThreadPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stored even when the thread has ended, so GetThreadPriority reports the last level accepted
  // rather than the nice value in force.
  t->priority.store(priority);
  // Under the dispatcher lock a thread not yet marked ended cannot finish ending, so its id is still its own.
  std::lock_guard lock(Dispatcher::Get().mutex());
  // This takes the state's mutex inside the dispatcher lock. Code holding the state's mutex must
  // therefore not take the dispatcher lock, or the two could deadlock.
  if (!t->exited) ApplyThreadPriority(static_cast<pid_t>(t->tid.load()), priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  Ref<ThreadObject> t = ThreadTarget(thread);
  return t ? t->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

BOOL SetPriorityClass(HANDLE process, DWORD priority_class) {
  bool ok;
  Ref<ProcessObject> child = ProcessTarget(process, &ok);
  if (!ok) return FALSE;
  if (!IsPriorityClass(priority_class)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (child) {
    child->priority_class.store(priority_class);
    // The levels of a child's threads are not known here, so each gets the nice value of a normal
    // thread in the new class.
    for (pid_t tid : TasksOf(child->pid)) SetNice(tid, NiceFor(priority_class, THREAD_PRIORITY_NORMAL));
    return TRUE;
  }
  PriorityState& s = State();
  std::unordered_map<pid_t, int> levels;
  {
    std::lock_guard lock(s.mutex);
    s.process_class = priority_class;
    // Copied so that reading /proc and the system calls below run without the mutex.
    levels = s.levels;
  }
  for (pid_t tid : TasksOf(0)) {
    auto it = levels.find(tid);
    // With HIGH_PRIORITY_CLASS, a thread recorded at level 1 gets -12 and an unrecorded one -10.
    SetNice(tid, NiceFor(priority_class, it == levels.end() ? THREAD_PRIORITY_NORMAL : it->second));
  }
  return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
  bool ok;
  Ref<ProcessObject> child = ProcessTarget(process, &ok);
  if (!ok) return 0;
  // For a child this is the class last set through its process object, not one read from the
  // child.
  return child ? child->priority_class.load() : ProcessPriorityClass();
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask) {
  bool ok;
  Ref<ProcessObject> child = ProcessTarget(process, &ok);
  if (!ok) return FALSE;
  // Every requested processor must be in the system mask: with a system mask of 0xF, 0x3 passes,
  // while 0x10 and 0x13 are refused.
  if (mask == 0 || (mask & ~kSystemMask) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu)
    if (mask & (DWORD_PTR{1} << cpu)) CPU_SET(cpu, &set);
  if (!child) {
    PriorityState& s = State();
    std::lock_guard lock(s.mutex);
    s.affinity = mask;
  }
  // Linux keeps affinity per thread, so the mask is applied to each task found. Threads created
  // later inherit their creator's mask.
  for (pid_t tid : TasksOf(child ? child->pid : 0)) sched_setaffinity(tid, sizeof(set), &set);
  return TRUE;
}

BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask, DWORD_PTR* system_mask) {
  bool ok;
  Ref<ProcessObject> child = ProcessTarget(process, &ok);
  if (!ok) return FALSE;
  if (!process_mask || !system_mask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stays 0 for a child or when no mask was ever set, which selects the mask read from the kernel
  // below.
  DWORD_PTR recorded = 0;
  if (!child) {
    PriorityState& s = State();
    std::lock_guard lock(s.mutex);
    recorded = s.affinity;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  // The kernel answers for one thread: the caller for this process, the main thread for a child.
  // If the query fails, the system mask stands in.
  DWORD_PTR actual = sched_getaffinity(child ? child->pid : 0, sizeof(set), &set) == 0 ? MaskOf(set) : kSystemMask;
  *process_mask = recorded ? recorded : actual;
  *system_mask = kSystemMask;
  return TRUE;
}
