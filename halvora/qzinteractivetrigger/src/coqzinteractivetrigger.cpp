// CoQZInteractiveTrigger: construction, settings, connection, sending and the worker; see coqzinteractivetrigger.h.
#include "coqzinteractivetrigger.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/connpoint.h"
#include "com/taskmem.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "halvora/qzportname.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "qztriggermessage.h"
#include "qztriggerportsink.h"

#include <algorithm>

using qz::ErrorItem;

namespace {

// The longest "ComPortSource" and "TriggerInsertMode" (128 characters with the terminator).
constexpr DWORD kMaxSettingChars = 127;
// Names, attributes, values and security of the key and everything below it.
constexpr DWORD kChangeFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                                REG_NOTIFY_CHANGE_SECURITY;
// A port still busy with the bytes before (E_PENDING, after its own 1 ms pause) is asked again this often.
constexpr int kBusyPortTries = 200;

// The configuration prefix the serial port gets: the key without its last two components (a trailing
// separator does not count as one), or empty when the key has fewer than three.
std::u16string SerialPrefix(const std::u16string& key) {
  // Both slash directions count as separators, so a key written with either splits into the same
  // components.
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  auto last_before = [&](size_t end) -> size_t {  // the last separator before position end
    // The loop counts down with i one above the index it tests, so an end of 0 falls straight
    // through to npos instead of wrapping around.
    for (size_t i = end; i > 0; --i)
      if (separator(key[i - 1])) return i - 1;
    return std::u16string::npos;
  };
  size_t last = last_before(key.size());
  // A trailing separator is stepped over here. In "A\B\C\" the last separator is at 5, the end of
  // the text, so the search goes on to the one at 3, just as for "A\B\C".
  if (last != std::u16string::npos && last + 1 == key.size()) last = last_before(last);
  if (last == std::u16string::npos) return {};
  const size_t before = last_before(last);
  // The separator itself stays in the prefix: "A\B\C" has separators at 3 and 1, and substr(0, 2)
  // gives "A\". "A\B" has only one, so the result is empty.
  return before == std::u16string::npos ? std::u16string() : key.substr(0, before + 1);
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------------------------

HRESULT CoQZInteractiveTrigger::FinalConstruct() {
  CQZMethodContext ctx(kClassInfo.clsid, u"FinalConstruct", qualifier_.c_str());
  return qz::LoggingFrame(ctx, [&] {
    // Both inner objects get this object's controlling unknown as their outer, and COM requires
    // IUnknown to be the interface asked for in an aggregating creation. The step text tells the
    // two failures apart in the report.
    auto aggregate = [&](REFCLSID clsid, qz::ComPtr<IUnknown>& inner, const char16_t* step) {
      const HRESULT hr = qz::CreateInstance(clsid, &inner, CLSCTX_INPROC_SERVER, GetControllingUnknown());
      if (FAILED(hr))
        ErrorItem(ctx, qz::kMsgCreateObject, hr, step).Param(u"CLSID", clsid).Param(u"IID", IID_IUnknown).Throw();
    };
    aggregate(CLSID_QZDiagnostics, m_pUnkDiagnostics, u"Create QZDiagnostics Object");
    aggregate(CLSID_QZSerialPort, m_pUnkSerial, u"Create QZSerialPort Object");
    const HRESULT hr = QZTriggerPortSink::CreateObject(&sink_, static_cast<IQZSerialPortEvent*>(this));
    if (FAILED(hr)) ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create serial port event sink").Throw();
  });
}

// Teardown runs from the users to the used: first the worker, which waits on the events and reads
// from the port, then the sink that calls back into this object, then the handles, and last the
// inner objects.
void CoQZInteractiveTrigger::FinalRelease() {
  CQZErrorInfoKeeper keep;
  // A device let go while connected still ends its worker before the members it uses go.
  StopAndJoin();
  if (sink_) sink_->Detach();
  CQZMethodContext ctx(kClassInfo.clsid, u"FinalRelease", qualifier_.c_str());
  qz::LoggingFrame(ctx, [&] { qz::LogIfFailed(DestroyEvents(), ctx, u"DestroyEvents"); });
  m_pHalvora.Reset();
  m_pUnkSerial.Reset();
  m_pUnkDiagnostics.Reset();
  sink_.Reset();
}

// Interfaces of the two aggregated objects are reached through here. The serial port is asked
// first, so an interface that both support comes from the port, and the diagnostics object's
// answer is final.
HRESULT CoQZInteractiveTrigger::QueryInterfaceExtra(REFIID iid, void** ppv) {
  if (m_pUnkSerial && SUCCEEDED(m_pUnkSerial->QueryInterface(iid, ppv))) return S_OK;
  if (m_pUnkDiagnostics) return m_pUnkDiagnostics->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

// For port calls whose failure must not stop the caller: the failure is chained with the port's
// own error info inside a logging frame, nothing is returned, and the caller goes on with its next
// step.
void CoQZInteractiveTrigger::LogPortFailure(HRESULT hr, const CQZMethodContext& ctx, std::u16string_view step) {
  if (SUCCEEDED(hr)) return;
  qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(hr, m_pUnkSerial.Get(), IID_IQZSerialPort, ctx, step); });
}

// ---- settings -------------------------------------------------------------------------------------------------

HRESULT CoQZInteractiveTrigger::Initialize(LPWSTR RegistrySource, IUnknown* pHalvora) {
  qz::ObjectLockGuard lock(this);
  // From here on every report names the device by its key. Set before any context points at the text.
  registry_key_ = RegistrySource ? RegistrySource : u"";
  qualifier_ = registry_key_;
  return Method(u"Initialize", qualifier_.c_str(), [&](const CQZMethodContext& ctx) {
    m_pHalvora = pHalvora;
    // The settings come first because the port name opened further down is read here. A missing
    // key or an unusable ComPortSource ends Initialize before the port is touched.
    qz::ChainIfFailed(GetDefaultValues(), ctx, u"GetDefaultValues");
    qz::CheckPointer(ctx, m_pUnkSerial.Get(), u"m_pUnkSerial");
    qz::ComPtr<IQZSerialPort2> port;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&port);
    if (FAILED(hr)) ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZSerialPort").Param(u"IID", IID_IQZSerialPort2).Throw();
    // A nonzero cookie means the sink is already connected, so a repeated Initialize does not
    // subscribe twice and get each event double. Destroy sets the cookie back to zero.
    if (advise_cookie_ == 0) {
      qz::ComPtr<IConnectionPointContainer> container;
      qz::ComPtr<IConnectionPoint> point;
      // The connection point is asked of the inner object directly, not of the controlling
      // unknown, so it is the port's own container that answers.
      hr = m_pUnkSerial->QueryInterface(&container);
      if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZSerialPortEvent, point.ReleaseAndGetAddressOf());
      if (SUCCEEDED(hr)) hr = point->Advise(sink_->GetUnknown(), &advise_cookie_);
      if (FAILED(hr)) ErrorItem(ctx, qz::kMsgCheckStatus, hr, u"AtlAdvise IQZSerialPortEvent").Throw();
    }
    // A key of fewer than three components gives no prefix: the port keeps its own default key.
    std::u16string prefix = SerialPrefix(registry_key_);
    // Failures of the port are chained through the port's own error info (the device reports only its own).
    IUnknown* inner = m_pUnkSerial.Get();
    qz::ChainIfFailed(port->Initialize(prefix.empty() ? nullptr : prefix.data(), pHalvora), inner, IID_IQZSerialPort2,
                      ctx, u"Initialize aggregated QZSerialPort object");
    std::u16string name;
    {
      // The name is copied under the lock and used after it, because the worker can replace it
      // through GetDefaultValues when the registry key changes. The lock is not held during Open.
      std::lock_guard settings(settings_lock_);
      name = serial_port_name_;
    }
    qz::ChainIfFailed(port->Open(qz::Bstr(name).Get()), inner, IID_IQZSerialPort, ctx, u"Open");
    // A BREAK on the line is reported to the device (the port reports none unless asked).
    LogPortFailure(port->ReceiveBreakEvents(1), ctx, u"ReceiveBreakEvents");
  });
}

