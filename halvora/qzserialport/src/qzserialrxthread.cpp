// QZSerialRxThread: the receive loop, the receive stream and the comm-mask operations; see qzserialrxthread.h.
#include "qzserialrxthread.h"

#include "base/lasterror.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "kernel/event.h"
#include "kernel/mutex.h"
#include "kernel/thread.h"
#include "kernel/wait.h"

#include <vector>

namespace {

// How long a pass waits before it looks at the line errors again.
constexpr DWORD kPassWaitMs = 500;

// Runs the receive side: one thread keeps an overlapped read and an overlapped comm-event wait on
// the same handle and sleeps until one completes, the mask changes, a stop is requested or the
// pass times out. Bytes go through BufferPortData into m_IStreamRx under m_hRxDataMutex, comm
// events through ReportCommEvent, and both end in SetSerialPortEvent. Mask changes may come from
// other threads; mask_lock_ orders them and mask_changed_ wakes the loop. SetComHandle has to come
// before the thread starts, since the loop reaches the handle through m_phComm.
struct LineError {
  DWORD flag;
  const char16_t* text;
};
constexpr LineError kLineErrors[] = {
    {0x0010, u"CE_BREAK The hardware detected a break condition"},
    {0x0800, u"CE_DNS Windows 95 only: A parallel device is not selected"},
    {0x0008, u"CE_FRAME The hardware detected a framing error"},
    {0x0400, u"CE_IOE An I/O error occurred during communications with the device"},
    {0x8000, u"CE_MODE The requested mode is not supported, or the hFile parameter is invalid. If this value is "
             u"specified, it is the only valid error"},
    {0x1000, u"CE_OOP Windows 95 only: A parallel device signaled that it is out of paper"},
    {0x0002, u"CE_OVERRUN A character-buffer overrun has occurred. The next character is lost"},
    {0x0200, u"CE_PTO Windows 95 only: A time-out occurred on a parallel device"},
    {0x0001, u"CE_RXOVER An input buffer overflow has occurred. There is either no room in the input buffer, or a "
             u"character was received after the end-of-file (EOF) character"},
    {0x0004, u"CE_RXPARITY The hardware detected a parity error"},
    {0x0100, u"CE_TXFULL The application tried to transmit a character, but the output buffer was full"},
};

struct EventBit {
  DWORD bit;
  const char16_t* chain;
};
// The order here is the order of delivery when several bits arrive together. EV_RXCHAR is absent
// because BufferPortData fires that event itself once the bytes are stored; an entry here would
// report them a second time.
constexpr EventBit kEventBits[] = {
    {EV_RXFLAG, u"SetSerialPortEvent EV_RXFLAG"}, {EV_TXEMPTY, u"SetSerialPortEvent EV_TXEMPTY"},
    {EV_CTS, u"SetSerialPortEvent EV_CTS"},       {EV_DSR, u"SetSerialPortEvent EV_DSR"},
    {EV_RLSD, u"SetSerialPortEvent EV_RLSD"},     {EV_BREAK, u"SetSerialPortEvent EV_BREAK"},
    {EV_ERR, u"SetSerialPortEvent EV_ERR"},       {EV_RING, u"SetSerialPortEvent EV_RING"},
};

}  // namespace

// The result can be ignored because a null stream is a valid state: BufferPortData creates one
// when it finds none.
QZSerialRxThread::QZSerialRxThread() {
  (void)CreateStreamOnHGlobal(nullptr, TRUE, m_IStreamRx.ReleaseAndGetAddressOf());
}

QZSerialRxThread::~QZSerialRxThread() = default;

// Keeps the address of the owner's handle, so the variable has to outlive the thread. The pointer
// is stored first because ResetAllCommMasks works through it; a failed reset is only logged.
HRESULT QZSerialRxThread::SetComHandle(HANDLE* phComm) {
  CQZMethodContext ctx(*GetObjectCLSID(), u"SetComHandle");
  return qz::FunctionFrame(ctx, [&] {
    m_phComm = phComm;
    qz::LogIfFailed(ResetAllCommMasks(), ctx, u"ResetAllCommMasks");
  });
}

// Lends the address of the owner's handle; the caller must not close it through this pointer. On
// failure the output is not written.
HRESULT QZSerialRxThread::GetComHandle(HANDLE** pphComm) {
  CQZMethodContext ctx(*GetObjectCLSID(), u"GetComHandle");
  return qz::FunctionFrame(ctx, [&] {
    if (!HandleUsable()) qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"GetComHandle INVALID_HANDLE_VALUE").Throw();
    *pphComm = m_phComm;
  });
}

