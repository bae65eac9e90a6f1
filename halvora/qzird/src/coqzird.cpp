// The satellite receiver device; see coqzird.h.
#include "coqzird.h"

#include "base/asciicase.h"
#include "base/clock.h"
#include "base/lasterror.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/connpoint.h"
#include "com/taskmem.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "halvora/qzportname.h"
#include "framework/qzexceptions.h"
#include "framework/qzlogiffailed.h"
#include "idl/halvora/diagnostics.h"
#include "irdcodes.h"
#include "irdcommands.h"
#include "irdtimer.h"
#include "kernel/event.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <cstdio>
#include <cwctype>

// The lock is held for the whole call into the device, so Detach waits until a running answer has
// been handled. An answer that comes after Detach returns S_OK and touches no device.
HRESULT CIRDOwnSink::Status(int iCommand, HRESULT, LONG lCookie, VARIANT* pvarValue) {
  std::lock_guard<std::mutex> guard(lock_);
  return device_ ? device_->OwnStatus(iCommand, lCookie, pvarValue) : S_OK;
}

// Once this returns, no call from the sink is inside the device and none will enter it. The caller
// must not hold the device's object lock: Status takes the sink's lock first and the device's lock
// second, and the opposite order could deadlock.
void CIRDOwnSink::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  device_ = nullptr;
}

namespace {

constexpr DWORD kMsgFrequencyLocked = 0x40002152;
constexpr DWORD kMsgChannelLocked = 0x40002153;
constexpr DWORD kMsgTimeInfo = 0x40002158;
constexpr DWORD kMsgMapAckTime = 0x40002159;
constexpr DWORD kMsgRetuneSuccessful = 0x4000202B;
constexpr DWORD kMsgHealth = 0x40002124;
constexpr DWORD kMsgPendingCommands = 0x800021CC;
constexpr DWORD kMsgResponseFragment = 0x800021CD;
constexpr DWORD kMsgMediaSourceSwitch = 0x4000214F;
// The longest wait for each of Connect's three start-up answers. A receiver that answers nothing
// therefore adds up to 3 * 2000 ms = 6 seconds of waiting to Connect, which then goes on.
constexpr DWORD kAnswerWaitMs = 2000;

}  // namespace

// ---- creation ----------------------------------------------------------------------------------------------

HRESULT CoQZIRD::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZIRD, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    // Both inner objects are created with this device's controlling unknown as their outer object.
    // COM aggregation requires that IUnknown is asked for at creation; the other interfaces are
    // fetched later through QueryInterfaceExtra or Initialize.
    HRESULT hr = qz::CreateInstance(CLSID_QZDiagnostics, &diagnostics_, CLSCTX_ALL, GetControllingUnknown());
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create QZDiagnostics Object").Param(u"CLSID", CLSID_QZDiagnostics).Param(u"IID", IID_IUnknown).Throw();
    hr = qz::CreateInstance(CLSID_QZSerialPort, &m_pUnkSerial, CLSCTX_INPROC_SERVER, GetControllingUnknown());
    if (FAILED(hr))
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create QZSerialPort Object").Param(u"CLSID", CLSID_QZSerialPort).Param(u"IID", IID_IUnknown).Throw();
    qz::ChainIfFailed(CIRDOwnSink::CreateObject(&own_sink_, this), ctx, u"Create the own command sink");
  });
}

// The order matters: first the threads end, then the handles they wait on are closed, then the
// sink is cut off, and only then do the objects go that commands and answers use.
void CoQZIRD::FinalRelease() {
  CQZErrorInfoKeeper keep;
  // A device let go without DisConnect still ends its threads before anything they use goes.
  if (status_thread_) {
    SetEvent(m_hKillStatusMonitorThread);
    WaitForSingleObject(status_thread_, INFINITE);
    CloseHandle(status_thread_);
    status_thread_ = nullptr;
  }
  StopAndJoin();
  // m_hChar doubles as the mark of a connected device. After a DisConnect it is null and there is
  // nothing left to close.
  if (m_hChar) {
    CQZMethodContext ctx(CLSID_QZIRD, u"FinalRelease");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    DestroyEvents(ctx);
  }
  if (own_sink_) own_sink_->Detach();
  m_pIRDModerator.reset();
  m_pMessageMaker.reset();
  serial_.Reset();
  m_pUnkSerial.Reset();
  diagnostics_.Reset();
}

HRESULT CoQZIRD::QueryInterfaceExtra(REFIID iid, void** ppv) {
  // The serial port is asked before the diagnostics object, so an interface that both offered
  // would come from the port. The result of the diagnostics object is returned as it is, failure
  // included.
  if (m_pUnkSerial && SUCCEEDED(m_pUnkSerial->QueryInterface(iid, ppv))) return S_OK;
  if (diagnostics_) return diagnostics_->QueryInterface(iid, ppv);
  return E_NOINTERFACE;
}

// ---- configuration -----------------------------------------------------------------------------------------

HRESULT CoQZIRD::GetDefaultValues() {
  CQZMethodContext ctx(CLSID_QZIRD, u"GetDefaultValues", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The flag describes this read only: ReInitIRD looks at it right after a registry change to
    // decide whether the receiver must be tuned again.
    frequency_changed_ = false;
    qz::ScopedRegKey key;
    const LONG opened = key.OpenForRead(HKEY_LOCAL_MACHINE, device_key_.c_str());
    if (opened != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(opened)), u"Open DSR 4200 Key").Param(u"RegKey", device_key_).Throw();
    Config& c = config_;
    // Reports one value that could not be read. A required value throws and ends the whole read,
    // and the values assigned before it stay in config_. An optional value is only logged and the
    // caller's default or former setting remains. The category follows the message code.
    auto report = [&](const char16_t* name, LONG rc, DWORD code, bool required) {
      auto item = qz::ErrorItem(ctx, code, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), name,
                                code == qz::ird::kMsgInformation ? qz::kCategoryStatus : qz::kCategoryError);
      item.Param(u"RegKey", device_key_).Param(u"RegValue", name);
      if (required) item.Throw();
      item.Log();
    };
    auto dword = [&](const char16_t* name, bool required, DWORD* out, DWORD code = qz::kMsgQueryRegistryValue) {
      const LONG rc = qz::RegReadDword(key.Get(), name, out);
      if (rc != ERROR_SUCCESS) report(name, rc, code, required);
      return rc == ERROR_SUCCESS;
    };
    // A text longer than 128 characters is treated like a failed read and reported as
    // ERROR_MORE_DATA. Both texts read with this helper are required, so either failure throws.
    auto text = [&](const char16_t* name, std::u16string* out) {
      DWORD type = 0;
      const LONG rc = qz::RegReadString(key.Get(), name, out, &type);
      if (rc != ERROR_SUCCESS || out->size() > 128) report(name, rc == ERROR_SUCCESS ? ERROR_MORE_DATA : rc, qz::kMsgQueryRegistryValue, true);
    };
    DWORD v = 0;
    dword(u"Frequency", true, &v);
    // Compared with the value held until now, so a registry change that leaves Frequency alone
    // does not count. When the device has swapped to its alternate channel and written that
    // itself, config_ already holds the new frequency and this stays false.
    if (static_cast<LONG>(v) != c.frequency) {
      c.frequency = static_cast<LONG>(v);
      frequency_changed_ = true;
    }
    // In these lines a missing required value throws inside dword, so the assignment after the
    // comma never runs with the value left over in `v` from an earlier read.
    dword(u"VCTID", true, &v), c.vctid = static_cast<LONG>(v);
    // A port name given through SetProperty wins over the registry for the rest of the device's
    // life. ComPortSource is then not even read, so it may be missing.
    if (!port_override_) {
      std::u16string port;
      text(u"ComPortSource", &port);
      // The name is checked before it is stored, so Open in Initialize only gets a name that
      // passed ValidPortName, whether it came from here or from SetProperty.
      if (!qz::halvora::ValidPortName(port)) {
        qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Checking Parameter").Param(u"PARAM", u"ComPortSource").Throw();
      }
      c.com_port_source = port;
    }
    // A zero keeps the channel held before instead of replacing it. LostSignalCount below treats
    // zero the same way.
    if (dword(u"VideoChannel", true, &v) && v != 0) c.video_channel = static_cast<LONG>(v);
    // An alternate that is missing becomes 0. For the channel, 0 means that there is no alternate,
    // and OwnStatus then never switches on a lost signal.
    c.alt_frequency = dword(u"AltFrequency", false, &v) ? static_cast<LONG>(v) : 0;
    c.alt_video_channel = dword(u"AltVideoChannel", false, &v) ? static_cast<LONG>(v) : 0;
    if (dword(u"LostSignalCount", false, &v) && v != 0) c.lost_signal_count = static_cast<LONG>(v);
    std::u16string level;
    text(u"AudioLevel", &level);
    {
      // AudioLevel is stored as text. strtol takes the leading digits, so "12" gives 12, and a
      // text without leading digits gives 0.
      const std::string narrow(level.begin(), level.end());
      c.audio_level = static_cast<LONG>(std::strtol(narrow.c_str(), nullptr, 10));
    }
    dword(u"AudioChannel", true, &v), c.audio_channel = static_cast<LONG>(v);
    dword(u"TuneOnStartUp", true, &v), c.tune_on_startup = v == 1;
    dword(u"StatusTimerInterval", true, &v), c.status_interval = static_cast<LONG>(v);
    // The interval of the audio and video check starts out equal to the status interval. OwnStatus
    // shortens it to 3000 ms while a new tuning is being confirmed and sets it back afterwards.
    av_interval_ = c.status_interval;
    dword(u"InformationTimerInterval", true, &v), c.information_interval = static_cast<LONG>(v);
    dword(u"AudioConnection", true, &v), c.audio_connection = static_cast<LONG>(v);
    dword(u"AudioMode", true, &v), c.audio_mode = static_cast<LONG>(v);
    dword(u"SetVideoChannelRetryMaxTime", true, &v), c.set_channel_max = static_cast<LONG>(v);
    dword(u"TuningMaxTime", true, &v), c.tuning_max = static_cast<LONG>(v);
    dword(u"CheckVideoChannel", true, &v), c.check_video_channel = v == 1;
    dword(u"CheckAudioLevel", true, &v), c.check_audio_level = v == 1;
    dword(u"ClearRebootDelay", true, &v), c.clear_reboot_delay = static_cast<LONG>(v);
    dword(u"PreChangeIRDSignalDelay", true, &v), c.pre_change_delay = static_cast<LONG>(v);
    dword(u"TuneDelay", true, &v), c.tune_delay = static_cast<LONG>(v);
    if (dword(u"Sample Size", false, &v)) c.sample_size = static_cast<LONG>(v);
    if (dword(u"Polling Frequency", false, &v)) c.polling_frequency = static_cast<LONG>(v);
    if (dword(u"SignalToNoiseThreshold", false, &v, qz::ird::kMsgInformation)) c.noise_threshold = static_cast<float>(v);
    if (dword(u"Signal Threshold", false, &v, qz::ird::kMsgInformation)) c.signal_threshold = static_cast<LONG>(v);
    // Read without a report, since a missing level is normal. The bits are used separately: 1
    // lists the pending commands in LogInformation, 2 logs response fragments in
    // CheckAndProcessResponse, and 3 does both.
    if (qz::RegReadDword(key.Get(), u"Phrase Log Level", &v) == ERROR_SUCCESS) c.phrase_log_level = static_cast<LONG>(v);
    const LONG closed = key.Close();
    if (closed != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(closed)), u"Close DSR 4200 Key").Param(u"RegKey", device_key_).Throw();
    // A key ending in a lower-case y marks this device as one of two on the machine. Such a device
    // passes a change request on to the other one in RunThread before it starts its own change.
    if (!device_key_.empty() && device_key_.back() == u'y') one_of_two_ = true;
  });
}

