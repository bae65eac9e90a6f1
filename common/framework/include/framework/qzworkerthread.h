// CQZWorkerThread: the one thread class of the system. A component that needs a thread of its own (the
// logger, the property manager's reload thread, schedulers, receivers, device readers) derives from it and
// supplies the thread's body by overriding RunThread. The thread joins the component runtime for its whole
// life, its body waits on a manual-reset stop event (usually together with handles of its own) and returns
// when it is set, and a starter may wait until the body reports that it has set itself up.
//
//   class CoQZReader : public ..., public CQZWorkerThread {
//     DWORD RunThread() override {
//       HANDLE handles[] = {GetStopEvent(), m_hDataReady};
//       SignalStarted();
//       while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) { ...one round... }
//       return 0;
//     }
//   };
//
// States: idle (no stop event, no thread handle), running (both), ended on its own (the body returned
// without Stop: the stop event is gone, the handle stays until the next Start or StopAndJoin).
//
// Lifetime: Stop waits at most 60 s for the body; a body that does not end in that time is abandoned and
// goes on. The thread keeps its own reference to the state it touches (its stop event and the started
// event), so it never reaches into a freed object when its body returns, and StopAndJoin, which the
// destructor calls, waits without limit for any thread still running, an abandoned one included. Owners whose
// body uses their own members call StopAndJoin from FinalRelease or their own destructor (the base
// destructor runs after the derived members are gone), so an owner is never freed under its thread.
//
// Start, StartAndWait, Stop and StopAndJoin are called by the owner one at a time (its lifecycle serialises
// them); the body calls only GetStopEvent and SignalStarted.
#pragma once

#include "base/types.h"
#include "kernel/handle.h"

#include <memory>

class CQZWorkerThread {
 public:
  // How long Stop waits for the body to end.
  static constexpr DWORD kStopTimeoutMs = 60000;

  CQZWorkerThread();
  // Stops the thread and waits for it to end (StopAndJoin).
  virtual ~CQZWorkerThread();
  CQZWorkerThread(const CQZWorkerThread&) = delete;
  CQZWorkerThread& operator=(const CQZWorkerThread&) = delete;

  // Starts the thread. S_OK when a new thread runs; S_FALSE when a stop event exists (a thread runs, or an
  // abandoned one has not ended yet), nothing started; E_FAIL when the event or the thread cannot be made
  // (nothing is left behind). Does not wait for the thread.
  HRESULT Start();
  // Starts the thread and waits up to `milliseconds` for its body to call SignalStarted. S_OK when it did,
  // S_FALSE on time-out (the thread keeps running), E_FAIL when the started event cannot be made, Start
  // fails or the wait fails. When a thread already runs, this waits for a signal it will not repeat.
  HRESULT StartAndWait(DWORD milliseconds);
  // Called by the body once it is ready: sets the started event while a StartAndWait waits on it.
  void SignalStarted();
  // Sets the stop event and waits up to `milliseconds` (kStopTimeoutMs unless told) for the thread to end; the
  // thread handle is then closed. S_OK when a running thread was told to stop (also when the wait ran out: the body is abandoned
  // and ends when it returns); S_FALSE when no thread was running (a thread that ended on its own keeps its
  // handle until the next Start).
  HRESULT Stop(DWORD milliseconds = kStopTimeoutMs);
  // Sets the stop event when a thread runs and waits, without limit, until every thread this object started
  // has ended (one abandoned by Stop included); closes what is left. For FinalRelease and destructors. Called
  // on the thread itself (the body released the last reference to its owner), it does not wait for itself.
  void StopAndJoin();

  // The handle of the running or ended thread; null when none was started or after Stop.
  HANDLE GetThreadHandle() const;
  DWORD GetThreadId() const;

 protected:
  // The thread's body; its result becomes the thread's exit code. The default waits on the stop event until
  // it is set and returns 0.
  virtual DWORD RunThread();
  // The stop event of the running thread (null when none runs). Valid while the body runs.
  HANDLE GetStopEvent() const;

 private:
  struct Control;
  static unsigned ThreadProcedure(void* start);

  std::shared_ptr<Control> control_;  // shared with the running thread; its fields are guarded by its mutex
};