// Runs on the caller's thread from Initialize and on the worker's after a registry change. Values
// are gathered in locals and stored only at the end, so a failure that throws leaves the former
// settings whole. Only ComPortSource is required; each other value has a fallback, and its failure
// is just logged.
HRESULT CoQZInteractiveTrigger::GetDefaultValues() {
  CQZMethodContext ctx(kClassInfo.clsid, u"GetDefaultValues", qualifier_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, registry_key_.c_str()) != ERROR_SUCCESS)
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open InteractiveTrigger Key").Param(u"RegKey", registry_key_).Throw();
    const LPCWSTR path = registry_key_.c_str();
    // A value that cannot be read: its failure is raised (throw) or logged, naming the key and the value.
    auto unreadable = [&](LPCWSTR value, std::u16string_view step, bool raise) {
      // Error info left by the failed read is dropped first, so it cannot be mistaken for part of
      // the report built here.
      qz::DiscardErrorInfo();
      ErrorItem item(ctx, qz::kMsgQueryRegistryValue, E_FAIL, step);
      item.Param(u"RegKey", registry_key_).Param(u"RegValue", std::u16string(value));
      if (raise) item.Throw();
      item.Log();
    };
    std::u16string port, mode;
    if (FAILED(QueryStringFromRegistry(kClassInfo.clsid, key.Get(), path, u"ComPortSource", &port, kMaxSettingChars)))
      unreadable(u"ComPortSource", u"ComPortSource", true);
    // The line is one key below the serial port's key: a name with a separator would open another key's line.
    if (!qz::halvora::ValidPortName(port)) {
      ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter").Param(u"PARAM", u"ComPortSource").Throw();
    }
    if (FAILED(QueryStringFromRegistry(kClassInfo.clsid, key.Get(), path, u"TriggerInsertMode", &mode,
                                       kMaxSettingChars))) {
      unreadable(u"TriggerInsertMode", u"TriggerInsertMode", false);
      mode = u"Single";
    }
    // Ranges are not checked while reading. SendPeriodicTrigger checks them when a trigger is
    // sent, so an Interval of 0 in the registry is stored here and refused there.
    DWORD duration = 5, interval = 0, timeout = 3000;
    if (FAILED(QueryDWORDFromRegistry(kClassInfo.clsid, key.Get(), path, u"Duration", &duration))) {
      unreadable(u"Duration", u"Query Insertion Duration", false);
      // Assigned again so that the fallback holds whatever the failed read left in the variable.
      duration = 5;
    }
    if (FAILED(QueryDWORDFromRegistry(kClassInfo.clsid, key.Get(), path, u"Interval", &interval))) {
      unreadable(u"Interval", u"Query Insertion Interval", false);
      // Duration has to be read before Interval, because the fallback builds on it: a Duration of
      // 8 gives an interval of 9, and with both unreadable the result is 5 and 6.
      interval = duration + 1;
    }
    if (FAILED(QueryDWORDFromRegistry(kClassInfo.clsid, key.Get(), path, u"CommandTimeout", &timeout))) {
      unreadable(u"CommandTimeout", u"Query Insertion Command Timeout", false);
      timeout = 3000;
    }
    if (key.Close() != ERROR_SUCCESS) ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close InteractiveTrigger Key").Throw();
    {
      // The two strings change together under the lock that InsertModePeriodic and Initialize take
      // to read them, since a string cannot be read while another thread moves a new one in.
      std::lock_guard settings(settings_lock_);
      serial_port_name_ = std::move(port);
      insert_mode_ = std::move(mode);
    }
    duration_ = static_cast<LONG>(duration);
    interval_ = static_cast<LONG>(interval);
    command_timeout_ = static_cast<LONG>(timeout);
  });
}

