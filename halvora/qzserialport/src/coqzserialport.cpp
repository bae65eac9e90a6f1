// CoQZSerialPort: configuration and lifecycle, data and subscriptions, event delivery; see coqzserialport.h.
#include "coqzserialport.h"

#include "base/asciicase.h"
#include "base/lasterror.h"
#include "com/taskmem.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "kernel/event.h"
#include "kernel/mutex.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "registry/scopedregkey.h"

#include <cctype>

namespace {

// How long GetData and SendData wait for a stream's mutex.
constexpr DWORD kMutexWaitMs = 5000;
// How long Open waits for each thread to set itself up.
constexpr DWORD kThreadStartMs = 10000;
// The most bytes one SendData takes.
constexpr LONG kMaxSendLength = 65535;

}  // namespace

// Turns registry settings into an open, configured line and moves bytes between callers and two
// worker threads. Open fills dcb_, applies it with SetCommState, gives both thread bases the
// address of m_hSerialPort and then starts them; Close calls Stop on both before it closes that
// handle. SendData writes straight to the line when the transmit stream is empty and otherwise
// queues the rest there and sets m_hXmitEvent, while GetData takes the whole receive stream under
// its mutex. Subscriptions change the comm mask, and SetSerialPortEvent turns the kinds reported
// by the receive thread into sink calls.
HRESULT CoQZSerialPort::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZSerialPort, u"FinalConstruct");
  // Without its transmit stream the port could never send: the object is not made.
  const HRESULT hr = StreamResult();
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create transmit stream").Log();
    return hr;
  }
  return S_OK;
}

// Close goes first, so an owner that never called it still gets the handle closed; its failure can
// only be logged, as this method returns nothing. StopAndJoin then follows for each thread before
// the object's members, which the threads' code uses, are destroyed.
void CoQZSerialPort::FinalRelease() {
  CQZErrorInfoKeeper keep;
  CQZMethodContext ctx(CLSID_QZSerialPort, u"FinalRelease");
  qz::LogIfFailed(Close(), ctx, u"Close");
  QZSerialTxThread::StopAndJoin();
  QZSerialRxThread::StopAndJoin();
}

// Sets the prefix that a later Open joins with PortName; a port that is already open is not
// affected. A null source keeps the current key. The test for a trailing backslash makes
// "SOFTWARE\X" and "SOFTWARE\X\" both end up as "SOFTWARE\X\Serial Port\".
HRESULT CoQZSerialPort::Initialize(LPWSTR RegistrySource, IUnknown*) {
  return MethodOf<IQZSerialPort2>(u"Initialize", [&](const CQZMethodContext&) {
    if (!RegistrySource) return;
    registry_key_ = RegistrySource;
    if (!registry_key_.empty() && registry_key_.back() == u'\\')
      registry_key_ += u"Serial Port\\";
    else
      registry_key_ += u"\\Serial Port\\";
  });
}

