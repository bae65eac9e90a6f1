// CoQZCompressor's file operations: one slice (queued) or the whole (immediate) of a gzip compression, a gzip
// decompression or a copy, the I/O routines with their retry rule, and the immediate interface methods.
#include "base/lasterror.h"
#include "base/utf.h"
#include "qzcompressor/coqzcompressor.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "kernel/wait.h"
#include "qzcompressorcodes.h"
#include "qzcompressorpaths.h"
#include "qzfileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

using qz::compressor::CurrentFileIO;

// The network errors a queued job retries on.
bool IsRetriable(DWORD error) {
  // Any other error, ERROR_GEN_FAILURE included, fails the job the first time it occurs.
  return error == ERROR_UNEXP_NET_ERR || error == ERROR_INVALID_PASSWORD || error == ERROR_VC_DISCONNECTED;
}

// The buffer of one call; a size that cannot be had is "Allocating buffer".
void AllocateBuffer(const CQZMethodContext& ctx, std::vector<char>& buffer, uint64_t size) {
  try {
    buffer.resize(size);
  } catch (const std::exception&) {
    qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_OUTOFMEMORY, u"Allocating buffer").Throw();
  }
}

// The source's status (times and size) through its open descriptor.
struct stat SourceStatus(const CQZMethodContext& ctx, int fd, const std::u16string& src) {
  struct stat st {};
  // Asks the descriptor rather than the name, so the times and size belong to the file being read
  // even if the name now leads elsewhere.
  if (::fstat(fd, &st) != 0) {
    qz::ErrorItem(ctx, qz::compressor::kMsgGetTimes, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()),
                  u"Getting timestamps from source file")
        .Param(u"Filename", src)
        .Throw();
  }
  return st;
}

// Gives an output the source's last-write time; its access time stays.
void SetOutputTimes(const CQZMethodContext& ctx, int fd, const struct stat& source, const std::u16string& dest) {
  // futimens takes the access time first and the write time second; UTIME_OMIT in the nanoseconds
  // field makes it skip the first.
  const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  if (::futimens(fd, times) != 0) {
    qz::ErrorItem(ctx, qz::compressor::kMsgSetTimes, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()),
                  u"Setting timestamps on destination file")
        .Param(u"Filename", dest)
        .Throw();
  }
}

// Closes an input descriptor; a failure is only logged.
void CloseInput(const CQZMethodContext& ctx, int& fd) {
  if (fd < 0) return;
  // The field becomes -1 before the result is known. Linux releases the number even when close
  // fails, so a second close from the clean-up or the item's destructor could hit a descriptor
  // opened since.
  if (::close(std::exchange(fd, -1)) != 0) {
    qz::ErrorItem(ctx, qz::kMsgCloseHandle, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()),
                  u"Closing input file handle")
        .Log();
  }
}

// Closes an output descriptor. A failed close can mean data that never reached the file, so it fails the job.
void CloseOutput(const CQZMethodContext& ctx, int& fd, const std::u16string& dest) {
  if (fd < 0) return;
  if (::close(std::exchange(fd, -1)) != 0) {
    qz::ErrorItem(ctx, qz::compressor::kMsgWriteFile, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()), u"Writing file")
        .Param(u"Filename", dest)
        .Throw();
  }
}

// Puts a finished temporary output in place of the destination (replacing a file or a symbolic link there,
// never writing through it).
void ReplaceDestination(const CQZMethodContext& ctx, CompressItem& item) {
  // The temporary file was made in the destination's own directory, so the rename stays on one
  // file system and swaps the name in a single step.
  if (::rename(item.strTempDest.c_str(), qz::ToUtf8(item.strDest).c_str()) != 0) {
    qz::ErrorItem(ctx, qz::compressor::kMsgWriteFile, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()),
                  u"Replacing destination file")
        .Param(u"Filename", item.strDest)
        .Throw();
  }
  // The item no longer owns a temporary file; with the name left in place, its destructor would
  // still try to delete it.
  item.strTempDest.clear();
}

