// Futex system calls: FUTEX_WAIT_BITSET for one word with an absolute deadline, futex_waitv for several.
#include "futex.h"

#include "timespec.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qz::kernel {

// Puts the thread to sleep on one word or several and wakes such sleepers, dropping the system
// calls' results, so a caller cannot tell a wake-up from a timeout.
void FutexWaitAny(const FutexWord* words, uint32_t count, uint64_t deadline) {
  timespec ts{};
  const bool timed = deadline != UINT64_MAX;
  if (timed) ts = ToTimespec(deadline);
  if (count == 1) {
    // Unlike FUTEX_WAIT, the bitset form takes an absolute timeout, on CLOCK_MONOTONIC unless a
    // flag says otherwise.
    const int op = FUTEX_WAIT_BITSET | (words[0].shared ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, words[0].address, op, words[0].expected, timed ? &ts : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    return;
  }
  futex_waitv list[128] = {};
  for (uint32_t i = 0; i < count && i < 128; ++i) {
    list[i].uaddr = reinterpret_cast<uintptr_t>(words[i].address);
    list[i].val = words[i].expected;
    list[i].flags = FUTEX_32 | (words[i].shared ? 0 : FUTEX_PRIVATE_FLAG);
  }
  syscall(SYS_futex_waitv, list, count, 0, timed ? &ts : nullptr, CLOCK_MONOTONIC);
}

void FutexWake(const void* address, int count, bool shared) {
  // Private or shared must match the sleeper's choice, or the wake does not find it.
  syscall(SYS_futex, address, FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG), count, nullptr, nullptr, 0);
}

}  // namespace qz::kernel
