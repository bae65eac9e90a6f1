// CoQZCompressor: construction, the queueing and lifecycle calls, the settings, the queue and the worker
// thread; see coqzcompressor.h. The file operations are in qzcompressorjobs.cpp, the zip calls in
// qzcompressorzip.cpp, defragmentation in qzcompressordefrag.cpp.
#include "qzcompressor/coqzcompressor.h"

#include "base/lasterror.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "qzcompressorcodes.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"

#include <memory>
#include <new>

// ---- construction -------------------------------------------------------------------------------------------

void CoQZCompressor::FinalRelease() {
  CQZErrorInfoKeeper keep;
  stopping_ = true;
  StopAndJoin();  // the worker uses the queue and the event
  std::lock_guard lock(queue_lock_);
  for (auto& [key, item] : queue_) delete item;  // jobs never run get no Complete
  queue_.clear();
  if (HANDLE event = queue_event_.exchange(nullptr)) CloseHandle(event);
}

// ---- lifecycle ----------------------------------------------------------------------------------------------

HRESULT CoQZCompressor::Create(LPWSTR wszRegKey) {
  return MethodOf<IQZCompressor>(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, wszRegKey != nullptr, u"wszRegKey");
    if (!queue_event_.load()) {
      HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!event)
        qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Creating queue event").Throw();
      queue_event_ = event;
    }
    qz::ChainIfFailed(ReadRegistry(wszRegKey), ctx, u"Reading configuration from Registry");
    const HRESULT hr = Start();
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStartThread, hr, u"Start Thread").Throw();
  });
}

HRESULT CoQZCompressor::Destroy() {
  return MethodOf<IQZCompressor>(u"Destroy", [&](const CQZMethodContext& ctx) {
    stopping_ = true;
    const HRESULT hr = Stop();
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStopThread, hr, u"Stop Thread").Throw();
    if (HANDLE event = queue_event_.exchange(nullptr)) {
      if (!CloseHandle(event))
        qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), u"Closing queue semaphore").Throw();
    }
  });
}

HRESULT CoQZCompressor::ReadRegistry(const std::u16string& key) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"ReadRegistry");
  return qz::FunctionFrame(ctx, [&] {
    reg_key_ = key;
    if (!reg_key_.empty() && reg_key_.back() != u'\\' && reg_key_.back() != u'/') reg_key_ += u'\\';
    reg_key_ += u"QZCompressor";
    settings_ = QZCompressorSettings{};
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, reg_key_.c_str()) != ERROR_SUCCESS) return;
    // A missing value, or one of another type, keeps the default.
    auto read = [&](const char16_t* name, auto apply) {
      DWORD value = 0;
      if (QueryDWORDFromRegistry(CLSID_QZCompressor, key.Get(), reg_key_.c_str(), name, &value) == S_OK) apply(value);
    };
    read(u"BufferSize", [&](DWORD v) {
      if (v != 0) settings_.buffer_size = uint64_t{v} * 1024;  // a block of 0 bytes would end every job at once
    });
    read(u"MaxCompression", [&](DWORD v) { settings_.max_compression = v != 0; });
    read(u"MaxOpenRetries", [&](DWORD v) { settings_.max_open_retries = v; });
    read(u"OpenRetryInterval", [&](DWORD v) { settings_.open_retry_interval = v * 1000; });
    read(u"MaxReadRetries", [&](DWORD v) { settings_.max_read_retries = v; });
    read(u"ReadRetryInterval", [&](DWORD v) { settings_.read_retry_interval = v * 1000; });
    read(u"MaxWriteRetries", [&](DWORD v) { settings_.max_write_retries = v; });
    read(u"WriteRetryInterval", [&](DWORD v) { settings_.write_retry_interval = v * 1000; });
    read(u"QueueCheckInterval", [&](DWORD v) { settings_.queue_check_interval = v * 1000; });
    read(u"PriorityCheckInterval", [&](DWORD v) { settings_.priority_check_interval = v; });
  });
}

// ---- queueing calls -----------------------------------------------------------------------------------------