// Removes a temporary output after a failure; a failed delete is only logged.
void DeleteTempOutput(CompressItem& item, std::u16string_view step) {
  if (item.strTempDest.empty()) return;
  // A file that is already gone counts as deleted. The name is cleared below in either case, so
  // the destructor does not try again.
  if (::unlink(item.strTempDest.c_str()) != 0 && errno != ENOENT) {
    CQZMethodContext ctx(CLSID_QZCompressor, u"DeleteTempOutput");
    qz::ErrorItem(ctx, qz::compressor::kMsgDeleteFile, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()), step).Log();
  }
  item.strTempDest.clear();
}

}  // namespace

// ---- the retry rule -----------------------------------------------------------------------------------------

void CoQZCompressor::RaiseIoFailure(const CQZMethodContext& ctx, CompressItem& item, bool no_retry, IoKind kind,
                                    DWORD error, std::u16string_view text, const std::u16string& filename) {
  // Chooses the counter, limits and codes for the kind of failure, starting from those for an
  // open, then either queues the item again or reports the final error. Both ways end in a throw,
  // and callers depend on that: they go on to use the descriptor or count without a further test.
  // Immediate calls pass no_retry as true, since their item is not in the queue.
  LONG* counter = &item.nOpenRetries;
  DWORD maximum = settings_.max_open_retries;
  DWORD interval = settings_.open_retry_interval;
  DWORD final_code = qz::compressor::kMsgOpenFile;
  DWORD retry_code = qz::compressor::kMsgOpenRetry;
  const char16_t* requeue_text = u"Requeueing item after open error";
  if (kind == IoKind::kRead) {
    counter = &item.nReadRetries;
    maximum = settings_.max_read_retries;
    interval = settings_.read_retry_interval;
    final_code = qz::compressor::kMsgReadFile;
    retry_code = qz::compressor::kMsgReadRetry;
    requeue_text = u"Requeueing item after read error";
  } else if (kind == IoKind::kWrite) {
    counter = &item.nWriteRetries;
    maximum = settings_.max_write_retries;
    interval = settings_.write_retry_interval;
    final_code = qz::compressor::kMsgWriteFile;
    retry_code = qz::compressor::kMsgWriteRetry;
    requeue_text = u"Requeueing item after write error";
  }
  // HRESULT_FROM_WIN32 turns ERROR_SUCCESS into S_OK, which would make the failure look like a
  // success.
  if (error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
  // With a maximum of 3 and a counter at 0, the first three retriable failures queue the item
  // again as attempts 1, 2 and 3; the fourth falls through to the final code.
  if (!no_retry && IsRetriable(error) && static_cast<DWORD>(*counter) < maximum) {
    qz::LogIfFailed(RequeueItem(item, interval, true), ctx, requeue_text);
    ++*counter;
    // A read can fail only after the opens worked, and a write only after a read worked, so the
    // earlier stages get their full number of retries back. The write counter is not reset here,
    // which keeps the total bounded.
    if (kind == IoKind::kRead) item.nOpenRetries = 0;
    if (kind == IoKind::kWrite) item.nOpenRetries = item.nReadRetries = 0;
    qz::ErrorItem(ctx, retry_code, HRESULT_FROM_WIN32(error), text)
        .Param(u"Filename", filename)
        .Param(u"Attempt", *counter)
        .Throw();
  }
  qz::ErrorItem(ctx, final_code, HRESULT_FROM_WIN32(error), text).Param(u"Filename", filename).Throw();
}

// ---- I/O routines -------------------------------------------------------------------------------------------

HRESULT CoQZCompressor::OpenSourceFile(CompressItem& item, bool no_retry) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"OpenFile");
  return qz::FunctionFrame(ctx, [&] {
    const int fd = CurrentFileIO().Open(qz::ToUtf8(item.strSrc), O_RDONLY, 0);
    if (fd < 0) RaiseIoFailure(ctx, item, no_retry, IoKind::kOpen, GetLastError(), u"Opening sourceFile", item.strSrc);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Set only on success, so a negative hSrc keeps meaning "not open", which is what the compress
    // and copy routines test.
    item.hSrc = fd;
  });
}