// Works in a fixed order: registry key, device, buffers and timeouts, rate and framing, flow
// control, threads. The device has to be open before the line settings are read, because InitDCB
// loads the driver's current DCB and the registry values then replace single fields of it.
HRESULT CoQZSerialPort::Open(BSTR PortName) {
  return Method(u"Open", [&](const CQZMethodContext& ctx) {
    // A second Open would leak the handle and run a second pair of threads on it.
    qz::CheckPrecondition(ctx, m_hSerialPort == INVALID_HANDLE_VALUE, u"Port already open");
    if (!PortName) qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"INVALID_HANDLE_VALUE").Throw();
    std::u16string full = registry_key_;
    if (full.empty() || full.back() != u'\\') full += u'\\';
    full += PortName;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, full.c_str()) != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Stage Key").Param(u"RegKey", full).Throw();

    // Reports failure as a bool so that each caller decides what a missing value means: Device
    // Name and Parity end the Open, Flow Control falls back to NONE.
    auto read_string = [&](LPCWSTR name, std::u16string* out) {
      const bool ok = SUCCEEDED(QueryStringFromRegistry(CLSID_QZSerialPort, key.Get(), full.c_str(), name, out, 127));
      qz::DiscardErrorInfo();
      return ok;
    };
    // Throws where read_string returns false, so all the numeric settings are mandatory. The
    // output is zeroed first, which gives the RegValue parameter a defined value when the query
    // fails.
    auto read_dword = [&](LPCWSTR name, LPCWSTR text, DWORD* out) {
      *out = 0;
      const bool ok = SUCCEEDED(QueryDWORDFromRegistry(CLSID_QZSerialPort, key.Get(), full.c_str(), name, out));
      qz::DiscardErrorInfo();
      if (!ok) {
        qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, text)
            .Param(u"RegKey", std::u16string(name))
            .Param(u"RegValue", static_cast<LONG>(*out))
            .Throw();
      }
    };

    // The device comes from this value and not from PortName, which only selects the registry key;
    // the two names may differ. The handle is opened for overlapped use because the receive thread
    // keeps a read and a comm-event wait outstanding on it while other calls use the same handle.
    std::u16string device;
    if (!read_string(u"Device Name", &device)) {
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Device Name")
          .Param(u"RegKey", std::u16string(u"Device Name"))
          .Param(u"RegValue", device)
          .Throw();
    }
    // The platform opens only a terminal, named by its COM name or its device path.
    m_hSerialPort = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hSerialPort == INVALID_HANDLE_VALUE)
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, qz::HResultFromLastError(), u"Device Name").Throw();

    if (HRESULT hr = InitDCB(); FAILED(hr)) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgLoadFromFile, hr, u"InitDCB").Param(u"Initialize", std::u16string(u"DCB")).Throw();
    }
    // The reset goes with the close because INVALID_HANDLE_VALUE is what Open's precondition and
    // the other methods test for. Callers save the last error in hr beforehand, since CloseHandle
    // may overwrite it.
    auto close_port = [&] {
      CloseHandle(m_hSerialPort);
      m_hSerialPort = INVALID_HANDLE_VALUE;
    };
    if (!SetupComm(m_hSerialPort, 1024, 1024)) {
      const HRESULT hr = qz::HResultFromLastError();
      close_port();
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, hr, u"SetupComm").Throw();
    }
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(m_hSerialPort, &timeouts)) {
      const HRESULT hr = qz::HResultFromLastError();
      close_port();
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, hr, u"GetCommTimeouts").Throw();
    }
    // Only ReadIntervalTimeout is set, to 1 ms. A read waits without limit for its first byte and
    // then completes when the buffer is full or the line pauses for longer than that, so a short
    // burst is delivered without waiting for 1024 bytes. Writes get no timeout.
    timeouts = COMMTIMEOUTS{1, 0, 0, 0, 0};
    if (!SetCommTimeouts(m_hSerialPort, &timeouts)) {
      const HRESULT hr = qz::HResultFromLastError();
      close_port();
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, hr, u"SetCommTimeouts").Throw();
    }

    DWORD value = 0;
    read_dword(u"Baud", u"Baud", &value);
    dcb_.BaudRate = value;
    // This number does not choose the device; it is what SetSerialPortEvent passes to the sinks to
    // tell them which port fired.
    read_dword(u"Com Port", u"Com Port", &value);
    port_number_ = static_cast<USHORT>(value);
    // The value is the DCB code and not a count: 0 means one stop bit, 1 means one and a half, 2
    // means two.
    read_dword(u"Stop Bits", u"Stop Bits (0,1,2)", &value);
    dcb_.StopBits = static_cast<BYTE>(value);
    read_dword(u"Data Bits", u"Data Bits (5-8)", &value);
    dcb_.ByteSize = static_cast<BYTE>(value);
    std::u16string parity;
    if (!read_string(u"Parity", &parity)) {
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Parity (N,E,O,M)")
          .Param(u"RegKey", std::u16string(u"Parity"))
          .Param(u"RegValue", parity)
          .Throw();
    }
    // Only the first letter counts, so "E" and "EVEN" both select even parity. An empty string or
    // an unlisted letter keeps the NOPARITY that InitDCB put into dcb_.
    switch (parity.empty() ? u'\0' : parity[0]) {  // upper case only
      case u'E': dcb_.Parity = EVENPARITY; break;
      case u'M': dcb_.Parity = MARKPARITY; break;
      case u'N': dcb_.Parity = NOPARITY; break;
      case u'O': dcb_.Parity = ODDPARITY; break;
      case u'S': dcb_.Parity = SPACEPARITY; break;
      default: break;
    }
    // The settings must reach the driver here: SetFlowControl reloads dcb_ with GetCommState, so a
    // rate or framing held only in dcb_ would be lost.
    if (!SetCommState(m_hSerialPort, &dcb_))
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, qz::HResultFromLastError(), u"SetCommState").Throw();
    std::u16string flow;
    // This is the one optional setting. Its absence is logged and the port opens without
    // handshake.
    if (!read_string(u"Flow Control", &flow)) {
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Flow Control (RTS/CTS,DTR/DSR,XOFF/XON,NONE)")
          .Param(u"RegKey", std::u16string(u"Flow Control"))
          .Param(u"RegValue", flow)
          .Log();
      flow = u"NONE";
    }
    if (key.Close() != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Stage Key").Param(u"RegKey", full).Throw();

    // Mode 1 is RTS/CTS, 2 is DTR/DSR and 0 is no handshake; a text that matches none of the names
    // also gives 0. The variable text only labels the error item if SetFlowControl fails.
    LONG mode = 0;
    std::u16string text = u"NONE";
    if (qz::EqualsIgnoringAsciiCase(flow, u"RTS/CTS")) mode = 1, text = u"RTS/CTS";
    else if (qz::EqualsIgnoringAsciiCase(flow, u"DTR/DSR")) mode = 2, text = u"DTR/DSR";
    else if (qz::EqualsIgnoringAsciiCase(flow, u"XOFF/XON")) text = u"XOFF/XON";  // the settings of no handshake
    if (HRESULT hr = SetFlowControl(mode); FAILED(hr)) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgLoadFromFile, hr, text).Param(u"SetFlowControl", mode).Throw();
    }

    // Both threads get the address of the member and not its value, so they see the reset that
    // Close makes. The pointers and sizes have to be set before the threads start, as RunThread
    // tests the handle and sizes its buffer at once. SetComHandle also empties the comm mask, so
    // subscriptions are made after Open.
    QZSerialTxThread::m_phComm = &m_hSerialPort;
    m_dwWriteChunk = 1024;
    qz::LogIfFailed(SetComHandle(&m_hSerialPort), ctx, u"SetComHandle");
    m_dwReadSize = 1024;
    // Each thread is waited for until its mutex exists, so GetData and SendData work once Open returns.
    if (HRESULT hr = QZSerialTxThread::StartAndWait(kThreadStartMs); FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgStartThread, hr, u"Start Thread", 2).Throw();
    if (HRESULT hr = QZSerialRxThread::StartAndWait(kThreadStartMs); FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgStartThread, hr, u"Start Thread", 2).Throw();
  });
}