bool CoQZInteractiveTrigger::InsertModePeriodic() {
  std::lock_guard settings(settings_lock_);
  // Only the first eight characters count, and case matters: "Periodic" and "Periodically" match,
  // while "periodic", "Single" and an empty mode do not.
  return insert_mode_.compare(0, 8, u"Periodic") == 0;
}

// ---- connection -----------------------------------------------------------------------------------------------

HRESULT CoQZInteractiveTrigger::Connect() {
  return Method(u"Connect", qualifier_.c_str(), [&](const CQZMethodContext& ctx) {
    qz::ObjectLockGuard lock(this);
    // A running worker waits on the handles: a second Connect leaves them alone.
    if (worker_running_) ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();
    StopAndJoin();  // a worker that ended on its own is joined, and its handles go
    qz::LogIfFailed(DestroyEvents(), ctx, u"DestroyEvents");
    // The handles must exist before the worker starts, because RunThread copies them into its wait
    // array once, and before the enquiry, because SetTimer needs the command timer.
    qz::ChainIfFailed(CreateEvents(), ctx, u"CreateEvents");
    // Set before the start because RunThread clears the flag as it ends. Set afterwards, it could
    // overwrite the false of a worker that had already finished and leave the device looking
    // connected.
    worker_running_ = true;
    // The base class has to be named: this class has its own Start and Stop, which do nothing but
    // return S_OK and hide the thread's.
    if (CQZWorkerThread::Start() != S_OK) {
      worker_running_ = false;
      ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();
    }
    // Sent last, when the worker can already receive the answer. If it cannot be sent, Connect
    // reports failure but the worker keeps running, so DisConnect is still needed before another
    // Connect.
    qz::ChainIfFailed(VendorAndVersionEnquiry(), ctx, u"Initial enquiry to see if inserter is present");
  });
}