// Creates the output under a temporary name and records the descriptor and the name together, so
// that the callers' failure paths can close and delete it. The real destination is not touched
// until ReplaceDestination.
HRESULT CoQZCompressor::OpenTempDest(CompressItem& item, bool no_retry) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"OpenFile");
  return qz::FunctionFrame(ctx, [&] {
    const std::string dest = qz::ToUtf8(item.strDest);
    const std::string directory = qz::compressor::DirectoryOf(dest);
    const std::string name = qz::compressor::BaseNameOf(dest);
    for (int attempt = 0;; ++attempt) {
      std::string temp = qz::compressor::TempNameIn(directory, name);
      const int fd = CurrentFileIO().Open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        item.hDest = fd;
        item.strTempDest = std::move(temp);
        return;
      }
      const DWORD error = GetLastError();
      // Only a name collision is worth another name. Attempts run from 0 to 16, so the seventeenth
      // collision is reported, while any other error is reported at once.
      if (error != ERROR_ALREADY_EXISTS || attempt >= 16)
        RaiseIoFailure(ctx, item, no_retry, IoKind::kOpen, error, u"Opening destination file", item.strDest);
    }
  });
}

// Opens the destination itself rather than a temporary file, turning the Win32 creation
// disposition into open flags. O_NOFOLLOW makes the open fail when the last path component is a
// symbolic link.
HRESULT CoQZCompressor::OpenExistingDestFile(CompressItem& item, bool no_retry, DWORD disposition) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"OpenExistingDestFile");
  return qz::FunctionFrame(ctx, [&] {
    int flags = O_WRONLY | O_NOFOLLOW;
    switch (disposition) {
      case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
      case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
      // Adds no flag: a missing file is an error, and old content stays until the copy overwrites
      // it.
      case OPEN_EXISTING: break;
      case OPEN_ALWAYS: flags |= O_CREAT; break;
      case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
      default:
        // No retry can mend an unknown disposition, so no_retry is fixed to true here.
        RaiseIoFailure(ctx, item, true, IoKind::kOpen, ERROR_INVALID_PARAMETER, u"Opening existing destination file",
                       item.strDest);
    }
    const int fd = CurrentFileIO().Open(qz::ToUtf8(item.strDest), flags, 0666);
    if (fd < 0)
      RaiseIoFailure(ctx, item, no_retry, IoKind::kOpen, GetLastError(), u"Opening existing destination file",
                     item.strDest);
    item.hDest = fd;
  });
}

// Opens the source and wraps the descriptor in a gzip stream. On success the stream owns the
// descriptor and closes it in gzclose, which is why it is never stored in hSrc.
HRESULT CoQZCompressor::OpenCompressedSource(CompressItem& item, bool no_retry) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"OpenCompressedFile");
  return qz::FunctionFrame(ctx, [&] {
    const int fd = CurrentFileIO().Open(qz::ToUtf8(item.strSrc), O_RDONLY, 0);
    if (fd < 0) RaiseIoFailure(ctx, item, no_retry, IoKind::kOpen, GetLastError(), u"Opening sourceFile", item.strSrc);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    item.gzSrc = CurrentFileIO().GzDOpen(fd, "rb");
    if (!item.gzSrc) {
      // Taken before the close, so the error reported is the one from GzDOpen. Without a stream
      // the descriptor still belongs to this method.
      const DWORD error = GetLastError();
      ::close(fd);
      RaiseIoFailure(ctx, item, no_retry, IoKind::kOpen, error, u"Opening sourceFile", item.strSrc);
    }
  });
}