// Fills dcb_ only; nothing reaches the line until Open calls SetCommState. Starting from
// GetCommState keeps the driver's values in the fields not set here. The base is 9600 baud, 8 data
// bits, no parity, one stop bit, with DTR and RTS raised and no handshake; Open then replaces
// rate, data bits, stop bits and, for a known letter, parity.
HRESULT CoQZSerialPort::InitDCB() {
  CQZMethodContext ctx(CLSID_QZSerialPort, u"InitDCB");
  return qz::FunctionFrame(ctx, [&] {
    if (m_hSerialPort == INVALID_HANDLE_VALUE)
      qz::ErrorItem(ctx, qz::kMsgCloseHandle, E_FAIL, u"INVALID_HANDLE_VALUE").Throw();
    if (!GetCommState(m_hSerialPort, &dcb_)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Get Comm State").Throw();
    dcb_.BaudRate = 9600;
    // Win32 supports binary transfers only, so this flag has to be 1.
    dcb_.fBinary = 1;
    dcb_.fParity = 1;
    dcb_.fOutxCtsFlow = 0;
    dcb_.fOutxDsrFlow = 0;
    dcb_.fDtrControl = DTR_CONTROL_ENABLE;
    dcb_.fDsrSensitivity = 0;
    dcb_.fTXContinueOnXoff = 0;
    dcb_.fOutX = 0;
    dcb_.fInX = 0;
    dcb_.fRtsControl = RTS_CONTROL_ENABLE;
    dcb_.XonLim = 0;
    dcb_.XoffLim = 0;
    dcb_.ByteSize = 8;
    dcb_.Parity = NOPARITY;
    dcb_.StopBits = ONESTOPBIT;
    // With fOutX and fInX at 0 these characters control nothing, but they must still differ,
    // because SetCommState rejects a DCB whose XON and XOFF characters are equal.
    dcb_.XonChar = 0x11;
    dcb_.XoffChar = 0x13;
    dcb_.EvtChar = 0;
  });
}

// Reads the DCB back from the driver and changes only the handshake fields, so the rate and
// framing applied earlier survive. A mode other than 1 or 2 switches hardware handshake off.
HRESULT CoQZSerialPort::SetFlowControl(LONG mode) {
  CQZMethodContext ctx(CLSID_QZSerialPort, u"SetFlowControl");
  return qz::FunctionFrame(ctx, [&] {
    if (m_hSerialPort == INVALID_HANDLE_VALUE)
      qz::ErrorItem(ctx, qz::kMsgCloseHandle, E_FAIL, u"INVALID_HANDLE_VALUE").Throw();
    if (!GetCommState(m_hSerialPort, &dcb_)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Get Comm State").Throw();
    dcb_.fOutxCtsFlow = mode == 1;
    dcb_.fOutxDsrFlow = mode == 2;
    // A line that takes no part in the handshake is held raised. Mode 1 gives RTS to the driver
    // and leaves DTR enabled, mode 2 does the reverse, and mode 0 enables both.
    dcb_.fDtrControl = mode == 2 ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
    dcb_.fRtsControl = mode == 1 ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb_.fDsrSensitivity = 0;
    dcb_.fTXContinueOnXoff = 0;
    dcb_.fOutX = 0;
    dcb_.fInX = 0;
    dcb_.XonLim = 0;
    dcb_.XoffLim = 0;
    dcb_.XonChar = 0x11;
    dcb_.XoffChar = 0x13;
    if (!SetCommState(m_hSerialPort, &dcb_))
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"Set Comm State").Throw();
  });
}

// Stop is called on both threads before the handle they share is closed. Failures are logged and
// not thrown, so that one failing step does not keep the later ones from running. On a port that
// is already closed the handle part is skipped.
HRESULT CoQZSerialPort::Close() {
  return Method(u"Close", [&](const CQZMethodContext& ctx) {
    if (HRESULT hr = QZSerialTxThread::Stop(); FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgStopThread, hr, u"Stop Thread", 2).Log();
    if (HRESULT hr = QZSerialRxThread::Stop(); FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgStopThread, hr, u"Stop Thread", 2).Log();
    if (m_hSerialPort != INVALID_HANDLE_VALUE) {
      if (!CloseHandle(m_hSerialPort))
        qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), u"Closing serial port handle", 2).Log();
      // Reset even when CloseHandle failed, so that the old value is not used or closed again.
      m_hSerialPort = INVALID_HANDLE_VALUE;
    }
  });
}