// Takes mask_lock_ so that the reset cannot fall between the read and the write of a ChangeMask on
// another thread.
HRESULT QZSerialRxThread::ResetAllCommMasks() {
  CQZMethodContext ctx(*GetObjectCLSID(), u"ResetAllCommMasks");
  return qz::FunctionFrame(ctx, [&] {
    if (!HandleUsable())
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"ResetAllCommMasks INVALID_HANDLE_VALUE").Throw();
    std::lock_guard lock(mask_lock_);
    if (!::SetCommMask(*m_phComm, 0)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, qz::HResultFromLastError(), u"SetCommMask").Throw();
  });
}

HRESULT QZSerialRxThread::SetCommMask(DWORD mask) { return ChangeMask(true, mask); }
HRESULT QZSerialRxThread::ResetCommMask(DWORD mask) { return ChangeMask(false, mask); }

// The driver holds the mask, so a change is a read, an edit and a write, and mask_lock_ keeps two
// callers from losing each other's bit. A failing read or write is logged and the remaining steps
// still run, but the result is then E_FAIL.
HRESULT QZSerialRxThread::ChangeMask(bool add, DWORD mask) {
  CQZMethodContext ctx(*GetObjectCLSID(), add ? u"SetCommMask" : u"ResetCommMask");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    if (!HandleUsable()) {
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL,
                    add ? u"SetCommMask INVALID_HANDLE_VALUE" : u"ResetCommMask INVALID_HANDLE_VALUE")
          .Throw();
    }
    bool ok = true;
    {
      std::lock_guard lock(mask_lock_);
      DWORD current = 0;  // a mask that cannot be read counts as empty
      if (!::GetCommMask(*m_phComm, &current)) {
        qz::ErrorItem(ctx, qz::kMsgCheckStatus, qz::HResultFromLastError(), u"GetCommMask").Log();
        current = 0;
        ok = false;
      }
      // With mask 0x0008, adding to 0x0001 gives 0x0009. Removing it again computes 0x0008 ^
      // 0xFFFF = 0xFFF7, and 0x0009 & 0xFFF7 leaves 0x0001.
      const DWORD next = add ? (current | mask) : (current & (mask ^ 0xFFFF));
      if (!::SetCommMask(*m_phComm, next)) {
        qz::ErrorItem(ctx, qz::kMsgCheckStatus, qz::HResultFromLastError(), u"SetCommMask").Log();
        ok = false;
      }
    }
    // Under an empty mask no comm-event wait is pending, so without this signal a first
    // subscription would take effect only when the pass ends. The event is null while the thread
    // is not running, and then there is nobody to wake.
    if (mask_changed_) SetEvent(mask_changed_);  // the thread waits for comm events under the new mask
    return ok ? S_OK : E_FAIL;
  });
}

// ClearCommError returns the error flags and clears them, so an error is logged once and not at
// each pass.
HRESULT QZSerialRxThread::CheckCommStatus() {
  CQZMethodContext ctx(*GetObjectCLSID(), u"CheckCommStatus");
  return qz::FunctionFrame(ctx, [&] {
    if (!HandleUsable())
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"CheckCommStatus INVALID_HANDLE_VALUE").Throw();
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(*m_phComm, &errors, &stat))
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"ClearCommError").Throw();
    if (errors) ReportCommError(errors);
  });
}

void QZSerialRxThread::ReportCommError(DWORD errors) {
  CQZMethodContext ctx(*GetObjectCLSID(), u"ReportCommError");
  // Several flags may be set at once and each gets its own entry: 0x000A logs the framing error
  // (0x0008) and then the overrun (0x0002).
  for (const LineError& e : kLineErrors)
    if (errors & e.flag) qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, e.text).Log();
  Sleep(20);  // a line that keeps failing slows the loop down
}

// One wait can return several bits: 0x0018 fires the CTS event and then the DSR event, and as
// EV_ERR is not among them the line errors are checked afterwards. A failed delivery is logged and
// the next bit is still reported.
HRESULT QZSerialRxThread::ReportCommEvent(DWORD events) {
  CQZMethodContext ctx(*GetObjectCLSID(), u"ReportCommEvent");
  return qz::FunctionFrame(ctx, [&] {
    for (const EventBit& e : kEventBits)
      if (events & e.bit) qz::LogIfFailed(SetSerialPortEvent(static_cast<SHORT>(e.bit)), ctx, e.chain);
    // With EV_ERR reported the subscriber reads the errors itself. A wait that a mask change ended (no event)
    // reports no condition: errors arriving meanwhile belong to the new mask's subscribers.
    if (events != 0 && !(events & EV_ERR)) qz::LogIfFailed(CheckCommStatus(), ctx, u"CheckCommStatus");
  });
}

