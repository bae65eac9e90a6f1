// Destroy of a running clock, and of a grid cell showing one, racing the buffer's deliveries made on another
// thread; built into the actor tests and, on its own, into the ThreadSanitizer build.
#include "clocktesting.h"

namespace {

using namespace clocktest;

// Deliveries run on another thread while the clock is destroyed and released: the buffer's thread never draws
// through a torn-down inner actor, nothing deadlocks, and nothing is left (the sanitizers watch).
TEST_F(ClockTest, DestroyRacesDeliveries) {
  Zone("UTC0");
  for (int round = 0; round < 20; ++round) {
    MakeStage(round % 2 == 1);
    const FILETIME now = Utc(2026, 6, 30, 9, 0, 0, 500);
    clock_.SetWallTime(now);
    // Every fourth round a grid cell holding a clock, which draws through the same cycle.
    auto clock = round % 4 == 3 ? NewClock({{u"AGA-contains-clock", u"true"}}, S_OK, CLSID_QZAutonomousGridActor)
                                : NewClock({});
    actors_.clear();
    ASSERT_EQ(S_OK, BuildClock(clock.Get(), now));
    ASSERT_EQ(S_OK, clock->Refresh(Graphic().Get(), now));
    ASSERT_EQ(S_OK, clock->OnStage());
    std::atomic<bool> stop{false}, destroying{false};
    // The clock stands still once Destroy begins (the buffer's stop waits on it), but deliveries already due
    // go on reaching the buffer meanwhile.
    std::thread driver([&] {
      while (!stop) {
        if (!destroying) clock_.Advance(std::chrono::milliseconds(1000));
        Scheduler().DeliverDue();
        std::this_thread::yield();
      }
    });
    WaitForScheduled(size_t(2 + round % 3));
    destroying = true;
    EXPECT_EQ(S_OK, clock->Destroy());
    clock = nullptr;
    stop = true;
    driver.join();
    Scheduler().DeliverDue();  // whatever is left reaches a destroyed buffer
  }
}

}  // namespace
