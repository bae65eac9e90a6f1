// Semaphores and the semaphore calls.
#include "semaphoreobject.h"

#include "base/hresult.h"
#include "base/lasterror.h"
#include "dispatcher.h"
#include "handletable.h"
#include "kernel/semaphore.h"

namespace qz::kernel {

// Counts a semaphore's free places: waits take one through TryTake, ReleaseSemaphore puts some
// back through Add, and both work on count_ under the dispatcher lock, which TryTake needs already
// held and Add takes itself.
Take SemaphoreObject::TryTake(ThreadState&, WaitBlock&) {
  if (count_ <= 0) return Take::kNo;
  --count_;
  return Take::kYes;
}

bool SemaphoreObject::Add(LONG n, LONG* previous) {
  Dispatcher& d = Dispatcher::Get();
  std::lock_guard lock(d.mutex());
  if (previous) *previous = count_;
  // Compared by subtraction, since count_ + n could overflow. With count_ 3 and maximum_ 5, a
  // release of 3 exceeds the 2 left and fails with the count unchanged, though *previous has been
  // written by then.
  if (n > maximum_ - count_) return false;
  count_ += n;
  d.Signalled(*this);
  return true;
}

}  // namespace qz::kernel

using namespace qz::kernel;

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCWSTR name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return HandleTable::Get().Insert(Adopt(new SemaphoreObject(initial_count, maximum_count)));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  Ref<SemaphoreObject> s = LookupAs<SemaphoreObject>(semaphore, ObjectType::kSemaphore);
  if (!s) return FALSE;
  if (release_count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!s->Add(release_count, previous_count)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}
