// CoQZNTHeartBeat: counting starts and stops, and the pulse thread; see coqzntheartbeat.h.
#include "coqzntheartbeat.h"

#include "base/lasterror.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

// ---- construction ----------------------------------------------------------------------------------------------

void CoQZNTHeartBeat::FinalRelease() {
  CQZErrorInfoKeeper keep;
  {
    std::lock_guard lock(clock_lock_);
    start_count_ = 0;
  }
  StopAndJoin();  // the thread reads the connection list and the counters
}

// ---- IQZHeartBeat ---------------------------------------------------------------------------------------------

HRESULT CoQZNTHeartBeat::Start() {
  return Method(u"Start", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(clock_lock_);
    // A failed start keeps the count: the caller's Stop takes it back.
    if (start_count_++ == 0) qz::ChainIfFailed(StartClock(), ctx, u"Start Clock");
  });
}

HRESULT CoQZNTHeartBeat::Stop() {
  return Method(u"Stop", [&](const CQZMethodContext& ctx) {
    std::lock_guard lock(clock_lock_);
    if (start_count_ == 0) return;  // already stopped: nothing to take back
    if (--start_count_ == 0) qz::ChainIfFailed(StopClock(), ctx, u"Stop Clock");
  });
}

HRESULT CoQZNTHeartBeat::IsRunning(LONG* pbRunning) {
  return Method(u"IsRunning", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pbRunning != nullptr, u"pbRunning");
    *pbRunning = start_count_ > 0 ? 1 : 0;
  });
}

HRESULT CoQZNTHeartBeat::SetInterval(SHORT iPulseTime) {
  return MethodOf<IQZHeartBeatTime>(u"SetInterval", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, iPulseTime >= 1, u"iPulseTime");
    interval_ = iPulseTime;
  });
}

HRESULT CoQZNTHeartBeat::StartClock() {
  CQZMethodContext ctx(CLSID_QZNTHeartBeat, u"StartClock");
  return qz::FunctionFrame(ctx, [&] {
    // S_FALSE: a thread told to stop earlier has not ended yet (a pulse that never returned); none was started.
    const HRESULT hr = CQZWorkerThread::Start();
    if (hr != S_OK) qz::ErrorItem(ctx, qz::kMsgStartThread, FAILED(hr) ? hr : E_FAIL, u"Start Thread").Throw();
  });
}

HRESULT CoQZNTHeartBeat::StopClock() {
  CQZMethodContext ctx(CLSID_QZNTHeartBeat, u"StopClock");
  return qz::FunctionFrame(ctx, [&] {
    const HRESULT hr = CQZWorkerThread::Stop();
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStartThread, hr, u"Stop Thread").Throw();
  });
}

// ---- the pulse thread -----------------------------------------------------------------------------------------

DWORD CoQZNTHeartBeat::RunThread() {
  CQZMethodContext ctx(CLSID_QZNTHeartBeat, u"RunThread");
  return static_cast<DWORD>(qz::LoggingFrame(ctx, [&] {
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
      qz::ErrorItem(ctx, qz::kMsgSetThreadPriority, qz::HResultFromLastError(), u"Set Thread Priority").Log();
    const HANDLE stop = GetStopEvent();
    while (start_count_ > 0) {
      // The sleep, ended early by a stop.
      const DWORD woke = WaitForSingleObject(stop, static_cast<DWORD>(interval_.load()));
      if (woke == WAIT_OBJECT_0) return;
      if (woke != WAIT_TIMEOUT) {
        qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Wait for exit event").Log();
        return;
      }
      if (start_count_ <= 0) return;
      PulseSinks();
    }
  }));
}

void CoQZNTHeartBeat::PulseSinks() {
  CQZMethodContext ctx(CLSID_QZNTHeartBeat, u"RunThread");
  qz::ObjectLockGuard lock(this);
  for (auto& connection : sinks_.Connections()) {
    qz::ComPtr<IQZHeartBeatSink> sink;
    const HRESULT hr = connection.sink->QueryInterface(&sink);
    if (FAILED(hr) || !sink) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, FAILED(hr) ? hr : E_NOINTERFACE, u"Get Heartbeat Sink")
          .Param(u"IID", IID_IQZHeartBeatSink)
          .Log();
      continue;
    }
    sink->Pulse(0);  // the result is not looked at
  }
}