// Does no more than Close; the registry key and the list of sinks stay as they are.
HRESULT CoQZSerialPort::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(Close(), static_cast<IQZSerialPort*>(this), ctx, u"Close");
  });
}

// Hands over all the buffered bytes in one CoTaskMemAlloc block, which the caller frees with
// CoTaskMemFree. Both outputs are cleared before the first check that can fail on state, and are
// filled last, so a failed call leaves no block with the caller. Having no bytes is an error and
// not a success with length 0.
HRESULT CoQZSerialPort::GetData(BYTE** ppbReceiveData, LONG* plDataLength) {
  return Method(u"GetData", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppbReceiveData, u"ppbReceiveData");
    qz::CheckPointer(ctx, plDataLength, u"plDataLength");
    *plDataLength = 0;
    *ppbReceiveData = nullptr;
    if (m_hSerialPort == INVALID_HANDLE_VALUE)
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, qz::kHrPreconditionNotMet, u"m_hSerialPort is invalid").Throw();
    const HANDLE mutex = m_hRxDataMutex;
    // The receive thread creates this mutex and sets it to null when it ends, so null means that
    // no thread is running. That case and a wait of more than 5 seconds both return E_PENDING.
    if (!mutex || WaitForSingleObject(mutex, kMutexWaitMs) != WAIT_OBJECT_0)
      qz::ErrorItem(ctx, qz::kMsgTimeout, E_PENDING, u"GetRxDataMutex").Throw();
    // Releases on every way out, a throw included. BufferPortData waits for this mutex without a
    // time limit, so a missed release would block the receive thread for good.
    struct Releaser {
      HANDLE m;
      const CQZMethodContext& ctx;
      ~Releaser() {
        if (!ReleaseMutex(m)) qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, qz::HResultFromLastError(), u"Releasing receive mutex").Log();
      }
    } releaser{mutex, ctx};
    // An empty pointer is an ordinary state: a successful GetData drops the stream, and
    // BufferPortData makes a new one when more bytes arrive.
    if (!m_IStreamRx) qz::ErrorItem(ctx, qz::kMsgGetTaskAllocator + 0x36, E_FAIL, u"m_IStreamRx is NULL").Throw();
    STATSTG st{};
    if (HRESULT hr = m_IStreamRx->Stat(&st, STATFLAG_NONAME); FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"Getting status of receive stream").Throw();
    const ULONG size = st.cbSize.u.LowPart;
    if (size == 0) qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"No Data Received").Throw();
    BYTE* buffer = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!buffer) qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"Did not Create Storage").Throw();
    // Writing leaves the stream's position behind the last byte, so a read without this seek would
    // return nothing.
    LARGE_INTEGER zero{};
    if (HRESULT hr = m_IStreamRx->Seek(zero, STREAM_SEEK_SET, nullptr); FAILED(hr)) {
      CoTaskMemFree(buffer);
      qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"Seek in receive stream").Throw();
    }
    ULONG got = 0;
    if (HRESULT hr = m_IStreamRx->Read(buffer, size, &got); FAILED(hr)) {
      CoTaskMemFree(buffer);
      qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"Read from receive stream").Throw();
    }
    // Dropping the stream is what consumes the bytes: the next call cannot return them again, and
    // the next bytes received start a new stream. It happens only after the read has succeeded.
    m_IStreamRx.Reset();
    *ppbReceiveData = buffer;
    *plDataLength = static_cast<LONG>(got);
  });
}

