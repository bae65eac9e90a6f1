// QZSerialTxThread: the transmit loop and the write of the accumulated bytes; see qzserialtxthread.h.
#include "qzserialtxthread.h"

#include "base/lasterror.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "kernel/event.h"
#include "kernel/mutex.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

namespace {
// After a stream step failed with bytes still signalled, the thread waits this long before it tries again.
constexpr DWORD kStreamRetryMs = 500;
}  // namespace

QZSerialTxThread::QZSerialTxThread() {
  stream_hr_ = CreateStreamOnHGlobal(nullptr, TRUE, m_IStreamTx.ReleaseAndGetAddressOf());
}

QZSerialTxThread::~QZSerialTxThread() = default;

DWORD QZSerialTxThread::RunThread() {
  CQZMethodContext ctx(*GetObjectCLSID(), u"QZSerialTxThread RunThread");
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    m_hTxDataMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (!m_hTxDataMutex)
      qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, qz::HResultFromLastError(), u"Creating Data Access Mutex").Throw();
    m_hXmitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_hXmitEvent) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Creating Xmit event").Throw();
    // One event serves every write (a write resets it when it starts).
    m_tOLWrite = OVERLAPPED{};
    m_tOLWrite.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_tOLWrite.hEvent)
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Creating overlapped structure event").Throw();
    handoff_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!handoff_) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Creating hand-off event").Throw();
    direct_open_ = true;
    const HANDLE stop = GetStopEvent();
    const HANDLE waits[] = {m_hXmitEvent, stop, handoff_};
    SignalStarted();  // SendData can take the mutex from here on
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_FAILED) break;
      if (woke != WAIT_OBJECT_0 && woke != WAIT_OBJECT_0 + 2) continue;
      const HRESULT written = WritePortData();
      qz::LogIfFailed(written, ctx, u"WritePortData");
      // A failure before the bytes were taken leaves the event set: back off instead of spinning on it.
      if (FAILED(written) && WaitForSingleObject(m_hXmitEvent, 0) == WAIT_OBJECT_0 &&
          WaitForSingleObject(stop, kStreamRetryMs) == WAIT_OBJECT_0)
        break;
    }
  });
  if (m_hTxDataMutex) {
    // No caller writes itself from here on, and a piece one left to the line ends before its OVERLAPPED goes.
    WaitForSingleObject(m_hTxDataMutex, INFINITE);
    direct_open_ = false;
    if (std::exchange(direct_outstanding_, false)) {
      CancelIo(*m_phComm);
      DWORD piece = 0;
      GetOverlappedResult(*m_phComm, &m_tOLWrite, &piece, TRUE);
    }
    if (handoff_) CloseHandle(std::exchange(handoff_, nullptr));
    ReleaseMutex(m_hTxDataMutex);
  }
  if (m_hXmitEvent) CloseHandle(std::exchange(m_hXmitEvent, nullptr));
  if (m_tOLWrite.hEvent) CloseHandle(std::exchange(m_tOLWrite.hEvent, nullptr));
  if (m_hTxDataMutex) CloseHandle(std::exchange(m_hTxDataMutex, nullptr));
  return static_cast<DWORD>(hr);
}

DWORD QZSerialTxThread::WriteAtOnce(const BYTE* data, DWORD length, bool* wake_thread) {
  *wake_thread = false;
  if (!direct_open_ || direct_outstanding_) return 0;
  DWORD taken = 0;
  while (taken < length) {
    const DWORD want = std::min(m_dwWriteChunk, length - taken);
    m_tOLWrite = OVERLAPPED{.hEvent = m_tOLWrite.hEvent};
    DWORD piece = 0;
    if (WriteFile(*m_phComm, data + taken, want, &piece, &m_tOLWrite)) {
      taken += piece;
      if (piece != want) break;  // the rest is queued: the thread's write reports what the line does with it
      continue;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
      // The line goes on taking this piece: it is the line's now, and the thread sees it to its end.
      direct_outstanding_ = true;
      direct_length_ = want;
      *wake_thread = true;
      return taken + want;
    }
    // A failure: the thread's own write tries the rest again and reports what it finds.
    taken += std::min(piece, want);
    break;
  }
  // Sent at once, as a pseudo-terminal sends: nothing to wait for. A real line drains at its own rate.
  COMSTAT stat{};
  if (taken > 0 && (!ClearCommError(*m_phComm, nullptr, &stat) || stat.cbOutQue > 0)) *wake_thread = true;
  return taken;
}

void QZSerialTxThread::HandOff() {
  if (handoff_) SetEvent(handoff_);
}

