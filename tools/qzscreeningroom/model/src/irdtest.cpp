// The receiver signal test's logic (see qzscreeningroom/irdtest.h).
#include "qzscreeningroom/irdtest.h"

#include "raised.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/coinit.h"
#include "com/object.h"
#include "com/variant.h"
#include "idl/halvora.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <cstdio>

namespace qz::screeningroom {
namespace {

// Watches a receiver's signal for a set time and passes it if the lock holds and no sample leaves
// its threshold. Open reads the thresholds and times from the registry and prepares the result
// sink; Run starts a worker that opens the receiver, waits on one event and three timers, and
// releases the receiver itself. Readings come back through the sink, which stores the latest
// values for the worker's next check. Stop, Close and the worker's own end conditions finish a run
// through kill_event_. Readings, texts, rows and buttons are guarded by mutex_, and the getters
// hand out copies.
constexpr const char* kIrdTestClass = "CDialogIRDTest";

std::string Format(const char* format, long value) {
  char text[128];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

}  // namespace

// The runner's own result sink: hands command 7 and 9 readings to the runner until the runner detaches it,
// after which readings are dropped. Every other command changes nothing; the answer is always S_OK.
class CIRDTestRunner::ResultSink : public qz::ComClass<ResultSink, IQZIRDCommand> {
 public:
  explicit ResultSink(CIRDTestRunner* runner) : runner_(runner) {}
  HRESULT Status(int command, HRESULT, LONG, VARIANT* value) override {
    // Held while the reading is passed on, so Detach waits for a call in progress and the runner
    // can be destroyed once Detach has returned.
    std::lock_guard lock(mutex_);
    if (!runner_ || !value || value->vt != VT_I4) return S_OK;
    if (command == QZ_SIGNAL_QUALITY_NOISE) runner_->SetSignalToNoise(value->lVal);
    if (command == QZ_SIGNAL_QUALITY) runner_->SetSignalQuality(value->lVal);
    return S_OK;
  }
  void Detach() {
    std::lock_guard lock(mutex_);
    runner_ = nullptr;
  }

