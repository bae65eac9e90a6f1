// Handles: thousands open at once, across the slots kept in the table itself and those in chunks made as
// needed, each reaching its own object through every kind of look-up; closed handles refused, also once
// their slots serve new handles.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using kernel_test::WaitAny;

TEST(Handle, ThousandsOpenAtOnceEachReachTheirOwnObject) {
  constexpr int kCount = 2600;  // past two chunks of 1024 slots
  std::vector<HANDLE> events;
  for (int i = 0; i < kCount; ++i) {
    events.push_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_NE(nullptr, events.back()) << i;
  }
  std::vector<HANDLE> sorted = events;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()));

  // Lock-free look-ups (set, and waits that need not block).
  for (int i = 0; i < kCount; i += 3) EXPECT_TRUE(SetEvent(events[i])) << i;
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(i % 3 == 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT, WaitForSingleObject(events[i], 0)) << i;
  }
  // Look-ups under the table's lock: a duplicate, and a wait-all (which always takes references).
  for (int i : {0, 1023, 1024, 2047, 2048, kCount - 1}) {
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), events[i], GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_TRUE(SetEvent(copy));
    EXPECT_TRUE(CloseHandle(copy));
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitAny({events[(i + 1) % kCount], events[i]}, 0)) << i;
  }
  SetEvent(events[5]);
  SetEvent(events[2500]);
  const HANDLE far_apart[] = {events[5], events[2500]};
  EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, far_apart, TRUE, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitAny({events[5], events[2500]}, 0));

  // Closed from the last to the first, so the first slots are the first to serve again.
  for (int i = kCount - 1; i >= 0; --i) ASSERT_TRUE(CloseHandle(events[i])) << i;
  std::vector<HANDLE> again;
  for (int i = 0; i < 50; ++i) again.push_back(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  for (int i = 0; i < kCount; i += 7) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(events[i])) << i;
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError()) << i;
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(events[i], 0)) << i;
    EXPECT_FALSE(CloseHandle(events[i])) << i;
  }
  for (HANDLE h : again) {
    EXPECT_EQ(events.end(), std::find(events.begin(), events.end(), h));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 0));
    EXPECT_TRUE(CloseHandle(h));
  }
}