bool QZSerialTxThread::AwaitPiece(const CQZMethodContext& ctx, DWORD length, DWORD* piece, bool* stopped) {
  const HANDLE waits[] = {m_tOLWrite.hEvent, GetStopEvent()};
  const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (woke == WAIT_OBJECT_0) {
    bool ok = true;
    SetLastError(0);
    if (!GetOverlappedResult(*m_phComm, &m_tOLWrite, piece, FALSE)) {
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, qz::HResultFromLastError(), u"GetOverlappedResult failed").Log();
      ok = false;
    }
    if (*piece != length) {
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, qz::HResultFromLastError(), u"dwBytesWritten failed").Log();
      ok = false;
    }
    return ok;
  }
  // The write must end before its OVERLAPPED and bytes go: cancel it and wait for it.
  CancelIo(*m_phComm);
  GetOverlappedResult(*m_phComm, &m_tOLWrite, piece, TRUE);
  *stopped = woke == WAIT_OBJECT_0 + 1;
  qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, *stopped ? u"WAIT_OBJECT_0 + 1" : u"WAIT_FAILED").Log();
  return false;
}

bool QZSerialTxThread::FinishOutstanding(const CQZMethodContext& ctx, bool* stopped) {
  if (!direct_outstanding_) return true;
  DWORD piece = 0;
  const bool ok = AwaitPiece(ctx, direct_length_, &piece, stopped);
  direct_outstanding_ = false;
  return ok;
}

HRESULT QZSerialTxThread::WritePortData() {
  CQZMethodContext ctx(*GetObjectCLSID(), u"QZSerialTxThread WritePortData");
  bool stopped = false;
  const HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    WaitForSingleObject(m_hTxDataMutex, INFINITE);
    struct MutexReleaser {
      HANDLE m;
      ~MutexReleaser() { ReleaseMutex(m); }
    } releaser{m_hTxDataMutex};
    STATSTG st{};
    HRESULT shr = m_IStreamTx->Stat(&st, STATFLAG_NONAME);
    if (FAILED(shr)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, shr, u"Stat").Throw();
    const DWORD total = st.cbSize.u.LowPart;
    m_pTxData.resize(total);
    LARGE_INTEGER zero{};
    ULONG got = 0;
    shr = m_IStreamTx->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (SUCCEEDED(shr)) shr = m_IStreamTx->Read(m_pTxData.data(), total, &got);
    if (FAILED(shr) || got != total) qz::ErrorItem(ctx, qz::kMsgCheckStatus, FAILED(shr) ? shr : E_FAIL, u"GetHGlobalFromStream").Throw();
    ResetEvent(m_hXmitEvent);
    // A piece SendData left to the line goes out before what was queued after it (taken now, so that later
    // sends wait for the mutex as during any write rather than find the event still set).
    bool failed = !FinishOutstanding(ctx, &stopped);
    m_tOLWrite = OVERLAPPED{.hEvent = m_tOLWrite.hEvent};

    const HANDLE stop = GetStopEvent();
    bool piece_failed = false;
    DWORD written = 0;
    while (!piece_failed && written < total) {
      if (stopped || WaitForSingleObject(stop, 0) != WAIT_TIMEOUT) {
        stopped = true;
        break;
      }
      const DWORD length = std::min(m_dwWriteChunk, total - written);
      DWORD piece = 0;
      if (WriteFile(*m_phComm, m_pTxData.data() + written, length, &piece, &m_tOLWrite)) {
        if (piece != length) {
          qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Writefile failed, returned immediately").Log();
          piece_failed = true;
        }
      } else if (GetLastError() != ERROR_IO_PENDING) {
        qz::ErrorItem(ctx, qz::kMsgCheckStatus, qz::HResultFromLastError(), u"Writefile failed").Log();
        piece_failed = true;
      } else if (!AwaitPiece(ctx, length, &piece, &stopped)) {
        piece_failed = true;
      }
      written += piece;
    }
    failed = failed || piece_failed;
    // Bytes not written are dropped with the rest.
    ULARGE_INTEGER none{};
    m_IStreamTx->SetSize(none);
    m_IStreamTx->Seek(zero, STREAM_SEEK_SET, nullptr);
    m_pTxData.clear();
    return failed ? E_FAIL : S_OK;
  });
  if (FAILED(hr) || stopped) return hr;  // a stopping port does not wait for the line
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (!FlushFileBuffers(*m_phComm))
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, qz::HResultFromLastError(), u"FlushFileBuffers").Throw();
    return hr;
  });
}
