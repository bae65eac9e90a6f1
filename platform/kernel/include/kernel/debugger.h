// Whether a debugger is attached to this process: a tracer (gdb, strace, a ptrace-based profiler) shows as a
// non-zero TracerPid in /proc/self/status. Components read it when they set themselves up, to take looser
// time limits while someone steps through them.
#pragma once

#include "base/types.h"

#include <optional>
#include <string_view>

// TRUE when a tracer is attached to the process now (or the test hook says so).
BOOL IsDebuggerPresent();

namespace qz {

// The tracer's process id in the text of a /proc/<pid>/status file; 0 when the line is missing or unreadable.
long TracerPidFromStatus(std::string_view status);

// Test hook: while set, IsDebuggerPresent answers `present` instead of looking; std::nullopt looks again.
void SetDebuggerPresentForTesting(std::optional<bool> present);

}  // namespace qz