HRESULT CoQZCompressor::OpenCompressedDest(CompressItem& item, bool no_retry) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"OpenCompressedFile");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(OpenTempDest(item, no_retry), ctx, u"Opening destination file");
    // The descriptor leaves the item before the stream takes it over, so it has one owner at a
    // time. The temporary name stays in the item, and a failure below still gets the file deleted
    // by CompressInternal.
    const int fd = std::exchange(item.hDest, -1);
    // zlib level 9 gives the smallest output, level 1 the fastest run.
    item.gzDest = CurrentFileIO().GzDOpen(fd, settings_.max_compression ? "wb9" : "wb1");
    if (!item.gzDest) {
      const DWORD error = GetLastError();
      ::close(fd);
      RaiseIoFailure(ctx, item, no_retry, IoKind::kOpen, error, u"Opening destination file", item.strDest);
    }
  });
}

// Reads up to one buffer from the current position; a count of 0 tells the callers that the source
// has ended.
HRESULT CoQZCompressor::ReadFile(CompressItem& item, std::vector<char>& buffer, bool no_retry, size_t* count) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"ReadFile");
  return qz::FunctionFrame(ctx, [&] {
    const ssize_t n = CurrentFileIO().Read(item.hSrc, buffer.data(), buffer.size());
    if (n < 0) RaiseIoFailure(ctx, item, no_retry, IoKind::kRead, GetLastError(), u"Reading file", item.strSrc);
    *count = static_cast<size_t>(n);
  });
}

HRESULT CoQZCompressor::ReadCompressedFile(CompressItem& item, std::vector<char>& buffer, bool no_retry,
                                           size_t* count) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"ReadCompressedFile");
  return qz::FunctionFrame(ctx, [&] {
    // gzread takes an unsigned length but returns an int, so the request is capped at 2^30, which
    // fits both.
    const unsigned size = static_cast<unsigned>(std::min<size_t>(buffer.size(), 1u << 30));
    const qz::compressor::GzReadResult r = CurrentFileIO().GzRead(item.gzSrc, buffer.data(), size);
    // Decoded bytes are handed over before either error field is looked at.
    if (r.count > 0) {
      *count = static_cast<size_t>(r.count);
      return;
    }
    // An operating system error goes through the retry rule, since the source may be readable
    // later. A zlib error below does not, because reading the same bytes again would not repair
    // them. A count of 0 is returned only when neither is set.
    if (r.os_error != 0)
      RaiseIoFailure(ctx, item, no_retry, IoKind::kRead, r.os_error, u"Reading compressed file", item.strSrc);
    if (r.zlib_error < 0) {
      // Damaged or cut-off gzip data: never taken for the end of the file.
      qz::ErrorItem(ctx, qz::compressor::kMsgBadCompressedData, E_FAIL, u"Reading compressed file")
          .Param(u"Filename", item.strSrc)
          .Param(u"zlib error desc", qz::ToUtf16(r.zlib_message))
          .Param(u"zlib error num", static_cast<LONG>(r.zlib_error))
          .Throw();
    }
    *count = 0;
  });
}

HRESULT CoQZCompressor::WriteFile(CompressItem& item, const char* data, size_t size, bool no_retry) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"WriteFile");
  return qz::FunctionFrame(ctx, [&] {
    if (!CurrentFileIO().Write(item.hDest, data, size))
      RaiseIoFailure(ctx, item, no_retry, IoKind::kWrite, GetLastError(), u"Writing file", item.strDest);
  });
}

// The size must fit an unsigned, as the cast would cut a larger one. PumpBlocks passes the count
// of the last read, at most one buffer, and never 0.
HRESULT CoQZCompressor::WriteCompressedFile(CompressItem& item, const char* data, size_t size, bool no_retry) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"WriteCompressedFile");
  return qz::FunctionFrame(ctx, [&] {
    if (!CurrentFileIO().GzWrite(item.gzDest, data, static_cast<unsigned>(size)))
      RaiseIoFailure(ctx, item, no_retry, IoKind::kWrite, GetLastError(), u"Writing file", item.strDest);
  });
}

