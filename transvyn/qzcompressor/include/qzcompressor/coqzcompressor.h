// CoQZCompressor (Transvyn.QZCompressor): the delivery family's file-job object. Queued jobs (gzip compress and
// decompress, copy, defragment) run one at a time on the object's worker thread at the lowest priority, due
// jobs with the smallest priority first, in slices of PriorityCheckInterval blocks of BufferSize bytes, so an
// urgent job overtakes a long one at the next slice boundary; each ends with one Complete on its sink. An
// open, read or write that fails with a network error (59, 86, 240) is retried after its interval, up to its
// maximum. The immediate calls run the same jobs to the end on the caller's thread without retries; the zip
// calls pack files into and out of archives.
//
// Outputs: compress and decompress write into a temporary file beside the destination (made exclusively,
// never through a symbolic link) and rename it over the destination only once the job has ended and its times
// are set, so a failed, stopped or retried job leaves neither a partial file nor a cut earlier one. Copy writes
// into the destination in place (it resumes at its block count after a retry, and the caller chooses the
// creation disposition) but never through a symbolic link. Zip archives and extracted entries are made the
// same way as compress outputs.
//
// Settings, as REG_DWORD values below <key given to Create>\QZCompressor in HKEY_LOCAL_MACHINE (a missing value,
// one of another type, or a BufferSize of 0 keeps the default): BufferSize (KB, 8), MaxCompression (0),
// MaxOpenRetries, MaxReadRetries, MaxWriteRetries (5 each), OpenRetryInterval, ReadRetryInterval,
// WriteRetryInterval (seconds, 60 each), QueueCheckInterval (seconds, 15), PriorityCheckInterval (blocks, 1000).
//
// Lock order: queue_lock_ is the only lock; it is never held while a job runs or a sink is called.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"
#include "kernel/handle.h"
#include "qzcompressor/qzcompressitem.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The share modes and creation dispositions CopyFileEx2 takes (the copy's destination open).
inline constexpr DWORD FILE_SHARE_READ = 0x00000001;
inline constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// The settings, as the jobs use them.
struct QZCompressorSettings {
  uint64_t buffer_size = 8192;  // bytes
  bool max_compression = false;
  DWORD max_open_retries = 5;
  DWORD open_retry_interval = 60000;  // milliseconds
  DWORD max_read_retries = 5;
  DWORD read_retry_interval = 60000;
  DWORD max_write_retries = 5;
  DWORD write_retry_interval = 60000;
  DWORD queue_check_interval = 15000;
  DWORD priority_check_interval = 1000;  // blocks
};

