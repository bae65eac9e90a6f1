// CoQZIRD (Halvora.QZIRD): the driver of one DSR4200V satellite receiver on a serial line. It aggregates a serial
// port device and a diagnostics registry, owns the receiver protocol objects (frame builder, moderator, signal
// checkers), tunes the receiver at start, keeps its audio and video settings, watches status and signal, falls
// back to the alternate channel when the signal is lost (writing the swap back to the registry), runs the
// operator's signal change ("OVNChangeIRDSignal") and the authorization reset ("IRDResetAuthorization").
//
// Threads: the worker (answers, the command timer and queue, registry changes, the named events), the status
// monitor (polls, health log, signal-change steps) and the callers. lock_ is the object lock (re-entrant),
// taken by every interface method but the serial events; Connect leaves it while it waits for the start-up answers, and DisConnect
// does not hold it while it joins the threads. The device's own completions come through own_sink_, an inner
// object that holds no reference to the device.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzmonitorimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "idl/halvora/ird.h"
#include "idl/halvora/serialport.h"
#include "idl/halvora/stage.h"
#include "idl/halvoracategories.h"
#include "irdframescanner.h"
#include "irdhost.h"
#include "irdmessagemaker.h"
#include "irdmoderator.h"
#include "irdsqchecker.h"
#include "registry/registry.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CoQZIRD;

// The device's own completion sink: passes completions to the device while it is attached and holds no
// reference to it, so the commands the device sends for itself never keep it alive.
class CIRDOwnSink : public qz::ComClass<CIRDOwnSink, IQZIRDCommand> {
 public:
  explicit CIRDOwnSink(CoQZIRD* device) : device_(device) {}
  HRESULT Status(int iCommand, HRESULT hrReturn, LONG lCookie, VARIANT* pvarValue) override;
  void Detach();

 private:
  std::mutex lock_;
  CoQZIRD* device_;  // guarded by lock_
};