// Takes 0 to 65535 bytes; plDataLength is only read, so it does not report how many bytes went
// out. Success means that the bytes were written or queued, not that they have left the line.
// Bytes go directly to the line only when none are queued, which keeps them in the order of the
// calls.
HRESULT CoQZSerialPort::SendData(BYTE* pbSendData, LONG* plDataLength) {
  return Method(u"SendData", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbSendData, u"pbSendData");
    qz::CheckPointer(ctx, plDataLength, u"plDataLength");
    qz::CheckParameter(ctx, *plDataLength >= 0 && *plDataLength <= kMaxSendLength, u"plDataLength");
    if (m_hSerialPort == INVALID_HANDLE_VALUE || !m_hXmitEvent || !m_hTxDataMutex)
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, qz::kHrPreconditionNotMet, u"INVALID_HANDLE_VALUE").Throw();
    // The event is polled without waiting, at most twice and 1 ms apart. If it is set both times
    // the call returns E_PENDING; at that point nothing has been written or queued, so the caller
    // can repeat it without sending bytes twice.
    if (WaitForSingleObject(m_hXmitEvent, 0) == WAIT_OBJECT_0) {
      Sleep(1);
      if (WaitForSingleObject(m_hXmitEvent, 0) == WAIT_OBJECT_0)
        qz::ErrorItem(ctx, qz::kMsgSystemCall, E_PENDING, u"GetCOMTxEvent").Throw();
    }
    if (WaitForSingleObject(m_hTxDataMutex, kMutexWaitMs) != WAIT_OBJECT_0)
      qz::ErrorItem(ctx, qz::kMsgSystemCall, E_PENDING, u"GetTxDataMutex").Throw();
    {
      // The enclosing block ends before SetEvent, so the mutex is free again by the time the event
      // is set.
      struct Releaser {
        HANDLE m;
        const CQZMethodContext& ctx;
        ~Releaser() {
          if (!ReleaseMutex(m))
            qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, qz::HResultFromLastError(), u"Releasing transmit mutex").Log();
        }
      } releaser{m_hTxDataMutex, ctx};
      // With nothing queued ahead and no write under way the bytes go out from here, as far as the line takes
      // them at once; the transmit thread sends the rest, and waits for the line, as ever.
      const DWORD length = static_cast<DWORD>(*plDataLength);
      DWORD taken = 0;
      bool wake_thread = false;
      STATSTG st{};
      // If the stream holds bytes or Stat fails, taken stays 0 and the whole buffer is queued.
      // With 100 bytes of which the line takes 40, the 60 from offset 40 on go to the stream
      // below.
      if (length > 0 && SUCCEEDED(m_IStreamTx->Stat(&st, STATFLAG_NONAME)) && st.cbSize.QuadPart == 0)
        taken = WriteAtOnce(pbSendData, length, &wake_thread);
      // Everything went out, so neither the stream nor the event is touched; the thread is
      // involved only if WriteAtOnce asked for it. A length of 0 does not end here.
      if (taken == length && length > 0) {
        if (wake_thread) HandOff();
        return;
      }
      // Appends behind bytes that are still queued instead of overwriting them.
      LARGE_INTEGER zero{};
      m_IStreamTx->Seek(zero, STREAM_SEEK_END, nullptr);
      if (HRESULT hr = m_IStreamTx->Write(pbSendData + taken, length - taken, nullptr); FAILED(hr))
        qz::ErrorItem(ctx, qz::kMsgSystemCall, hr, u"Write to Stream").Throw();
    }
    if (!SetEvent(m_hXmitEvent))
      qz::ErrorItem(ctx, qz::kMsgSetEvent, qz::HResultFromLastError(), u"Setting transmission event").Throw();
  });
}

