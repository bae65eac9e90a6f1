// CQZHandle, CQZEvent and CQZWaitHandles.
#include "cqzevent.h"

#include "base/lasterror.h"
#include "kernel/event.h"
#include "kernel/wait.h"

// handle_ keeps its value after the close, so closed_ is what marks it unusable. With a null
// handle the earlier result stands, such as a failed creation's.
HRESULT CQZHandle::Close() {
  if (closed_ || !handle_) return last_result_;
  closed_ = true;
  last_result_ = CloseHandle(handle_) ? S_OK : qz::HResultFromLastError();
  return last_result_;
}

CQZEvent::CQZEvent() {
  handle_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  last_result_ = handle_ ? S_OK : qz::HResultFromLastError();
}

bool CQZEvent::Set() {
  if (!handle_ || closed_) {
    last_result_ = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    return false;
  }
  const bool set = SetEvent(handle_) != FALSE;
  last_result_ = set ? S_OK : qz::HResultFromLastError();
  return set;
}

CQZWaitHandles::CQZWaitHandles(std::initializer_list<HANDLE> handles) {
  for (HANDLE h : handles) {
    // {a, null, b} leaves count_ at 1 and b is not waited on, so an index from Wait still matches
    // the argument's position.
    if (!h || count_ == kMaxHandles) break;
    handles_[static_cast<size_t>(count_++)] = h;
  }
}

int CQZWaitHandles::Wait(DWORD milliseconds, bool waitAll) const {
  if (count_ == 0) return -2;
  const DWORD result =
      WaitForMultipleObjects(static_cast<DWORD>(count_), handles_.data(), waitAll ? TRUE : FALSE, milliseconds);
  // With three handles, results 0 to 2 are indexes; an abandoned mutex (128 and up) falls through
  // to -2.
  if (result < WAIT_OBJECT_0 + static_cast<DWORD>(count_)) return static_cast<int>(result - WAIT_OBJECT_0);
  if (result == WAIT_TIMEOUT) return -1;
  return -2;
}