class CoQZIRD : public qz::ComClass<CoQZIRD, IQZIRD, IQZAudioDevice, IQZIRDControl, IQZIRDCommand, IQZDevice,
                                    IQZSerialPortEvent, IQZMonitorImpl<CoQZIRD>, IQZVideoSelector, IQZAudioSelector,
                                    qz::SupportsErrorInfoWithInner<CoQZIRD, IQZIRD, IQZAudioDevice, IQZIRDControl,
                                                                   IQZIRDCommand, IQZDevice, IQZDestroy,
                                                                   IQZSerialPortEvent, IQZMonitor, IQZVideoSelector,
                                                                   IQZAudioSelector>,
                                    qz::FreeThreadedMarshaler>,
                public qz::ClassMethods<CoQZIRD, IQZIRD>,
                public CQZWorkerThread,
                public CIRDProtocolHost {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZIRD,
      .progid = u"Halvora.QZIRD",
      .version_independent_progid = u"Halvora.QZIRD",
      .description = u"QZIRD Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
  };
  static constexpr const char16_t* kChangeSignalEvent = u"OVNChangeIRDSignal";
  static constexpr const char16_t* kResetAuthorizationEvent = u"IRDResetAuthorization";

  HRESULT FinalConstruct();
  void FinalRelease();
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);
  std::array<IUnknown*, 2> ErrorInfoInner() const { return {m_pUnkSerial.Get(), diagnostics_.Get()}; }

  // ---- IQZIRD ----
  HRESULT IRDSwitchChannel(LONG channel) override;
  HRESULT IRDSwitchAudio(LONG track) override;
  HRESULT IRDMute() override;
  HRESULT IRDUnMute() override;
  HRESULT IRDAutoMode(LONG mode) override;
  HRESULT IRDSubTitles() override;
  HRESULT IRDGetStatus() override;
  HRESULT IRDDefaultSettings() override;
  HRESULT GetProperty(ULONG ulCommand, int iAction, VARIANT* pvarValue) override;
  HRESULT SetProperty(ULONG ulCommand, int iAction, VARIANT* pvarValue) override;
  // ---- IQZAudioDevice ----
  HRESULT Load(LPWSTR lpwsSource) override;
  HRESULT Play() override;
  // ---- IQZIRDControl ----
  HRESULT Get(int iCommand, IQZIRDCommand* pIQZIRDCommand, LONG* plCookie) override;
  HRESULT Set(int iCommand, IQZIRDCommand* pIQZIRDCommand, LONG* plCookie, VARIANT* pvarValue) override;
  // ---- IQZIRDCommand ----
  HRESULT Status(int iCommand, HRESULT hrReturn, LONG lCookie, VARIANT* pvarValue) override;
  // ---- IQZDevice ----
  HRESULT Destroy() override;
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override;
  HRESULT DisConnect() override;
  // ---- IQZSerialPortEvent ----
  HRESULT CharEvent(USHORT) override;
  HRESULT SpecificCharEvent(USHORT) override;
  HRESULT TransmitQueueEmptyEvent(USHORT) override { return S_OK; }
  HRESULT CTSStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT DSRStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT RLSDStateChangeEvent(USHORT) override { return S_OK; }
  HRESULT BreakEvent(USHORT) override;
  HRESULT LineStatusErrorEvent(USHORT) override { return S_OK; }
  HRESULT RingEvent(USHORT) override { return S_OK; }
  HRESULT ErrorEvent(USHORT, LONG) override;
  // ---- selectors ----
  HRESULT SelectVideoSource(LPCWSTR lpwsSource) override;
  HRESULT SelectAudioSource(LPCWSTR lpwsSource) override;

  // ---- CIRDProtocolHost ----
  const std::u16string& IRDTraceName() const override { return trace_name_; }
  HRESULT SetTimer(HANDLE hTimer, LONG lMilliseconds, bool bPeriodic, bool bCancel) override;
  HRESULT FinishInit() override;
  bool ChangeInProgress() const override { return change_in_progress_; }

  // The device's own completions (the inner sink forwards here).
  HRESULT OwnStatus(int iCommand, LONG lCookie, VARIANT* pvarValue);

 protected:
  DWORD RunThread() override;

 private:
  struct Config {
    LONG frequency = 0, vctid = 0, video_channel = 0, alt_frequency = 0, alt_video_channel = 0;
    LONG lost_signal_count = 2, audio_level = 0, audio_channel = 0, status_interval = 0;
    LONG information_interval = 900000, audio_connection = 0, audio_mode = 0, set_channel_max = 0;
    LONG tuning_max = 0, clear_reboot_delay = 5000, pre_change_delay = 10000, tune_delay = 100000;
    LONG sample_size = 16, polling_frequency = 60000, signal_threshold = 50, phrase_log_level = 0;
    float noise_threshold = 4.0f;
    bool tune_on_startup = false, check_video_channel = true, check_audio_level = true;
    std::u16string com_port_source;
  };

  HRESULT GetDefaultValues();
  HRESULT CreateEvents();
  void DestroyEvents(const CQZMethodContext& ctx);
  HRESULT SetRegChangeNotification(HKEY key);
  HRESULT ReInitIRD();
  HRESULT SetDefaultValues();
  HRESULT CheckAndProcessResponse();
  HRESULT ChangeSignalCommandSequence();
  HRESULT SendSetVideoChannelCommand();
  HRESULT WriteSwapToRegistry(const CQZMethodContext& ctx);
  HRESULT LogInformation();
  void StatusMonitorThread();
  HRESULT OwnGet(int command, LONG* slot);
  HRESULT OwnSet(int command, LONG value, LONG* slot = nullptr);
  void WaitForAnswer(HANDLE event);

  std::recursive_mutex lock_;  // the object lock
  // Guards the handles the serial events set against DestroyEvents; the serial port calls its sinks under its
  // own lock, so they never take the object lock.
  std::mutex sink_lock_;
  std::u16string trace_name_ = u"DSR4200V";  // written by Initialize before the threads start
  std::u16string device_key_;                // guarded by lock_
  Config config_;                            // guarded by lock_
  bool port_override_ = false;               // guarded by lock_
  bool frequency_changed_ = false;           // guarded by lock_
  bool one_of_two_ = false;                  // guarded by lock_
  LONG audio_track_ = -1;                    // guarded by lock_

  qz::ComPtr<IUnknown> diagnostics_;   // aggregated; FinalConstruct to FinalRelease
  qz::ComPtr<IUnknown> m_pUnkSerial;   // aggregated; FinalConstruct to FinalRelease
  qz::ComPtr<IQZSerialPort2> serial_;  // Initialize to Destroy (a reference on the outer object's QI, released)
  DWORD event_cookie_ = 0;
  qz::ComPtr<IUnknown> engine_root_;
  std::unique_ptr<CMessageMaker> m_pMessageMaker;
  std::unique_ptr<CIRDModerator> m_pIRDModerator;
  std::unique_ptr<CIRDSignalQuality> quality_checker_;   // worker thread
  std::unique_ptr<CIRDSignalToNoise> noise_checker_;     // worker thread
  std::unique_ptr<CIRDFrameScanner> scanner_;            // worker thread
  qz::ComPtr<CIRDOwnSink> own_sink_;

  // Run-time state: guarded by lock_ unless atomic.
  LONG cookie_counter_ = 0;
  LONG freq_cookie_ = 0, status_cookie_ = 0, connect_video_cookie_ = 0, av_video_cookie_ = 0, av_audio_cookie_ = 0;
  LONG connect_map_cookie_ = 0, quality_cookie_ = 0, noise_cookie_ = 0;
  std::atomic<LONG> status_interval_{30000};
  std::atomic<LONG> av_interval_{30000};
  LONG tuning_state_ = 0;
  bool frequency_acknowledged_ = false;
  std::atomic<bool> av_check_enabled_{false};
  std::atomic<bool> signal_polling_enabled_{false};
  std::atomic<bool> change_in_progress_{false};
  bool change_requested_ = false;
  LONG change_step_ = 0;
  bool acquisition_timing_ = false;
  uint64_t acquisition_start_ = 0;  // wall ticks
  LONG lost_signal_count_ = 0;
  LONG saved_primary_ = 0;
  bool alternate_pending_ = false;
  std::atomic<LONG> answered_video_channel_{0};
  std::atomic<LONG> answered_map_id_{0};

  // Kernel objects (CreateEvents to DestroyEvents).
  HANDLE m_hKillStatusMonitorThread = nullptr, m_hOVNChangeToNewIRDSignal = nullptr, m_hIRDResetAuthorization = nullptr;
  HANDLE m_hChar = nullptr, m_hSpecificChar = nullptr, m_hError = nullptr, m_hBreak = nullptr;
  HANDLE m_hRegKeyChangedEvent = nullptr, m_heGetStatusTimer = nullptr, m_heKeyLogInfoTimer = nullptr;
  HANDLE m_heAVCheck = nullptr, m_hChangeSignalSequenceTimer = nullptr, m_hSignalQualityChecker = nullptr;
  HANDLE answered_ = nullptr;  // set by the connect-time answers
  HANDLE status_thread_ = nullptr;
};
