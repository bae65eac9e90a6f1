// Mutexes and the mutex calls.
#include "mutexobject.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "dispatcher.h"
#include "handletable.h"
#include "kernel/mutex.h"
#include "threadstate.h"

#include <algorithm>

namespace qz::kernel {

// Grants and frees mutexes under the dispatcher lock, which CreateMutexW and ReleaseMutex take
// themselves. TryTake counts repeated takes by the owner in recursion_; the first take also adds a
// reference and an entry in the thread's owned list, and the last ReleaseBy undoes both. The
// abandoned mark is reported to one taker and cleared.
Take MutexObject::TryTake(ThreadState& thread, WaitBlock&) {
  if (owner_ == &thread) {
    ++recursion_;
    return Take::kYes;
  }
  if (owner_) return Take::kNo;
  owner_ = &thread;
  recursion_ = 1;
  AddRef();
  thread.owned.push_back(this);
  if (abandoned_) {
    abandoned_ = false;
    return Take::kAbandoned;
  }
  return Take::kYes;
}

bool MutexObject::ReleaseBy(ThreadState& thread) {
  if (owner_ != &thread) return false;
  // Taken three times, the mutex stays owned through two releases and is freed by the third.
  if (--recursion_ > 0) return true;
  owner_ = nullptr;
  auto& owned = thread.owned;
  owned.erase(std::find(owned.begin(), owned.end(), this));
  // The owner is cleared by now, so Ready and TryTake see a free mutex.
  Dispatcher::Get().Signalled(*this);
  Release();  // the owner's reference; the caller still holds one
  return true;
}

void MutexObject::Abandon() {
  owner_ = nullptr;
  recursion_ = 0;
  abandoned_ = true;
  Dispatcher::Get().Signalled(*this);
}

}  // namespace qz::kernel

using namespace qz::kernel;

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  Ref<MutexObject> m = Adopt(new MutexObject);
  if (initial_owner) {
    ThreadState& self = ThreadState::Current();
    std::lock_guard lock(Dispatcher::Get().mutex());
    // TryTake ignores the block, and a new mutex has no owner, so this take succeeds.
    WaitBlock unused{};
    m->TryTake(self, unused);
  }
  return HandleTable::Get().Insert(m);
}

BOOL ReleaseMutex(HANDLE mutex) {
  // Declared before the lock, so this reference is dropped after the unlock and the object is not
  // deleted inside ReleaseBy.
  Ref<MutexObject> m = LookupAs<MutexObject>(mutex, ObjectType::kMutex);
  if (!m) return FALSE;
  std::lock_guard lock(Dispatcher::Get().mutex());
  if (!m->ReleaseBy(ThreadState::Current())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
