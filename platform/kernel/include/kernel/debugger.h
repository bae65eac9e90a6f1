// Whether a debugger is attached to this process: a tracer (gdb, strace, a ptrace-based profiler) shows as a
// non-zero TracerPid in /proc/self/status. Components read it when they set themselves up, to take looser
// time limits while someone steps through them.
//
// The debugger output: text a component writes for whoever watches the process (OutputDebugStringA). It is
// appended, one write per call, to the file named by the environment variable QZ_DEBUG_OUTPUT (created
// 0600, never through a symbolic link), so a person or a test can watch a server that nobody started from a
// terminal; without that variable it goes to standard error while a debugger is attached, and nowhere else.
#pragma once

#include "base/types.h"

#include <optional>
#include <string_view>

// Writes text to the debugger output (see above); a null text writes nothing.
void OutputDebugStringA(LPCSTR text);

// TRUE when a tracer is attached to the process now (or the test hook says so).
BOOL IsDebuggerPresent();

namespace qz {

// The tracer's process id in the text of a /proc/<pid>/status file; 0 when the line is missing or unreadable.
long TracerPidFromStatus(std::string_view status);

// Test hook: while set, IsDebuggerPresent answers `present` instead of looking; std::nullopt looks again.
void SetDebuggerPresentForTesting(std::optional<bool> present);

}  // namespace qz
