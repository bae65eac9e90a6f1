// QZSerialTxThread: the transmit loop and the write of the accumulated bytes; see qzserialtxthread.h.
#include "qzserialtxthread.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "kernel/event.h"
#include "kernel/mutex.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "qzserialhresult.h"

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
      qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, LastErrorHr(), u"Creating Data Access Mutex").Throw();
    m_hXmitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_hXmitEvent) qz::ErrorItem(ctx, qz::kMsgCreateEvent, LastErrorHr(), u"Creating Xmit event").Throw();
    // One event serves every write (a write resets it when it starts).
    m_tOLWrite = OVERLAPPED{};
    m_tOLWrite.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_tOLWrite.hEvent)
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, LastErrorHr(), u"Creating overlapped structure event").Throw();
    const HANDLE stop = GetStopEvent();
    const HANDLE waits[] = {m_hXmitEvent, stop};
    SignalStarted();  // SendData can take the mutex from here on
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_FAILED) break;
      if (woke != WAIT_OBJECT_0) continue;
      const HRESULT written = WritePortData();
      qz::LogIfFailed(written, ctx, u"WritePortData");
      // A failure before the bytes were taken leaves the event set: back off instead of spinning on it.
      if (FAILED(written) && WaitForSingleObject(m_hXmitEvent, 0) == WAIT_OBJECT_0 &&
          WaitForSingleObject(stop, kStreamRetryMs) == WAIT_OBJECT_0)
        break;
    }
  });
  if (m_hXmitEvent) CloseHandle(std::exchange(m_hXmitEvent, nullptr));
  if (m_tOLWrite.hEvent) CloseHandle(std::exchange(m_tOLWrite.hEvent, nullptr));
  if (m_hTxDataMutex) CloseHandle(std::exchange(m_hTxDataMutex, nullptr));
  return static_cast<DWORD>(hr);
}

HRESULT QZSerialTxThread::WritePortData() {
  CQZMethodContext ctx(*GetObjectCLSID(), u"QZSerialTxThread WritePortData");
  bool stopped = false;
  const HRESULT hr = qz::FunctionFrame(ctx, [&]() -> HRESULT {
    m_tOLWrite = OVERLAPPED{.hEvent = m_tOLWrite.hEvent};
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

    const HANDLE stop = GetStopEvent();
    const HANDLE waits[] = {m_tOLWrite.hEvent, stop};
    bool failed = false;
    DWORD written = 0;
    while (!failed && written < total) {
      if (WaitForSingleObject(stop, 0) != WAIT_TIMEOUT) {
        stopped = true;
        break;
      }
      const DWORD length = std::min(m_dwWriteChunk, total - written);
      DWORD piece = 0;
      if (WriteFile(*m_phComm, m_pTxData.data() + written, length, &piece, &m_tOLWrite)) {
        if (piece != length) {
          qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Writefile failed, returned immediately").Log();
          failed = true;
        }
      } else if (GetLastError() != ERROR_IO_PENDING) {
        qz::ErrorItem(ctx, qz::kMsgCheckStatus, LastErrorHr(), u"Writefile failed").Log();
        failed = true;
      } else {
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke == WAIT_OBJECT_0) {
          SetLastError(0);
          if (!GetOverlappedResult(*m_phComm, &m_tOLWrite, &piece, FALSE)) {
            qz::ErrorItem(ctx, qz::kMsgCheckStatus, LastErrorHr(), u"GetOverlappedResult failed").Log();
            failed = true;
          }
          if (piece != length) {
            qz::ErrorItem(ctx, qz::kMsgCheckStatus, LastErrorHr(), u"dwBytesWritten failed").Log();
            failed = true;
          }
        } else {
          // The write must end before its OVERLAPPED and bytes go: cancel it and wait for it.
          CancelIo(*m_phComm);
          GetOverlappedResult(*m_phComm, &m_tOLWrite, &piece, TRUE);
          stopped = woke == WAIT_OBJECT_0 + 1;
          qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, stopped ? u"WAIT_OBJECT_0 + 1" : u"WAIT_FAILED").Log();
          failed = true;
        }
      }
      written += piece;
    }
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
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, LastErrorHr(), u"FlushFileBuffers").Throw();
    return hr;
  });
}