// Lets a copy go on where an earlier attempt stopped. With a buffer_size of 65536, block 3 starts
// at byte 196608. The result matches the data already copied only if each counted block was a full
// buffer, so buffer_size must not change during a job.
HRESULT CoQZCompressor::SeekToBlock(int fd, uint64_t block) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"SeekToBlock");
  return qz::FunctionFrame(ctx, [&] {
    const uint64_t offset = block * settings_.buffer_size;
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
      qz::ErrorItem(ctx, qz::compressor::kMsgSeek, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()), u"Seeking to block in file")
          .Throw();
    }
  });
}

// ---- shared steps -------------------------------------------------------------------------------------------

void CoQZCompressor::ReportProgress(CompressItem& item) {
  // A source smaller than one buffer has 0 total blocks and reports 100 straight away, which also
  // avoids dividing by zero.
  LONG percent = 100;
  // The total is rounded down, so the cap is needed: 250000 bytes in buffers of 65536 give a total
  // of 3 but take 4 reads, for 33, 66, 100 and a capped 133. Decompression counts decoded blocks
  // against the compressed size and can pass the total much sooner.
  if (item.nTotalBlocks > 0) percent = static_cast<LONG>(std::min<uint64_t>(item.nBlocksDone * 100 / item.nTotalBlocks, 100));
  // Tells the sink of changes only. As each slice starts with nLastPercent at 0, a value of 0 is
  // not sent, and the first block of a later slice may repeat the last value.
  if (percent == item.nLastPercent) return;
  item.nLastPercent = percent;
  if (!item.pEvent) return;
  // A sink without IQZCompressorEvent2 simply gets no progress.
  if (qz::ComPtr<IQZCompressorEvent2> sink; SUCCEEDED(item.pEvent->QueryInterface(&sink))) sink->Progress(percent);
}

// Destroy and the object's release set the flag before they set the worker's stop event.
bool CoQZCompressor::StopRequested() { return stopping_.load(); }

namespace {

void CheckStop(const CQZMethodContext& ctx, bool stop) {
  // Tested before each read, so a stop takes effect between two blocks. The throw bypasses
  // RaiseIoFailure, so the item is not queued again, and it leads into the caller's failure
  // clean-up.
  if (stop) qz::ErrorItem(ctx, qz::compressor::kMsgShuttingDown, E_FAIL, u"Shutting down while copying file", qz::kCategoryStatus).Throw();
}

}  // namespace

// ---- compression --------------------------------------------------------------------------------------------

// The block loop of a compression or decompression: reads a block, writes what it holds, reports progress and
// yields, until the source ends (true) or, for a queued job, its slice is used up and the job is queued again
// at its place (false).
template <class Read, class Write>
bool CoQZCompressor::PumpBlocks(const CQZMethodContext& ctx, CompressItem& item, std::vector<char>& buffer,
                                bool immediate, Read&& read, Write&& write) {
  // Counts the blocks of this call only, while nBlocksDone runs on through all slices of the job.
  uint64_t slice = 0;
  for (;;) {
    CheckStop(ctx, StopRequested());
    size_t n = 0;
    qz::ChainIfFailed(read(&n), ctx, u"Reading source file");
    if (n > 0) qz::ChainIfFailed(write(n), ctx, u"Writing destination file");
    // The pass that finds the end is counted too. Compression and decompression use this count for
    // progress alone, never to seek.
    ++item.nBlocksDone;
    ++slice;
    ReportProgress(item);
    Sleep(0);
    // Tested before the slice limit, so a source that ends just as the slice is used up finishes
    // now instead of waiting for another turn.
    if (n == 0) return true;
    if (immediate || slice < settings_.priority_check_interval) continue;
    // The streams stay open in the item for its next slice; on false the callers return without
    // closing anything.
    qz::ChainIfFailed(RequeueItem(item, 0, false), ctx, u"Requeing item");
    return false;
  }
}

