// Critical sections (recursive, exclusive) and the results of the interlocked operations.
#include "kernel/criticalsection.h"
#include "kernel/interlocked.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

// Checks that a critical section counts its holder's entries and shuts other threads out until the
// last leave, and that interlocked calls return the right old or new value. Each test keeps its
// state in locals shared with short-lived threads, which are joined before the results are read.
TEST(CriticalSection, RecursiveForTheHolderExclusiveForOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the holder enters again
  // Starts true, so a false afterwards proves that the other thread's try ran and failed.
  bool other_entered = true;
  std::thread([&] { other_entered = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other_entered);
  LeaveCriticalSection(&cs);
  std::thread([&] { other_entered = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other_entered);  // still entered once
  LeaveCriticalSection(&cs);
  // Two enters and two leaves bring the count to zero; otherwise this blocking enter would hang.
  // The guard leaves before the thread ends, so the section is deleted unheld.
  std::thread([&] {
    std::lock_guard<CRITICAL_SECTION> guard(cs);
    other_entered = true;
  }).join();
  EXPECT_TRUE(other_entered);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValues) {
  LONG v = 5;
  EXPECT_EQ(6, InterlockedIncrement(&v));
  EXPECT_EQ(5, InterlockedDecrement(&v));
  EXPECT_EQ(5, InterlockedExchange(&v, 9));
  // Returns the value before the addition: 9, leaving 9 - 4 = 5.
  EXPECT_EQ(9, InterlockedExchangeAdd(&v, -4));
  EXPECT_EQ(5, v);
  EXPECT_EQ(5, InterlockedCompareExchange(&v, 7, 4));  // no match: unchanged
  EXPECT_EQ(5, v);
  EXPECT_EQ(5, InterlockedCompareExchange(&v, 7, 5));
  EXPECT_EQ(7, v);
  LONG wrap = 0x7FFFFFFF;
  EXPECT_EQ(static_cast<LONG>(0x80000000), InterlockedIncrement(&wrap));

  // 2^40 does not fit in 32 bits, so a truncated operation would fail here.
  LONGLONG w = 1LL << 40;
  EXPECT_EQ((1LL << 40) + 1, InterlockedIncrement64(&w));
  EXPECT_EQ((1LL << 40) + 1, InterlockedCompareExchange64(&w, 3, (1LL << 40) + 1));
  EXPECT_EQ(3, w);

  int a = 0, b = 0;
  void* p = &a;
  EXPECT_EQ(&a, InterlockedCompareExchangePointer(&p, &b, &a));
  EXPECT_EQ(&b, p);
  EXPECT_EQ(&b, InterlockedExchangePointer(&p, nullptr));
  EXPECT_EQ(nullptr, p);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost) {
  LONG counter = 0;
  std::thread threads[4];
  for (auto& t : threads)
    t = std::thread([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(40000, counter);
}
