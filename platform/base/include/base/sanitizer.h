// Whether the address sanitizer instruments this build (QZ_ADDRESS_SANITIZER, 1 or 0), and its poisoning of
// memory that a pool keeps for reuse: a use of such memory before the pool hands it out again is then reported as
// a use after free is. Without the sanitizer the calls do nothing.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define QZ_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QZ_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QZ_ADDRESS_SANITIZER
#define QZ_ADDRESS_SANITIZER 0
#endif

#if QZ_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace qz {

inline void PoisonMemory([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#if QZ_ADDRESS_SANITIZER
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

inline void UnpoisonMemory([[maybe_unused]] const void* p, [[maybe_unused]] size_t n) {
#if QZ_ADDRESS_SANITIZER
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

}  // namespace qz
