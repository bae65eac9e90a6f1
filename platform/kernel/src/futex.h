// Thin wrappers over the futex system calls the waits are built on. Words in process-private memory use
// the private futex operations; words in the named-object segments (shared with other processes) use the
// shared ones.
#pragma once

#include <atomic>
#include <cstdint>

namespace qz::kernel {

struct FutexWord {
  const void* address;  // a 32-bit word
  uint32_t expected;    // sleep only while it holds this value
  bool shared;          // mapped by other processes
};

// Sleeps while every word holds its expected value, until one is woken, a signal arrives or the absolute
// CLOCK_MONOTONIC deadline in nanoseconds passes (UINT64_MAX: none). Returns at once when a word already
// differs. Callers re-check their condition after every return.
void FutexWaitAny(const FutexWord* words, uint32_t count, uint64_t deadline);

// Wakes up to `count` sleepers on the word.
void FutexWake(const void* address, int count, bool shared);

inline const void* FutexAddress(const std::atomic<uint32_t>& word) { return &word; }

}  // namespace qz::kernel