 private:
  std::mutex mutex_;
  CIRDTestRunner* runner_;  // guarded by mutex_; null once the runner closed
};

CIRDTestRunner::CIRDTestRunner(CIRDTest* test, std::u16string rendering_key, SinkMaker sinks)
    : test_(test), rendering_key_(std::move(rendering_key)), sink_maker_(std::move(sinks)) {
  // Auto-reset and initially unset: the wait that ends a run also consumes the signal.
  kill_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// The order matters: the worker waits on kill_event_ and uses the runner's members, so it must be
// joined before the sink is detached and the handle closed.
CIRDTestRunner::~CIRDTestRunner() {
  EndWorker();
  JoinWorker();
  if (own_sink_) own_sink_->Detach();
  if (kill_event_) CloseHandle(kill_event_);
}

HRESULT CIRDTestRunner::Open() {
  return Guarded(test_, kIrdTestClass, "OnInitDialog", true, [&] {
    test_->TestList()->SetCurrentTest(test_->Name());
    const std::u16string receiver_key = rendering_key_ + u"\\Devices\\DSR4200V";
    {
      qz::ScopedRegKey key;
      CheckTrue(key.OpenForRead(HKEY_LOCAL_MACHINE, receiver_key.c_str()) == ERROR_SUCCESS,
                "keyDSR4200.Open - Opening of the DSR4200 registry failed");
      DWORD value = 0;
      CheckTrue(qz::RegReadDword(key.Get(), u"SignalToNoiseThreshold", &value) == ERROR_SUCCESS,
                "keyDSR4200.QueryValue - SignalToNoiseThreshold failed");
      noise_threshold_ = static_cast<float>(value);
      CheckTrue(qz::RegReadDword(key.Get(), u"Signal Threshold", &value) == ERROR_SUCCESS,
                "keyDSR4200.QueryValue - SignalQualityThreshold failed");
      quality_threshold_ = static_cast<LONG>(value);
    }
    {
      qz::ScopedRegKey key;
      CheckTrue(key.OpenForRead(HKEY_LOCAL_MACHINE, kScreeningRoomKey) == ERROR_SUCCESS,
                "keySR.Open - Opening of the ScreeningRoom registry failed");
      CheckTrue(qz::RegReadDword(key.Get(), u"SignalQualityTestDuration", &duration_ms_) == ERROR_SUCCESS,
                "keySR.QueryValue - SignalQualityTestDuration failed");
      CheckTrue(qz::RegReadDword(key.Get(), u"ReasonableSignalAcquisitionTime", &acquisition_ms_) == ERROR_SUCCESS,
                "keySR.QueryValue - ReasonableSignalAcquisitionTime failed");
    }
    {
      std::lock_guard lock(mutex_);
      // Set once all four registry values are read; until then the two threshold texts are plain
      // titles.
      quality_text_set_ = noise_text_set_ = true;
    }
    Check(TestControl(QZ_TEST_STATE_INITIALIZED), "TestControl failed");
    if (sink_maker_) {
      Check(sink_maker_(this, sink_.ReleaseAndGetAddressOf()), "CoCreateInstance - CLSID_CoIRDProxy failed");
    } else {
      Check(ResultSink::CreateObject(&own_sink_, this), "CoCreateInstance - CLSID_CoIRDProxy failed");
      // own_sink_ keeps the concrete type, which Detach needs, while sink_ is the interface handed
      // to the receiver with each request.
      sink_ = static_cast<IQZIRDCommand*>(own_sink_.Get());
    }
  });
}

// Sets the status and derives the buttons from it: Stop is enabled only in progress, Run and Close
// only otherwise. The buttons change even when SetStatus fails; that failure is reported here and
// returned as E_FAIL, not raised, so callers must check the result.
HRESULT CIRDTestRunner::TestControl(long status) {
  const HRESULT hr = test_->SetStatus(status);
  {
    std::lock_guard lock(mutex_);
    const bool running = status == QZ_TEST_STATE_IN_PROGRESS;
    controls_.run = !running;
    controls_.stop = running;
    controls_.close = !running;
  }
  test_->TestList()->Ui().DialogChanged(*test_);
  if (FAILED(hr)) {
    test_->ReportException(kIrdTestClass, "TestControl", "m_pTest->SetStatus failed", E_FAIL, false);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CIRDTestRunner::Run() {
  return Guarded(test_, kIrdTestClass, "OnRun", true, [&] {
    // A second Run during a run does nothing and still returns S_OK.
    if (worker_running_) return;
    // Assigning a new thread to one that is still joinable would call std::terminate.
    JoinWorker();  // the last run's worker has ended; take it back
    test_->DisplayStatusInfo();
    // Clears a signal left from an earlier Stop, which would otherwise end the new run at its
    // first wait.
    ResetEvent(kill_event_);
    // Set before the thread starts, because the worker clears it when it ends; setting it
    // afterwards could overwrite that.
    worker_running_ = true;
    try {
      worker_ = std::thread([this] { Worker(); });
    } catch (const std::system_error&) {
      worker_running_ = false;
      Raise("RunTest failed");
    }
    test_->DisplayStatusInfo();
    Check(TestControl(QZ_TEST_STATE_IN_PROGRESS), "TestControl failed");
  });
}

HRESULT CIRDTestRunner::Stop() {
  return Guarded(test_, kIrdTestClass, "OnStop", true, [&] {
    Check(test_->AddMessage("User terminated test"), "m_pTest->AddMessage failed");
    {
      std::lock_guard lock(mutex_);
      rows_.clear();
    }
    Check(TestControl(QZ_TEST_STATE_USER_HALTED), "TestControl failed");
    // Only signals: Stop does not wait, and the worker leaves its loop at its next wait.
    CheckTrue(SetEvent(kill_event_), "SetEvent - m_eventKillThread failed");
  });
}

void CIRDTestRunner::EndWorker() {
  // Without a running worker nobody would consume the signal.
  if (worker_running_) SetEvent(kill_event_);
}

void CIRDTestRunner::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

// The worker is joined first, so the status read below is its final one. A worker still in InitIRD
// finishes that before it sees the kill event, and Close waits for it.
HRESULT CIRDTestRunner::Close() {
  EndWorker();
  JoinWorker();
  if (own_sink_) own_sink_->Detach();
  return Guarded(test_, kIrdTestClass, "OnCancel", true, [&] {
    if (test_->Status() != QZ_TEST_STATE_COMPLETE_PASSED)
      Check(test_->SetStatus(QZ_TEST_STATE_COMPLETE_FAILED), "m_pTest->SetStatus failed");
  });
}

void CIRDTestRunner::SetSignalToNoise(LONG raw) {
  // A raw reading of 130 gives (130 - 30) * 0.1 = 10.0, and 30 gives 0. This scaled value is what
  // the registry threshold is compared with.
  const float ratio = static_cast<float>((static_cast<double>(raw) - 30.0) * 0.1);
  std::lock_guard lock(mutex_);
  latest_noise_ = ratio;
}

void CIRDTestRunner::SetSignalQuality(LONG value) {
  std::lock_guard lock(mutex_);
  latest_quality_ = value;
}

CControls CIRDTestRunner::Controls() const {
  std::lock_guard lock(mutex_);
  return controls_;
}

std::vector<CIRDTestRunner::SampleRow> CIRDTestRunner::Rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

std::string CIRDTestRunner::DurationText() const {
  std::lock_guard lock(mutex_);
  return duration_text_;
}

std::string CIRDTestRunner::QualityThresholdText() const {
  std::lock_guard lock(mutex_);
  return quality_text_set_ ? Format("Signal Quality Maximum Threshold = %ld", quality_threshold_) : "Signal Quality";
}

std::string CIRDTestRunner::NoiseThresholdText() const {
  std::lock_guard lock(mutex_);
  if (!noise_text_set_) return "Signal To Noise Ratio";
  char text[96];
  // The width of 5 pads short values: a threshold of 8 shows as " 8.00".
  std::snprintf(text, sizeof(text), "Signal To Noise Minimum Threshold = %5.2f", static_cast<double>(noise_threshold_));
  return text;
}

void CIRDTestRunner::SetDurationText(std::string text) {
  {
    std::lock_guard lock(mutex_);
    duration_text_ = std::move(text);
  }
  test_->TestList()->Ui().DialogChanged(*test_);
}

// ---- the worker --------------------------------------------------------------------------------------------

void CIRDTestRunner::Worker() {
  // Stays false unless the test timer ends a complete sampling period, so a stop, a timeout or an
  // early end counts as failed.
  bool passed = false;
  try {
    try {
      InitIRD();
    } catch (const Raised& raised) {
      // The HRESULT is kept, while the text names the failed phase.
      Raise("InitIRD failed", raised.hr);
    }
    CreateEvents();
    // The timers fire once per call. The test timer is not armed yet: ProcessSignalMetrics starts
    // it when sampling begins.
    SetTimer(check_timer_, kCheckIntervalMs, "SetTimer - m_hCheckStatusTimer failed");
    SetTimer(acquisition_timer_, acquisition_ms_, "SetTimer - m_hReasonableSignalAcquisitionTimer failed");
    // When several handles are signalled the wait returns the lowest index, so the kill event must
    // stay first. The indexes are matched by number in the branches below.
    const HANDLE handles[4] = {kill_event_, check_timer_, test_timer_, acquisition_timer_};
    for (;;) {
      DWORD woke = WaitForMultipleObjects(4, handles, FALSE, 0);
      if (woke == WAIT_TIMEOUT) {
        // Counts the waits that found nothing signalled and had to block.
        ++idle_waits_;
        woke = WaitForMultipleObjects(4, handles, FALSE, INFINITE);
      }
      // An out-of-tolerance sample sets the kill event during its check. Even if the test timer
      // ran out while the message box was open, this branch comes first and the run cannot pass.
      if (woke == WAIT_OBJECT_0) break;
      // WAIT_FAILED lies above the four valid indexes too; raising here reaches the outer catch
      // and ends the run.
      if (woke > WAIT_OBJECT_0 + 3) Raise("WaitForMultipleObjects failed");
      // A failure while handling one wake-up is reported but does not leave the loop; only the
      // kill event or a failed wait does.
      try {
        if (woke == WAIT_OBJECT_0 + 1) {
          try {
            ProcessSignalMetrics();
          } catch (const Raised& raised) {
            Raise("ProcessSignalMetrics failed", raised.hr);
          }
          // Re-armed after the work, so a check held up by a message box does not pile up further
          // ones.
          SetTimer(check_timer_, kCheckIntervalMs, "SetTimer - m_hCheckStatusTimer failed");
        } else if (woke == WAIT_OBJECT_0 + 2) {
          Check(test_->AddMessage("Completed data acquisition"), "m_pTest->AddMessage failed");
          // The loop is not left directly: the next wait returns the kill event and takes the
          // common way out.
          CheckTrue(SetEvent(kill_event_), "SetEvent( pDialogIRDTest->m_eventKillThread failed");
          SetDurationText(Format("Time Left/Duration = 0/%ld Seconds", static_cast<long>(duration_ms_ / 1000)));
          // A period with a lost lock, or one that ended before its first sample, proves nothing.
          passed = sample_number_ > 0 && !lock_lost_sampling_;
        } else {
          passed = false;
          Check(test_->AddMessage(Format("Test failed because of the inability of the IRD to aquire signal within "
                                         "%ld milli-Seconds.",
                                         static_cast<long>(acquisition_ms_))),
                "m_pTest->AddMessage failed");
          CheckTrue(SetEvent(kill_event_), "SetEvent( pDialogIRDTest->m_eventKillThread failed");
        }
      } catch (const Raised& raised) {
        test_->ReportException("CDialogIRDTest related - internal try", "CheckStatusThreadProc", raised.text, raised.hr,
                               true);
      }
    }
    if (FAILED(TestControl(passed ? QZ_TEST_STATE_COMPLETE_PASSED : QZ_TEST_STATE_COMPLETE_FAILED)))
      Raise("TestControl failed");
  } catch (const Raised& raised) {
    test_->ReportException("CDialogIRDTest related - external try", "CheckStatusThreadProc", raised.text, raised.hr,
                           true);
  }
  // The timers and the receiver are let go whatever ended the run.
  for (HANDLE* timer : {&check_timer_, &test_timer_, &acquisition_timer_}) {
    if (*timer) CloseHandle(*timer);
    *timer = nullptr;
  }
  // Runs on this thread because its CoUninitialize must match the CoInitializeEx that InitIRD made
  // here.
  DestroyIRD();
  // Cleared after the receiver is released, so a new Run cannot start while the old device is
  // still held. The thread stays joinable until JoinWorker.
  worker_running_ = false;
  test_->TestList()->Ui().DialogChanged(*test_);
}

void CIRDTestRunner::InitIRD() {
  const std::u16string receiver_key = rendering_key_ + u"\\Devices\\DSR4200V";
  // A failure is not fatal here; the flag only records whether DestroyIRD owes a CoUninitialize.
  com_initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  Check(qz::CreateInstance(CLSID_QZIRD, device_.ReleaseAndGetAddressOf(), CLSCTX_SERVER),
        "CoCreateInstance - CLSID_QZIRD failed");
  Check(device_->QueryInterface(&ird_),
        "m_pIQZTestComDevice->QueryInterface - IID_IQZIRD failed");
  qz::Variant port(qz::ToUtf16(test_->m_strPort));
  // The port is handed over before Initialize and Connect.
  Check(ird_->SetProperty(kPortProperty, 0, &port), "m_pIQZTestCom->Initialize failed");
  std::u16string key = receiver_key;
  Check(device_->Initialize(key.data(), nullptr), "m_pIQZTestComDevice->Initialize failed");
  Check(device_->Connect(), "m_pIQZTestComDevice->Connect() failed");
  Check(test_->AddMessage("Tuning IRD to registry stored frequency."), "m_pTest->AddMessage failed");
  Check(device_->QueryInterface(&control_),
        "m_pIQZTestComDevice->QueryInterface - IID_IQZIRDControl failed");
  // Whole seconds, rounded down: 30500 ms gives 30.
  seconds_left_ = static_cast<LONG>(duration_ms_ / 1000);
  SetDurationText(Format("Test Duration = %ld Seconds", seconds_left_));
  // The runner is reused, so each run has to start its counters and lock flags afresh.
  sample_number_ = 0;
  signal_acquired_ = false;
  settle_ticks_ = 0;
  lock_lost_sampling_ = false;
}

// Called outside the worker's try blocks, where an escaping exception would end the process, so a
// failed Destroy is reported and not raised. device_ is null when its creation failed.
void CIRDTestRunner::DestroyIRD() {
  if (device_) {
    if (FAILED(device_->Destroy()))
      test_->ReportException(kIrdTestClass, "DestroyIRD", "m_pIQZTestComDevice->Destroy failed", E_FAIL, false);
  }
  control_.Reset();
  ird_.Reset();
  device_.Reset();
  if (com_initialised_) CoUninitialize();
  com_initialised_ = false;
}

void CIRDTestRunner::CreateEvents() {
  // Unnamed: each dialog's timers are its own.
  check_timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  CheckTrue(check_timer_ != nullptr, "CreateWaitableTimer-m_hCheckStatusTimer failed");
  test_timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  CheckTrue(test_timer_ != nullptr, "CreateWaitableTimer-m_hTestTimer failed");
  acquisition_timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  CheckTrue(acquisition_timer_ != nullptr, "CreateWaitableTimer-m_hReasonableSignalAcquisitionTimer failed");
}

void CIRDTestRunner::SetTimer(HANDLE timer, DWORD milliseconds, const char* text) {
  CDueTime due;
  // The time passes through int32_t, so a registry duration must not exceed 2,147,483,647 ms.
  due.AddMilliseconds(static_cast<int32_t>(milliseconds));
  LARGE_INTEGER when{};
  when.QuadPart = static_cast<LONGLONG>(due.Ticks());
  // A period of 0 makes the timer fire once; setting it again also clears an old signal.
  CheckTrue(SetWaitableTimer(timer, &when, 0, nullptr, nullptr, FALSE), text);
}

// Asks the loop to end but does not leave the current check, so the sample that failed still gets
// its row. A second call in the same check leaves the event simply set.
void CIRDTestRunner::EndTest() {
  Check(test_->AddMessage("Completed data acquisition"), "m_pTest->AddMessage failed");
  CheckTrue(SetEvent(kill_event_), "SetEvent( m_eventKillThread failed");
}

// One check, in phases: wait for the lock, let the values settle, then take one sample per check.
// If kSettleTicks were 3, a lock seen at check 1 would be followed by two settling checks, and
// check 4 would start the test timer and take sample 0.
void CIRDTestRunner::ProcessSignalMetrics() {
  LONG cookie = 0;
  // The readings arrive through the sink's Status, so the values used below are the latest ones
  // delivered; the cookie is not used.
  Check(control_->Get(QZ_SIGNAL_QUALITY_NOISE, sink_.Get(), &cookie), "m_pIQZIRDControl->Get( QZ_SIGNAL_QUALITY_NOISE failed");
  Check(control_->Get(QZ_SIGNAL_QUALITY, sink_.Get(), &cookie), "m_pIQZIRDControl->Get( QZ_SIGNAL_QUALITY failed");
  qz::Variant acquired_value;
  Check(ird_->GetProperty(kAcquiredProperty, 0, &acquired_value), "GetProperty - QZ_IRD_PROPERTY_ACQUIRED_DCII failed");
  // A property of any type other than VT_I4 counts as no lock.
  const bool acquired = acquired_value.vt == VT_I4 && acquired_value.lVal != 0;
  if (!acquired) {
    // Before the first lock there is nothing to lose; the acquisition timer limits this phase.
    if (!signal_acquired_) return;
    Check(test_->AddMessage("Lost signal lock"), "m_pTest->AddMessage failed");
    // A loss while settling is only logged; once sampling has begun it rules out a pass. Such a
    // check takes no sample, but the test timer runs on.
    if (settle_ticks_ >= kSettleTicks) lock_lost_sampling_ = true;
    return;
  }
  if (!signal_acquired_) {
    // From the first lock on, the acquisition limit no longer applies.
    CheckTrue(CancelWaitableTimer(acquisition_timer_), "CancelWaitableTimer - m_hReasonableSignalAcquisitionTimer failed");
    Check(test_->AddMessage("Frequency acquired, signal is tuned. Communication to IRD successfully verified."),
          "m_pTest->AddMessage - Frequency acquired failed");
    Check(test_->AddMessage("Waiting for signal values to settle."),
          "m_pTest->AddMessage - Waiting for signal to settle failed");
    signal_acquired_ = true;
    settle_ticks_ = 0;
    return;
  }
  ++settle_ticks_;
  if (settle_ticks_ < kSettleTicks) return;
  // The count only rises within a run, so this holds once and the duration covers sampling alone,
  // without tuning and settling.
  if (settle_ticks_ == kSettleTicks) {
    Check(test_->AddMessage("Commencing data acquisition"), "m_pTest->AddMessage - Commencing failed");
    SetTimer(test_timer_, duration_ms_, "SetTimer - m_hTestTimer failed");
  }
  // For display only, one step per sample: with 10000 ms the first sample shows 9/10. The test
  // timer decides the real end.
  if (seconds_left_ > 0) {
    --seconds_left_;
    char text[96];
    std::snprintf(text, sizeof(text), "Time Left/Duration = %ld/%ld Seconds", static_cast<long>(seconds_left_),
                  static_cast<long>(duration_ms_ / 1000));
    SetDurationText(text);
  }
  LONG quality;
  float noise;
  {
    std::lock_guard lock(mutex_);
    quality = latest_quality_;
    noise = latest_noise_;
  }
  CWorkbenchUi& ui = test_->TestList()->Ui();
  // The threshold is a minimum and meeting it exactly is enough; for the quality below it is a
  // maximum, also inclusive.
  if (!(noise >= noise_threshold_)) {  // a value that does not compare counts as below
    ui.MessageBox(kApplicationTitle, "Signal To Noise Ratio Value is out of tolerance.");
    Check(test_->AddMessage("Signal To Noise Ratio Value is out of tolerance."), "m_pTest->AddMessage failed");
    try {
      EndTest();
    } catch (const Raised& raised) {
      Raise("EndTest failed", raised.hr);
    }
  }
  if (quality > quality_threshold_) {
    ui.MessageBox(kApplicationTitle, "Signal Quality Value is out of tolerance.");
    Check(test_->AddMessage("Signal Quality Value is out of tolerance."), "m_pTest->AddMessage failed");
    try {
      EndTest();
    } catch (const Raised& raised) {
      Raise("EndTest failed", raised.hr);
    }
  }
  char noise_text[32];
  std::snprintf(noise_text, sizeof(noise_text), "%5.2f", static_cast<double>(noise));
  {
    std::lock_guard lock(mutex_);
    // Newest first; the numbering starts at 0.
    rows_.insert(rows_.begin(), SampleRow{std::to_string(sample_number_), std::to_string(quality), noise_text});
  }
  // Also the proof of at least one sample that Worker needs for a pass.
  ++sample_number_;
  ui.DialogChanged(*test_);
}

}  // namespace qz::screeningroom
