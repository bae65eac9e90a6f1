// CoQZNTHeartBeat (Halvora.QZNTHeartBeat): the clock that paces the scheduler. A thread at time-critical
// priority waits for the pulse interval (6 ms unless SetInterval changed it) and then calls Pulse(0) on every
// object advised to its IQZHeartBeatSink connection point, in connection order, and waits again. The period is
// the interval plus the time the pulses take; it is not corrected for drift.
//
// Start and Stop are counted: the first Start starts the thread, the Stop that takes back the last start stops
// it, and a Stop on a stopped heartbeat changes nothing. The interval and the start count are atomics that the
// thread reads before every wait; the thread's wait ends at once when it is told to stop.
//
// Each cycle asks every advised object for IQZHeartBeatSink again, so an object that aggregates the scheduler
// (the stage manager) decides each time where the pulse goes; an object whose query fails gets no pulse in
// that cycle and the failure is logged, the others are pulsed all the same.
//
// Locks: the object lock guards the connection list; the thread holds it for a whole cycle, so Advise and
// Unadvise wait for the cycle to end and no object is pulsed after its Unadvise returned. clock_lock_
// serialises Start and Stop (the count and the thread's start or stop together); the thread never takes it,
// and Start and Stop never take the object lock, so a Stop made while a cycle runs does not wait for the cycle.
#pragma once

#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora.h"

#include <atomic>
#include <mutex>

class CoQZNTHeartBeat
    : public qz::ComClass<CoQZNTHeartBeat, IQZHeartBeat, IQZHeartBeatTime, IConnectionPointContainer,
                          qz::SupportsErrorInfo<IQZHeartBeat, IQZHeartBeatTime>, qz::FreeThreadedMarshaler>,
      public CQZWorkerThread,
      public qz::ClassMethods<CoQZNTHeartBeat, IQZHeartBeat> {
 public:
  static constexpr qz::CategoryInfo kCategories[] = {{CATID_HalvoraObjects, u"Halvora Objects"}};
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZNTHeartBeat,
      .progid = u"Halvora.QZNTHeartBeat",
      .description = u"QZNTHeartBeat Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
  };

  static constexpr SHORT kDefaultInterval = 6;  // milliseconds

  void FinalRelease();

  // ---- IQZHeartBeat --------------------------------------------------------------------------------------------
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT IsRunning(LONG* pbRunning) override;

  // ---- IQZHeartBeatTime ----------------------------------------------------------------------------------------
  // Values below 1 are refused: 0 would spin without waiting.
  HRESULT SetInterval(SHORT iPulseTime) override;

  // ---- IConnectionPointContainer -------------------------------------------------------------------------------
  QZ_CONNECTION_POINT_MAP(&sinks_)


 protected:
  // The pulse thread.
  DWORD RunThread() override;

 private:
  HRESULT StartClock();
  HRESULT StopClock();
  // One cycle: every advised object, under the object lock.
  void PulseSinks();

  std::mutex clock_lock_;                    // serialises Start and Stop
  std::atomic<LONG> start_count_{0};         // changed under clock_lock_; read by the thread
  std::atomic<SHORT> interval_{kDefaultInterval};
  qz::ConnectionPoint<IQZHeartBeatSink> sinks_{this};  // its list is guarded by the object lock
};
