// The wait calls, Sleep and SwitchToThread.
#include "base/hresult.h"
#include "base/lasterror.h"
#include "dispatcher.h"
#include "handletable.h"
#include "kernel/wait.h"

#include <sched.h>

#include <algorithm>

using namespace qz::kernel;

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Ref<KernelObject> refs[MAXIMUM_WAIT_OBJECTS];
  if (!HandleTable::Get().LookupAll(handles, count, refs)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) objects[i] = refs[i].get();
  if (wait_all) {
    // Waiting for all of one object twice cannot mean anything sound.
    KernelObject* sorted[MAXIMUM_WAIT_OBJECTS];
    std::copy(objects, objects + count, sorted);
    std::sort(sorted, sorted + count);
    if (std::adjacent_find(sorted, sorted + count) != sorted + count) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
  return Dispatcher::Get().Wait(objects, count, wait_all != FALSE, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Ref<KernelObject> object = HandleTable::Get().Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  KernelObject* objects[1] = {object.get()};
  return Dispatcher::Get().Wait(objects, 1, false, milliseconds);
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  Dispatcher::Get().Wait(nullptr, 0, false, milliseconds);
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}
