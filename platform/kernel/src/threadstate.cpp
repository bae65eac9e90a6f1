// Per-thread kernel records: made on a thread's first kernel call, ended with the thread. The end of a
// thread abandons the mutexes it still owns and signals its thread object.
#include "threadstate.h"

#include "dispatcher.h"
#include "mutexobject.h"
#include "priority.h"
#include "threadobject.h"

#include <unistd.h>

namespace qz::kernel {
namespace {

// The object a new thread's creator made, waiting for the thread's record to adopt it.
thread_local ThreadObject* t_pending_object = nullptr;

}  // namespace

ThreadState& ThreadState::Current() {
  // The first thread-local object a kernel-made thread constructs, so it is the last destroyed: the thread
  // object is signalled after every other thread-local destructor of the thread has run.
  thread_local ThreadState state;
  return state;
}

void ThreadState::AdoptObject(Ref<ThreadObject> object) { t_pending_object = object.Detach(); }

ThreadState::ThreadState() : tid_(static_cast<DWORD>(gettid())) {
  ThreadObject* pending = t_pending_object;
  t_pending_object = nullptr;
  object_ = pending ? Adopt(pending) : Adopt(new ThreadObject);
  object_->tid.store(tid_, std::memory_order_release);
}

ThreadState::~ThreadState() {
  std::vector<MutexObject*> abandoned;
  {
    Dispatcher& d = Dispatcher::Get();
    std::lock_guard lock(d.mutex());
    abandoned.swap(owned);
    for (MutexObject* m : abandoned) m->Abandon();
    object_->exited = true;
    object_->exit_code = exit_code;
    d.Signalled(*object_);
  }
  for (MutexObject* m : abandoned) m->Release();
  ForgetThreadPriority(tid_);
}

}  // namespace qz::kernel
