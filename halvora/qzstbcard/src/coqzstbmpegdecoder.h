// CoQZSTBMpegDecoder (Halvora.QZSTBMpegDecoder): the card's MPEG decoder device ("Decoder"). It preloads the
// next file into the kit decoder's inactive channel while the active one may be on air, and Play switches
// the channels and starts the preloaded stream, confirming the start within the configured limits. The kit
// reports on the streams through IDecoderNotifySink on its callback thread; the callbacks only note states
// and set events, and the status thread turns them into as-run records, the frame event to the
// IQZEventMPEGFrameNotification sinks, recovery and registry reloads.
//
// Recovery asks the service layer to start the rendering service again after this run (as the host's card
// recovery does); nothing of the registry is run as a command.
//
// Locks: play_lock_ (the decoder lock) is held through Load and Play; the object lock around the kit Stop of
// Load and Stop; kit_lock_ and settings_lock_ guard their fields only. Channel states, handles and flags are
// atomics shared with the kit's callback thread.
#pragma once

#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "cqzevent.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "halvora/qzdevicesourcebase.h"
#include "idl/halvora.h"
#include "idl/halvora/stbcard.h"
#include "idl/halvoracategories.h"
#include "stbkit/mpeg.h"
#include "stbmpeg.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class CoQZSTBMpegDecoder
    : public qz::ComClass<CoQZSTBMpegDecoder, IQZDevice,
                          qz::SupportsErrorInfo<IQZMpegDecoder, IQZMpegDecoder2, IQZDevice, IQZDeviceSource>,
                          IQZMpegDecoder2, QZDeviceSourceBase, IDecoderNotifySink, IConnectionPointContainer,
                          qz::FreeThreadedMarshaler>,
      public CQZWorkerThread,
      public qz::ClassMethods<CoQZSTBMpegDecoder, IQZMpegDecoder> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZSTBMpegDecoder, IQZMpegDecoder>::Method;
  using qz::ClassMethods<CoQZSTBMpegDecoder, IQZMpegDecoder>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSTBMpegDecoder,
      .progid = u"Halvora.QZSTBMpegDecoder",
      .description = u"QZSTBMpegDecoder Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
  };

  // The registry settings of the device key (milliseconds unless said otherwise).
  struct Settings {
    DWORD loadTimeout = 500;
    DWORD maxFailedPlays = 3;
    bool allowHWRestart = false;
    DWORD commandRetries = 3;
    DWORD sleepInterval = 167;
    DWORD resumeNotifyWait = 200;
    DWORD retryNotifyWait = 500;
    DWORD playPendingWait = 67;
    DWORD playRequestedWait = 500;
    DWORD maxStartPlayTime = 1250;
    DWORD maxPlayRetries = 2;
    bool failActOnNoFrmNot = true;
    DWORD debugLevel = 0;
    DWORD statusTimerInterval = 1500;
    DWORD maxMpegLoadTime = 2000;
  };
  static constexpr DWORD kMaxNotifications = 63;
  // The rendering service that recovery starts again, and after how long.
  static constexpr char16_t kServiceName[] = u"Halvora";
  static constexpr DWORD kRestartDelayMs = 10000;
  // The status thread's back-off while the device key cannot be watched.
  static constexpr DWORD kFirstBackoffMs = 1000;
  static constexpr DWORD kLastBackoffMs = 60000;

  CoQZSTBMpegDecoder() = default;
  ~CoQZSTBMpegDecoder() override;
  void FinalRelease();

  // ---- IQZDevice ----------------------------------------------------------------------------------------------
  HRESULT Destroy() override;
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override;
  HRESULT DisConnect() override;

  // ---- IQZMpegDecoder2 ----------------------------------------------------------------------------------------
  HRESULT Stop() override;
  HRESULT Mute(LONG lMute) override;
  HRESULT Pause() override;
  HRESULT Resume() override;
  HRESULT Load(LPCWSTR lpwsMpegFile, LONG lPlaybackMode, LONG lStartMode, LONG lStartFrame, LONG lStopFrame,
               LONG* plNotifications, LONG lNotificationCount) override;
  HRESULT Play() override;
  HRESULT LoopMode(LONG lLoop) override;
  HRESULT NotifyStop(FILETIME ftStopTime) override;

  // ---- IDecoderNotifySink (the kit's callback thread) ---------------------------------------------------------
  HRESULT NotifyAtStatus(DWORD hStream, DWORD dwValue) override;
  HRESULT PlayStatus(DWORD hStream, STBTDecoderStatus* pStatus) override;

  QZ_CONNECTION_POINT_MAP(&frames_)

  const CLSID& GetObjectCLSID() const override { return CLSID_QZSTBMpegDecoder; }

  // For tests and tools: a channel's play state and stream handle, the active channel index.
  DWORD ChannelState(int channel) const { return channels_[channel].state; }
  DWORD ChannelHandle(int channel) const { return channels_[channel].handle; }
  int ActiveChannel() const { return active_; }
  bool RecoveryInProgress() const { return recovering_; }

 protected:
  DWORD RunThread() override;

 private:
  struct Channel {
    std::atomic<DWORD> handle{0};
    std::atomic<DWORD> state{qz::stb::DPS_NONE};
    std::atomic<DWORD> queued{0};
    std::atomic<DWORD> failedPlays{0};
    std::atomic<DWORD> lastStarted{0};
    std::string path;        // play_lock_
    std::u16string file;     // play_lock_ (read by the status thread for its records: times_lock_ too)
    STBTPlayParams params{};  // play_lock_; play mode read by the callbacks
    std::vector<DWORD> notify;  // play_lock_
    std::atomic<DWORD> playMode{0};  // params.dwPlayMode, for the callbacks
    std::atomic<bool> hasList{false};
    std::atomic<DWORD> firstNotify{0};
    // guarded by times_lock_
    CQZDateTime loadStart, playStart, stopTime;
  };

  Settings S() const {
    std::lock_guard lock(settings_lock_);
    return settings_;
  }
  HRESULT SetVarsFromReg();
  HRESULT Recover();
  HRESULT Retry();
  qz::ComPtr<ISTBTMPEGDecoderControl> Control(const CQZMethodContext& ctx) const;
  void StopOwnStreams(const CQZMethodContext& ctx);
  qz::ComPtr<IBoardControl> Board(const CQZMethodContext& ctx) const;
  std::u16string ActiveFile() const;
  std::u16string ChannelText() const;
  // The steps of Load on the channel being loaded: its file name (times_lock_ taken), a stream left in error
  // stopped, the first of the listed files that exists, a stream still playing stopped, the play record and
  // notification list, and the kit's play.
  std::u16string ChannelFile(const Channel& c) const;
  void StopErroredStream(const CQZMethodContext& ctx, const qz::stb::OwnStreams& kit, Channel& c, const Settings& s);
  void FindMpegFile(const CQZMethodContext& ctx, const qz::stb::OwnStreams& kit, Channel& c,
                    const std::u16string& whole);
  void StopBeforeLoad(const CQZMethodContext& ctx, const qz::stb::OwnStreams& kit, Channel& c);
  void SetPlayRecord(const CQZMethodContext& ctx, Channel& c, const Settings& s, LONG lPlaybackMode, LONG lStartMode,
                     LONG lStartFrame, LONG lStopFrame, LONG* plNotifications, LONG lNotificationCount);
  void StartLoadedStream(const CQZMethodContext& ctx, const qz::stb::OwnStreams& kit, Channel& c, const Settings& s);
  // The steps of Play: the preloaded channel checked, the active stream started, the retries and the result.
  void CheckPreloadedChannel(const CQZMethodContext& ctx, const qz::stb::OwnStreams& kit, const Settings& s);
  void StartActiveStream(const CQZMethodContext& ctx, const qz::stb::OwnStreams& kit, const Settings& s, Channel& c,
                         DWORD h, bool resume, DWORD before, STBTDecoderStatus* pst, RURER_RESULT* pr);
  void FinishPlay(const CQZMethodContext& ctx, const qz::stb::OwnStreams& kit, const Settings& s,
                  STBTDecoderStatus* pst, RURER_RESULT r);
  void AsRun(const CQZMethodContext& ctx, int channel, DWORD code, std::u16string_view text, bool stopped,
             std::u16string_view results);
  void FireFrameEvent(const CQZMethodContext& ctx);
  bool WaitForState(DWORD limitMs, uint64_t since, std::initializer_list<DWORD> states);
  void LogStatusRecord(const CQZMethodContext& ctx, std::u16string_view text, std::u16string_view source,
                       DWORD activeHandle, const STBTDecoderStatus& st, DWORD boardVert, DWORD queued);

  qz::ConnectionPoint<IQZEventMPEGFrameNotification> frames_{this};

  mutable std::mutex kit_lock_;
  qz::ComPtr<ISTBTMPEGDecoderControl> m_pDecoderControl;  // guarded by kit_lock_
  qz::ComPtr<IBoardControl> m_pBoardControl;             // guarded by kit_lock_

  mutable std::mutex settings_lock_;
  Settings settings_;  // guarded by settings_lock_

  std::recursive_mutex play_lock_;  // the decoder lock: Load and Play
  std::mutex handle_lock_;          // held across a kit Play and the storing of its handle
  mutable std::mutex times_lock_;

  std::array<Channel, 2> channels_;
  std::atomic<int> active_{0};
  std::atomic<int> inactive_{1};
  std::atomic<bool> connected_{false};
  std::atomic<bool> recovering_{false};
  std::atomic<bool> loop_{false};
  std::atomic<DWORD> frameForClients_{0};
  std::atomic<DWORD> notifyWait_{0};
  LONG diagnosticsMode_ = 0;
  DWORD cardNumber_ = 0;
  std::u16string m_strRegistrySource;

  // Play's per-call fields (play_lock_).
  DWORD retryCount_ = 0;
  uint64_t playEntry_ = 0;  // tick count (ms)
  DWORD offset_ = 0;
  DWORD loadWait_ = 0;

  CQZEvent preloadReady_, frameEvent_, spareEvent_, errorEvent_, endEvent_, recoveryEvent_;
  CQZEvent regChanged_;
  HANDLE inactiveTimer_ = nullptr;
  HANDLE activeTimer_ = nullptr;
};

namespace qz::stb {
// What a decoder device's channels hold now (tests and tools): the active index, each channel's play state
// and stream handle, and whether a recovery runs. False for an object that is not the decoder.
struct DecoderChannels {
  int active = 0;
  DWORD state[2] = {};
  DWORD handle[2] = {};
  bool recovering = false;
};
QZ_EXPORT bool GetDecoderChannels(IUnknown* decoder, DecoderChannels* out);
}  // namespace qz::stb
