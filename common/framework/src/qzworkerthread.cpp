// CQZWorkerThread: starting, signalling and stopping a component's own thread (see qzworkerthread.h).
#include "framework/qzworkerthread.h"

#include "com/coinit.h"
#include "framework/qzmethodframe.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

#include <mutex>
#include <new>

// The thread's state, shared by the object and the running thread, so the thread can finish its epilogue
// even when the object went away in the meantime.
struct CQZWorkerThread::Control {
  mutable std::mutex mutex;
  HANDLE stop_event = nullptr;     // guarded by mutex; present from Start until the thread procedure ends
  HANDLE started_event = nullptr;  // guarded by mutex; present while StartAndWait waits
  DWORD thread_id = 0;             // guarded by mutex
  HANDLE thread = nullptr;         // guarded by mutex; the running or ended thread, null after Stop
  HANDLE abandoned = nullptr;      // guarded by mutex; a thread Stop gave up waiting for, kept to join it
};

namespace {

// What the new thread receives: the object to run and its own reference to the shared state.
struct ThreadStart {
  CQZWorkerThread* owner;
  std::shared_ptr<void> control;
};

void CloseAndClear(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

}  // namespace

CQZWorkerThread::CQZWorkerThread() : control_(std::make_shared<Control>()) {}

CQZWorkerThread::~CQZWorkerThread() { StopAndJoin(); }

HRESULT CQZWorkerThread::Start() {
  Control& c = *control_;
  std::lock_guard lock(c.mutex);
  if (c.stop_event) return S_FALSE;
  CloseAndClear(c.thread);
  CloseAndClear(c.abandoned);  // ended: its stop event is gone
  c.thread_id = 0;
  c.stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!c.stop_event) return E_FAIL;

  auto* start = new (std::nothrow) ThreadStart{this, control_};
  unsigned id = 0;
  uintptr_t h = start ? _beginthreadex(nullptr, 0, &CQZWorkerThread::ThreadProcedure, start, 0, &id) : 0;
  if (!h) {
    delete start;
    CloseAndClear(c.stop_event);
    return E_FAIL;
  }
  c.thread = reinterpret_cast<HANDLE>(h);
  c.thread_id = id;
  return S_OK;
}

unsigned CQZWorkerThread::ThreadProcedure(void* param) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
  auto control = std::static_pointer_cast<Control>(start->control);
  CQZWorkerThread* owner = start->owner;

  HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // A body that lets an exception escape ends the thread with the failure's code; nobody receives error
  // info here, so the item goes to the process logger.
  CQZMethodContext ctx(u"RunThread");
  HRESULT exit_code = qz::LoggingFrame(ctx, [&] { return static_cast<HRESULT>(owner->RunThread()); });
  if (SUCCEEDED(joined)) CoUninitialize();

  // From here on only the shared state is touched: the owner may be gone once Stop stopped waiting.
  std::lock_guard lock(control->mutex);
  CloseAndClear(control->stop_event);
  return static_cast<unsigned>(exit_code);
}

DWORD CQZWorkerThread::RunThread() {
  HANDLE stop = GetStopEvent();
  while (WaitForSingleObject(stop, INFINITE) != WAIT_OBJECT_0) {
  }
  return 0;
}

HRESULT CQZWorkerThread::StartAndWait(DWORD milliseconds) {
  Control& c = *control_;
  HANDLE started = nullptr;
  {
    std::lock_guard lock(c.mutex);
    CloseAndClear(c.started_event);
    c.started_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!c.started_event) return E_FAIL;
    started = c.started_event;  // closed only below, by this call
  }
  HRESULT hr = Start();
  if (SUCCEEDED(hr)) {
    DWORD r = WaitForSingleObject(started, milliseconds);
    hr = r == WAIT_OBJECT_0 ? S_OK : r == WAIT_TIMEOUT ? S_FALSE : E_FAIL;
  } else {
    hr = E_FAIL;
  }
  std::lock_guard lock(c.mutex);
  CloseAndClear(c.started_event);
  return hr;
}

void CQZWorkerThread::SignalStarted() {
  std::lock_guard lock(control_->mutex);
  if (control_->started_event) SetEvent(control_->started_event);
}

HRESULT CQZWorkerThread::Stop(DWORD milliseconds) {
  Control& c = *control_;
  HANDLE thread = nullptr;
  {
    std::lock_guard lock(c.mutex);
    if (!c.stop_event || !c.thread) {
      CloseAndClear(c.started_event);
      return S_FALSE;
    }
    SetEvent(c.stop_event);
    thread = c.thread;  // closed only by the owner's own calls, which do not run meanwhile
  }
  DWORD r = WaitForSingleObject(thread, milliseconds);
  std::lock_guard lock(c.mutex);
  if (r == WAIT_OBJECT_0) {
    CloseHandle(thread);
  } else {
    CloseAndClear(c.abandoned);
    c.abandoned = thread;
  }
  c.thread = nullptr;
  return S_OK;
}

void CQZWorkerThread::StopAndJoin() {
  Control& c = *control_;
  HANDLE threads[2] = {};
  {
    std::lock_guard lock(c.mutex);
    if (c.stop_event) SetEvent(c.stop_event);
    threads[0] = c.thread;
    threads[1] = c.abandoned;
  }
  for (HANDLE h : threads) {
    // An owner released by its own body cannot wait for itself; the thread ends when the body returns and
    // touches only the shared state from then on.
    if (h && ::GetThreadId(h) != GetCurrentThreadId()) WaitForSingleObject(h, INFINITE);
  }
  std::lock_guard lock(c.mutex);
  CloseAndClear(c.thread);
  CloseAndClear(c.abandoned);
  CloseAndClear(c.started_event);
}

HANDLE CQZWorkerThread::GetThreadHandle() const {
  std::lock_guard lock(control_->mutex);
  return control_->thread;
}

DWORD CQZWorkerThread::GetThreadId() const {
  std::lock_guard lock(control_->mutex);
  return control_->thread_id;
}

HANDLE CQZWorkerThread::GetStopEvent() const {
  std::lock_guard lock(control_->mutex);
  return control_->stop_event;
}
