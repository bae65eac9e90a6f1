// Thread creation, ending, ids and exit codes.
#include "base/hresult.h"
#include "base/lasterror.h"
#include "dispatcher.h"
#include "futex.h"
#include "handletable.h"
#include "kernel/thread.h"
#include "priority.h"
#include "threadobject.h"
#include "threadstate.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace qz::kernel {
namespace {

// Handed from the creator to the new thread; lives on the creator's stack until `started` is 1.
struct StartBlock {
  LPTHREAD_START_ROUTINE start;
  void* parameter;
  ThreadObject* object;  // a reference for the new thread's record
  std::atomic<uint32_t> started{0};
};

void* ThreadMain(void* argument) {
  auto* block = static_cast<StartBlock*>(argument);
  const LPTHREAD_START_ROUTINE start = block->start;
  void* const parameter = block->parameter;
  // Must come before Current(): the record's constructor picks up the pending object, and without
  // one it would make another that the creator's handle does not refer to.
  ThreadState::AdoptObject(Adopt(block->object));
  ThreadState& self = ThreadState::Current();
  ApplyNewThreadPriority(static_cast<pid_t>(self.tid()));
  // The address is taken before the store, because once `started` is 1 the creator may return and
  // the block is gone from its stack. For the same reason `start` and `parameter` were copied out
  // above.
  const void* started = FutexAddress(block->started);
  block->started.store(1, std::memory_order_release);
  FutexWake(started, 1, false);
  self.exit_code = start(parameter);
  return nullptr;  // the record's destructor, the thread's last, signals the thread object
}

// Starts the thread; returns its handle and id, or null with `error` (a Win32 error) set. *ran tells
// whether the thread was started (it was, yet has no handle, only when the handle table is full).
HANDLE StartThread(SIZE_T stack_size, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags, DWORD* tid,
                   DWORD* error, bool* ran) {
  *ran = false;
  if (!start) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  if (flags & CREATE_SUSPENDED) {
    *error = ERROR_NOT_SUPPORTED;
    return nullptr;
  }
  Ref<ThreadObject> object = Adopt(new ThreadObject);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size > 0) {
    const SIZE_T page = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));
    SIZE_T size = stack_size < static_cast<SIZE_T>(PTHREAD_STACK_MIN) ? static_cast<SIZE_T>(PTHREAD_STACK_MIN) : stack_size;
    // Rounds up to whole pages: with 4096-byte pages, 20000 becomes 20480. A requested size of
    // zero skips all this and keeps the default stack.
    size = (size + page - 1) / page * page;
    pthread_attr_setstacksize(&attr, size);
  }
  StartBlock block{start, parameter, object.get()};
  // Taken before pthread_create, since the new thread may adopt the object at once; if creation
  // fails, the reference is given back below.
  object->AddRef();  // the new thread's
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, ThreadMain, &block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    object->Release();
    *error = rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : qz::Win32ErrorFromErrno(rc);
    return nullptr;
  }
  *ran = true;
  // Keeps the block alive until the new thread is done with it. A futex wait can end early, so the
  // flag is loaded again each time round.
  while (block.started.load(std::memory_order_acquire) == 0) {
    FutexWord word{FutexAddress(block.started), 0, false};
    FutexWaitAny(&word, 1, UINT64_MAX);
  }
  // Already set: the new thread's record stores its id before `started` becomes 1.
  if (tid) *tid = object->tid.load(std::memory_order_acquire);
  HANDLE h = HandleTable::Get().Insert(object);
  // The thread is running by now and *ran stays true, so a null handle here does not mean that
  // `parameter` is unused.
  if (!h) *error = ERROR_NOT_ENOUGH_MEMORY;
  return h;
}

}  // namespace
}  // namespace qz::kernel

using namespace qz::kernel;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stack_size, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, LPDWORD thread_id) {
  DWORD error = ERROR_SUCCESS;
  bool ran;
  HANDLE h = StartThread(stack_size, start, parameter, flags, thread_id, &error, &ran);
  if (!h) SetLastError(error);
  return h;
}

namespace {

// The C runtime's start routine, carried through CreateThread's DWORD-returning one.
struct CrtStart {
  unsigned (*start)(void*);
  void* parameter;
};

DWORD CrtThreadMain(LPVOID argument) {
  CrtStart crt = *static_cast<CrtStart*>(argument);
  // Copied and freed before the call, as the routine may leave through _endthreadex and never come
  // back here.
  delete static_cast<CrtStart*>(argument);
  return crt.start(crt.parameter);
}

}  // namespace

uintptr_t _beginthreadex(void*, unsigned stack_size, unsigned (*start)(void*), void* parameter, unsigned flags,
                         unsigned* thread_id) {
  if (!start) {
    errno = EINVAL;
    return 0;
  }
  auto* crt = new CrtStart{start, parameter};
  DWORD error = ERROR_SUCCESS;
  DWORD tid = 0;
  bool ran;
  HANDLE h = StartThread(stack_size, CrtThreadMain, crt, flags, &tid, &error, &ran);
  if (!h) {
    // Once the thread has run, CrtThreadMain frees this block; deleting it here as well would free
    // it twice.
    if (!ran) delete crt;
    errno = error == ERROR_NOT_ENOUGH_MEMORY ? EAGAIN : EINVAL;
    return 0;
  }
  if (thread_id) *thread_id = tid;
  return reinterpret_cast<uintptr_t>(h);
}

void ExitThread(DWORD exit_code) {
  // Stored before pthread_exit, which runs the thread-local destructors: the record's destructor
  // copies the code into the thread object and signals it.
  ThreadState::Current().exit_code = exit_code;
  pthread_exit(nullptr);
}

void _endthreadex(unsigned exit_code) { ExitThread(exit_code); }

DWORD GetCurrentThreadId() {
  thread_local const DWORD tid = static_cast<DWORD>(gettid());
  return tid;
}

DWORD GetThreadId(HANDLE thread) {
  // The calling thread's pseudo handle is answered here, without a look-up in the handle table.
  if (thread == GetCurrentThread()) return GetCurrentThreadId();
  Ref<ThreadObject> t = LookupAs<ThreadObject>(thread, ObjectType::kThread);
  return t ? t->tid.load() : 0;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code) {
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (thread == GetCurrentThread()) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  Ref<ThreadObject> t = LookupAs<ThreadObject>(thread, ObjectType::kThread);
  if (!t) return FALSE;
  // The ending thread sets `exited` and `exit_code` under this lock, so the two are read as a
  // matching pair.
  std::lock_guard lock(Dispatcher::Get().mutex());
  *exit_code = t->exited ? t->exit_code : STILL_ACTIVE;
  return TRUE;
}