HRESULT CoQZIRD::Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) {
  return MethodOf<IQZDevice>(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The settings are read first because everything below depends on them: the sample size check,
    // the port name for Open and the thresholds given to the checkers.
    engine_root_ = pHalvora;
    device_key_ = strRegistrySource;
    trace_name_ = device_key_;
    qz::ChainIfFailed(GetDefaultValues(), ctx, u"GetDefaultValues");
    // Checked before the serial port is touched, so a sample size that is refused leaves no port
    // open and no event connection behind.
    const HRESULT window = CIRDSQChecker::CheckSampleSize(static_cast<ULONG>(config_.sample_size), trace_name_);
    if (FAILED(window)) throw qz::ComError(window);
    // CheckPointer is called with a null pointer on purpose: it raises the usual error for a null
    // pointer under the name m_pUnkSerial.
    if (!m_pUnkSerial) qz::CheckPointer(ctx, static_cast<IUnknown*>(nullptr), u"m_pUnkSerial");
    HRESULT hr = m_pUnkSerial->QueryInterface(&serial_);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get IQZSerialPort").Param(u"IID", IID_IQZSerialPort2).Throw();
    {
      qz::ComPtr<IConnectionPointContainer> container;
      qz::ComPtr<IConnectionPoint> point;
      hr = m_pUnkSerial->QueryInterface(&container);
      if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZSerialPortEvent, &point);
      // The connection is made before the port is opened, so no event of the open port is missed.
      // The cookie is kept because Destroy needs it to end the connection.
      if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IQZSerialPortEvent*>(this), &event_cookie_);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgCheckStatus, hr, u"AtlAdvise IQZSerialPortEvent").Throw();
    }
    // The serial base key: the device key without its last two components.
    std::u16string base = device_key_;
    while (!base.empty() && (base.back() == u'\\' || base.back() == u'/')) base.pop_back();
    // Each pass cuts one component off the end. "SOFTWARE\A\B\Devices\X" becomes
    // "SOFTWARE\A\B\Devices", then "SOFTWARE\A\B", and gets its separator back below. Trailing
    // separators were removed before, since they would otherwise count as a component. A key of
    // one or two components ends as an empty string, which is passed on without a separator.
    for (int i = 0; i < 2; ++i) {
      const size_t at = base.find_last_of(u"\\/");
      base = at == std::u16string::npos ? std::u16string() : base.substr(0, at);
    }
    if (!base.empty()) base += u'\\';
    qz::ChainIfFailed(serial_->Initialize(base.data(), engine_root_.Get()), serial_, ctx,
                      u"Initialize aggregated QZSerialPort object");
    qz::ChainIfFailed(serial_->Open(qz::Bstr(config_.com_port_source).Get()), serial_, ctx, u"Open");
    serial_->ReceiveCharEvents(1);
    serial_->ReceiveBreakEvents(1);
    // The message maker is created first because the moderator and both checkers are given its
    // plain pointer.
    m_pMessageMaker = std::make_unique<CMessageMaker>(serial_.Get(), this);
    m_pIRDModerator = std::make_unique<CIRDModerator>(this, m_pMessageMaker.get());
    quality_checker_ = std::make_unique<CIRDSignalQuality>(m_pMessageMaker.get(), static_cast<ULONG>(config_.signal_threshold),
                                                           static_cast<ULONG>(config_.sample_size));
    noise_checker_ = std::make_unique<CIRDSignalToNoise>(m_pMessageMaker.get(), config_.noise_threshold,
                                                         static_cast<ULONG>(config_.sample_size));
    // The scanner keeps the unfinished end of a read for the next one, so a single scanner must
    // serve the line from here on.
    scanner_ = std::make_unique<CIRDFrameScanner>(trace_name_);
  });
}

// ---- kernel objects ----------------------------------------------------------------------------------------

HRESULT CoQZIRD::CreateEvents() {
  // Creates every kernel object the two threads wait on. It must be finished before Start, because
  // RunThread copies the handles into its wait array once and does not look at the members again.
  CQZMethodContext ctx(CLSID_QZIRD, u"CreateEvents", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    // The events reset themselves: one wait consumes one signal. A named event is shared by all
    // processes that open the same name, so a signal on it wakes a single waiter, which is why
    // RunThread sets the change event again for a second device.
    auto event = [&](HANDLE* h, const char16_t* name, const char16_t* text) {
      *h = CreateEventW(nullptr, FALSE, FALSE, name);
      if (!*h) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), text).Throw();
    };
    // The timers reset themselves as well, so an expiry wakes its thread once. Nothing is armed
    // here; that is left to SetTimer.
    auto timer = [&](HANDLE* h, const char16_t* text) {
      *h = CreateWaitableTimerW(nullptr, FALSE, nullptr);
      if (!*h) qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), text).Throw();
    };
    event(&m_hKillStatusMonitorThread, nullptr, u"Create m_hKillStatusMonitorThread");
    event(&m_hOVNChangeToNewIRDSignal, kChangeSignalEvent, u"Create OVNChangeToNewIRDSignal Event");
    event(&m_hIRDResetAuthorization, kResetAuthorizationEvent, u"Create IRDResetAuthorization Event");
    event(&m_hChar, nullptr, u"Create Char Event");
    event(&m_hSpecificChar, nullptr, u"Create Specific Char Event");
    event(&m_hError, nullptr, u"Create Error Event");
    event(&m_hBreak, nullptr, u"Create Break Event");
    event(&m_hCheckForCommands, nullptr, u"Create Check For Command Event");
    event(&m_hRegKeyChangedEvent, nullptr, u"Create Check For Reg Key Changed Event");
    timer(&m_heCommandTimer, u"Create the Command Timer Event");
    timer(&m_heGetStatusTimer, u"Create the Check status Timer Event");
    timer(&m_heKeyLogInfoTimer, u"Create the Check Info Timer Event");
    timer(&m_heAVCheck, u"Create the m_heAVCheck");
    timer(&m_heTuningMaxTimer, u"Create the Tuning Max Timer");
    timer(&m_heSetChannelMaxTimer, u"Create the Set Channel Max Timer");
    timer(&m_hChangeSignalSequenceTimer, u"Create the m_hChangeSignalSequenceTimer");
    timer(&m_hSignalQualityChecker, u"Create the m_hSignalQualityChecker");
    event(&answered_, nullptr, u"Create Answer Event");
  });
}

// Closes the handles and sets each member to null, which marks the device as disconnected and
// allows a new Connect. Both threads must have ended before the call, since they wait on copies of
// these handles. A failed close is logged and the remaining handles are still closed.
void CoQZIRD::DestroyEvents(const CQZMethodContext& ctx) {
  HANDLE* handles[] = {&m_hChangeSignalSequenceTimer, &m_hSignalQualityChecker, &m_hKillStatusMonitorThread, &m_hChar,
                       &m_hOVNChangeToNewIRDSignal, &m_hIRDResetAuthorization, &m_hSpecificChar, &m_hError, &m_hBreak,
                       &m_hRegKeyChangedEvent, &m_hCheckForCommands, &m_heCommandTimer, &m_heTuningMaxTimer,
                       &m_heSetChannelMaxTimer, &m_heGetStatusTimer, &m_heKeyLogInfoTimer, &m_heAVCheck, &answered_};
  std::lock_guard<std::mutex> sinks(sink_lock_);  // the serial events set four of them
  for (HANDLE* h : handles) {
    if (*h && !CloseHandle(*h)) qz::ErrorItem(ctx, qz::kMsgCloseHandle, qz::HResultFromLastError(), u"Close handle").Log();
    *h = nullptr;
  }
}

