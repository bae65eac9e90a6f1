// IQZLogItemRun: what a log sink answers beside IQZLogItemSink when it stores items more cheaply several at a
// time. The logger's thread for the sink hands the sink's queued items over in runs: it calls BeginRun, then
// LogItem for each item it takes until the sink's queue is empty, then EndRun, all on that thread. Between BeginRun and EndRun the
// sink may keep what it stored pending (a transaction, a buffer) and finish it by EndRun at the latest, or
// earlier at bounds of its own; an item logged alone still costs one short run. A sink that is called
// without a run (LogItem alone) stores each item by itself.
//
// An in-process interface of the logger and its sinks: no proxy, no type library. A failure of either call
// concerns the run's items only; the logger counts the items lost with it as it counts a failed LogItem.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IQZLogItemRun, IUnknown, "3C9E5B71-6A2D-4F08-9D41-7B2E0A5C18F3") {
  // A run of LogItem calls begins.
  virtual HRESULT BeginRun() = 0;
  // The run has ended: the sink finishes what it kept pending. Every item of the run that LogItem accepted
  // is stored when this returns, or counted in *pcLost: the items LogItem answered S_OK that were not stored
  // after all (a batch refused, a commit that failed and items that failed again alone). The failure, if any,
  // is the first of those losses or the run's own.
  virtual HRESULT EndRun(ULONG* pcLost) = 0;
};
