// A local server's lock count against the activations under way: the server goes idle only when no activation
// holds it, and no activation starts once it went idle.
#include "serverlock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qz::rpc::ServerLock;

TEST(ServerLockPins, IdleWaitsForTheActivationsUnderWayAndRefusesNewOnes) {
  // Each step: 'P' pin (expecting it taken), 'p' pin (expecting it refused), 'U' unpin, '+' / '-' a lock
  // taken / released. `idle_after` is the step after which the idle handler has run (-1: never).
  struct Case {
    const char* steps;
    int idle_after;
    const char* what;
  } cases[] = {
      {"+-p", 1, "idle at the last release; an activation after it is refused"},
      {"+P-U", 3, "the last release during an activation: idle when the activation ends"},
      {"+P-+U", -1, "the activation exported an object: not idle when it ends"},
      {"+P-+U-p", 5, "that object released: idle, and the next activation refused"},
      {"PU", -1, "a class object handed out counts no lock: the server stays"},
      {"+PP-UU", 5, "two activations: idle only when both ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerLock lock;
    int idled = 0;
    int idle_at = -1;
    int step = 0;
    lock.SetIdleHandler([&] {
      ++idled;
      idle_at = step;
    });
    for (const char* s = c.steps; *s; ++s, ++step) {
      switch (*s) {
        case 'P': EXPECT_TRUE(lock.Pin()) << "step " << step; break;
        case 'p': EXPECT_FALSE(lock.Pin()) << "step " << step; break;
        case 'U': lock.Unpin(); break;
        case '+': lock.Adjust(1); break;
        case '-': lock.Adjust(-1); break;
      }
    }
    EXPECT_EQ(c.idle_after, idle_at);
    EXPECT_EQ(c.idle_after < 0 ? 0 : 1, idled);
  }
}

}  // namespace