// Turns the errors of ArmTimer into a returned HRESULT, so callers can choose to chain the failure
// or only log it.
HRESULT CoQZIRD::SetTimer(HANDLE hTimer, LONG lMilliseconds, bool bPeriodic, bool bCancel) {
  CQZMethodContext ctx(CLSID_QZIRD, u"SetTimer", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] { qz::ird::ArmTimer(ctx, hTimer, lMilliseconds, bPeriodic, bCancel); });
}

// ---- Connect and DisConnect ------------------------------------------------------------------------------------

void CoQZIRD::WaitForAnswer(HANDLE event) { WaitForSingleObject(event, kAnswerWaitMs); }

// Works in three stages: the kernel objects and the worker thread under the lock, the start-up
// queries without it, then the status thread and the first tuning under it again. A failure after
// CreateEvents leaves the handles in place, and a new Connect is refused until DisConnect has
// closed them.
HRESULT CoQZIRD::Connect() {
  return MethodOf<IQZDevice>(u"Connect", [&](const CQZMethodContext& ctx) {
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      qz::CheckPrecondition(ctx, m_pIRDModerator != nullptr, u"Initialize");
      qz::CheckPrecondition(ctx, m_hChar == nullptr, u"DisConnect");  // connected already
      qz::ChainIfFailed(CreateEvents(), ctx, u"CreateEvents");
      const HRESULT started = Start();
      if (FAILED(started)) qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Start Thread").Throw();
    }
    // The start-up queries; their answers come on the worker thread, which takes the object lock.
    qz::ChainIfFailed(OwnGet(QZ_GET_STATUS, &status_cookie_), ctx, u"Get( QZ_GET_STATUS");
    // The result of the wait is not looked at. A receiver that stays silent does not fail Connect;
    // SetDefaultValues then finds no matching answers and treats the receiver as not locked.
    WaitForAnswer(answered_);
    qz::ChainIfFailed(OwnGet(QZ_CHANNEL_MAP_ID, &connect_map_cookie_), ctx, u"Get( QZ_CHANNEL_MAP_ID");
    WaitForAnswer(answered_);
    qz::ChainIfFailed(OwnGet(QZ_VIDEO_CHANNEL, &connect_video_cookie_), ctx, u"Get( QZ_VIDEO_CHANNEL");
    WaitForAnswer(answered_);
    // Held to the end of Connect. The status thread takes the same lock before it arms its timers,
    // so its first pass cannot start until SetDefaultValues has used the start-up answers.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    status_thread_ = reinterpret_cast<HANDLE>(_beginthreadex(
        nullptr, 0, [](void* self) -> unsigned {
          static_cast<CoQZIRD*>(self)->StatusMonitorThread();
          return 1;
        },
        this, 0, nullptr));
    if (!status_thread_) qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"StartPeriodicProcess").Throw();
    // Runs after the three queries because it compares their answers, the status bits, the channel
    // and the map id, with the settings to see whether tuning is needed at all.
    qz::ChainIfFailed(SetDefaultValues(), ctx, u"SetDefaultValues");
  });
}

HRESULT CoQZIRD::DisConnect() {
  return MethodOf<IQZDevice>(u"Disconnect", [&](const CQZMethodContext& ctx) {
    // The threads are joined without the object lock: they take it themselves.
    HANDLE status_thread = nullptr;
    {
      // The thread handle is moved out of the member under the lock, so a second DisConnect or
      // FinalRelease finds null and does not wait on or close the same handle again.
      std::lock_guard<std::recursive_mutex> guard(lock_);
      if (m_hKillStatusMonitorThread) SetEvent(m_hKillStatusMonitorThread);
      status_thread = status_thread_;
      status_thread_ = nullptr;
    }
    if (status_thread) {
      // A slow thread is reported after 60 seconds and then waited for without limit. Going on
      // earlier would let DestroyEvents close handles that the thread is still waiting on.
      if (WaitForSingleObject(status_thread, 60000) != WAIT_OBJECT_0) {
        qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Status monitor thread did not end in 60 seconds").Log();
        WaitForSingleObject(status_thread, INFINITE);
      }
      CloseHandle(status_thread);
    }
    // A worker that did not stop properly is only logged, so the handles are released in this case
    // too.
    if (FAILED(Stop())) qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Stop Thread").Log();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    DestroyEvents(ctx);
  });
}

HRESULT CoQZIRD::Destroy() {
  return MethodOf<IQZDestroy>(u"Destroy", [&](const CQZMethodContext& ctx) {
    // A device destroyed while connected stops its threads first: they use what goes below.
    bool connected = false;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      connected = m_hChar != nullptr;
    }
    // Called without the object lock, because DisConnect waits for threads that take it
    // themselves. The flag was read in its own block for that reason.
    if (connected) qz::LogIfFailed(DisConnect(), ctx, u"Disconnect");
    // Ends the event connection made in Initialize before the port is destroyed. The cookie is
    // cleared even if Unadvise failed, so a second Destroy does not try again.
    if (event_cookie_ && m_pUnkSerial) {
      qz::ComPtr<IConnectionPointContainer> container;
      qz::ComPtr<IConnectionPoint> point;
      HRESULT hr = m_pUnkSerial->QueryInterface(&container);
      if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(IID_IQZSerialPortEvent, &point);
      if (SUCCEEDED(hr)) hr = point->Unadvise(event_cookie_);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStopThread, hr, u"IID_IQZSerialPortEvent").Log();
      event_cookie_ = 0;
    }
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // After this serial_ is null, and CheckAndProcessResponse and IRDSwitchChannel test for that.
    if (serial_) {
      qz::LogIfFailed(serial_->Destroy(), serial_.Get(), ctx, u"Destroy Serial Port");
      serial_.Reset();
    }
    m_pIRDModerator.reset();
    m_pMessageMaker.reset();
    quality_checker_.reset();
    noise_checker_.reset();
    engine_root_.Reset();
  });
}

// ---- serial events -------------------------------------------------------------------------------------------

HRESULT CoQZIRD::CharEvent(USHORT) {
  // The four serial events take only the sink lock and never the object lock, so the port's thread
  // does not wait behind a long device call. DestroyEvents holds the same lock while closing, so a
  // late event finds either a live handle or null.
  std::lock_guard<std::mutex> guard(sink_lock_);
  if (m_hChar) SetEvent(m_hChar);
  return S_OK;
}
HRESULT CoQZIRD::SpecificCharEvent(USHORT) {
  std::lock_guard<std::mutex> guard(sink_lock_);
  if (m_hSpecificChar) SetEvent(m_hSpecificChar);
  return S_OK;
}
HRESULT CoQZIRD::BreakEvent(USHORT) {
  std::lock_guard<std::mutex> guard(sink_lock_);
  if (m_hBreak) SetEvent(m_hBreak);
  return S_OK;
}
HRESULT CoQZIRD::ErrorEvent(USHORT, LONG) {
  std::lock_guard<std::mutex> guard(sink_lock_);
  if (m_hError) SetEvent(m_hError);
  return S_OK;
}

// ---- the worker thread ---------------------------------------------------------------------------------------

HRESULT CoQZIRD::SetRegChangeNotification(HKEY key) {
  CQZMethodContext ctx(CLSID_QZIRD, u"SetRegChangeNotification", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    // Watches the key and its subkeys; 0xF covers names, attributes, values and security. The
    // notification fires once per call and must be requested again after each change. It is tied
    // to the calling thread, so the long-lived worker thread requests it.
    const LONG rc = RegNotifyChangeKeyValue(key, TRUE, 0xF, m_hRegKeyChangedEvent, TRUE);
    if (rc != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)),
                    u"Setting up notification when Registry value changed").Throw();
  });
}

