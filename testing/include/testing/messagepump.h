// Running a window's messages on the test's own thread, for tests of components that make their windows on the
// caller's thread (the card window, the stage device, the window layer itself).
#pragma once

#include "user/user.h"

namespace qz::testing {

// Dispatches every message waiting for the calling thread and returns when none is left.
inline void PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

}  // namespace qz::testing
