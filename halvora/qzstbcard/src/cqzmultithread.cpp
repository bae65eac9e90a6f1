/*
 * Runs threads in a fixed set of slots, each pairing a thread handle with a stop event.
 * StartThread creates both, and ThreadProc calls Run and closes the stop event once Run returns.
 * The thread handle stays until StopThread, the next StartThread or the destructor closes it.
 * mutex_ guards the handles.
 */
#include "cqzmultithread.h"

#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodcontext.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

CQZMultiThread::CQZMultiThread() {
  for (SHORT i = 0; i < kSlots; ++i) {
    slots_[static_cast<size_t>(i)].owner = this;
    slots_[static_cast<size_t>(i)].index = i;
  }
}

CQZMultiThread::~CQZMultiThread() {
  // Threads use the slots and mutex_ until they exit, so they end first. StopThread skips one that
  // ended by itself; the loop below closes its handle.
  StopAllThreads();
  std::lock_guard lock(mutex_);
  for (Slot& s : slots_) {
    if (s.thread) CloseHandle(std::exchange(s.thread, nullptr));
  }
}

DWORD CQZMultiThread::Run(SHORT index) {
  if (BadIndex(index)) return static_cast<DWORD>(-1);
  const HANDLE stop = StopEvent(index);
  while (WaitForSingleObject(stop, INFINITE) != WAIT_OBJECT_0) {
  }
  return 0;
}

HANDLE CQZMultiThread::StopEvent(SHORT index) const {
  std::lock_guard lock(mutex_);
  return BadIndex(index) ? nullptr : slots_[static_cast<size_t>(index)].stop;
}

DWORD CQZMultiThread::ThreadProc(LPVOID record) {
  Slot& slot = *static_cast<Slot*>(record);
  const DWORD code = slot.owner->Run(slot.index);
  std::lock_guard lock(slot.owner->mutex_);
  if (slot.stop) CloseHandle(std::exchange(slot.stop, nullptr));
  return code;
}

HRESULT CQZMultiThread::StartThread(SHORT index) {
  if (BadIndex(index)) return E_FAIL;
  std::lock_guard lock(mutex_);
  Slot& slot = slots_[static_cast<size_t>(index)];
  // A stop event still present means ThreadProc has not finished; after it has, the slot can be
  // reused.
  if (slot.stop) return E_FAIL;
  if (slot.thread) CloseHandle(std::exchange(slot.thread, nullptr));
  slot.id = 0;
  // Manual reset keeps the stop request signalled, however late Run waits for it.
  slot.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!slot.stop) return E_FAIL;
  slot.thread = CreateThread(nullptr, 0, &CQZMultiThread::ThreadProc, &slot, 0, &slot.id);
  if (!slot.thread) {
    CloseHandle(std::exchange(slot.stop, nullptr));
    return E_FAIL;
  }
  return S_OK;
}

bool CQZMultiThread::IsRunning(SHORT index) const {
  if (BadIndex(index)) return false;
  std::lock_guard lock(mutex_);
  return slots_[static_cast<size_t>(index)].thread != nullptr;
}

int CQZMultiThread::StopThread(SHORT index) {
  if (BadIndex(index)) return 1;
  HANDLE thread = nullptr;
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[static_cast<size_t>(index)];
    // A thread whose Run already returned has no stop event, so it also gives 1.
    if (!slot.stop || !slot.thread) return 1;
    SetEvent(slot.stop);
    thread = slot.thread;
  }
  // Waits without mutex_, because ThreadProc needs it to finish.
  if (WaitForSingleObject(thread, kStopWaitMs) != WAIT_OBJECT_0) {
    CQZMethodContext ctx(u"StopThread");
    qz::ErrorItem(ctx, qz::kMsgSystemCall, HRESULT_FROM_WIN32(WAIT_TIMEOUT),
                  u"The thread has not stopped within 60 s; waiting for it")
        .Param(u"Thread", static_cast<LONG>(index))
        .Log();
    WaitForSingleObject(thread, INFINITE);
  }
  std::lock_guard lock(mutex_);
  Slot& slot = slots_[static_cast<size_t>(index)];
  // The slot may have changed during the unlocked wait.
  if (slot.thread == thread) CloseHandle(std::exchange(slot.thread, nullptr));
  return 0;
}

void CQZMultiThread::StopAllThreads() {
  for (SHORT i = 0; i < kSlots; ++i) StopThread(i);
}