// The worker loop: it reads the line, drives the moderator's queue and time-outs, follows registry
// changes and takes the requests that come through the named events. Errors of a single step are
// logged and the loop goes on; only the stop event or a failed wait ends it.
DWORD CoQZIRD::RunThread() {
  CQZMethodContext ctx(CLSID_QZIRD, u"RunThread", trace_name_.c_str());
  qz::LoggingFrame(ctx, [&] {
    qz::ScopedRegKey key;
    // Opened for notification only and kept open for the whole loop, because the notification
    // belongs to this handle and closing the key would signal the event.
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, device_key_.c_str(), KEY_NOTIFY);
    if (opened != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(opened)), u"Open DSR 4200 Key").Param(u"RegKey", device_key_).Throw();
    qz::ChainIfFailed(SetRegChangeNotification(key.Get()), ctx, u"SetRegChangeNotification");
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    // The position in this array is the case number in the switch below, so both must be changed
    // together. When several are signalled, the wait returns the lowest index. Received bytes (0)
    // are therefore handled before the command time-out (6), and an answer that arrived just in
    // time still counts.
    const HANDLE handles[] = {m_hChar, GetQueryStatusEvent(), m_hSpecificChar, m_hError, m_hBreak, GetStopEvent(),
                              m_heCommandTimer, m_hCheckForCommands, m_hRegKeyChangedEvent, m_heSetChannelMaxTimer,
                              m_heTuningMaxTimer, m_hOVNChangeToNewIRDSignal, m_hIRDResetAuthorization};
    for (;;) {
      // 13 is the length of the array. The events at 2 and 3 have no case of their own: the wait
      // consumes them and the default branch ignores them.
      const DWORD woke = WaitForMultipleObjects(13, handles, FALSE, INFINITE);
      if (woke == WAIT_FAILED) qz::ErrorItem(ctx, qz::kMsgWait, qz::HResultFromLastError(), u"Main wait in thread failed").Throw();
      switch (woke - WAIT_OBJECT_0) {
        case 0: qz::LogIfFailed(CheckAndProcessResponse(), ctx, u"CheckAndProcessResponse"); break;
        case 1:
          SetQueryStatusAnswer(0);
          QueryStatusComplete();
          break;
        case 4:
          // A break on the line is reported; answers, time-outs and registry changes go on being handled.
          qz::ErrorItem(ctx, qz::ird::kMsgGeneralWarning, E_FAIL, u"IRD General Warning")
              .Param(u"Warning context information", u"A break was received on the IRD's serial line.")
              .Log();
          break;
        case 5: return;
        case 6: qz::LogIfFailed(m_pIRDModerator->ProcessCommandTimeout(), ctx, u"ProcessCommandTimeout( 0x00)"); break;
        case 7: qz::LogIfFailed(m_pIRDModerator->CheckToAndSendNextCommand(), ctx, u"CheckToAndSendNextCommand()"); break;
        case 8:
          // The order is needed: ReInitIRD acts on the frequency_changed_ flag that this read has
          // just set.
          qz::LogIfFailed(GetDefaultValues(), ctx, u"GetDefaultValues");
          qz::LogIfFailed(ReInitIRD(), ctx, u"ReInitIRD");
          qz::LogIfFailed(SetRegChangeNotification(key.Get()), ctx, u"SetRegChangeNotification");  // also after a failed ReInitIRD
          break;
        case 9:
          qz::ErrorItem(ctx, qz::ird::kMsgChannelMaxTime, E_FAIL, u"IRD set video channel has max time has expired")
              .Param(u"Error context information", u"The IRD will not set to channel.")
              .Log();
          break;
        case 10:
          qz::ErrorItem(ctx, qz::ird::kMsgFrequencyMaxTime, E_FAIL, u"IRD set video frequency max time has expired")
              .Param(u"Error context information", u"The IRD will not set to frequency.")
              .Log();
          break;
        case 11: {
          std::unique_lock<std::recursive_mutex> guard(lock_);
          // A request that comes while a change is running is dropped, not queued, since the wait
          // has already consumed its signal.
          if (change_in_progress_) break;
          // Set before the lock is released below, so that signal polling and SelectAudioSource
          // already hold back during the five seconds.
          change_in_progress_ = true;
          if (one_of_two_) {
            // This thread is the one that waits on the event here, and it sleeps next, so the
            // other device can take the signal. If no other device does, this thread takes it
            // later and the check for a running change drops it.
            SetEvent(m_hOVNChangeToNewIRDSignal);  // for the machine's second receiver device
            guard.unlock();
            // The object lock is free during the pause, so calls from clients and the status
            // thread go on. The worker itself reads no answers in this time.
            Sleep(5000);
            guard.lock();
          }
          change_requested_ = true;
          // A change starts at the first step, also when an earlier one failed halfway and left
          // its step number behind.
          change_step_ = 0;
          qz::ErrorItem(ctx, qz::ird::kMsgChangeSignalReceived, E_FAIL, u"Recieved the IRD change signal command.").Log();
          qz::ErrorItem(ctx, qz::ird::kMsgChangeSignalReceived, S_OK, u"Recieved the IRD change signal command.", qz::ird::kCategoryCommand).Log();
          qz::LogIfFailed(ChangeSignalCommandSequence(), ctx, u"ChangeIRDSignalCommandSequence");
          break;
        }
        case 12: {
          LONG cookie = 0;
          VARIANT v;
          VariantInit(&v);
          v.vt = VT_I4;
          v.lVal = 1;
          // Set reads no value for this command, so the variant has no effect. The answer goes to
          // the device's own sink.
          const HRESULT hr = Set(QZ_RESET_AUTHORIZATION, own_sink_.Get(), &cookie, &v);
          qz::LogIfFailed(hr, ctx, u"Set( QZ_RESET_AUTHORIZATION");
          if (SUCCEEDED(hr)) {
            qz::ErrorItem(ctx, qz::ird::kMsgCommand, S_OK, u"IRD Command")
                .Param(u"Command type", u"Set")
                .Param(u"Command name", u"Reset Authorization")
                .Log();
          }
          break;
        }
        default: break;
      }
    }
  });
  return 1;
}

HRESULT CoQZIRD::ReInitIRD() {
  CQZMethodContext ctx(CLSID_QZIRD, u"ReInitIRD", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A changed setting other than the frequency does not retune the receiver. It is already in
    // config_ and is used the next time the code reads it from there.
    if (!frequency_changed_) return;
    qz::ChainIfFailed(SetDefaultValues(), ctx, u"SetDefaultValues");
    if (config_.information_interval != 0)
      qz::ChainIfFailed(SetTimer(m_heKeyLogInfoTimer, config_.information_interval, true, false), ctx, u"SetTimer");
  });
}

// Takes what the port has received, cuts it into frames and hands each one to the moderator. A
// failed frame is logged and the next one is still processed. No data is not an error, because one
// signal can stand for several arrivals and an earlier pass may have read them all.
HRESULT CoQZIRD::CheckAndProcessResponse() {
  CQZMethodContext ctx(CLSID_QZIRD, u"CheckAndProcessResponse", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    BYTE* data = nullptr;
    LONG length = 0;
    const HRESULT got = serial_ ? serial_->GetData(&data, &length) : E_POINTER;
    if (FAILED(got) || !data) {
      // The buffer belongs to this method once GetData has filled the pointer, so it is freed also
      // when the call reported a failure.
      if (data) CoTaskMemFree(data);
      return;
    }
    // A remainder means that the previous read ended inside a frame. It is logged together with
    // the new bytes before Scan joins them, each cut to 300 characters of hex text.
    if ((config_.phrase_log_level & 2) && !scanner_->Remainder().empty()) {
      const auto& prev = scanner_->Remainder();
      qz::ErrorItem(ctx, kMsgResponseFragment, E_FAIL, u"IRD Response Fragment")
          .Param(u"Prev Length", static_cast<LONG>(prev.size()))
          .Param(u"Prev Data", CMessagePhrase(prev.data(), prev.size()).GetHexString().substr(0, 300))
          .Param(u"This Length", length)
          .Param(u"This Data", CMessagePhrase(data, static_cast<size_t>(length)).GetHexString().substr(0, 300))
          .Log();
    }
    scanner_->Scan(data, static_cast<size_t>(length), [&](const CIRDFrame& frame) {
      qz::LogIfFailed(m_pIRDModerator->ProcessResponse(frame), ctx, u"m_pIRDModerator->ProcessResponse");
    });
    CoTaskMemFree(data);
  });
}

// ---- commands ------------------------------------------------------------------------------------------------

HRESULT CoQZIRD::Get(int iCommand, IQZIRDCommand* pIQZIRDCommand, LONG* plCookie) {
  return MethodOf<IQZIRDControl>(u"Get", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, plCookie, u"plCookie");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *plCookie = 0;
    qz::CheckPrecondition(ctx, m_pIRDModerator != nullptr, u"Initialize");
    // The number is only tried here and stored after the command was sent. With the counter at 7,
    // a sent command gets cookie 8; if sending fails, the counter stays at 7, the caller keeps the
    // 0 written above and the next command gets 8.
    const LONG cookie = cookie_counter_ + 1;
    CMessageMaker* m = m_pMessageMaker.get();
    std::unique_ptr<CIRDCommand> command;
    switch (iCommand) {
      case QZ_VIDEO_CHANNEL: command = std::make_unique<CIRDCmdGetVideoChannel>(m, pIQZIRDCommand, cookie); break;
      case QZ_AUDIO_CONNECTION: command = std::make_unique<CIRDCmdGetAudioConnection>(m, pIQZIRDCommand, cookie); break;
      case QZ_SIGNAL_QUALITY_WORST:
      case QZ_SIGNAL_QUALITY_NOISE:
      case QZ_SIGNAL_QUALITY_LONG_TERM:
      case QZ_SIGNAL_QUALITY:
        command = std::make_unique<CIRDCmdGetSignalQualityMetric>(iCommand, m, pIQZIRDCommand, cookie);
        break;
      case QZ_GET_STATUS: command = std::make_unique<CIRDCmdGetStatus>(m, pIQZIRDCommand, cookie); break;
      case QZ_FIRM_WARE_VERSION: command = std::make_unique<CIRDCmdGetFirmwareVersion>(m, pIQZIRDCommand, cookie); break;
      case QZ_UNIT_ADDRESS: command = std::make_unique<CIRDCmdGetUnitAddress>(m, pIQZIRDCommand, cookie); break;
      case QZ_AUTHORIZATION_INFO: command = std::make_unique<CIRDCmdGetAuthorizationInfo>(m, pIQZIRDCommand, cookie); break;
      case QZ_CHANNEL_MAP_ID: command = std::make_unique<CIRDCmdGetChannelMapID>(m, pIQZIRDCommand, cookie); break;
      case QZ_SIGNAL_PRESENT: command = std::make_unique<CIRDCmdGetSignalPresent>(m, pIQZIRDCommand, cookie); break;
      case QZ_CREATE_AUDIO_OBJECT: command = std::make_unique<CIRDCmdCreateAudioObject>(m, pIQZIRDCommand, cookie); break;
      case QZ_AUDIO_LEVEL: command = std::make_unique<CIRDCmdGetAudioLevel>(m, pIQZIRDCommand, cookie); break;
      // Returned before anything is sent or counted, so an unknown command leaves the device
      // unchanged.
      default: return E_NOTIMPL;
    }
    qz::ChainIfFailed(m_pIRDModerator->SendCommand(std::move(command)), ctx, u"m_pIRDModerator->SendCommand");
    std::u16string text;
    CIRDModerator::GetCommandText(iCommand, &text, CIRDCommand::CommandCounter());
    qz::ErrorItem(ctx, qz::ird::kMsgCommand, S_OK, u"IRD Command", qz::ird::kCategoryCommand)
        .Param(u"Command type", u"Get")
        .Param(u"Command name", text)
        .Log();
    cookie_counter_ = cookie;
    *plCookie = cookie;
    return S_OK;
  });
}