// Failures are logged and the caller gets S_OK whatever happens, with no error info left pending.
HRESULT CoQZInteractiveTrigger::DisConnect() {
  Method(u"DisConnect", qualifier_.c_str(), [&](const CQZMethodContext& ctx) {
    qz::ObjectLockGuard lock(this);
    qz::LoggingFrame(ctx, [&] {
      // The object lock is held while the worker is being stopped and joined. Code that runs on
      // the worker must therefore not wait for this lock, or the two threads would block each
      // other.
      const HRESULT stopped = CQZWorkerThread::Stop();
      if (FAILED(stopped) || worker_running_) {
        ErrorItem(ctx, qz::kMsgStopThread, FAILED(stopped) ? stopped : E_FAIL, u"Stop Thread").Log();
        // The handles it waits on are closed only once it has ended.
        StopAndJoin();
      }
      // Comes after the join, since closing a handle that the worker still waits on would pull it
      // out from under WaitForMultipleObjects.
      qz::LogIfFailed(DestroyEvents(), ctx, u"DestroyEvents");
    });
  });
  qz::DiscardErrorInfo();
  return S_OK;
}

// Events are unsubscribed before the port is destroyed, and the host reference goes last. Each
// step logs its own failure so that the next still runs, and the result is S_OK. The worker is not
// stopped here; DisConnect and FinalRelease do that.
HRESULT CoQZInteractiveTrigger::Destroy() {
  Method(u"Destroy", qualifier_.c_str(), [&](const CQZMethodContext& ctx) {
    qz::LoggingFrame(ctx, [&] {
      if (advise_cookie_ != 0 && m_pUnkSerial) {
        qz::ComPtr<IConnectionPointContainer> container;
        qz::ComPtr<IConnectionPoint> point;
        HRESULT hr = m_pUnkSerial->QueryInterface(&container);
        if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZSerialPortEvent, point.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr)) hr = point->Unadvise(advise_cookie_);
        if (FAILED(hr)) ErrorItem(ctx, qz::kMsgStopThread, hr, u"IID_IQZSerialPortEvent").Log();
        // Cleared even when Unadvise failed, so a later Initialize subscribes afresh.
        advise_cookie_ = 0;
      }
      if (m_pUnkSerial) {
        qz::ComPtr<IQZSerialPort2> port;
        if (SUCCEEDED(m_pUnkSerial->QueryInterface(&port)))
          LogPortFailure(port->Destroy(), ctx, u"Destroy Serial Port");
      }
      // Taken only now, so the calls into the port above are made without the object lock.
      qz::ObjectLockGuard lock(this);
      m_pHalvora.Reset();
    });
  });
  qz::DiscardErrorInfo();
  return S_OK;
}

// The arguments are ignored and nothing is started: the worker's life is tied to Connect and
// DisConnect.
HRESULT CoQZInteractiveTrigger::Start(LPWSTR, LONG, LONG) { return S_OK; }
HRESULT CoQZInteractiveTrigger::Stop() { return S_OK; }