HRESULT CoQZCompressor::QueueJob(const CQZMethodContext& ctx, LONG type, IQZCompressorEvent* pEvent, LONG nID,
                                 LONG nPriority, LPWSTR wszSrc, LPWSTR wszDest) {
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pEvent != nullptr, u"pEvent");
    qz::CheckParameter(ctx, wszSrc != nullptr, u"wszSrc");
    if (type != kDefragmentJob) qz::CheckParameter(ctx, wszDest != nullptr, u"wszDest");
    std::unique_ptr<CompressItem> item(new (std::nothrow) CompressItem);
    if (!item) qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_FAIL, u"Allocating new CompressItem").Throw();
    item->nType = type;
    item->nID = nID;
    item->nPriority = nPriority;
    item->strSrc = wszSrc;
    if (wszDest) item->strDest = wszDest;
    item->pEvent = pEvent;
    item->ftDue = CQZDateTime::Now();
    Insert(item.release());
    // A record whose event cannot be set stays queued: the worker finds it at its next wake-up.
    HANDLE event = queue_event_.load();
    if (!event || !SetEvent(event)) {
      const HRESULT error = event ? qz::HResultFromLastError() : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
      qz::ErrorItem(ctx, qz::kMsgSetEvent, error, u"Setting queue event").Throw();
    }
  });
}

void CoQZCompressor::Insert(CompressItem* item) {
  std::lock_guard lock(queue_lock_);
  queue_.emplace(QueueKey{item->ftDue.GetTicks(), ~insertions_++}, item);
}

HRESULT CoQZCompressor::CompressFile(IQZCompressorEvent* pEvent, LONG nID, LPWSTR wszSrc, LPWSTR wszDest) {
  CQZMethodContext ctx(CLSID_QZCompressor, IID_IQZCompressor, u"CompressFile");
  return QueueJob(ctx, kCompressJob, pEvent, nID, kNoPriority, wszSrc, wszDest);
}

HRESULT CoQZCompressor::DecompressFile(IQZCompressorEvent* pEvent, LONG nID, LPWSTR wszSrc, LPWSTR wszDest) {
  CQZMethodContext ctx(CLSID_QZCompressor, IID_IQZCompressor, u"DecompressFile");
  return QueueJob(ctx, kDecompressJob, pEvent, nID, kNoPriority, wszSrc, wszDest);
}

HRESULT CoQZCompressor::CopyFile(IQZCompressorEvent* pEvent, LONG nID, LPWSTR wszSrc, LPWSTR wszDest) {
  CQZMethodContext ctx(CLSID_QZCompressor, IID_IQZCompressor, u"CopyFile");
  return QueueJob(ctx, kCopyJob, pEvent, nID, kNoPriority, wszSrc, wszDest);
}

HRESULT CoQZCompressor::DefragmentFile(IQZCompressorEvent* pEvent, LONG nID, LPWSTR wszSrc) {
  CQZMethodContext ctx(CLSID_QZCompressor, IID_IQZCompressor, u"DefragmentFile");
  return QueueJob(ctx, kDefragmentJob, pEvent, nID, kNoPriority, wszSrc, nullptr);
}

HRESULT CoQZCompressor::CompressFileEx(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc,
                                       LPWSTR wszDest) {
  CQZMethodContext ctx(CLSID_QZCompressor, IID_IQZCompressor, u"CompressFileEx");
  return QueueJob(ctx, kCompressJob, pEvent, nID, nPriority, wszSrc, wszDest);
}

HRESULT CoQZCompressor::DecompressFileEx(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc,
                                         LPWSTR wszDest) {
  CQZMethodContext ctx(CLSID_QZCompressor, IID_IQZCompressor, u"DecompressFileEx");
  return QueueJob(ctx, kDecompressJob, pEvent, nID, nPriority, wszSrc, wszDest);
}

HRESULT CoQZCompressor::CopyFileEx(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc,
                                   LPWSTR wszDest) {
  CQZMethodContext ctx(CLSID_QZCompressor, IID_IQZCompressor, u"CopyFileEx");
  return QueueJob(ctx, kCopyJob, pEvent, nID, nPriority, wszSrc, wszDest);
}

HRESULT CoQZCompressor::DefragmentFileEx(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc) {
  CQZMethodContext ctx(CLSID_QZCompressor, IID_IQZCompressor, u"DefragmentFileEx");
  return QueueJob(ctx, kDefragmentJob, pEvent, nID, nPriority, wszSrc, nullptr);
}

// ---- the worker ---------------------------------------------------------------------------------------------

DWORD CoQZCompressor::RunThread() {
  CQZMethodContext ctx(CLSID_QZCompressor, u"RunThread");
  return static_cast<DWORD>(qz::LoggingFrame(ctx, [&] {
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST))
      qz::ErrorItem(ctx, qz::kMsgSetThreadPriority, qz::HResultFromLastError(), u"Set Thread Priority").Log();
    const HANDLE handles[] = {GetStopEvent(), queue_event_.load()};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, settings_.queue_check_interval);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_FAILED) {
        if (DWORD error = GetLastError())
          qz::ErrorItem(ctx, qz::kMsgWait, HRESULT_FROM_WIN32(error), u"Main wait in thread failed").Throw();
        return;
      }
      if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_TIMEOUT) Drain();
    }
  }));
}