HRESULT CoQZIRD::Set(int iCommand, IQZIRDCommand* pIQZIRDCommand, LONG* plCookie, VARIANT* pvarValue) {
  return MethodOf<IQZIRDControl>(u"Set", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, plCookie, u"plCookie");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    *plCookie = 0;
    qz::CheckPrecondition(ctx, m_pIRDModerator != nullptr, u"Initialize");
    // Any command not named here needs a VT_I4 value. A new command without a value must be added
    // to this list, or callers that pass no variant will be refused.
    const bool takes_value = iCommand != QZ_INIT && iCommand != QZ_REBOOT_IRD && iCommand != QZ_IRD_RAM_CLEAR &&
                             iCommand != QZ_RESET_AUTHORIZATION;
    // This list and the switch below must agree. A command that has only a case is refused with
    // E_NOTIMPL, and a command that is only listed here would reach the default branch and be sent
    // as a reset of the authorization.
    const bool known = iCommand == QZ_FREQUENCY || iCommand == QZ_VIDEO_CHANNEL || iCommand == QZ_AUDIO_CONNECTION ||
                       iCommand == QZ_AUDIO_CHANNEL || iCommand == QZ_MUTE || iCommand == QZ_INIT ||
                       iCommand == QZ_AUDIO_MODE || iCommand == QZ_VIDEO_MUTE || iCommand == QZ_REBOOT_IRD ||
                       iCommand == QZ_IRD_RAM_CLEAR || iCommand == QZ_IRD_DATA_PORT ||
                       iCommand == QZ_AUDIO_CHANNEL_FROM_OBJECT || iCommand == QZ_AUDIO_LEVEL ||
                       iCommand == QZ_RESET_AUTHORIZATION;
    if (!known) return E_NOTIMPL;
    LONG value = 0;
    if (takes_value) {
      // A value that is not a 32-bit integer, or out of range for a 16-bit command, is refused: no cookie is
      // handed out for a command that will never complete.
      qz::CheckParameter(ctx, pvarValue != nullptr && pvarValue->vt == VT_I4, u"pvarValue");
      value = pvarValue->lVal;
      const bool sixteen = iCommand == QZ_VIDEO_CHANNEL || iCommand == QZ_AUDIO_CONNECTION ||
                           iCommand == QZ_AUDIO_CHANNEL || iCommand == QZ_AUDIO_MODE ||
                           iCommand == QZ_AUDIO_CHANNEL_FROM_OBJECT;
      // These commands go out with 16 bits, so 40000 is refused here instead of being cut to
      // another number. The frequency is not among them and may use all 32 bits.
      if (sixteen) qz::CheckParameter(ctx, value >= -32768 && value <= 32767, u"pvarValue");
    }
    const LONG cookie = cookie_counter_ + 1;
    CMessageMaker* m = m_pMessageMaker.get();
    IQZIRDCommand* cb = pIQZIRDCommand;
    std::unique_ptr<CIRDCommand> command;
    switch (iCommand) {
      case QZ_FREQUENCY: command = std::make_unique<CIRDCmdSetFrequency>(m, cb, cookie, value); break;
      case QZ_VIDEO_CHANNEL: command = std::make_unique<CIRDCmdSetVideoChannel>(m, cb, cookie, value); break;
      case QZ_AUDIO_CONNECTION: command = std::make_unique<CIRDCmdSetAudioConnection>(m, cb, cookie, value); break;
      case QZ_AUDIO_CHANNEL: command = std::make_unique<CIRDCmdSetAudioChannel>(m, cb, cookie, value); break;
      case QZ_MUTE: command = std::make_unique<CIRDCmdAudioMute>(m, cb, cookie, value); break;
      case QZ_INIT: command = std::make_unique<CIRDCmdResyncSeqAndAck>(m, cb, cookie); break;
      case QZ_AUDIO_MODE: command = std::make_unique<CIRDCmdSetAudioMode>(m, cb, cookie, value); break;
      case QZ_VIDEO_MUTE: command = std::make_unique<CIRDCmdVideoMute>(m, cb, cookie, value); break;
      case QZ_REBOOT_IRD: command = std::make_unique<CIRDCmdSetRebootIRD>(m, cb, cookie); break;
      case QZ_IRD_RAM_CLEAR: command = std::make_unique<CIRDCmdSetRAMClear>(m, cb, cookie); break;
      case QZ_IRD_DATA_PORT: command = std::make_unique<CIRDCmdSetDataPort>(m, cb, cookie, value); break;
      case QZ_AUDIO_CHANNEL_FROM_OBJECT:
        command = std::make_unique<CIRDCmdSetAudioChannelFromObject>(m, cb, cookie, AudioObject(), value);
        break;
      case QZ_AUDIO_LEVEL: command = std::make_unique<CIRDCmdSetAudioLevel>(m, cb, cookie, value); break;
      // Only QZ_RESET_AUTHORIZATION can get here, because every other command that passed the
      // `known` check has its own case.
      default: command = std::make_unique<CIRDCmdResetAuthorization>(m, cb, cookie); break;
    }
    qz::ChainIfFailed(m_pIRDModerator->SendCommand(std::move(command)), ctx, u"m_pIRDModerator->SendCommand");
    if (iCommand == QZ_AUDIO_CHANNEL) {
      qz::ErrorItem(ctx, kMsgMediaSourceSwitch, S_OK, u"Media Source Switch", qz::ird::kCategoryCommand)
          .Param(u"Media Selection", value)
          .Log();
    }
    std::u16string text;
    CIRDModerator::GetCommandText(iCommand, &text, CIRDCommand::CommandCounter());
    qz::ErrorItem(ctx, qz::ird::kMsgCommand, S_OK, u"IRD Command", qz::ird::kCategoryCommand)
        .Param(u"Command type", u"Set")
        .Param(u"Command name", text)
        .Log();
    cookie_counter_ = cookie;
    *plCookie = cookie;
    return S_OK;
  });
}

// The slot is written under the object lock, which the completion takes too: an answer never comes first.
HRESULT CoQZIRD::OwnGet(int command, LONG* slot) {
  // Get takes the same lock again, which works because it is recursive. Holding it here covers the
  // time between sending the command and storing its cookie. A failed Get leaves the slot's former
  // cookie in place.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  LONG cookie = 0;
  const HRESULT hr = Get(command, own_sink_.Get(), &cookie);
  if (SUCCEEDED(hr) && slot) *slot = cookie;
  return hr;
}

// Wraps the value in the VT_I4 variant that Set asks for. The slot may be null; most callers pass
// none, because they do not need to recognise the completion.
HRESULT CoQZIRD::OwnSet(int command, LONG value, LONG* slot) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  LONG cookie = 0;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  const HRESULT hr = Set(command, own_sink_.Get(), &cookie, &v);
  if (SUCCEEDED(hr) && slot) *slot = cookie;
  return hr;
}

HRESULT CoQZIRD::SendSetVideoChannelCommand() {
  CQZMethodContext ctx(CLSID_QZIRD, u"SendSetVideoChannelCommand", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(OwnSet(QZ_VIDEO_CHANNEL, config_.video_channel), ctx, u"Set( QZ_VIDEO_CHANNEL");
  });
}

// The command's result code is not passed on. What counts is the cookie and whether a value came
// with the answer.
HRESULT CoQZIRD::Status(int iCommand, HRESULT, LONG lCookie, VARIANT* pvarValue) {
  return OwnStatus(iCommand, lCookie, pvarValue);
}