// A failure part of the way leaves the handles made so far in their members. The DestroyEvents at
// the beginning of the next Connect, or the one in FinalRelease, closes them.
HRESULT CoQZInteractiveTrigger::CreateEvents() {
  CQZMethodContext ctx(kClassInfo.clsid, u"CreateEvents", qualifier_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    struct EventSlot {
      HANDLE* handle;
      const char16_t* step;
    };
    const EventSlot events[] = {
        {&m_hChar, u"Create Char Event"},
        {&m_hSpecificChar, u"Create Specific Char Event"},
        {&m_hError, u"Create Error Event"},
        {&m_hBreak, u"Create Break Event"},
        {&m_hRegKeyChangedEvent, u"Create Check For Reg Key Changed Event"},
    };
    std::lock_guard handles(handles_lock_);
    // The events are auto-reset and begin unsignalled. One wait consumes a signal, and several
    // signals arriving before the worker waits merge into one wake-up.
    for (const EventSlot& e : events) {
      *e.handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!*e.handle) ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), e.step).Throw();
    }
    m_heCommandTimer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!m_heCommandTimer) ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create the Command Timer Event").Throw();
  });
}

HRESULT CoQZInteractiveTrigger::DestroyEvents() {
  CQZMethodContext ctx(kClassInfo.clsid, u"DestroyEvents", qualifier_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    auto close = [&](HANDLE* handle, const char16_t* step) {
      // The member is nulled before the handle is closed, which makes a second call harmless and
      // lets Signal and SetTimer see that there is no handle. A close that fails is logged and the
      // remaining ones still go ahead.
      const HANDLE h = std::exchange(*handle, nullptr);
      if (h && !CloseHandle(h)) ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), step).Log();
    };
    // Held for the whole round so that a port event cannot set a handle that is just being closed.
    std::lock_guard handles(handles_lock_);
    close(&m_hChar, u"Close m_hChar");
    close(&m_hSpecificChar, u"Close m_hSpecificChar");
    close(&m_hError, u"Close m_hError");
    close(&m_hBreak, u"Close m_hBreak");
    close(&m_hRegKeyChangedEvent, u"Close m_hRegKeyChangedEvent");
    close(&m_heCommandTimer, u"Close m_heCommandTimer");
  });
}

// ---- sending --------------------------------------------------------------------------------------------------

HRESULT CoQZInteractiveTrigger::SetTimer(LONG milliseconds) {
  CQZMethodContext ctx(kClassInfo.clsid, u"SetTimer", qualifier_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    // Read before the handle lock is taken, so the settings lock and the handle lock are not
    // nested here.
    const bool periodic = InsertModePeriodic();
    std::lock_guard timer(handles_lock_);
    LARGE_INTEGER due{};
    // A positive due time is an absolute one, in units of 100 ns, hence the current time plus
    // milliseconds times 10000: 3000 ms adds 30,000,000 units. A negative timeout is treated as 0,
    // which makes the timer due at once.
    due.QuadPart = static_cast<LONGLONG>(qz::FileTimeToTicks(qz::CurrentFileTime()) +
                                         static_cast<uint64_t>(std::max<LONG>(milliseconds, 0)) * 10000u);
    // A null timer, as before Connect or after DisConnect, is a failure too, so a command cannot
    // be timed without a connection.
    if (!m_heCommandTimer || !CancelWaitableTimer(m_heCommandTimer))
      ErrorItem(ctx, kMsgCancelTimer, qz::HResultFromLastError(), u"Cancelling existing timer").Throw();
    if (periodic) {
      // The period equals the first delay: with 3000 the timer fires after three seconds and then
      // every three seconds until it is cancelled or set again. In the other branch the period is
      // 0 and it fires once.
      if (!SetWaitableTimer(m_heCommandTimer, &due, milliseconds, nullptr, nullptr, FALSE))
        ErrorItem(ctx, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(), u"Setting periodic timer").Throw();
    } else if (!SetWaitableTimer(m_heCommandTimer, &due, 0, nullptr, nullptr, FALSE)) {
      ErrorItem(ctx, qz::kMsgSetWaitableTimer, qz::HResultFromLastError(), u"Setting non-periodic timer").Throw();
    }
  });
}

