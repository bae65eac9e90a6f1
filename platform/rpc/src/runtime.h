// The process-wide state of calls between processes. It is created on first use and never destroyed: reader
// and worker threads may still run while the process exits, and must never meet destroyed tables.
#pragma once

#include "exporttable.h"
#include "workerpool.h"

namespace qz::rpc {

struct Runtime {
  ExportTable exports;
  WorkerPool workers;

  static Runtime& Get();
};

// Releases references the export table let go of on a worker thread (never on a reader, which must keep
// reading: the releases may call other processes).
void ReleaseLater(ExportTable::Dropped dropped);

}  // namespace qz::rpc