// Reacts to the answers of the device's own commands and drives tuning from there. Most branches
// compare the cookie with the slot of the latest request, so an answer to an older request, or to
// somebody else's, is ignored. Where a slot is also compared with 0, a request that was never made
// matches nothing.
HRESULT CoQZIRD::OwnStatus(int iCommand, LONG lCookie, VARIANT* pvarValue) {
  return MethodOf<IQZIRDCommand>(u"Status", [&](const CQZMethodContext& ctx) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const bool has_value = pvarValue && pvarValue->vt == VT_I4;
    // An answer without a 32-bit integer counts as 0. For the video channel this means a mismatch,
    // so the channel is set again; the audio and quality branches skip such an answer instead.
    const LONG v = has_value ? pvarValue->lVal : 0;
    Config& c = config_;
    switch (iCommand) {
      case QZ_FREQUENCY:
        if (lCookie != freq_cookie_) return;
        // Any state other than 1 makes the next locked status count as a new lock. The status is
        // asked for again in 5 seconds, and at that pace until the lock is found.
        tuning_state_ = 4;
        status_interval_ = 5000;
        qz::ChainIfFailed(SetTimer(m_heGetStatusTimer, 5000, false, true), ctx, u"Set status timer (w/cancel)");
        frequency_acknowledged_ = true;
        return;
      case QZ_GET_STATUS: {
        if (lCookie != status_cookie_) return;
        // Set before the status is judged, so that Connect can go on to its next query without
        // waiting for the work below.
        if (answered_) SetEvent(answered_);
        const bool locked = m_bSignalLocked.load();
        // The first locked status since tuning began. After an acknowledged frequency, the channel
        // is verified by an audio and video check 3 seconds later. Without one, the receiver was
        // already tuned, and FinishInit sends the remaining settings at once.
        if (tuning_state_ != 1 && locked) {
          if (frequency_acknowledged_) {
            for (int round = 0; round < 2; ++round) {
              qz::ErrorItem(ctx, kMsgFrequencyLocked, round == 0 ? E_FAIL : S_OK, u"IRD Frequency is locked",
                            round == 0 ? qz::kCategoryError : qz::ird::kCategoryCommand)
                  .Param(u"Result", u"Successful")
                  .Param(u"IRD tuned frequency", qz::DecimalText(c.frequency))
                  .Log();
            }
            av_interval_ = 3000;
            qz::ChainIfFailed(SetTimer(m_heAVCheck, 3000, false, true), ctx, u"Set AV timer (w/cancel)");
            frequency_acknowledged_ = false;
          } else {
            qz::ChainIfFailed(FinishInit(), ctx, u"FinishInit");
          }
          tuning_state_ = 1;
          status_interval_ = c.status_interval;
          // Enables the periodic audio and video check, and with it the counting of lost signals,
          // which is off while the device is tuning.
          av_check_enabled_ = true;
        } else if (tuning_state_ == 1 && locked) {
          // Only consecutive losses count, so one locked status starts the count again.
          lost_signal_count_ = 0;
        } else if (!locked) {
          if (!av_check_enabled_) {
            lost_signal_count_ = 0;
            return;
          }
          if (c.alt_video_channel == 0) return;
          // With a limit of 3, the first and second unlocked status return here and the third
          // switches the channel. The count then starts at 0, so another switch needs three more.
          if (++lost_signal_count_ < c.lost_signal_count) return;
          lost_signal_count_ = 0;
          // With channel 100 and alternate 200, the first switch stores 100 in saved_primary_ and
          // tunes to 200. If the signal is lost again before 200 was confirmed, both channels read
          // 200 here, and the device goes back to 100.
          if (c.video_channel == c.alt_video_channel) {
            alternate_pending_ = false;
            c.video_channel = saved_primary_;
          } else {
            alternate_pending_ = true;
            saved_primary_ = c.video_channel;
            c.video_channel = c.alt_video_channel;
          }
          qz::ChainIfFailed(SendSetVideoChannelCommand(), ctx, u"SendSetVideoChannelCommand");
          qz::ErrorItem(ctx, qz::ird::kMsgCommand, S_OK, u"IRD Retune Command")
              .Param(u"Command type", u"Set Channel")
              .Param(u"Command name", c.video_channel)
              .Log();
        }
        return;
      }
      case QZ_VIDEO_CHANNEL:
        // The answer to Connect's own query is only stored, for SetDefaultValues to compare. It
        // must not be treated as a periodic check, which would set the channel.
        if (lCookie == connect_video_cookie_ && lCookie != 0) {
          answered_video_channel_ = v;
          if (answered_) SetEvent(answered_);
          return;
        }
        if (lCookie != av_video_cookie_ || lCookie == 0) return;
        // The receiver is on another channel than the one wanted, so it is told again. The answer
        // to the next periodic check shows whether it followed.
        if (v != c.video_channel) {
          qz::ChainIfFailed(OwnSet(QZ_VIDEO_CHANNEL, c.video_channel), ctx, u"Set( QZ_VIDEO_CHANNEL)");
        } else if (alternate_pending_) {
          if (v == c.alt_video_channel) {
            const LONG old_frequency = c.frequency;
            // The receiver confirmed the alternate, so the two pairs change places: from 100 with
            // alternate 200 to 200 with alternate 100. A later loss can then switch back the same
            // way. config_ is changed before the registry is written, so the notification this
            // causes finds an unchanged frequency and does not retune.
            c.video_channel = c.alt_video_channel;
            c.frequency = c.alt_frequency;
            c.alt_video_channel = saved_primary_;
            c.alt_frequency = old_frequency;
            alternate_pending_ = false;
            av_interval_ = c.status_interval;
            qz::ChainIfFailed(WriteSwapToRegistry(ctx), ctx, u"WriteSwapToRegistry");
            qz::ErrorItem(ctx, kMsgRetuneSuccessful, S_OK, u"IRD Retune Successful")
                .Param(u"NewChannel", c.video_channel)
                .Param(u"NewFrequency", c.frequency)
                .Log();
          }
        } else {
          av_interval_ = c.status_interval;
          // Only true when a signal change has tuned the receiver and this is the first check to
          // find the wanted channel. The measured time runs from step 4 of the change to here.
          if (acquisition_timing_) {
            acquisition_timing_ = false;
            // The clock counts in units of 100 ns, so dividing by 10000 gives milliseconds. 95400
            // ms is then shown as "1 min - 35 sec": 95400 / 60000 is 1, and the remaining 35400 ms
            // make 35 full seconds.
            const int64_t elapsed = static_cast<int64_t>(qz::WallTicks() - acquisition_start_) / 10000;
            char text[64];
            std::snprintf(text, sizeof text, "%ld min - %ld sec", static_cast<long>(elapsed / 60000),
                          static_cast<long>((elapsed % 60000) / 1000));
            const std::u16string t(text, text + std::char_traits<char>::length(text));
            qz::ErrorItem(ctx, kMsgTimeInfo, S_OK, u"IRD Command", qz::ird::kCategoryCommand)
                .Param(u"Command type", u"Time")
                .Param(u"Command name", t)
                .Param(u"Command name", u"")
                .Param(u"Command name", u"")
                .Log();
            qz::ErrorItem(ctx, kMsgMapAckTime, S_OK, u"IRD Map Ack time").Param(u"VCT Acq Time", t).Log();
            // Runs the last step early instead of waiting for the timer of step 4. When that timer
            // expires later, the step number is already past the end and the call does nothing.
            qz::ChainIfFailed(ChangeSignalCommandSequence(), ctx, u"ChangeSignalCommandSequence");
          }
        }
        return;
      case QZ_CHANNEL_MAP_ID:
        if (lCookie != connect_map_cookie_ || lCookie == 0) return;
        answered_map_id_ = v;
        if (answered_) SetEvent(answered_);
        return;
      case QZ_AUDIO_LEVEL:
        if (lCookie != av_audio_cookie_ || lCookie == 0 || !has_value) return;
        if (v != c.audio_level) qz::ChainIfFailed(OwnSet(QZ_AUDIO_LEVEL, c.audio_level), ctx, u"Set( QZ_AUDIO_LEVEL)");
        return;
      case QZ_SIGNAL_QUALITY:
        if (!has_value || !quality_checker_) return;
        qz::ChainIfFailed(quality_checker_->AddSample(static_cast<ULONG>(v)), ctx, u"m_pSQChecker->AddSample");
        qz::ErrorItem(ctx, kMsgTimeInfo, S_OK, u"IRD Command", qz::ird::kCategoryCommand)
            .Param(u"Info 1", u"Signal Quality")
            .Param(u"Info 2", qz::DecimalText(v))
            .Param(u"Info 3", u"")
            .Param(u"Info 4", u"")
            .Log();
        return;
      case QZ_SIGNAL_QUALITY_NOISE: {
        if (!has_value || !noise_checker_) return;
        // The raw number is in tenths with an offset of 30: 130 gives 10.0 and 30 gives 0. Smaller
        // numbers give a negative ratio.
        const float ratio = static_cast<float>((v - 30.0) * 0.1);
        qz::ChainIfFailed(noise_checker_->AddSample(ratio), ctx, u"m_pSQChecker->AddSample");
        char text[32];
        std::snprintf(text, sizeof text, "%.4g", static_cast<double>(ratio));
        qz::ErrorItem(ctx, kMsgTimeInfo, S_OK, u"IRD Command", qz::ird::kCategoryCommand)
            .Param(u"Info 1", u"Signal To Noise")
            .Param(u"Info 2", std::u16string(text, text + std::char_traits<char>::length(text)))
            .Param(u"Info 3", u"")
            .Param(u"Info 4", u"")
            .Log();
        return;
      }
      default: return;
    }
  });
}

// Stores the swapped pairs so that the next start begins on the channel now in use. The values are
// written one by one and the first failure throws, which leaves those written before it in the
// key. The caller holds the object lock, so GetDefaultValues cannot read a half-written swap.
HRESULT CoQZIRD::WriteSwapToRegistry(const CQZMethodContext& ctx) {
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, device_key_.c_str(), KEY_SET_VALUE);
    if (opened != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(opened)), u"Open DSR 4200 Key").Param(u"RegKey", device_key_).Throw();
    const std::pair<const char16_t*, LONG> values[] = {{u"VideoChannel", config_.video_channel},
                                                       {u"Frequency", config_.frequency},
                                                       {u"AltVideoChannel", config_.alt_video_channel},
                                                       {u"AltFrequency", config_.alt_frequency}};
    for (const auto& [name, value] : values) {
      const LONG rc = qz::RegWriteDword(key.Get(), name, static_cast<DWORD>(value));
      if (rc != ERROR_SUCCESS)
        qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), std::u16string(u"Update ") + name).Param(u"RegKey", device_key_).Throw();
    }
    const LONG closed = key.Close();
    if (closed != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(closed)), u"Close DSR 4200 Key").Param(u"RegKey", device_key_).Throw();
  });
}

HRESULT CoQZIRD::SetDefaultValues() {
  CQZMethodContext ctx(CLSID_QZIRD, u"SetDefaultValues", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    m_bSignalLocked = false;
    // The receiver counts as tuned only if all three bits of 0x442 (0x400, 0x40 and 0x02) are set
    // and both the channel and the map id match the settings. A status of 0x443 passes; 0x043
    // fails because 0x400 is missing.
    const LONG status = m_lStatus.load();
    if ((status & 0x442) == 0x442 && answered_video_channel_ == config_.video_channel &&
        answered_map_id_ == config_.vctid) {
      m_bSignalLocked = true;
      qz::ErrorItem(ctx, kMsgChannelLocked, S_OK, u"IRD Channel is locked")
          .Param(u"IRD Channel", answered_video_channel_.load())
          .Param(u"IRD ChannelMapID", answered_map_id_.load())
          .Log();
    }
    // A receiver that is already locked is not tuned again, which spares an interruption. Without
    // TuneOnStartUp the device leaves the tuning alone in any case.
    if (!config_.tune_on_startup || m_bSignalLocked) return;
    // Switched off until the next locked status, so that the unlocked answers expected during
    // tuning do not count as a lost signal.
    av_check_enabled_ = false;
    m_bSignalLocked = false;
    // The cookie is kept because OwnStatus starts the 5-second status pace only for the
    // acknowledgement of this very command.
    qz::ChainIfFailed(OwnSet(QZ_FREQUENCY, config_.frequency, &freq_cookie_), ctx, u"Set( QZ_FREQUENCY");
    qz::ChainIfFailed(SetTimer(m_heTuningMaxTimer, config_.tuning_max, false, false), ctx, u"SetTimer( m_heTuningMaxTimer");
  });
}

