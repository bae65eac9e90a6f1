// QZMonitorHandshake: the two events and the answer through which a prober asks an object's worker thread
// whether it is alive (IQZMonitorImpl, framework/iqzmonitorimpl.h, is built on it).
//
// The prober sets the query event and waits for the completion event; the worker thread has the query event
// among the handles it waits on, stores its answer and signals completion from its wait loop. Both events
// are unnamed auto-reset events, made when the handshake is made (a failed creation leaves that handle null).
//
// Probes are numbered. A completion covers every probe asked before it, so an answer that comes after a
// prober gave up is never taken by a later probe as its own: that probe keeps waiting for an answer given
// after it asked. Overlapping probes share the events; a completion that covers several waiting probes is
// passed on from one to the next.
#pragma once

#include "base/types.h"
#include "kernel/handle.h"

#include <cstdint>
#include <mutex>
#include <vector>

class QZMonitorHandshake {
 public:
  enum class Result { kAnswered, kTimeout, kWaitFailed };

  QZMonitorHandshake();
  ~QZMonitorHandshake();
  QZMonitorHandshake(const QZMonitorHandshake&) = delete;
  QZMonitorHandshake& operator=(const QZMonitorHandshake&) = delete;

  HANDLE QueryEvent() const { return query_; }
  HANDLE CompleteEvent() const { return complete_; }

  // ---- worker side ------------------------------------------------------------------------------------
  void SetAnswer(LONG answer);
  // The answer stored last stands for every probe asked up to now; wakes a waiting prober.
  void Complete();

  // ---- prober side (both events present) ----------------------------------------------------------------
  // Asks and waits up to `timeout` ms (INFINITE: no limit) for an answer given after this call began. On
  // kAnswered, *answer and *elapsed (milliseconds on the tick count, modulo 2^32) are written. kWaitFailed
  // leaves the wait's last error on the thread.
  Result Ask(DWORD timeout, LONG* answer, DWORD* elapsed);

 private:
  HANDLE query_;
  HANDLE complete_;
  std::mutex mutex_;
  LONG answer_ = 0;                // guarded by mutex_
  uint64_t asked_ = 0;             // guarded by mutex_: number of the latest probe
  uint64_t answered_ = 0;          // guarded by mutex_: probes up to this number have their answer
  std::vector<uint64_t> waiting_;  // guarded by mutex_: numbers of the probes still waiting
};