HRESULT CoQZInteractiveTrigger::SendSerialData(const BYTE* data, LONG length) {
  CQZMethodContext ctx(kClassInfo.clsid, u"SendSerialData", qualifier_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZSerialPort2> port;
    if (m_pUnkSerial) m_pUnkSerial->QueryInterface(&port);
    HRESULT hr = E_POINTER;
    // The port takes a non-const pointer, so it is given a copy and the caller's bytes stay as
    // they are.
    std::vector<BYTE> bytes(data, data + length);
    // Only E_PENDING is worth another try; any other answer ends the loop. With the port's pause
    // of 1 ms, 200 tries hold the caller for about 0.2 seconds at the least before giving up.
    for (int tries = 0; port && tries < kBusyPortTries; ++tries) {
      // Set afresh for each try, because the port receives a pointer to it and may change it.
      LONG count = length;
      hr = port->SendData(bytes.data(), &count);
      if (hr != E_PENDING) break;
      qz::DiscardErrorInfo();
    }
    // Success codes other than S_OK count as failures as well, and so do a missing port and one
    // that stayed busy throughout. The caller sees E_FAIL in each case.
    if (hr != S_OK) {
      qz::DiscardErrorInfo();
      ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"SendData").Throw();
    }
  });
}

HRESULT CoQZInteractiveTrigger::VendorAndVersionEnquiry() {
  CQZMethodContext ctx(kClassInfo.clsid, u"VendorAndVersionEnquiry", qualifier_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    // A new number marks any partly collected answer as belonging to an earlier enquiry, and
    // CheckAndProcessResponse then discards it.
    ++enquiry_number_;
    qz::ChainIfFailed(SendSerialData(qz::interactivetrigger::kEnquiry.data(), static_cast<LONG>(qz::interactivetrigger::kEnquiry.size())), ctx,
                      u"SendSerialData to VendorAndVersionEnquiry");
    qz::ChainIfFailed(SetTimer(command_timeout_), ctx, u"Set Command Timer");
    last_command_type_ = kEnquirySent;
  });
}

HRESULT CoQZInteractiveTrigger::SendTrigger(BYTE* pbyTrigger, LONG iLength) {
  return Method(u"SendTrigger", qualifier_.c_str(), [&](const CQZMethodContext& ctx) {
    // Goes through the public interface, so the registry's interval and duration meet the same
    // checks as values given by a caller.
    IQZInteractiveTrigger* self = this;
    qz::ChainIfFailed(self->SendPeriodicTrigger(pbyTrigger, iLength, interval_, duration_), self, ctx,
                      u"Send trigger with interval/duration from Registry");
  });
}

// The arguments are checked first, whether or not an inserter has answered. With one present the
// trigger is sent and timed. Otherwise it is dropped and an enquiry goes out instead, so the call
// can succeed without the text having been sent.
HRESULT CoQZInteractiveTrigger::SendPeriodicTrigger(BYTE* pbyTrigger, LONG iLength, LONG iInterval, LONG iDuration) {
  return Method(u"SendPeriodicTrigger", qualifier_.c_str(), [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pbyTrigger != nullptr, u"pbyTrigger");
    qz::CheckParameter(ctx, iLength >= 1 && iLength <= 256, u"iLength");
    qz::CheckParameter(ctx, iInterval >= 1 && iInterval <= 999, u"iInterval");
    qz::CheckParameter(ctx, iDuration >= 1 && iDuration <= 999, u"iDuration");
    // The text is framed by quotes and CR: a byte that would end the field never reaches the inserter.
    if (const LONG at = qz::interactivetrigger::FirstUnsafeByte(pbyTrigger, iLength); at >= 0) {
      ErrorItem refused(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter");
      refused.Param(u"PARAM", u"pbyTrigger").Param(u"Position", at).Param(u"Byte", static_cast<LONG>(pbyTrigger[at]));
      // Logged here as well as thrown, so the refusal with its position and byte is on record even
      // if the caller ignores the result.
      if (const qz::ComPtr<IQZErrorInfo> item = refused.Get()) LogErrorItem(item.Get());
      refused.Throw();
    }
    // The division rounds up, asking for one unit of duration per 60 bytes or part of them: 60
    // bytes need 1, 61 need 2 and the longest text of 256 needs 5. A shorter duration only draws a
    // warning, and the trigger is still sent.
    if (iDuration < (iLength + 59) / 60) {
      ErrorItem(ctx, kMsgDurationTooShort, S_OK, u"Duration too short", kCategoryWarning)
          .Param(u"iLength", iLength)
          .Param(u"iDuration", iDuration)
          .Log();
    }
    const std::vector<BYTE> message = qz::interactivetrigger::TriggerMessage(pbyTrigger, iLength, iInterval, iDuration);
    if (inserter_present_) {
      qz::ChainIfFailed(SendSerialData(message.data(), static_cast<LONG>(message.size())), ctx,
                        u"Send Command to Inserter");
      qz::ChainIfFailed(SetTimer(command_timeout_), ctx, u"Set Command Timer");
      last_command_type_ = kTriggerSent;
      return;
    }
    ErrorItem(ctx, kMsgTriggerDropped, S_OK, u"Failing to send trigger", kCategoryWarning).Log();
    // The dropped text is not kept for later. If the inserter answers this enquiry, it is the next
    // trigger that gets through.
    qz::ChainIfFailed(VendorAndVersionEnquiry(), ctx, u"Subsequent Vendor/Version enquiry");
  });
}

