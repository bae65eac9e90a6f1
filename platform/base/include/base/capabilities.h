// The capabilities a process passes on to the programs it starts. A service may hold capabilities of its own
// (the receive service's CAP_SYS_TIME and CAP_SYS_BOOT, given by its unit as ambient capabilities): they are
// for the service, and a program it starts must not inherit them. A program started by a thread inherits
// what the thread's inheritable and ambient sets hold; its effective and permitted sets are the thread's
// own and never pass on to a program of an account other than root.
#pragma once

namespace qz {

// Empties the calling thread's inheritable and ambient capability sets; its effective and permitted sets,
// what it uses itself, stay. Programs the thread starts afterwards, and threads it creates, inherit none.
// Async-signal-safe. 0, or an errno value.
int StopPassingOnCapabilities();

}  // namespace qz
