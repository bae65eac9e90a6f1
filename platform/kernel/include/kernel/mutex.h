// Mutexes: owned by one thread at a time and recursive (the owner may wait again; each wait needs a
// release). When the owner ends without releasing, the mutex is abandoned: the next wait that takes it
// reports WAIT_ABANDONED_0 + its index and owns it.
#pragma once

#include "kernel/handle.h"

constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x1F0001;

// Creates an unnamed mutex, owned by the caller when `initial_owner`. Named mutexes are not provided: a
// name gives ERROR_NOT_SUPPORTED.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
inline HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name) {
  return CreateMutexW(attributes, initial_owner, name);
}

// Releases one level of ownership; FALSE with ERROR_NOT_OWNER when the caller does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);
