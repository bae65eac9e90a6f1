// A wait for kernel objects that watches a file descriptor as well, for a thread that serves a device itself
// while it waits (a serial port's reader): one wake-up on the device's readiness reaches the waiting thread,
// with no other thread between the device and the waiter.
#pragma once

#include "kernel/wait.h"

namespace qz {
// WaitForMultipleObjectsUntil, wait-any, that also ends when poll reports `fd` ready for `events`: then
// WAIT_OBJECT_0 + count, with what poll reported (POLLHUP and POLLERR included) in *revents. The objects
// come first: a signalled object ends the wait with its index even when the descriptor is ready too. A
// deadline already past only looks, at the objects and at the descriptor. The objects must be of this
// process (no named events: WAIT_FAILED with ERROR_INVALID_PARAMETER), and the descriptor stays open for the
// call.
DWORD WaitForMultipleObjectsOrDescriptorUntil(DWORD count, const HANDLE* handles, int fd, short events,
                                              short* revents, uint64_t deadline);
}  // namespace qz