// ---- the port's events -----------------------------------------------------------------------------------------

HRESULT CoQZInteractiveTrigger::Signal(HANDLE CoQZInteractiveTrigger::*event) {
  // Not the object lock: the port calls here holding its own lock, which Initialize takes under the object lock.
  std::lock_guard handles(handles_lock_);
  // Outside a connection the handle is null and the event is simply passed over.
  if (this->*event) SetEvent(this->*event);
  return S_OK;
}

// The character handed over is ignored here and in the next handlers. They only wake the worker,
// which fetches the received bytes itself with GetData, so the port's thread is not kept busy.
HRESULT CoQZInteractiveTrigger::CharEvent(USHORT) { return Signal(&CoQZInteractiveTrigger::m_hChar); }
HRESULT CoQZInteractiveTrigger::SpecificCharEvent(USHORT) { return Signal(&CoQZInteractiveTrigger::m_hSpecificChar); }
HRESULT CoQZInteractiveTrigger::BreakEvent(USHORT) { return Signal(&CoQZInteractiveTrigger::m_hBreak); }
HRESULT CoQZInteractiveTrigger::ErrorEvent(USHORT, LONG) { return Signal(&CoQZInteractiveTrigger::m_hError); }

// ---- the worker -----------------------------------------------------------------------------------------------

HRESULT CoQZInteractiveTrigger::SetRegChangeNotification() {
  CQZMethodContext ctx(kClassInfo.clsid, u"SetRegChangeNotification", qualifier_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    // Windows signals the event once per registration, so this has to be called again after each
    // change. The first TRUE includes the subkeys, the last one makes the call return at once and
    // report through the event.
    const LONG rc = RegNotifyChangeKeyValue(notify_key_.Get(), TRUE, kChangeFilter, m_hRegKeyChangedEvent, TRUE);
    if (rc != ERROR_SUCCESS) {
      ErrorItem(ctx, qz::kMsgQueryRegistryValue, HRESULT_FROM_WIN32(rc),
                u"Setting up notification when Registry value changed")
          .Param(u"RegKey", registry_key_)
          .Throw();
    }
  });
}

// False makes the worker end when it comes from a data or error event; on the way out after a stop
// request the result does not matter.
bool CoQZInteractiveTrigger::CancelCommandTimer(const CQZMethodContext& ctx) {
  if (CancelWaitableTimer(m_heCommandTimer)) return true;
  ErrorItem(ctx, kMsgCancelTimer, qz::HResultFromLastError(), u"Cancelling existing timer").Log();
  return false;
}

