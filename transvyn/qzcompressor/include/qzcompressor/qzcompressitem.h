// CompressItem: one compressor job. A queueing call makes it; the queue owns it while it waits, the worker while
// a slice of it runs, and the worker deletes it once the job has ended. The immediate calls use one of their
// own on the caller's stack. Open descriptors, gzip streams and the block count stay in it between slices, so
// the next slice goes on where the last one stopped.
#pragma once

#include "base/types.h"
#include "com/unknown.h"
#include "framework/qzdatetime.h"
#include "idl/transvyn.h"

#include <zlib.h>

#include <cstdint>
#include <string>

// Kinds of job.
inline constexpr LONG kCompressJob = 1;
inline constexpr LONG kDecompressJob = 2;
inline constexpr LONG kCopyJob = 3;
inline constexpr LONG kDefragmentJob = 4;

// The priority of the calls that take none: every ...Ex call with a smaller one runs first.
inline constexpr LONG kNoPriority = 0x7FFFFFFF;

struct CompressItem {
  CompressItem() = default;
  CompressItem(const CompressItem&) = delete;
  CompressItem& operator=(const CompressItem&) = delete;
  // Closes what is still open and removes a temporary output left behind.
  ~CompressItem();

  bool bRequeued = false;  // put back into the queue by the slice that just ran
  LONG nID = 0;
  LONG nPriority = kNoPriority;
  LONG nOpenRetries = 0;
  LONG nReadRetries = 0;
  LONG nWriteRetries = 0;
  LONG nLastPercent = 0;
  uint64_t nBlocksDone = 0;
  uint64_t nTotalBlocks = 0;
  std::u16string strSrc;
  std::u16string strDest;
  int hSrc = -1;   // open source descriptor, -1 while closed
  int hDest = -1;  // open destination (or temporary output) descriptor, -1 while closed
  LONG nType = 0;
  qz::ComPtr<IQZCompressorEvent> pEvent;  // null in the items of the immediate calls
  gzFile gzSrc = nullptr;
  gzFile gzDest = nullptr;
  CQZDateTime ftDue;
  // Compress and decompress write here, beside strDest (UTF-8), and rename it over strDest at their end; empty
  // while no temporary output exists.
  std::string strTempDest;
};