// The method name is passed in so that errors appear under the public method that was called. Only
// the value 1 subscribes; all others, -1 included, unsubscribe. The port has to be open, because
// the mask is kept by the driver and not by this object.
HRESULT CoQZSerialPort::Subscribe(LPCWSTR method, LONG boFlag, DWORD bit) {
  return Method(method, [&](const CQZMethodContext& ctx) {
    if (boFlag == 1)
      qz::ChainIfFailed(QZSerialRxThread::SetCommMask(bit), ctx, u"SetCommMask Rx");
    else
      qz::ChainIfFailed(QZSerialRxThread::ResetCommMask(bit), ctx, u"ResetCommMask Rx");
  });
}

HRESULT CoQZSerialPort::ReceiveCharEvents(LONG f) { return Subscribe(u"ReceiveCharEvents", f, EV_RXCHAR); }
HRESULT CoQZSerialPort::ReceiveTransmitQueueEmptyEvents(LONG f) {
  return Subscribe(u"ReceiveTransmitQueueEmptyEvents", f, EV_TXEMPTY);
}
HRESULT CoQZSerialPort::ReceiveCTSStateChangeEvents(LONG f) { return Subscribe(u"ReceiveCTSStateChangeEvents", f, EV_CTS); }
HRESULT CoQZSerialPort::ReceiveDSRStateChangeEvents(LONG f) { return Subscribe(u"ReceiveDSRStateChangeEvents", f, EV_DSR); }
HRESULT CoQZSerialPort::ReceiveRLSDStateChangeEvents(LONG f) {
  return Subscribe(u"ReceiveRLSDStateChangeEvents", f, EV_RLSD);
}
HRESULT CoQZSerialPort::ReceiveBreakEvents(LONG f) { return Subscribe(u"ReceiveBreakEvents", f, EV_BREAK); }
HRESULT CoQZSerialPort::ReceiveLineStatusErrorEvents(LONG f) {
  return Subscribe(u"ReceiveLineStatusErrorEvents", f, EV_ERR);
}
HRESULT CoQZSerialPort::ReceiveRingEvents(LONG f) { return Subscribe(u"ReceiveRingEvents", f, EV_RING); }

