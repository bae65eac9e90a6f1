// The run of a service program whose body is one engine inside the process logger and the connection pool
// (the rendering service, the receive service). The program supplies its engine and its own steps around it
// (a ServiceEngine) and calls RunEngine from its Run body:
//
//   HRESULT Run(qz::servicehost::ServiceHost& host) {
//     MyEngine engine;
//     return qz::servicehost::RunEngine(host, kRunInfo, engine);
//   }
#pragma once

#include "framework/qzmethodcontext.h"
#include "qzservicehost/servicehost.h"

namespace qz::servicehost {

// A program's engine and its own steps around it. Every step but ReleaseEngine runs inside the run's method
// frame: a failure raises, as ChainIfFailed does.
class ServiceEngine {
 public:
  virtual ~ServiceEngine();

  // Before anything else (the process's priority). No logger exists yet.
  virtual void Prepare(const CQZMethodContext& ctx);
  // The logger is made but does not run: what is logged now is delivered once it starts.
  virtual void LoggerCreated(const CQZMethodContext& ctx);
  // The logger and the pool are there and the logger runs; the engine is not made yet.
  virtual void LoggerStarted(const CQZMethodContext& ctx);
  // Makes the engine and starts it.
  virtual void StartEngine(const CQZMethodContext& ctx) = 0;
  // The stop control came; the engine still runs.
  virtual void Stopping(const CQZMethodContext& ctx);
  // Stops the engine.
  virtual void StopEngine(const CQZMethodContext& ctx) = 0;
  // Lets the engine go, and whatever LoggerStarted started: after a stop, a failed start or a failed stop alike,
  // while the logger still runs. Never fails.
  virtual void ReleaseEngine() = 0;
};

// The program's values of the run.
struct EngineRunInfo {
  const char16_t* service_name = nullptr;  // the name the failure lines begin with
  GUID appid{};                            // the run's method context, and its service manager's
  const char16_t* logger_key = nullptr;    // the key the logger is created on (its sinks are below it)
  // The item logged once the engine runs, and the one once it has stopped (code, text; category 1, S_OK).
  DWORD started_code = 0;
  const char16_t* started_text = u"";
  DWORD stopped_code = 0;
  const char16_t* stopped_text = u"";
};

// The run, on the host's main thread, in a method context of the program's AppID named "Run":
//   1. Prepare; the host's class objects are published.
//   2. The host's service manager (it accepts every status report) and the logger: created ("CoCreate
//      CLSID_QZLogger Object") and Create'd on the program's logger key ("Create Logger"); LoggerCreated.
//   3. The pool ("CoCreate CLSID_QZDBConnectionPool Object"): the logger's sinks borrow from it once they run.
//   4. The logger starts ("Start Logger"); LoggerStarted; the engine starts (StartEngine).
//   5. Running is reported, the started item is logged and "Service started" goes to the event log; the host
//      runs until the stop control.
//   6. Stopping; the engine stops (StopEngine); the stopped item is logged.
// A step that fails raises, and the rest of the start is skipped. A failed run writes "<service> did not run:
// <the item's steps>" (ErrorItemSteps; only "<service> did not run" when no item says why) through the host's
// LogFailure (the event log, and standard error in the foreground: the logger may be what failed) and, when the
// logger had started, hands the item to it too.
//
// Whatever happened, everything that was started is then let go in reverse order: the engine (ReleaseEngine),
// the logger's thread (it first delivers what is queued, the failure's item included), the pool (Destroy: its
// connections are closed once no sink borrows any more) and the logger itself (Destroy). The logger no longer
// runs when the pool goes: a pool that fails to go says so through LogFailure ("<service> did not stop in order:
// <the pool's steps> <- Destroy Connection Pool"), and the run's result stays what it was. The class objects are
// revoked last.
//
// The result: the first failure of steps 1 to 6, or S_OK.
//
// RunEngine runs it. COM is initialised for it (multithreaded) and uninitialised after it.
HRESULT RunEngine(ServiceHost& host, const EngineRunInfo& info, ServiceEngine& engine);

// Takes the failure pending on the thread and writes "<service_name> <what>: <its steps>" (ErrorItemSteps: the
// key and value of a failed registry read among them) through the host's LogFailure, where a person sees it
// whether or not the logger runs; the item itself goes to the logger too when to_logger. Without an item the
// line says only what happened. For every service's run, RunEngine's or its own.
void ReportPendingFailure(ServiceHost& host, std::u16string_view service_name, std::u16string_view what,
                          bool to_logger);

}  // namespace qz::servicehost
