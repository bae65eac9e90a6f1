// The process object: a child started by SpawnProcess, watched through its pidfd by the kernel service
// thread, which reaps it and signals the object when it ends.
#pragma once

#include "kernel/process.h"
#include "kernelobject.h"

#include <sys/types.h>

#include <functional>
#include <vector>

namespace qz::kernel {

class ProcessObject final : public KernelObject {
 public:
  ProcessObject(pid_t pid, int pidfd) : KernelObject(ObjectType::kProcess), pid(pid), pidfd(pidfd) {}
  ~ProcessObject() override;

  bool Ready(const ThreadState&, const WaitBlock&) override { return exited; }
  Take TryTake(ThreadState&, WaitBlock&) override { return exited ? Take::kYes : Take::kNo; }

  // The child has ended with this wait status (as waitid reports it); signals the object, then calls what
  // waits for its end outside the lock. Takes the dispatcher lock.
  void Ended(int code, int status);

  const pid_t pid;
  const int pidfd;
  std::atomic<DWORD> priority_class{NORMAL_PRIORITY_CLASS};
  bool exited = false;               // dispatcher lock
  DWORD exit_code = STILL_ACTIVE;    // dispatcher lock
  bool terminated = false;           // dispatcher lock; TerminateProcess asked for terminate_code
  DWORD terminate_code = 0;          // dispatcher lock
  ProcessEnd end;                    // dispatcher lock; how it ended, once exited
  std::vector<std::function<void(const ProcessEnd&)>> on_end;  // dispatcher lock; called once at the end
};

}  // namespace qz::kernel
