// Child processes: starting them without a shell, their exit codes, ending them.
#include "processobject.h"

#include "base/capabilities.h"
#include "base/hresult.h"
#include "base/lasterror.h"
#include "dispatcher.h"
#include "handletable.h"
#include "kernelservice.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// The pidfd calls, made directly (the C library's declarations of them are not usable from C++ here).
int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int SignalPidfd(int pidfd, int signal) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

}  // namespace

namespace qz::kernel {

ProcessObject::~ProcessObject() { close(pidfd); }

void ProcessObject::Ended(int code, int status) {
  Dispatcher& d = Dispatcher::Get();
  std::vector<std::function<void(const ProcessEnd&)>> callbacks;
  ProcessEnd how;
  {
    std::lock_guard lock(d.mutex());
    if (code == CLD_EXITED) {
      exit_code = static_cast<DWORD>(status);
      how.exit_status = exit_code;
    } else if (terminated && code == CLD_KILLED && status == SIGKILL) {
      exit_code = terminate_code;
      how.signal = SIGKILL;
    } else if (code == CLD_KILLED || code == CLD_DUMPED) {
      exit_code = 128 + static_cast<DWORD>(status);
      how.signal = status;
    } else {
      exit_code = terminated ? terminate_code : 1;  // reaped by someone else: the status is lost
      how.exit_status = 1;
    }
    end = how;
    exited = true;
    callbacks.swap(on_end);
    d.Signalled(*this);
  }
  for (auto& callback : callbacks) callback(how);
}

}  // namespace qz::kernel

using namespace qz::kernel;

namespace qz {

HANDLE SpawnProcess(const std::vector<std::string>& argv, DWORD* process_id) {
  if (argv.empty() || argv[0].empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Capabilities this process holds stay its own: the child inherits none through this thread's inheritable
  // or ambient set. A thread that cannot give them up starts nothing.
  if (const int err = StopPassingOnCapabilities(); err != 0) {
    SetLastErrorFromErrno(err);
    return nullptr;
  }

  // The child starts with every signal at its default and none blocked, whatever this thread had.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const bool search = argv[0].find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ)
                        : posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastError(rc == ENOENT || rc == ENOTDIR ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(rc));
    return nullptr;
  }
  // Nobody else reaps our children, so the pid still names this child (at worst a zombie) here.
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0) {
    const int err = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    SetLastErrorFromErrno(err);
    return nullptr;
  }
  Ref<ProcessObject> process = Adopt(new ProcessObject(pid, pidfd));
  KernelService::Get().Watch(*process);
  if (process_id) *process_id = static_cast<DWORD>(pid);
  return HandleTable::Get().Insert(process);
}

BOOL NotifyProcessEnd(HANDLE process, std::function<void(const ProcessEnd&)> ended) {
  Ref<ProcessObject> p = LookupAs<ProcessObject>(process, ObjectType::kProcess);
  if (!p || !ended) {
    if (p) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ProcessEnd how;
  {
    std::lock_guard lock(Dispatcher::Get().mutex());
    if (!p->exited) {
      p->on_end.push_back(std::move(ended));
      return TRUE;
    }
    how = p->end;
  }
  ended(how);
  return TRUE;
}

}  // namespace qz

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetProcessId(HANDLE process) {
  if (process == GetCurrentProcess()) return GetCurrentProcessId();
  Ref<ProcessObject> p = LookupAs<ProcessObject>(process, ObjectType::kProcess);
  return p ? static_cast<DWORD>(p->pid) : 0;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == GetCurrentProcess()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  Ref<ProcessObject> p = LookupAs<ProcessObject>(process, ObjectType::kProcess);
  if (!p) return FALSE;
  std::lock_guard lock(Dispatcher::Get().mutex());
  *exit_code = p->exited ? p->exit_code : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  Ref<ProcessObject> p = LookupAs<ProcessObject>(process, ObjectType::kProcess);
  if (!p) return FALSE;
  {
    std::lock_guard lock(Dispatcher::Get().mutex());
    if (p->exited) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!p->terminated) {
      p->terminated = true;
      p->terminate_code = exit_code;
    }
  }
  // The pidfd names this child even if its pid has been reused, so the signal cannot reach another process.
  if (SignalPidfd(p->pidfd, SIGKILL) != 0 && errno != ESRCH) {
    qz::SetLastErrorFromErrno();
    return FALSE;
  }
  return TRUE;
}
