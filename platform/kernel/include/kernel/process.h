// Processes: starting a program from an argument vector (never through a shell), a waitable handle that is
// signalled when it ends, its exit code, ending it; and the priority class and processor affinity of this
// process, applied where Linux permits and otherwise recorded and reported as success.
#pragma once

#include "kernel/handle.h"
#include "kernel/thread.h"

#include <functional>
#include <string>
#include <vector>

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_SET_INFORMATION = 0x0200;
constexpr DWORD PROCESS_ALL_ACCESS = 0x1FFFFF;

constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;

namespace qz {

// Starts argv[0] with the arguments argv[1..] exactly as given (no shell, no splitting, no quoting).
// argv[0] is a path, or a bare name looked up in PATH. The child inherits the environment, the current
// directory and the standard streams, but none of this process's capabilities: the calling thread's
// inheritable and ambient sets are emptied first (base/capabilities.h), its own effective and permitted sets
// stay. Returns a process handle (null with the last error on failure:
// ERROR_INVALID_PARAMETER for an empty vector, ERROR_FILE_NOT_FOUND for a program that is not there,
// ERROR_ACCESS_DENIED for one that may not be run); the process id goes to *process_id when not null.
HANDLE SpawnProcess(const std::vector<std::string>& argv, DWORD* process_id = nullptr);

// How a started process ended: the status it exited with, or the signal that ended it.
struct ProcessEnd {
  DWORD exit_status = 0;  // its exit status (0 when a signal ended it); 1 when its status was lost
  int signal = 0;         // the signal that ended it (SIGKILL for TerminateProcess), 0 when it exited
};

// Calls `ended` once, when the process started by SpawnProcess ends: on the kernel's own thread, or at once on
// the calling thread when it has ended already. The call must be short and must not wait for anything (hand
// the work to a thread of the caller's). The process object is kept until then, whatever becomes of the
// handle. FALSE with ERROR_INVALID_HANDLE for a handle that names no started process.
BOOL NotifyProcessEnd(HANDLE process, std::function<void(const ProcessEnd&)> ended);

}  // namespace qz

DWORD GetCurrentProcessId();
// The id of the process behind a handle; 0 with ERROR_INVALID_HANDLE.
DWORD GetProcessId(HANDLE process);

// STILL_ACTIVE while the process runs; then its exit status, the code given to TerminateProcess, or
// 128 + the signal number for a process ended by another signal.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);

// Ends the process at once (SIGKILL); its exit code becomes `exit_code`. FALSE with ERROR_ACCESS_DENIED when
// it has already ended.
BOOL TerminateProcess(HANDLE process, UINT exit_code);

// Priority class of this process (GetCurrentProcess()) or of a started child. Applies the class to every
// thread as a nice value: idle 19, below normal 10, normal 0, above normal -5, high -10, real time -20 (never
// a real-time scheduling policy), plus each thread's own level.
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
// The class last set (NORMAL_PRIORITY_CLASS at start); 0 with the last error for a bad handle.
DWORD GetPriorityClass(HANDLE process);

// Restricts this process's threads, present and future, to the processors of `mask` (bit n = processor n).
// ERROR_INVALID_PARAMETER for 0 or processors the system does not have.
BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask);
// The process's mask and the mask of the processors this process may use on this system.
BOOL GetProcessAffinityMask(HANDLE process, DWORD_PTR* process_mask, DWORD_PTR* system_mask);