void CoQZCompressor::Drain() {
  CQZMethodContext ctx(CLSID_QZCompressor, u"RunThread");
  const CompressItem* last = nullptr;
  for (;;) {
    CompressItem* chosen = nullptr;
    {
      std::lock_guard lock(queue_lock_);
      // The due prefix of the queue; the smallest priority wins, the first met among equals.
      auto pick = queue_.end();
      for (auto it = queue_.begin(); it != queue_.end() && it->first.first <= CQZDateTime::Now().GetTicks(); ++it) {
        if (pick == queue_.end() || it->second->nPriority < pick->second->nPriority) pick = it;
      }
      if (pick != queue_.end()) {
        chosen = pick->second;
        queue_.erase(pick);
      }
    }
    if (!chosen) return;
    std::unique_ptr<CompressItem> owned(chosen);
    const bool noticed = chosen->nType == kCompressJob || chosen->nType == kCopyJob;
    if (chosen != last) {
      if (last && (last->nType == kCompressJob || last->nType == kCopyJob)) LogNotice(*last, false);
      if (chosen->bRequeued && noticed) LogNotice(*chosen, true);
      last = chosen;
    }
    chosen->bRequeued = false;
    qz::LogIfFailed(ProcessItem(*chosen), ctx, u"Processing item from queue");
    if (chosen->bRequeued) {
      owned.release();  // back in the queue, which owns it again
    } else {
      last = nullptr;
    }
  }
}

void CoQZCompressor::LogNotice(const CompressItem& item, bool resume) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"RunThread");
  DWORD code;
  if (item.nType == kCompressJob) {
    code = resume ? qz::compressor::kMsgResumeCompress : qz::compressor::kMsgPauseCompress;
  } else {
    code = resume ? qz::compressor::kMsgResumeCopy : qz::compressor::kMsgPauseCopy;
  }
  qz::ErrorItem(ctx, code, S_OK, resume ? u"Resume file operation" : u"Puase file operation", qz::kCategoryStatus)
      .Param(u"Source", item.strSrc)
      .Param(u"Destination", item.strDest)
      .Param(u"Priority", item.nPriority)
      .Log();
}

HRESULT CoQZCompressor::ProcessItem(CompressItem& item) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"ProcessItem");
  return qz::FunctionFrame(ctx, [&] {
    HRESULT hr = E_FAIL;
    const char16_t* step = u"";
    switch (item.nType) {
      case kCompressJob:
        hr = CompressInternal(item, false);
        step = u"Compressing file";
        break;
      case kDecompressJob:
        hr = DecompressInternal(item, false);
        step = u"Decompressing file";
        break;
      case kCopyJob:
        hr = CopyInternal(item, false, 0, OPEN_EXISTING);
        step = u"Copying file";
        break;
      case kDefragmentJob:
        hr = static_cast<IQZCompressor*>(this)->DefragmentImmediate(item.strSrc.data());
        step = u"Defragmenting file";
        break;
    }
    if (FAILED(hr)) qz::LogIfFailed(hr, static_cast<IQZCompressor*>(this), ctx, step);
    if (item.bRequeued) return;
    const HRESULT notified = item.pEvent->Complete(item.nID, hr);
    qz::ChainIfFailed(notified, item.pEvent, ctx, u"Notifying client action is complete");
  });
}

HRESULT CoQZCompressor::RequeueItem(CompressItem& item, DWORD delay_ms, bool set_due) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"RequeueItem");
  return qz::FunctionFrame(ctx, [&] {
    if (set_due) item.ftDue = CQZDateTime::Now().AddMilliseconds(delay_ms);
    Insert(&item);
    item.bRequeued = true;
  });
}

// ---- not implemented ----------------------------------------------------------------------------------------

HRESULT CoQZCompressor::ZippedFiles(LPWSTR, VARIANT*) { return E_NOTIMPL; }
HRESULT CoQZCompressor::ZippedFileInfo(LPWSTR, LPWSTR, VARIANT*) { return E_NOTIMPL; }
HRESULT CoQZCompressor::ZipAdd(LPWSTR, LPWSTR) { return E_NOTIMPL; }
HRESULT CoQZCompressor::ZipAppend(LPWSTR, LPWSTR) { return E_NOTIMPL; }
