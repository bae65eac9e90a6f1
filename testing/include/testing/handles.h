// The state of a waitable handle, read without waiting.
#pragma once

#include "kernel/wait.h"

namespace qz::testing {

// Whether the handle (an event, a timer, a process) is signalled now.
inline bool Signalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

}  // namespace qz::testing