// Runs one slice of a queued job or a whole immediate one. All state between slices lives in the
// item: open handles mean "carry on", closed ones mean "start from the beginning". The destination
// changes only in the last step, so a failure at any earlier point leaves the old file as it was.
HRESULT CoQZCompressor::CompressInternal(CompressItem& item, bool immediate) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"CompressInternal");
  std::vector<char> buffer;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    // True for a new job and for one queued again after an error. A gzip stream cannot be picked
    // up halfway, so such a retry starts over with a new temporary file and a count of 0.
    if (item.hSrc < 0) {
      item.nBlocksDone = 0;
      qz::ChainIfFailed(OpenSourceFile(item, immediate), ctx, u"Opening source file");
    }
    const struct stat source = SourceStatus(ctx, item.hSrc, item.strSrc);
    if (!item.gzDest) qz::ChainIfFailed(OpenCompressedDest(item, immediate), ctx, u"Opening destination file");
    // Allocated for each slice, so an item waiting in the queue holds no buffer.
    AllocateBuffer(ctx, buffer, settings_.buffer_size);
    item.nTotalBlocks = static_cast<uint64_t>(source.st_size) / settings_.buffer_size;
    item.nLastPercent = 0;
    if (!PumpBlocks(
            ctx, item, buffer, immediate,
            [&](size_t* n) { return ReadFile(item, buffer, immediate, n); },
            [&](size_t n) { return WriteCompressedFile(item, buffer.data(), n, immediate); }))
      return;
    // The end of the source: end the gzip stream, give the output the source's time, put it in place.
    CloseInput(ctx, item.hSrc);
    // Closing writes the last compressed data and the gzip trailer, so it can fail like any write
    // and must be checked. It also closes the descriptor.
    if (!CurrentFileIO().GzClose(std::exchange(item.gzDest, nullptr)))
      qz::ErrorItem(ctx, qz::compressor::kMsgWriteFile, qz::HResultFromLastError(), u"Writing file").Param(u"Filename", item.strDest).Throw();
    // Opened again by its name, which another account may have replaced meanwhile: as every name of a job.
    item.hDest = CurrentFileIO().Open(item.strTempDest, O_WRONLY, 0);
    if (item.hDest < 0) {
      qz::ErrorItem(ctx, qz::compressor::kMsgOpenFile, qz::HResultFromLastError(), u"Opening output file")
          .Param(u"FileName", item.strDest)
          .Throw();
    }
    // Done only after the stream is closed, because its final writes would move the last-write
    // time again.
    SetOutputTimes(ctx, item.hDest, source, item.strDest);
    // Closed before the rename, so a write error that shows up only at close still leaves the old
    // destination in place.
    CloseOutput(ctx, item.hDest, item.strDest);
    ReplaceDestination(ctx, item);
  });
  // Leaves the item with no open handle and no temporary name, the state from which a retry starts
  // afresh. The output is closed without a check because it is deleted next.
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    CloseInput(ctx, item.hSrc);
    if (item.hDest >= 0) ::close(std::exchange(item.hDest, -1));
    if (item.gzDest) gzclose(std::exchange(item.gzDest, nullptr));
    DeleteTempOutput(item, u"Deleting destination file after failed compress");
  }
  return hr;
}

// ---- decompression ------------------------------------------------------------------------------------------