// The order differs by direction. Subscribing sets the character before the mask bit, so the new
// subscription does not start with the previous character; unsubscribing clears the bit first, so
// the change to character 0 is not reported as an event.
HRESULT CoQZSerialPort::ReceiveSpecificCharEvents(LONG boFlag, BYTE bChar) {
  return Method(u"ReceiveSpecificCharEvents", [&](const CQZMethodContext& ctx) {
    HANDLE* handle = nullptr;
    qz::ChainIfFailed(GetComHandle(&handle), ctx, u"Get Comm Handle Rx Thread");
    if (!handle || *handle == INVALID_HANDLE_VALUE)
      qz::ErrorItem(ctx, qz::kMsgCloseHandle, E_FAIL, u"INVALID_HANDLE_VALUE").Throw();
    // Works on a fresh copy of the driver's DCB, so that only EvtChar changes; dcb_ is not
    // updated.
    auto set_char = [&](char c) {
      DCB dcb{};
      if (!GetCommState(*handle, &dcb)) qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, qz::HResultFromLastError(), u"GetCommState").Throw();
      dcb.EvtChar = c;
      if (!SetCommState(*handle, &dcb)) qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, qz::HResultFromLastError(), u"SetCommState").Throw();
    };
    if (boFlag == 1) {
      set_char(static_cast<char>(bChar));
      qz::ChainIfFailed(QZSerialRxThread::SetCommMask(EV_RXFLAG), ctx, u"SetCommMask Rx");
    } else {
      qz::ChainIfFailed(QZSerialRxThread::ResetCommMask(EV_RXFLAG), ctx, u"ResetCommMask Rx");
      set_char(0);
    }
  });
}

// Failures return a bare E_FAIL with no error item, and the output is written only on success.
HRESULT CoQZSerialPort::GetPortStatus(DWORD* pdwState) {
  if (!pdwState || m_hSerialPort == INVALID_HANDLE_VALUE) return E_FAIL;
  DWORD state = 0;
  if (!GetCommModemStatus(m_hSerialPort, &state)) return E_FAIL;
  *pdwState = state;
  return S_OK;
}

// Runs on the receive thread and holds the object lock while it calls the sinks, so a slow sink
// delays both reception and changes to the sink list. Apart from 1, which BufferPortData passes
// once bytes are stored, kind is an EV_ bit: EV_CTS is 8 and reaches CTSStateChangeEvent.
HRESULT CoQZSerialPort::SetSerialPortEvent(SHORT kind) {
  CQZMethodContext ctx(CLSID_QZSerialPort, u"SetSerialPortEvent");
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::ObjectLockGuard lock(this);
    const USHORT port = port_number_;
    HRESULT outcome = S_OK;
    const char16_t* step = u"Error Event";
    // A sink that returns a failure does not keep the remaining ones from being called. With no
    // sinks connected the result is S_OK.
    for (auto& c : events_.Connections()) {
      IQZSerialPortEvent* sink = c.sink.Get();
      switch (kind) {
        case 1: outcome = sink->CharEvent(port), step = u"Send Char Even"; break;
        case 2: outcome = sink->SpecificCharEvent(port), step = u"Send Specific Char Even"; break;
        case 4: outcome = sink->TransmitQueueEmptyEvent(port), step = u"Transmit QueueEmpty Event"; break;
        case 8: outcome = sink->CTSStateChangeEvent(port), step = u"CTS State Change Event"; break;
        case 0x10: outcome = sink->DSRStateChangeEvent(port), step = u"DSR State Change Event"; break;
        case 0x20: outcome = sink->RLSDStateChangeEvent(port), step = u"RLSD State Change Event"; break;
        case 0x40: outcome = sink->BreakEvent(port), step = u"Break Event"; break;
        case 0x80: outcome = sink->LineStatusErrorEvent(port), step = u"Line Status Error Event"; break;
        case 0x100: outcome = sink->RingEvent(port), step = u"Ring Event"; break;
        default: outcome = sink->ErrorEvent(port, kind), step = u"Error Event"; break;
      }
    }
    if (FAILED(outcome)) qz::ChainIfFailed(outcome, ctx, step);
    return S_OK;
  });
}