HRESULT CoQZIRD::FinishInit() {
  CQZMethodContext ctx(CLSID_QZIRD, u"FinishInit", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A copy keeps one consistent set of settings for all the commands below.
    const Config c = config_;
    // The channel is sent only if the device is responsible for tuning. The audio settings after
    // it are sent either way.
    if (c.tune_on_startup) {
      qz::ChainIfFailed(OwnSet(QZ_VIDEO_CHANNEL, c.video_channel), ctx, u"Set( QZ_VIDEO_CHANNEL");
      qz::ChainIfFailed(SetTimer(m_heSetChannelMaxTimer, c.set_channel_max, false, false), ctx, u"SetTimer( m_heSetChannelMaxTimer");
    }
    qz::ChainIfFailed(OwnSet(QZ_AUDIO_CONNECTION, c.audio_connection), ctx, u"Set( QZ_AUDIO_CONNECTION");
    qz::ChainIfFailed(OwnSet(QZ_AUDIO_MODE, c.audio_mode), ctx, u"Set( QZ_AUDIO_MODE");
    qz::ChainIfFailed(OwnSet(QZ_AUDIO_CHANNEL, c.audio_channel), ctx, u"");
    // Starts the signal quality polling. The timer is armed for one expiry, and the status thread
    // arms it again after each poll.
    signal_polling_enabled_ = true;
    m_bInitFinished = true;
    qz::ChainIfFailed(SetTimer(m_hSignalQualityChecker, c.polling_frequency, false, false), ctx, u"SetTimer - m_dwPollingFrequency");
  });
}

// ---- the status monitor thread -------------------------------------------------------------------------------

void CoQZIRD::StatusMonitorThread() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CQZMethodContext ctx(CLSID_QZIRD, u"StatusMonitorThread", trace_name_.c_str());
  HANDLE handles[6];
  LONG information = 0;
  // The timers are armed and the handles copied under the object lock, which Connect holds until
  // its first tuning is done. After that the loop waits on the copies, so the handles must stay
  // open until this thread has ended.
  const HRESULT armed = qz::LoggingFrame(ctx, [&] {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    qz::ChainIfFailed(SetTimer(m_heGetStatusTimer, status_interval_, false, false), ctx, u"SetTimer");
    qz::ChainIfFailed(SetTimer(m_heAVCheck, av_interval_, false, false), ctx, u"SetTimer");
    information = config_.information_interval;
    // With an interval of 0 the periodic log is not armed. Its timer stays in the wait list all
    // the same, so that the case numbers do not shift.
    if (information != 0)
      qz::ChainIfFailed(SetTimer(m_heKeyLogInfoTimer, information, true, false), ctx, u"Set periodic log timer");
    const HANDLE list[] = {m_hKillStatusMonitorThread, m_heGetStatusTimer, m_heAVCheck, m_heKeyLogInfoTimer,
                           m_hChangeSignalSequenceTimer, m_hSignalQualityChecker};
    std::copy(std::begin(list), std::end(list), handles);
  });
  if (FAILED(armed)) {
    CoUninitialize();
    return;
  }
  for (;;) {
    // The kill event comes first in the list, so it wins over timers that have expired at the same
    // time and the thread ends without another pass.
    const DWORD woke = WaitForMultipleObjects(6, handles, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
    // A failed pass is logged; the next timer still comes: every step re-arms its timer whatever it did.
    qz::LoggingFrame(ctx, [&] {
      switch (woke - WAIT_OBJECT_0) {
        case 1: {
          // The result is kept and examined only after the timer was armed again. Chaining it at
          // once would leave the case before that, and one failed query would end the status
          // polling for good.
          const HRESULT hr = OwnGet(QZ_GET_STATUS, &status_cookie_);
          qz::LogIfFailed(SetTimer(m_heGetStatusTimer, status_interval_, false, false), ctx, u"SetTimer");
          qz::ChainIfFailed(hr, ctx, u"Get( QZ_GET_STATUS");
          break;
        }
        case 2: {
          HRESULT hr = S_OK;
          // Asks nothing while the device is tuning or without a lock, but still arms the timer
          // below, so checks resume by themselves once the signal is back.
          if (av_check_enabled_ && m_bSignalLocked) {
            bool video = false, audio = false;
            {
              // The two switches are copied under the lock, since a registry change can rewrite
              // config_ on the worker thread at any time.
              std::lock_guard<std::recursive_mutex> guard(lock_);
              video = config_.check_video_channel;
              audio = config_.check_audio_level;
            }
            if (video) hr = OwnGet(QZ_VIDEO_CHANNEL, &av_video_cookie_);
            if (SUCCEEDED(hr) && audio) hr = OwnGet(QZ_AUDIO_LEVEL, &av_audio_cookie_);
          }
          qz::LogIfFailed(SetTimer(m_heAVCheck, av_interval_, false, false), ctx, u"SetTimer");
          qz::ChainIfFailed(hr, ctx, u"Get( QZ_VIDEO_CHANNEL");
          break;
        }
        case 3:
          // This timer is periodic, so it needs no arming here, and a failed log pass does not
          // stop it.
          if (m_bSignalLocked) qz::ChainIfFailed(LogInformation(), ctx, u"LogInformation");
          break;
        case 4: qz::ChainIfFailed(ChangeSignalCommandSequence(), ctx, u"ChangeSignalCommandSequence"); break;
        case 5:
          // When polling is off or a change is running, the timer is not armed again. FinishInit
          // arms it when the change is done.
          if (signal_polling_enabled_ && !change_in_progress_) {
            const HRESULT quality = OwnGet(QZ_SIGNAL_QUALITY, &quality_cookie_);
            const HRESULT noise = OwnGet(QZ_SIGNAL_QUALITY_NOISE, &noise_cookie_);
            LONG polling = 0;
            {
              std::lock_guard<std::recursive_mutex> guard(lock_);
              polling = config_.polling_frequency;
            }
            // Armed before the two results are chained, so a failed query does not stop the
            // polling.
            qz::ChainIfFailed(SetTimer(m_hSignalQualityChecker, polling, false, false), ctx, u"SetTimer - m_dwPollingFrequency");
            qz::ChainIfFailed(quality, ctx, u"Get Signal Quality");
            qz::ChainIfFailed(noise, ctx, u"Get Signal To Noise");
          }
          break;
        default: break;
      }
    });
  }
  CoUninitialize();
}

HRESULT CoQZIRD::LogInformation() {
  CQZMethodContext ctx(CLSID_QZIRD, u"LogInformation", trace_name_.c_str());
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Destroy releases the moderator, and without it there is nothing to count.
    if (!m_pIRDModerator) return;
    const LONG alive = CIRDConversation::AliveCount();
    qz::ErrorItem(ctx, kMsgHealth, S_OK, u"IRD Health")
        .Param(u"Completed Conversations", m_pIRDModerator->CompletedConversations())
        .Param(u"Total Conversations Created Count", CIRDConversation::CreatedCount())
        .Param(u"Conversation Count", alive)
        .Param(u"Header Count", CIRDLinkHeader::LiveCount())
        .Param(u"Message Phrase Count", CMessagePhrase::LiveCount())
        .Log();
    // Lists the commands still waiting, numbered from 1, one per line. An empty list writes no
    // record even if conversations are still alive.
    if (alive > 0 && (config_.phrase_log_level & 1)) {
      std::u16string lines;
      LONG n = 0;
      for (const std::u16string& text : m_pIRDModerator->PendingCommands()) {
        lines += qz::DecimalText(++n) + u". " + text + u"\n";
      }
      if (n > 0) qz::ErrorItem(ctx, kMsgPendingCommands, E_FAIL, u"IRD Pending Commands").Param(u"Commands", lines).Log();
    }
  });
}

// ---- the signal change ---------------------------------------------------------------------------------------