HRESULT CoQZCompressor::DecompressInternal(CompressItem& item, bool immediate) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"DecompressInternal");
  std::vector<char> buffer;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    // The plain descriptor of this direction is the output, so hDest tells a fresh start from a
    // later slice.
    if (item.hDest < 0) {
      item.nBlocksDone = 0;
      qz::ChainIfFailed(OpenTempDest(item, immediate), ctx, u"Opening destination file");
    }
    // The gzip stream does not give access to its descriptor, so each slice opens the source a
    // second time just to read its size and times, and closes it again before the blocks are
    // pumped.
    qz::ChainIfFailed(OpenSourceFile(item, immediate), ctx, u"Opening source file");
    const struct stat source = SourceStatus(ctx, item.hSrc, item.strSrc);
    item.nTotalBlocks = static_cast<uint64_t>(source.st_size) / settings_.buffer_size;
    item.nLastPercent = 0;
    CloseInput(ctx, item.hSrc);
    if (!item.gzSrc) qz::ChainIfFailed(OpenCompressedSource(item, immediate), ctx, u"Opening source file");
    AllocateBuffer(ctx, buffer, settings_.buffer_size);
    if (!PumpBlocks(
            ctx, item, buffer, immediate,
            [&](size_t* n) { return ReadCompressedFile(item, buffer, immediate, n); },
            [&](size_t n) { return WriteFile(item, buffer.data(), n, immediate); }))
      return;
    // The output is a plain descriptor here, so its time can be set directly once the last block
    // is written; it takes the time of the compressed file.
    SetOutputTimes(ctx, item.hDest, source, item.strDest);
    CloseOutput(ctx, item.hDest, item.strDest);
    gzclose(std::exchange(item.gzSrc, nullptr));
    ReplaceDestination(ctx, item);
  });
  // Both ends are closed and the partial output is deleted, so a retry decodes from the first byte
  // again.
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    if (item.hDest >= 0) ::close(std::exchange(item.hDest, -1));
    DeleteTempOutput(item, u"Deleting destination file after failed decompress");
    CloseInput(ctx, item.hSrc);
    if (item.gzSrc) gzclose(std::exchange(item.gzSrc, nullptr));
  }
  return hr;
}

// ---- copy ---------------------------------------------------------------------------------------------------

HRESULT CoQZCompressor::CopyInternal(CompressItem& item, bool immediate, DWORD share_mode, DWORD disposition) {
  // Unlike the gzip jobs, a copy writes straight into the destination, with no temporary file, and
  // can resume after an error, as its blocks lie at the same offset in both files.
  CQZMethodContext ctx(CLSID_QZCompressor, u"CopyInternal");
  std::vector<char> buffer;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    if (item.hSrc < 0) {
      qz::ChainIfFailed(OpenSourceFile(item, immediate), ctx, u"Opening source file");
      // nBlocksDone is not reset here: it is 0 for a new item, and after a failure it names the
      // first block still to be copied.
      qz::ChainIfFailed(SeekToBlock(item.hSrc, item.nBlocksDone), ctx, u"Seeking to proper location in file");
    }
    const struct stat source = SourceStatus(ctx, item.hSrc, item.strSrc);
    item.nTotalBlocks = static_cast<uint64_t>(source.st_size) / settings_.buffer_size;
    item.nLastPercent = 0;
    if (item.hDest < 0) {
      qz::ChainIfFailed(OpenExistingDestFile(item, immediate, disposition), ctx, u"Opening destination file");
      qz::ChainIfFailed(SeekToBlock(item.hDest, item.nBlocksDone), ctx, u"Seeking to proper location in file");
    }
    AllocateBuffer(ctx, buffer, settings_.buffer_size);
    uint64_t slice = 0;
    for (;;) {
      CheckStop(ctx, StopRequested());
      size_t n = 0;
      qz::ChainIfFailed(ReadFile(item, buffer, immediate, &n), ctx, u"Reading source file");
      if (n > 0) {
        qz::ChainIfFailed(WriteFile(item, buffer.data(), n, immediate), ctx, u"Writing destination file");
        // Counted only once the write has succeeded, so a retry reads the failed block again and
        // overwrites whatever part of it had arrived.
        ++item.nBlocksDone;
        ++slice;
        ReportProgress(item);
      }
      Sleep(0);
      if (n > 0 && (immediate || slice < settings_.priority_check_interval)) continue;
      // A source whose last block fills the slice is queued once more; the next slice reads 0
      // bytes and finishes the file.
      if (n > 0) {
        qz::ChainIfFailed(RequeueItem(item, 0, false), ctx, u"Requeing item");
        return;
      }
      // The end first: cutting the file moves its last-write time.
      const off_t end = ::lseek(item.hDest, 0, SEEK_CUR);
      // An existing destination may be longer than the source: 250000 bytes copied over an old
      // file of 300000 would leave 50000 stale bytes at its end. A failure here is logged and the
      // copy still counts as done.
      if (end < 0 || ::ftruncate(item.hDest, end) != 0) {
        qz::ErrorItem(ctx, qz::compressor::kMsgSetEndOfFile, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()),
                      u"Setting end of output file")
            .Log();
      }
      SetOutputTimes(ctx, item.hDest, source, item.strDest);
      CloseInput(ctx, item.hSrc);
      CloseOutput(ctx, item.hDest, item.strDest);
      return;
    }
  });
  // Only the descriptors are closed. The partly written destination and nBlocksDone stay, as a
  // retry needs both.
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    CloseInput(ctx, item.hSrc);
    if (item.hDest >= 0) ::close(std::exchange(item.hDest, -1));
  }
  (void)share_mode;  // files are not locked against other openers on this platform
  return hr;
}

