// Semaphores: a count between 0 and a maximum; each satisfied wait takes one count.
#pragma once

#include "kernel/handle.h"

constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x1F0003;

// Creates an unnamed semaphore with 0 <= initial <= maximum and maximum >= 1 (ERROR_INVALID_PARAMETER
// otherwise). Named semaphores are not provided: a name gives ERROR_NOT_SUPPORTED.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count, LPCWSTR name);
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  return CreateSemaphoreW(attributes, initial_count, maximum_count, name);
}

// Adds `release_count` (>= 1) to the count. When that would pass the maximum, nothing changes and the call
// fails with ERROR_TOO_MANY_POSTS. The count before the call goes to *previous_count (if not null) either way.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count);