HRESULT CoQZInteractiveTrigger::CheckAndProcessResponse() {
  CQZMethodContext ctx(kClassInfo.clsid, u"CheckAndProcessResponse", qualifier_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZSerialPort2> port;
    if (m_pUnkSerial) m_pUnkSerial->QueryInterface(&port);
    BYTE* data = nullptr;
    LONG length = 0;
    const HRESULT got = port ? port->GetData(&data, &length) : E_POINTER;
    if (FAILED(got)) {
      // A failed read is only logged and counts as handled, so the worker goes on waiting.
      LogPortFailure(got, ctx, u"Get Serial Data");
      return;
    }
    // The buffer from GetData belongs to this method, and the guard frees it on each of the
    // returns below.
    struct Freer {
      BYTE* p;
      ~Freer() { CoTaskMemFree(p); }
    } freer{data};
    if (length <= 0 || !data) return;
    // Bytes matter only while an enquiry is open and the inserter has not yet been recognised.
    // Anything else, such as the reply to a trigger, is read and thrown away.
    if (last_command_type_ != kEnquirySent || inserter_present_) {
      answer_.clear();
      return;
    }
    // The answer may come in pieces: its first four bytes decide, however the line split them.
    const unsigned enquiry = enquiry_number_;
    if (answer_enquiry_ != enquiry) answer_.clear();
    answer_enquiry_ = enquiry;
    const size_t wanted = qz::interactivetrigger::kEnquiryAnswer.size();
    // No more is taken than is still lacking: with four wanted, three held and five arriving, one
    // byte is added and the other four are dropped.
    answer_.insert(answer_.end(), data, data + std::min(static_cast<size_t>(length), wanted - std::min(wanted, answer_.size())));
    // Too few bytes so far: they stay in answer_, and the next event from the port continues from
    // there.
    if (answer_.size() < wanted) return;
    if (std::equal(answer_.begin(), answer_.begin() + static_cast<ptrdiff_t>(wanted), qz::interactivetrigger::kEnquiryAnswer.begin())) {
      inserter_present_ = true;
      ErrorItem(ctx, kMsgInserterPresent, S_OK, u"Inserter answered the enquiry", qz::kCategoryStatus).Log();
    }
    // Cleared after a mismatch too, so the next bytes to arrive are compared from the beginning of
    // the expected answer.
    answer_.clear();
  });
}

DWORD CoQZInteractiveTrigger::RunThread() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunThread", qualifier_.c_str());
  const HRESULT hr = qz::LoggingFrame(ctx, [&] {
    if (notify_key_.Open(HKEY_LOCAL_MACHINE, registry_key_.c_str(), KEY_NOTIFY) != ERROR_SUCCESS)
      ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open InteractiveTrigger Key").Param(u"RegKey", registry_key_).Throw();
    // Armed before the first wait; if this fails, the worker ends without entering its loop.
    qz::ChainIfFailed(SetRegChangeNotification(), ctx, u"SetRegChangeNotification");
    // The positions here are the case numbers below and the count of 7 in the wait, so the three
    // must change together. If several are signalled, the lowest position is served first, which
    // puts received data ahead of a stop request.
    const HANDLE handles[] = {m_hChar,           m_hSpecificChar, m_hError,        m_hBreak,
                              GetStopEvent(),    m_hRegKeyChangedEvent, m_heCommandTimer};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(7, handles, FALSE, INFINITE);
      switch (woke) {
        case WAIT_OBJECT_0:
        case WAIT_OBJECT_0 + 1:
        case WAIT_OBJECT_0 + 2:
          // Character, special character and error events are handled alike, as bytes may be
          // waiting after any of them. The line has shown life, so the running timeout is called
          // off before the data is read.
          if (!CancelCommandTimer(ctx)) return;
          qz::LogIfFailed(CheckAndProcessResponse(), ctx, u"CheckAndProcessResponse");
          break;
        case WAIT_OBJECT_0 + 3:
          // A BREAK is a line condition, not the end of the conversation: later answers still count.
          ErrorItem(ctx, qz::kMsgCheckStatus, S_OK, u"Break received on the inserter's line", kCategoryWarning).Log();
          break;
        case WAIT_OBJECT_0 + 4:
          CancelCommandTimer(ctx);
          return;
        case WAIT_OBJECT_0 + 5:
          // Armed again before reading, so a change made while the values are read is not missed.
          qz::LogIfFailed(SetRegChangeNotification(), ctx, u"SetRegChangeNotification");
          // If the new values cannot be used, the failure is logged and the worker goes on with
          // the former ones.
          qz::LogIfFailed(GetDefaultValues(), ctx, u"GetDefaultValues");
          break;
        case WAIT_OBJECT_0 + 6:
          // An expired timer is only reported. Nothing is sent again, and the worker returns to
          // its wait.
          ErrorItem(ctx, kMsgTimerExpired, S_OK, u"Interactive trigger timer expired", kCategoryWarning)
              .Param(u"LastCommandType", static_cast<LONG>(last_command_type_))
              .Log();
          break;
        case WAIT_FAILED:
          if (GetLastError() != 0) ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Main wait in thread failed").Throw();
          return;
        default:
          break;
      }
    }
  });
  (void)notify_key_.Close();
  // Cleared at the very end, when the loop has been left and the notification key closed, because
  // DisConnect and Connect take false to mean that the worker no longer needs the handles.
  worker_running_ = false;
  return static_cast<DWORD>(hr);
}
