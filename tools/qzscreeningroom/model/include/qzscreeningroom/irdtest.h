// The receiver signal test of one port ("IRD Signal Quality - COM1"/"- COM2"): the logic of its dialog. Run
// starts a worker that makes the receiver (QZIRD) tune and waits, on three timers of the platform clock, for
// the signal to be acquired (within the acquisition time), lets it settle for 30 one-second ticks and then
// samples the signal quality and the signal-to-noise ratio once a second for the test duration. The test
// passes when the duration ends with at least one sample, every sample inside the thresholds and no loss of
// the signal lock while sampling.
//
// The receiver answers the two Get requests of each tick later, on its own thread, through a result sink; the
// sink hands each reading to the value setters. By default the runner makes its own sink, which stops
// forwarding when the runner closes; the shell may hand in another (the workbench's receiver proxy).
//
// For the shell: Open, Run, Stop and Close are the dialog's opening and buttons (user-interface thread);
// Controls, Rows and the three texts are what it shows, read again after CWorkbenchUi::DialogChanged. The
// worker's output lines wait for the user-interface thread, so the shell keeps its event loop running until
// WorkerRunning() is false before it calls Close (EndWorker asks the worker to end without waiting).
#pragma once

#include "qzscreeningroom/keys.h"
#include "qzscreeningroom/test.h"

#include "base/hresult.h"
#include "com/unknown.h"
#include "idl/halvora.h"
#include "idl/halvora/ird.h"
#include "kernel/handle.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::screeningroom {

inline constexpr const char16_t* kDefaultRenderingKey = u"Software\\Ventry Networks\\Halvora";
inline constexpr const char* kApplicationTitle = "QZScreeningRoom";

class CIRDTestRunner {
 public:
  static constexpr ULONG kPortProperty = 0x10000014;
  static constexpr ULONG kAcquiredProperty = 0x400;  // QZ_IRD_PROPERTY_ACQUIRED_DCII
  static constexpr int kSettleTicks = 30;
  static constexpr DWORD kCheckIntervalMs = 1000;

  // One row of the sample list, as shown ("%ld", "%ld", "%5.2f").
  struct SampleRow {
    std::string sample, quality, noise;
  };
  // Makes the result sink handed to the receiver with each Get.
  using SinkMaker = std::function<HRESULT(CIRDTestRunner* runner, IQZIRDCommand** sink)>;

  explicit CIRDTestRunner(CIRDTest* test, std::u16string rendering_key = kDefaultRenderingKey, SinkMaker sinks = {});
  ~CIRDTestRunner();  // closes
  CIRDTestRunner(const CIRDTestRunner&) = delete;
  CIRDTestRunner& operator=(const CIRDTestRunner&) = delete;

  // The dialog opens: reads the thresholds and times, shows them, status Initialized, makes the sink. A failure
  // is reported (shown) and the later steps stay undone.
  HRESULT Open();
  // "Run": starts the worker; status In progress.
  HRESULT Run();
  // "Stop": "User terminated test", rows cleared, status User halted; the worker then ends the run failed.
  HRESULT Stop();
  // "Close": ends and joins the worker, drops later readings; status Complete and failed unless passed.
  HRESULT Close();
  // Asks a running worker to end; returns at once.
  void EndWorker();
  bool WorkerRunning() const { return worker_running_; }

  // The value setters: the raw noise metric (command 7) and the signal quality (command 9).
  void SetSignalToNoise(LONG raw);
  void SetSignalQuality(LONG value);

  CControls Controls() const;
  std::vector<SampleRow> Rows() const;  // newest first
  std::string Caption() const { return test_->Name(); }
  std::string DurationText() const;
  std::string QualityThresholdText() const;
  std::string NoiseThresholdText() const;
  // How often the worker has gone idle, waiting for its timers: a watcher steps the clock against it.
  size_t IdleWaits() const { return idle_waits_; }

 private:
  class ResultSink;

  HRESULT TestControl(long status);
  void Worker();
  void InitIRD();
  void DestroyIRD();
  void CreateEvents();
  void SetTimer(HANDLE timer, DWORD milliseconds, const char* text);
  void ProcessSignalMetrics();
  void EndTest();
  void SetDurationText(std::string text);
  void JoinWorker();

  CIRDTest* const test_;
  const std::u16string rendering_key_;
  SinkMaker sink_maker_;

  // Settings, read by Open before any worker runs.
  DWORD acquisition_ms_ = 180000;
  LONG quality_threshold_ = 0;
  float noise_threshold_ = 0;
  DWORD duration_ms_ = 300000;

  // The worker's own state while it runs.
  LONG seconds_left_ = 0;
  LONG sample_number_ = 0;
  bool signal_acquired_ = false;
  int settle_ticks_ = 0;
  bool lock_lost_sampling_ = false;
  qz::ComPtr<IQZDevice> device_;
  qz::ComPtr<IQZIRD> ird_;
  qz::ComPtr<IQZIRDControl> control_;
  HANDLE check_timer_ = nullptr, test_timer_ = nullptr, acquisition_timer_ = nullptr;
  bool com_initialised_ = false;

  HANDLE kill_event_ = nullptr;  // auto-reset; the user-interface thread's only signal to the worker
  qz::ComPtr<IQZIRDCommand> sink_;
  qz::ComPtr<ResultSink> own_sink_;
  std::thread worker_;  // the user-interface thread starts and joins it
  std::atomic<bool> worker_running_{false};
  std::atomic<size_t> idle_waits_{0};

  mutable std::mutex mutex_;
  LONG latest_quality_ = 0;                     // guarded by mutex_
  float latest_noise_ = 0;                      // guarded by mutex_
  std::vector<SampleRow> rows_;                 // guarded by mutex_
  std::string duration_text_ = "Test Duration";  // guarded by mutex_
  CControls controls_;                          // guarded by mutex_
  bool quality_text_set_ = false, noise_text_set_ = false;  // guarded by mutex_
};

}  // namespace qz::screeningroom