class CoQZCompressor : public qz::ComClass<CoQZCompressor, IQZCompressor3,
                                  qz::SupportsErrorInfo<IQZCompressor, IQZCompressor2, IQZCompressor3>,
                                  qz::FreeThreadedMarshaler>, public CQZWorkerThread,
                       public qz::ClassMethods<CoQZCompressor, IQZCompressor3> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZCompressor,
      .progid = u"Transvyn.QZCompressor.1",
      .version_independent_progid = u"Transvyn.QZCompressor",
      .description = u"QZCompressor Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynCategories,
  };

  void FinalRelease();

  // ---- IQZCompressor ---------------------------------------------------------------------------------------
  HRESULT Create(LPWSTR wszRegKey) override;
  HRESULT Destroy() override;
  HRESULT CompressFile(IQZCompressorEvent* pEvent, LONG nID, LPWSTR wszSrc, LPWSTR wszDest) override;
  HRESULT DecompressFile(IQZCompressorEvent* pEvent, LONG nID, LPWSTR wszSrc, LPWSTR wszDest) override;
  HRESULT CopyFile(IQZCompressorEvent* pEvent, LONG nID, LPWSTR wszSrc, LPWSTR wszDest) override;
  HRESULT DefragmentFile(IQZCompressorEvent* pEvent, LONG nID, LPWSTR wszSrc) override;
  HRESULT CompressImmediate(LPWSTR wszSrc, LPWSTR wszDest) override;
  HRESULT DecompressImmediate(LPWSTR wszSrc, LPWSTR wszDest) override;
  HRESULT CopyImmediate(LPWSTR wszSrc, LPWSTR wszDest) override;
  HRESULT DefragmentImmediate(LPWSTR wszSrc) override;

  // ---- IQZCompressor2 --------------------------------------------------------------------------------------
  HRESULT CompressFileEx(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc, LPWSTR wszDest) override;
  HRESULT DecompressFileEx(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc,
                           LPWSTR wszDest) override;
  HRESULT CopyFileEx(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc, LPWSTR wszDest) override;
  HRESULT DefragmentFileEx(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc) override;

  // ---- IQZCompressor3 --------------------------------------------------------------------------------------
  HRESULT ZipCreate(LPWSTR wszFilesToAdd, LPWSTR wszZipName, LONG nReplaceExisting) override;
  HRESULT ZipExtract(LPWSTR wszZipFileName, LPWSTR wszDecompToPath, LPWSTR wszSpecificFiles,
                     LONG* pnNumExtracted) override;
  HRESULT ZippedFiles(LPWSTR wszZipFileName, VARIANT* pvarFiles) override;
  HRESULT ZippedFileInfo(LPWSTR wszZipFileName, LPWSTR wszFileName, VARIANT* pvarInfo) override;
  HRESULT ZipAdd(LPWSTR wszFilesToAdd, LPWSTR wszZipName) override;
  HRESULT ZipAppend(LPWSTR wszZipName, LPWSTR wszFileToAdd) override;
  HRESULT CopyFileEx2(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc, LPWSTR wszDest,
                      DWORD dwShareMode, DWORD dwFlagsAndAttributes) override;

  // The settings in force (for tests).
  const QZCompressorSettings& Settings() const { return settings_; }

  // ZipCreate reads a file of up to this many bytes whole and deflates it in one pass; a larger one streams.
  static constexpr size_t kZipWholeEntryLimit = size_t{64} << 20;

  // The items of a file list: the parts between separators, empty ones skipped. No items unless the list is
  // not empty, the separator is one of ? " < > |, and the list neither begins nor ends with it.
  static std::vector<std::u16string> ChkDelimitedStr(std::u16string_view list, std::u16string_view separator);

 protected:
  DWORD RunThread() override;

 private:
  enum class IoKind { kOpen, kRead, kWrite };

  // ---- the queue ---------------------------------------------------------------------------------------------
  // Earlier due time first; at equal due times the later insertion first.
  using QueueKey = std::pair<uint64_t, uint64_t>;  // (due ticks, ~insertion number)

  HRESULT QueueJob(const CQZMethodContext& ctx, LONG type, IQZCompressorEvent* pEvent, LONG nID, LONG nPriority,
                   LPWSTR wszSrc, LPWSTR wszDest);
  void Insert(CompressItem* item);
  HRESULT ReadRegistry(const std::u16string& key);
  HRESULT RequeueItem(CompressItem& item, DWORD delay_ms, bool set_due);
  HRESULT ProcessItem(CompressItem& item);
  // One drain of the due jobs.
  void Drain();
  // The pause or resume notice of a compress or copy job.
  void LogNotice(const CompressItem& item, bool resume);

  // ---- file operations ---------------------------------------------------------------------------------------
  // The frame of CompressImmediate, DecompressImmediate and CopyImmediate: checks both names, makes the job's
  // record and runs it through run(item), chaining a failure with step.
  template <class Run>
  HRESULT RunImmediate(const char16_t* method, LONG type, LPWSTR wszSrc, LPWSTR wszDest, const char16_t* step,
                       Run&& run);
  template <class Read, class Write>
  bool PumpBlocks(const CQZMethodContext& ctx, CompressItem& item, std::vector<char>& buffer, bool immediate,
                  Read&& read, Write&& write);
  HRESULT CompressInternal(CompressItem& item, bool immediate);
  HRESULT DecompressInternal(CompressItem& item, bool immediate);
  HRESULT CopyInternal(CompressItem& item, bool immediate, DWORD share_mode, DWORD disposition);
  HRESULT OpenSourceFile(CompressItem& item, bool no_retry);
  HRESULT OpenTempDest(CompressItem& item, bool no_retry);
  HRESULT OpenExistingDestFile(CompressItem& item, bool no_retry, DWORD disposition);
  HRESULT OpenCompressedSource(CompressItem& item, bool no_retry);
  HRESULT OpenCompressedDest(CompressItem& item, bool no_retry);
  HRESULT ReadFile(CompressItem& item, std::vector<char>& buffer, bool no_retry, size_t* count);
  HRESULT ReadCompressedFile(CompressItem& item, std::vector<char>& buffer, bool no_retry, size_t* count);
  HRESULT WriteFile(CompressItem& item, const char* data, size_t size, bool no_retry);
  HRESULT WriteCompressedFile(CompressItem& item, const char* data, size_t size, bool no_retry);
  HRESULT SeekToBlock(int fd, uint64_t block);
  // Raises the failure of an I/O routine with its code, and first requeues the job when the rule allows a retry.
  [[noreturn]] void RaiseIoFailure(const CQZMethodContext& ctx, CompressItem& item, bool no_retry, IoKind kind,
                                   DWORD error, std::u16string_view text, const std::u16string& filename);
  void ReportProgress(CompressItem& item);
  // True once Destroy (or the object's release) asked the jobs to stop.
  bool StopRequested();

  // ---- zip ---------------------------------------------------------------------------------------------------
  HRESULT DoExtractCurrentFile(void* unzip, const std::string& directory);

  // Written by Create before the worker starts; read-only afterwards.
  QZCompressorSettings settings_;
  std::u16string reg_key_;
  std::atomic<HANDLE> queue_event_{nullptr};  // auto-reset; made by Create, set by the queueing calls, closed by Destroy
  std::atomic<bool> stopping_{false};  // set by Destroy and the object's release

  std::mutex queue_lock_;
  std::map<QueueKey, CompressItem*> queue_;  // guarded by queue_lock_; owns the items in it
  uint64_t insertions_ = 0;                  // guarded by queue_lock_
};