// Runs on the receive thread and copies the bytes, so the caller can reuse its buffer for the next
// read. The event is fired only after the mutex is released, so that a sink which leaves the
// collecting to another thread does not make that thread wait.
HRESULT QZSerialRxThread::BufferPortData(const BYTE* data, DWORD count) {
  CQZMethodContext ctx(*GetObjectCLSID(), u"BufferPortData");
  return qz::FunctionFrame(ctx, [&] {
    if (WaitForSingleObject(m_hRxDataMutex, INFINITE) != WAIT_OBJECT_0)
      qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"GetRxDataMutex").Throw();
    {
      // No stream means that GetData took everything since the last call, or that creating one
      // failed; either way a new one is made below.
      bool fresh = !m_IStreamRx;
      if (m_IStreamRx) {
        STATSTG st{};
        const HRESULT hr = m_IStreamRx->Stat(&st, STATFLAG_NONAME);
        qz::LogIfFailed(hr, ctx, u"Get the stats on the Stream");
        const DWORD held = SUCCEEDED(hr) ? st.cbSize.u.LowPart : 0;
        // The sum is formed in 64 bits so that it cannot wrap around and pass the test. When the
        // bound would be exceeded, all the held bytes go, not just the oldest, and the stream
        // restarts with the new ones.
        if (uint64_t{held} + count > kStreamBound) {
          // A reader that never collects: the unread bytes make room for the new ones.
          qz::ErrorItem(ctx, qz::kMsgQueue, S_FALSE, u"Receive buffer full, unread bytes dropped", qz::kCategoryStatus)
              .Param(u"Dropped", static_cast<LONG>(held))
              .Log();
          m_IStreamRx.Reset();
          fresh = true;
        }
      }
      if (fresh) qz::LogIfFailed(CreateStreamOnHGlobal(nullptr, TRUE, m_IStreamRx.ReleaseAndGetAddressOf()), ctx,
                                 u"Create stream global");
      if (m_IStreamRx) qz::LogIfFailed(m_IStreamRx->Write(data, count, nullptr), ctx, u"Write the data to the stream");
    }
    ReleaseMutex(m_hRxDataMutex);
    if (count > 0) qz::LogIfFailed(SetSerialPortEvent(1), ctx, u"SetSerialPortEvent");
  });
}