// Runs the step the change step names. A failed step ends the change: the flags are cleared (and the failure
// logged by the caller), so a later request starts a new change.
HRESULT CoQZIRD::ChangeSignalCommandSequence() {
  CQZMethodContext ctx(CLSID_QZIRD, u"ChangeSignalCommandSequence", trace_name_.c_str());
  // Taken outside the frame so that clearing the flags after a failure happens under the same lock
  // as the step itself.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    // Each step sends its commands and arms the timer whose expiry makes the status thread run the
    // next one. With a pre-change delay of 2000 ms, the memory is cleared at 2 and 7 seconds and
    // the reboot follows at 12 seconds, counted from step 0.
    const Config c = config_;
    auto timer = [&](LONG ms) {
      qz::ChainIfFailed(SetTimer(m_hChangeSignalSequenceTimer, ms, false, false), ctx,
                        u"SetTimer - m_hChangeSignalSequenceTimer");
    };
    switch (change_step_) {
      case 0:
        // Polling and the audio and video check stop first, so that their queries do not mix with
        // the clearing and the reboot, and the missing signal is not taken for a loss.
        signal_polling_enabled_ = false;
        change_in_progress_ = true;
        av_check_enabled_ = false;
        timer(c.pre_change_delay);
        break;
      case 1:
      // The same command is sent twice, 5 seconds apart: step 1 and step 2 share this code and
      // only the step number moves on.
      case 2:
        qz::ChainIfFailed(OwnSet(QZ_IRD_RAM_CLEAR, 1), ctx, u"Set( QZ_IRD_RAM_CLEAR");
        timer(5000);
        break;
      case 3:
        qz::ChainIfFailed(OwnSet(QZ_REBOOT_IRD, 1), ctx, u"Set( QZ_REBOOT_IRD");
        qz::ErrorItem(ctx, qz::ird::kMsgSetToDefaults, E_FAIL, u"IRD set to defaults").Log();
        timer(c.clear_reboot_delay);
        break;
      case 4:
        // Starts the measurement that OwnStatus ends when the wanted channel is confirmed. The
        // timer of this step is the fallback: if no confirmation comes within TuneDelay plus 10
        // seconds, step 5 runs anyway.
        acquisition_timing_ = true;
        acquisition_start_ = qz::WallTicks();
        m_bSignalLocked = false;
        timer(c.tune_delay + 10000);
        qz::ChainIfFailed(OwnSet(QZ_FREQUENCY, c.frequency, &freq_cookie_), ctx, u"Set( QZ_FREQUENCY");
        break;
      case 5:
        qz::ChainIfFailed(FinishInit(), ctx, u"FinishInit");
        change_in_progress_ = false;
        change_requested_ = false;
        break;
      // Step 5 can be reached by the timer of step 4 and by the confirmed channel. Whichever comes
      // second finds step 6, leaves here without counting on and changes nothing.
      default: return;
    }
    ++change_step_;
  });
  if (FAILED(hr)) {
    change_in_progress_ = false;
    change_requested_ = false;
  }
  return hr;
}

// ---- the older operations, properties and selectors ----------------------------------------------------------

HRESULT CoQZIRD::IRDSwitchChannel(LONG channel) {
  return Method(u"IRDSwitchChannel", [&](const CQZMethodContext& ctx) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<BYTE> bytes = qz::ird::SwitchChannelSequence(channel);
    // An empty sequence means that there is nothing to send for this channel number, and the call
    // succeeds without touching the line.
    if (bytes.empty()) return;
    qz::CheckPrecondition(ctx, serial_ != nullptr, u"Initialize");
    LONG length = static_cast<LONG>(bytes.size());
    // The bytes go straight to the port, past the moderator's queue, so no cookie and no
    // completion belong to them. Any result other than S_OK is a failure here, including success
    // codes such as S_FALSE.
    if (serial_->SendData(bytes.data(), &length) != S_OK)
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"SendData").Throw();
  });
}

HRESULT CoQZIRD::IRDSwitchAudio(LONG track) {
  return Method(u"IRDSwitchAudio", [&](const CQZMethodContext& ctx) {
    static constexpr const char16_t* kSteps[] = {u"m_pIQZIRDControl->Set( QZ_AUDIO_CHANNEL...Left",
                                                 u"m_pIQZIRDControl->Set( QZ_AUDIO_CHANNEL...Right",
                                                 u"m_pIQZIRDControl->Set( QZ_AUDIO_CHANNEL...Background"};
    // 0 is left, 1 is right and 2 is background; the number also selects the step text above. Any
    // other track is ignored and the call still succeeds.
    if (track < 0 || track > 2) return;
    LONG cookie = 0;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = track;
    // Sent with no callback, so the caller learns only whether the command was accepted for
    // sending, not how the receiver answered.
    qz::ChainIfFailed(Set(QZ_AUDIO_CHANNEL, nullptr, &cookie, &v), ctx, kSteps[track]);
  });
}

// These six operations change nothing and send nothing. They exist so that callers of the older
// interface get a normal result.
HRESULT CoQZIRD::IRDMute() { return Method(u"IRDMute", [](const CQZMethodContext&) {}); }
HRESULT CoQZIRD::IRDUnMute() { return Method(u"IRDUnMute", [](const CQZMethodContext&) {}); }
HRESULT CoQZIRD::IRDAutoMode(LONG) { return Method(u"IRDAutoMode", [](const CQZMethodContext&) {}); }
HRESULT CoQZIRD::IRDSubTitles() { return Method(u"IRDSubTitles", [](const CQZMethodContext&) {}); }
HRESULT CoQZIRD::IRDGetStatus() { return Method(u"IRDGetStatus", [](const CQZMethodContext&) {}); }
HRESULT CoQZIRD::IRDDefaultSettings() { return Method(u"IRDDefaultSettings", [](const CQZMethodContext&) {}); }

HRESULT CoQZIRD::GetProperty(ULONG ulCommand, int, VARIANT* pvarValue) {
  return Method(u"GetProperty", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pvarValue, u"pvarValue");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    LONG value = -1;
    HRESULT hr = S_OK;
    // A single bit up to 0x400 asks for that bit of the last status. The test x & (x - 1) is 0
    // only for one bit: 0x40 & 0x3F is 0, but 0x42 & 0x41 is 0x40, so 0x42 goes to the switch and
    // ends as unknown.
    if (ulCommand >= 1 && ulCommand <= 0x400 && (ulCommand & (ulCommand - 1)) == 0) {
      value = (m_lStatus.load() & static_cast<LONG>(ulCommand)) ? 1 : 0;
    } else {
      switch (ulCommand) {
        case 0x10000001: value = config_.frequency; break;
        // -1 means that the receiver has not reported a channel yet, and the configured one is
        // returned instead.
        case 0x10000002: value = m_lVideoChannel == -1 ? config_.video_channel : m_lVideoChannel.load(); break;
        case 0x10000003: value = config_.audio_connection; break;
        case 0x10000004: value = config_.audio_channel; break;
        case 0x1000000D: value = config_.audio_mode; break;
        case 0x1000000E: value = m_lFirmwareVersion; break;
        case 0x1000000F: value = m_lUnitAddress; break;
        case 0x10000010: value = m_lChannelMapID; break;
        default: hr = S_FALSE; break;
      }
    }
    // The caller must pass an initialised variant, since VariantClear frees what it holds. It is
    // filled also for an unknown property, with -1 and the result S_FALSE.
    VariantClear(pvarValue);
    pvarValue->vt = VT_I4;
    pvarValue->lVal = value;
    return hr;
  });
}

HRESULT CoQZIRD::SetProperty(ULONG ulCommand, int, VARIANT* pvarValue) {
  return Method(u"SetProperty", [&](const CQZMethodContext& ctx) -> HRESULT {
    // The port name is the only property that can be set. Others are answered with S_FALSE before
    // the value is looked at.
    if (ulCommand != 0x10000014) return S_FALSE;
    qz::CheckParameter(ctx, pvarValue && pvarValue->vt == VT_BSTR && pvarValue->bstrVal, u"ComPortSource");
    // Built with the stored length of the BSTR, so a NUL inside the name stays part of it and is
    // seen by the check below instead of hiding the rest.
    const std::u16string name(pvarValue->bstrVal, SysStringLen(pvarValue->bstrVal));
    qz::CheckParameter(ctx, qz::halvora::ValidPortName(name), u"ComPortSource");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Takes effect only if it is set before Initialize, because that is where the port is opened.
    // The flag keeps later registry reads from replacing the name.
    port_override_ = true;
    config_.com_port_source = name;
    return S_OK;
  });
}

HRESULT CoQZIRD::Load(LPWSTR lpwsSource) {
  return MethodOf<IQZAudioDevice>(u"Load", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, lpwsSource, u"lpwsSource");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Upper and lower case are equal here. Any name that is neither left nor right selects track
    // 2, so Load refuses only a null pointer. Nothing is sent until Play.
    if (qz::EqualsIgnoringAsciiCase(lpwsSource, u"LEFTAUDIO") || qz::EqualsIgnoringAsciiCase(lpwsSource, u"left")) audio_track_ = 0;
    else if (qz::EqualsIgnoringAsciiCase(lpwsSource, u"RIGHTAUDIO") || qz::EqualsIgnoringAsciiCase(lpwsSource, u"right")) audio_track_ = 1;
    else audio_track_ = 2;
  });
}

HRESULT CoQZIRD::Play() {
  return MethodOf<IQZAudioDevice>(u"Play", [&](const CQZMethodContext& ctx) {
    LONG track = 0;
    {
      std::lock_guard<std::recursive_mutex> guard(lock_);
      // Copied so that the lock is free again before the command is sent. A failed switch is
      // logged and not returned to the caller.
      track = audio_track_;
    }
    qz::LogIfFailed(IRDSwitchAudio(track), ctx, u"IRDSwitchAudio");
  });
}

HRESULT CoQZIRD::SelectVideoSource(LPCWSTR lpwsSource) {
  return MethodOf<IQZVideoSelector>(u"SelectVideoSource", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, lpwsSource, u"strSource");
    // The comparison is exact, so "SatVideo" is refused. Nothing is sent, as the receiver has only
    // this one video source.
    return std::u16string_view(lpwsSource) == u"satvideo" ? S_OK : E_FAIL;
  });
}

// Only "left", "right" and "background" are this device's sources; any other name switches nothing.
HRESULT CoQZIRD::SelectAudioSource(LPCWSTR lpwsSource) {
  return MethodOf<IQZAudioSelector>(u"SelectAudioSource", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, lpwsSource, u"strSource");
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::u16string_view source(lpwsSource);
    LONG track = -1;
    // Unlike Load, the names must match exactly and there is no fallback to background, so "LEFT"
    // gives S_FALSE and the stored track stays as it was.
    if (source == u"left") track = 0;
    else if (source == u"right") track = 1;
    else if (source == u"background") track = 2;
    if (track < 0) return S_FALSE;
    audio_track_ = track;
    // During a signal change the choice is only stored, because an audio command would fall
    // between the clearing and the reboot. A later Play sends the stored track.
    if (!change_in_progress_) qz::LogIfFailed(IRDSwitchAudio(track), ctx, u"IRDSwitchAudio");
    return S_OK;
  });
}
