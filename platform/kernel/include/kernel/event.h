// Events: manual-reset (stays signalled until reset; releases every waiter) and auto-reset (releases one
// waiter and resets itself). A named event is shared with every process of the machine that opens the same
// name: another process may set it, and a waiter here wakes. One set of a named auto-reset event releases
// exactly one waiter across all processes.
//
// Names: "Global\" and "Local\" prefixes are accepted and ignored (the machine is one session); the rest
// must be 1 to 260 characters without a backslash. The name's object lives while any process holds a handle
// to it; once the last handle closes, opening the name fails and creating it starts a new object in its
// initial state.
#pragma once

#include "kernel/handle.h"

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;

// Creates an event, or opens the existing event of that name (then the last error is ERROR_ALREADY_EXISTS
// and `manual_reset` and `initial_state` are ignored). An empty or null name makes an unnamed event. Null
// with the last error on failure (ERROR_INVALID_NAME for a bad name, ERROR_ACCESS_DENIED when the
// named-object directory refuses this account).
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  return CreateEventW(attributes, manual_reset, initial_state, name);
}

// Opens the existing event of that name: null with ERROR_FILE_NOT_FOUND when no process holds it.
HANDLE OpenEventW(DWORD desired_access, BOOL inherit, LPCWSTR name);
inline HANDLE OpenEvent(DWORD desired_access, BOOL inherit, LPCWSTR name) {
  return OpenEventW(desired_access, inherit, name);
}

BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the threads waiting at this moment (all of them for a manual-reset event, one for an auto-reset
// event) and leaves the event not signalled. A pulse with no waiter is lost.
BOOL PulseEvent(HANDLE event);