// Setup, loop and cleanup in one function. The frame turns a throw into hr, so cleanup runs after
// a failed setup as well, and hr becomes the thread's exit code.
DWORD QZSerialRxThread::RunThread() {
  CQZMethodContext ctx(*GetObjectCLSID(), u"RunThread");
  std::vector<BYTE> buffer;
  // These flags record which OVERLAPPED is in use. While one is set, its OVERLAPPED and its
  // target, buffer or status_events_, belong to the pending operation and must not be reused.
  bool read_out = false;
  bool status_out = false;
  // May run with only part of the setup done, hence the tests. Each handle is set to null as it is
  // closed, because GetData and ChangeMask take null to mean that the thread is gone.
  auto cleanup = [&] {
    if (m_hRxDataMutex) CloseHandle(std::exchange(m_hRxDataMutex, nullptr));
    if (HandleUsable()) {
      // The outstanding read and wait end before their buffer and OVERLAPPEDs go.
      if (read_out || status_out) {
        // CancelIo reaches only operations started by the calling thread, so this must run on the
        // receive thread. Cancelling is not yet completion: the calls below pass TRUE to wait
        // until the system has let go of the memory.
        CancelIo(*m_phComm);
        DWORD n = 0;
        if (read_out) GetOverlappedResult(*m_phComm, &m_tOLRead, &n, TRUE);
        if (status_out) GetOverlappedResult(*m_phComm, &m_tOLStatus, &n, TRUE);
        read_out = status_out = false;
      }
      qz::LogIfFailed(SetCommMask(EV_RXCHAR | EV_DSR), ctx, u"SetCommMask");
      EscapeCommFunction(*m_phComm, CLRDTR);
    }
    if (m_tOLRead.hEvent) CloseHandle(std::exchange(m_tOLRead.hEvent, nullptr));
    if (m_tOLStatus.hEvent) CloseHandle(std::exchange(m_tOLStatus.hEvent, nullptr));
    if (mask_changed_) CloseHandle(std::exchange(mask_changed_, nullptr));
  };
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    if (!HandleUsable()) qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"Serial Port did not Open").Throw();
    buffer.resize(m_dwReadSize);
    m_tOLRead = OVERLAPPED{};
    // Manual reset, as overlapped operations expect: the signal outlasts the wait, and starting
    // the next operation clears it.
    m_tOLRead.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_tOLRead.hEvent)
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create Event m_tOLRead.hEvent").Throw();
    m_tOLStatus = OVERLAPPED{};
    m_tOLStatus.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_tOLStatus.hEvent)
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create Event m_tOLStatus.hEvent").Throw();
    // Auto reset, unlike the two above: one wake uses the signal up. Otherwise the loop, which has
    // nothing to do for this event, would spin.
    mask_changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!mask_changed_) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create Event mask change").Throw();
    m_hRxDataMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (!m_hRxDataMutex)
      qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, qz::HResultFromLastError(), u"Creating Data Access RX Mutex").Throw();
    // The positions are the WAIT_OBJECT_0 + n cases below, so the two must change together.
    const HANDLE waits[] = {m_tOLRead.hEvent, m_tOLStatus.hEvent, GetStopEvent(), mask_changed_};
    SignalStarted();  // GetData can take the mutex from here on

    qz::LogIfFailed(CheckCommStatus(), ctx, u"CheckCommStatus");
    bool stop = false;
    while (!stop) {
      if (!read_out) {
        DWORD got = 0;
        // A read that completes at once leaves read_out false, and the loop issues the next one
        // until a read stays pending.
        if (ReadFile(*m_phComm, buffer.data(), m_dwReadSize, &got, &m_tOLRead)) {
          if (got > 0) qz::LogIfFailed(BufferPortData(buffer.data(), got), ctx, u"BufferPortData");
        } else if (GetLastError() == ERROR_IO_PENDING) {
          read_out = true;
        } else {
          // The read counts as outstanding: the thread goes on checking the line every pass, and a line that
          // went away is reported once rather than at every pass.
          qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"ReadFile").Log();
          read_out = true;
        }
      }
      if (!status_out) {
        // The system writes the event bits here when the wait completes, possibly much later, so
        // the target is a member and starts from 0 each time.
        status_events_ = 0;
        // Events that were already waiting are reported at once; continue goes back to start the
        // next wait before the thread sleeps.
        if (WaitCommEvent(*m_phComm, &status_events_, &m_tOLStatus)) {
          qz::LogIfFailed(ReportCommEvent(status_events_), ctx, u"ReportCommEvent");
          continue;
        }
        if (GetLastError() == ERROR_IO_PENDING) status_out = true;
        // An empty mask (ERROR_INVALID_PARAMETER) or another failure: the next mask change or the pass's
        // wait brings the thread back here.
      }
      // Sleeping without a read outstanding would leave further bytes unnoticed until something
      // else woke the thread.
      if (!read_out) continue;
      // The wait takes the line's bytes itself, so their arrival wakes this thread and no other in between.
      const DWORD woke = qz::serial::WaitForMultipleObjectsOnPort(*m_phComm, 4, waits, kPassWaitMs);
      switch (woke) {
        case WAIT_OBJECT_0: {
          // Cleared before the result is known, so that a failed read is also followed by a new
          // one. A read that completes with 0 bytes stores nothing and fires no event.
          read_out = false;
          DWORD got = 0;
          if (GetOverlappedResult(*m_phComm, &m_tOLRead, &got, FALSE)) {
            if (got > 0) qz::LogIfFailed(BufferPortData(buffer.data(), got), ctx, u"BufferPortData");
          } else {
            qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"GetOverlappedResult").Log();
          }
          break;
        }
        case WAIT_OBJECT_0 + 1: {
          status_out = false;
          DWORD n = 0;
          if (GetOverlappedResult(*m_phComm, &m_tOLStatus, &n, FALSE)) {
            DWORD events = 0;
            // Takes the bits and leaves 0 behind, so that they are reported only once.
            std::swap(events, status_events_);
            qz::LogIfFailed(ReportCommEvent(events), ctx, u"ReportCommEvent");
          } else {
            qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"GetOverlappedResult").Log();
          }
          break;
        }
        case WAIT_OBJECT_0 + 2:
          stop = true;
          break;
        case WAIT_OBJECT_0 + 3:
          break;  // the mask changed: wait for comm events again
        // Finds line errors even when nobody subscribed to EV_ERR; on a quiet line this happens
        // every 500 ms.
        case WAIT_TIMEOUT:
          qz::LogIfFailed(CheckCommStatus(), ctx, u"a modem status check");
          break;
        case WAIT_FAILED:
          stop = true;
          qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"There was a serious problem with the Events").Log();
          qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"Report Error").Log();
          break;
        default:
          qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"Report Error").Log();
          break;
      }
    }
  });
  cleanup();
  return static_cast<DWORD>(hr);
}