// ---- immediate calls ----------------------------------------------------------------------------------------

template <class Run>
HRESULT CoQZCompressor::RunImmediate(const char16_t* method, LONG type, LPWSTR wszSrc, LPWSTR wszDest,
                                     const char16_t* step, Run&& run) {
  return MethodOf<IQZCompressor>(method, [&](const CQZMethodContext& ctx) {
    // Both checks come before the strings are built, since a std::u16string must not be assigned
    // from a null pointer.
    qz::CheckParameter(ctx, wszSrc != nullptr, u"wszSrc");
    qz::CheckParameter(ctx, wszDest != nullptr, u"wszDest");
    // Lives on the stack for this call only, so it must never reach the queue. That is why the
    // callers below pass true for immediate, which rules out both slicing and retries. Its
    // destructor releases anything left open.
    CompressItem item;
    item.nType = type;
    item.strSrc = wszSrc;
    item.strDest = wszDest;
    qz::ChainIfFailed(run(item), ctx, step);
  });
}

HRESULT CoQZCompressor::CompressImmediate(LPWSTR wszSrc, LPWSTR wszDest) {
  return RunImmediate(u"CompressImmediate", kCompressJob, wszSrc, wszDest, u"Calling internal compress function",
                      [&](CompressItem& item) { return CompressInternal(item, true); });
}

HRESULT CoQZCompressor::DecompressImmediate(LPWSTR wszSrc, LPWSTR wszDest) {
  return RunImmediate(u"DecompressImmediate", kDecompressJob, wszSrc, wszDest,
                      u"Calling internal decompress function",
                      [&](CompressItem& item) { return DecompressInternal(item, true); });
}

HRESULT CoQZCompressor::CopyImmediate(LPWSTR wszSrc, LPWSTR wszDest) {
  // OPEN_EXISTING means the destination must already exist; a missing one fails the call instead
  // of being created.
  return RunImmediate(u"CopyImmediate", kCopyJob, wszSrc, wszDest, u"Calling internal copy function",
                      [&](CompressItem& item) { return CopyInternal(item, true, 0, OPEN_EXISTING); });
}

// Copies synchronously and returns when the file is done; nID and nPriority are not used.
HRESULT CoQZCompressor::CopyFileEx2(IQZCompressorEvent* pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc,
                                    LPWSTR wszDest, DWORD dwShareMode, DWORD dwFlagsAndAttributes) {
  return MethodOf<IQZCompressor>(u"CopyFileEx2", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pEvent != nullptr, u"pEvent");
    qz::CheckParameter(ctx, wszSrc != nullptr, u"wszSrc");
    qz::CheckParameter(ctx, wszDest != nullptr, u"wszDest");
    CompressItem item;  // no sink: pEvent is never called
    item.nType = kCopyJob;
    item.strSrc = wszSrc;
    item.strDest = wszDest;
    // dwFlagsAndAttributes serves as the creation disposition, so it must be one of the values
    // from CREATE_NEW to TRUNCATE_EXISTING; any other fails with ERROR_INVALID_PARAMETER.
    qz::ChainIfFailed(CopyInternal(item, true, dwShareMode, dwFlagsAndAttributes), ctx,
                      u"Calling internal copy function");
  });
}
