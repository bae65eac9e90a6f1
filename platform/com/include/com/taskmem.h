// The task allocator: memory that one side allocates and the other frees across an interface call (out
// strings such as StringFromCLSID's, Stat names, arrays handed to the caller). One process-wide heap.
#pragma once

#include "base/types.h"

// Returns a block of at least cb bytes (a valid, distinct block even for cb == 0), or null when memory is
// exhausted.
void* CoTaskMemAlloc(SIZE_T cb);
// Resizes pv keeping its contents; a null pv allocates; cb == 0 with a non-null pv frees it and returns null.
// On failure returns null and leaves pv untouched.
void* CoTaskMemRealloc(void* pv, SIZE_T cb);
// Frees a block of this allocator; null is ignored.
void CoTaskMemFree(void* pv);
