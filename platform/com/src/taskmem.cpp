// The task allocator over the C heap.
#include "com/taskmem.h"

#include <cstdlib>

void* CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }

void* CoTaskMemRealloc(void* pv, SIZE_T cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}

void CoTaskMemFree(void* pv) { std::free(pv); }
