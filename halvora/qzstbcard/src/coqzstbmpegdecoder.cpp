// CoQZSTBMpegDecoder: lifecycle, Load, Play and the small commands, the kit's callbacks and the status
// thread; see coqzstbmpegdecoder.h.
#include "coqzstbmpegdecoder.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "kernel/waitabletimer.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "services/services.h"
#include "stbcodes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using namespace qz::stb;

namespace {

// In the Windows layout of message ids the top two bits give the severity, so a leading 4 is
// information, 8 a warning and C an error: 0x8000202D is logged as a warning, 0xC000202E as an
// error.
constexpr DWORD kMsgFailedPlays = 0x8000202D;
constexpr DWORD kMsgHwRestart = 0xC000202E;
constexpr DWORD kMsgDecoderPlayFailed = 0x8000215D;
constexpr DWORD kMsgDecoderPlaying = 0x4000216E;  // a decoder plays after a preload (information)
constexpr DWORD kMsgStopFailed = 0x8000215C;
constexpr DWORD kMsgNoFrameNotification = 0xC000219E;
constexpr DWORD kMsgRetryResult = 0x80002188;
constexpr DWORD kMsgPlayRetry = 0x8000219C;
constexpr DWORD kMsgResumeWarning = 0x80002199;
constexpr DWORD kMsgStatusRecord = 0x40002196;
constexpr DWORD kMsgLoadInfo = 0x40002195;
constexpr DWORD kMsgStopBeforeLoad = 0x80002178;
constexpr DWORD kMsgDidNotLoad = 0xC000200E;
constexpr DWORD kMsgFrameCallback = 0x40002198;
constexpr DWORD kMsgLoadTime = 0x400020A0;
constexpr DWORD kMsgExcessiveLoadTime = 0x800020A1;
constexpr DWORD kMsgTooManyNotifications = 0x800021BA;
constexpr DWORD kMsgSetTimer = 0xC0001048;
// The top bit is set, so the cast gives a negative HRESULT and FAILED() holds for it; Load returns
// it as a failure and not as a mere status.
constexpr HRESULT kRecoveryInProgress = static_cast<HRESULT>(0xC0040400);

uint64_t Ms() { return GetTickCount64(); }
// The 64-bit difference is cut to a DWORD, which is enough for the waits here: it would wrap only
// after about 49.7 days between the two readings.
DWORD Since(uint64_t t) { return static_cast<DWORD>(Ms() - t); }

// A stop that is requested but not finished counts as stopped, so Stop and StopBeforeLoad do not
// send the kit a second stop for the same stream.
bool IsStopped(DWORD kitState) { return kitState == STB_STATE_STOPPED || kitState == STB_STATE_STOP_REQUESTED; }

}  // namespace

// The thread is joined before the timers are closed because RunThread waits on both handles;
// closing a handle that is being waited on is undefined in Win32.
CoQZSTBMpegDecoder::~CoQZSTBMpegDecoder() {
  StopAndJoin();
  if (inactiveTimer_) CloseHandle(inactiveTimer_);
  if (activeTimer_) CloseHandle(activeTimer_);
}

// Copies the pointer under kit_lock_ and hands the caller its own reference, so Destroy can clear
// the member while a command is still using the kit. The check runs after the lock is released, on
// the copy; it sees null before Initialize has stored the control and after Destroy has cleared
// it.
qz::ComPtr<ISTBTMPEGDecoderControl> CoQZSTBMpegDecoder::Control(const CQZMethodContext& ctx) const {
  qz::ComPtr<ISTBTMPEGDecoderControl> control;
  {
    std::lock_guard lock(kit_lock_);
    control = m_pDecoderControl;
  }
  qz::CheckPointer(ctx, control.Get(), u"m_pDecoderControl");
  return control;
}

// Works as Control does: a reference of its own, taken under kit_lock_ and checked outside it.
qz::ComPtr<IBoardControl> CoQZSTBMpegDecoder::Board(const CQZMethodContext& ctx) const {
  qz::ComPtr<IBoardControl> board;
  {
    std::lock_guard lock(kit_lock_);
    board = m_pBoardControl;
  }
  qz::CheckPointer(ctx, board.Get(), u"m_pBoardControl");
  return board;
}

// Returns a copy made under times_lock_, since Load rewrites the name of a channel while other
// threads log it. The lock is released on return, so callers may log without holding it.
std::u16string CoQZSTBMpegDecoder::ActiveFile() const {
  std::lock_guard lock(times_lock_);
  return channels_[active_].file;
}

// The index of the active channel as text, "0" or "1". StartLoadedStream and its helpers pass it
// too, so their records carry the active index even though they work on the inactive channel.
std::u16string CoQZSTBMpegDecoder::ChannelText() const { return qz::ToUtf16(std::to_string(active_.load())); }

// ---- lifecycle ------------------------------------------------------------------------------------------------
HRESULT CoQZSTBMpegDecoder::Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) {
  return MethodOf<IQZDevice>(u"Initialize", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, strRegistrySource, u"strRegistrySource");
    connected_ = false;
    recovering_ = false;
    loop_ = false;
    diagnosticsMode_ = 0;
    qz::ComPtr<IQZSTBCard> card;
    // A null pHalvora is turned into E_NOINTERFACE, so it takes the same error path as an object
    // that does not offer IQZSTBCard.
    HRESULT hr = pHalvora ? pHalvora->QueryInterface(&card) : E_NOINTERFACE;
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting STB Card Object").Param(u"IID", IID_IQZSTBCard).Throw();
    qz::ComPtr<ISTBTMPEGDecoderControl> control;
    qz::ComPtr<IBoardControl> board;
    hr = card->GetControlObject(QZ_IID_PPV_ARGS(&control));
    qz::ChainIfFailed(hr, card, ctx, u"GetControlObject");
    hr = card->GetControlObject(QZ_IID_PPV_ARGS(&board));
    qz::ChainIfFailed(hr, card, ctx, u"GetControlObject");
    qz::ChainIfFailed(card->GetSTBCardNumber(&cardNumber_), card, ctx, u"GetSTBCardNumber");
    qz::ChainIfFailed(card->GetDiagnosticsMode(&diagnosticsMode_), card, ctx, u"GetDiagnosticsMode");
    qz::ComPtr<IQZDiagnostics> diagnostics;
    hr = card->GetParentObject(QZ_IID_PPV_ARGS(&diagnostics));
    qz::ChainIfFailed(hr, card, ctx, u"GetParentObject");
    {
      // Both kit pointers are collected in locals first and published together under the lock,
      // after the card calls above, so other threads do not find one set without the other.
      std::lock_guard lock(kit_lock_);
      m_pDecoderControl = control;
      m_pBoardControl = board;
    }
    qz::ChainIfFailed(InitializeSource(strRegistrySource, diagnostics.Get()), ctx, u"InitializeSource");
    // Stored before SetVarsFromReg, which opens this path; RunThread and Recover open it later as
    // well.
    m_strRegistrySource = strRegistrySource;
    qz::ChainIfFailed(SetVarsFromReg(), ctx, u"SetVarsFromReg");
    {
      std::lock_guard lock(play_lock_);
      // Handle 0 stands for "no stream" throughout the class. With both handles at 0, the kit's
      // reports match neither channel until a Load has stored a handle.
      for (Channel& c : channels_) {
        c.handle = 0;
        c.failedPlays = 0;
        c.params = STBTPlayParams{};
        c.params.dwStopFrame = 0xFFFFFFFF;
        c.state = DPS_NONE;
      }
      active_ = 0;
      inactive_ = 1;
    }
    for (CQZEvent* e : {&preloadReady_, &frameEvent_, &spareEvent_, &errorEvent_, &endEvent_, &recoveryEvent_}) {
      if (!e->Get()) qz::ErrorItem(ctx, qz::kMsgSystemCall, e->LastResult(), u"Create Event").Throw();
    }
    if (!regChanged_.Get()) {
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, regChanged_.LastResult(), u"Create Check For Reg Key Changed Event").Throw();
    }
    // A timer left from an earlier Initialize is kept, so its handle is not leaked. FALSE asks for
    // an auto-reset timer: one expiry wakes the status thread once and needs no reset.
    if (!inactiveTimer_ && !(inactiveTimer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr))) {
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create the Inactive Channel Status Timer Event").Throw();
    }
    if (!activeTimer_ && !(activeTimer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr))) {
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(), u"Create the Active Channel Status Timer Event").Throw();
    }
    if (FAILED(Start())) qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Callback Thread", 2).Throw();
  });
}

// In a diagnostics mode other than 0 the source is not connected, yet connected_ is still set.
// That flag decides how a start is recognised: when it is set, a video stream counts as playing
// once its first notification frame arrives, otherwise as soon as the kit reports it playing.
HRESULT CoQZSTBMpegDecoder::Connect() {
  return MethodOf<IQZDevice>(u"Connect", [&](const CQZMethodContext& ctx) {
    if (diagnosticsMode_ == 0) qz::ChainIfFailed(ConnectSource(), ctx, u"ConnectSource");
    connected_ = true;
  });
}

HRESULT CoQZSTBMpegDecoder::DisConnect() {
  return MethodOf<IQZDevice>(u"DisConnect", [&](const CQZMethodContext& ctx) {
    if (diagnosticsMode_ == 0) qz::ChainIfFailed(ReleaseSource(), ctx, u"DisconnectSource");
  });
}

// The order matters: the source goes first, then the thread, then the streams, and the kit
// pointers last, because StopOwnStreams needs the control to stop anything. A thread that fails to
// stop is logged and the teardown goes on.
HRESULT CoQZSTBMpegDecoder::Destroy() {
  return MethodOf<IQZDevice>(u"Destroy", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(ReleaseDiagnostics(), ctx, u"DestroySource");
    // The status thread's timers and handlers use the kit control: it stops first.
    if (FAILED(CQZWorkerThread::Stop())) {
      qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Stop Callback Thread", 2).Log();
    }
    StopOwnStreams(ctx);
    std::lock_guard lock(kit_lock_);
    m_pDecoderControl = nullptr;
    m_pBoardControl = nullptr;
  });
}

void CoQZSTBMpegDecoder::FinalRelease() {
  // A decoder released without Destroy: its thread ends and its streams give their channels back.
  StopAndJoin();
  CQZMethodContext ctx(kClassInfo.clsid, u"FinalRelease");
  StopOwnStreams(ctx);
}

// Stops the streams the channels hold and forgets their handles, so that the kit's channels are free for the
// next decoder; a channel with no stream (handle 0) calls nothing. A failed stop is logged.
void CoQZSTBMpegDecoder::StopOwnStreams(const CQZMethodContext& ctx) {
  // The control is read directly and not through Control(), since null is an ordinary case here:
  // FinalRelease after Destroy finds it cleared and returns without touching the channels.
  qz::ComPtr<ISTBTMPEGDecoderControl> control;
  {
    std::lock_guard lock(kit_lock_);
    control = m_pDecoderControl;
  }
  if (!control) return;
  const OwnStreams kit(std::move(control));
  // Waits for a Load or Play in progress to finish, so neither can store a fresh handle in a
  // channel this loop has already passed.
  std::lock_guard play(play_lock_);
  for (Channel& c : channels_) {
    DWORD h;
    {
      std::lock_guard lock(handle_lock_);
      // The handle is taken and cleared in one step before the kit is called. From then on
      // PlayStatus finds no match for the stream, so the stop below raises no end event and writes
      // no "File completed" record.
      h = c.handle.exchange(0);
    }
    if (h == 0) continue;
    c.state = DPS_STOPPED;
    const RURER_RESULT r = kit.Stop(h);
    // A stream that ended and whose channel has been taken since is gone already.
    if (r != STB_ERR_UNKNOWN_HANDLE) {
      std::u16string file;
      {
        std::lock_guard lock(times_lock_);
        file = c.file;
      }
      // The index comes from the channel's position in the array, 0 for the first and 1 for the
      // second, because ChannelText would name the active channel for both.
      LogRurerResult(ctx, r, h, u"Destroy::Stop", file, qz::ToUtf16(std::to_string(&c - channels_.data())));
    }
  }
}

// Builds a complete new set from the defaults in Settings and swaps it in at the end. A value that
// cannot be read leaves its default, so deleting one from the registry brings the default back at
// the next call, and a key that cannot be opened gives defaults throughout.
HRESULT CoQZSTBMpegDecoder::SetVarsFromReg() {
  CQZMethodContext ctx(kClassInfo.clsid, u"SetVarsFromReg");
  return qz::FunctionFrame(ctx, [&] {
    Settings s;
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, m_strRegistrySource.c_str()) == ERROR_SUCCESS) {
      auto dword = [&](const char16_t* name, DWORD* out) { (void)qz::RegReadDword(key.Get(), name, out); };
      auto flag = [&](const char16_t* name, bool* out) {
        // The target is written only when the read succeeds; a flag is a DWORD, where 0 is false
        // and any other number, 2 for example, is true.
        DWORD v = 0;
        if (qz::RegReadDword(key.Get(), name, &v) == ERROR_SUCCESS) *out = v != 0;
      };
      dword(u"Load Timeout", &s.loadTimeout);
      dword(u"MaxFailedPlays", &s.maxFailedPlays);
      flag(u"AllowHWRestart", &s.allowHWRestart);
      dword(u"CommandRetries", &s.commandRetries);
      dword(u"SleepInterval", &s.sleepInterval);
      dword(u"ResumeNotifyWait", &s.resumeNotifyWait);
      dword(u"RetryNotifyWait", &s.retryNotifyWait);
      dword(u"PlayPendingWait", &s.playPendingWait);
      dword(u"PlayRequestedWait", &s.playRequestedWait);
      dword(u"MaxStartPlayTime", &s.maxStartPlayTime);
      dword(u"MaxPlayRetries", &s.maxPlayRetries);
      flag(u"FailActOnNoFrmNot", &s.failActOnNoFrmNot);
      dword(u"DebugLevel", &s.debugLevel);
      dword(u"StatusTimerInterval", &s.statusTimerInterval);
      dword(u"MaxMpegLoadTime", &s.maxMpegLoadTime);
    }
    // The lock covers only the assignment and not the registry reads. Methods take one copy with
    // S() at their start, so a change that arrives halfway through a Play does not mix old and new
    // limits in it.
    std::lock_guard lock(settings_lock_);
    settings_ = s;
  });
}

// ---- the as-run records ---------------------------------------------------------------------------------------
void CoQZSTBMpegDecoder::AsRun(const CQZMethodContext& ctx, int channel, DWORD code, std::u16string_view text,
                               bool stopped, std::u16string_view results) {
  // The stop time stays "N/A" for a stream that has only started. The channel's fields are copied
  // under times_lock_ and the record is written after its release, so logging does not hold up the
  // kit's callbacks, which take the same lock.
  std::u16string file, stop = u"N/A";
  CQZDateTime start;
  {
    std::lock_guard lock(times_lock_);
    const Channel& c = channels_[channel];
    file = c.file;
    start = c.playStart;
    if (stopped) stop = c.stopTime.Format();
  }
  LogAsRun(ctx, code, text, file, start, stop, results);
}

// ---- Load -----------------------------------------------------------------------------------------------------
HRESULT CoQZSTBMpegDecoder::Load(LPCWSTR lpwsMpegFile, LONG lPlaybackMode, LONG lStartMode, LONG lStartFrame,
                                 LONG lStopFrame, LONG* plNotifications, LONG lNotificationCount) {
  // Load touches only the inactive channel, so the stream on air goes on while the next one is
  // prepared; Play later swaps the two. The steps depend on their order: an errored stream is
  // cleared first, the file is looked up, a stream still running is stopped, and only then is the
  // play record rebuilt and handed to the kit.
  return Method(u"Load", [&](const CQZMethodContext& ctx) {
    // Play takes the same lock and swaps the two channel indexes under it, so inactive_ keeps
    // naming the same channel for the whole Load.
    std::lock_guard play(play_lock_);
    qz::CheckPointer(ctx, lpwsMpegFile, u"lpwsMpegFile");
    const OwnStreams kit(Control(ctx));
    if (recovering_) {
      qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, kRecoveryInProgress, u"Precondition Not Met")
          .Param(u"PARAM", u"Recovery In Progress")
          .Throw();
    }
    const Settings s = S();
    Channel& c = channels_[inactive_];
    // If a later step fails without setting a state of its own, the channel is left UNLOADED,
    // which Play answers with a stop and a Retry.
    c.state = DPS_UNLOADED;
    StopErroredStream(ctx, kit, c, s);
    FindMpegFile(ctx, kit, c, lpwsMpegFile);
    StopBeforeLoad(ctx, kit, c);
    SetPlayRecord(ctx, c, s, lPlaybackMode, lStartMode, lStartFrame, lStopFrame, plNotifications, lNotificationCount);
    StartLoadedStream(ctx, kit, c, s);
  });
}

std::u16string CoQZSTBMpegDecoder::ChannelFile(const Channel& c) const {
  std::lock_guard lock(times_lock_);
  return c.file;
}

// A stream the channel still holds that the kit has in error (or whose channel is not ready) is stopped first.
void CoQZSTBMpegDecoder::StopErroredStream(const CQZMethodContext& ctx, const OwnStreams& kit, Channel& c,
                                           const Settings& s) {
  // A channel with no stream skips the whole check, including the count of failed plays.
  if (DWORD h = c.handle) {
    // The two channels are counted together: with a MaxFailedPlays of 3, counts of 2 and 2 make 4
    // and raise the event, while 2 and 1 do not. The recovery itself runs on the status thread, so
    // Load goes on here.
    if (channels_[0].failedPlays + channels_[1].failedPlays > s.maxFailedPlays) recoveryEvent_.Set();
    STBTDecoderStatus st{};
    const RURER_RESULT r = kit.GetStatus(h, &st);
    if (r == STB_ERR_CHAN_NOT_READY) {
      LogRurerResult(ctx, r, h, u"Load::GetStatus - Channel Not Ready", ChannelFile(c), ChannelText());
    }
    if (r == STB_ERR_CHAN_NOT_READY || (r == 0 && st.dwState == STB_STATE_ERROR)) {
      std::lock_guard lock(ObjectLock());
      (void)kit.Stop(h);
    }
  }
}

void CoQZSTBMpegDecoder::FindMpegFile(const CQZMethodContext& ctx, const OwnStreams& kit, Channel& c,
                                      const std::u16string& whole) {
  // The list of names: "dir\a.mpg,b.mpg" (a POSIX directory is taken too); each name is confined to the
  // directory under its drive root.
  const size_t cut = whole.find_last_of(u"\\/");
  // The cut is at the last separator of the whole string, so the directory is written once, before
  // the first name, and applies to each name after it. Without a separator the directory is empty
  // and the string is taken as the list.
  const std::u16string dir = cut == std::u16string::npos ? std::u16string() : whole.substr(0, cut + 1);
  const std::u16string list = cut == std::u16string::npos ? whole : whole.substr(cut + 1);
  bool found = false;
  // For "a.mpg,b.mpg" the first pass finds the comma at 5, tries "a.mpg" and moves to 6; the
  // second finds none, takes 11 as the end, tries "b.mpg" and moves to 12, past the size of 11. An
  // empty list gives one pass with an empty name, which is skipped, and so ends as not found.
  for (size_t at = 0; at <= list.size() && !found;) {
    size_t comma = list.find(u',', at);
    if (comma == std::u16string::npos) comma = list.size();
    const std::u16string name = list.substr(at, comma - at);
    at = comma + 1;
    {
      std::lock_guard lock(times_lock_);
      // Set before the name is tested, so records written meanwhile show the candidate. After the
      // loop it holds the name that was found, or the last one tried, without its directory.
      c.file = name;
    }
    std::string path;
    if (name.empty() || !ResolveMpegName(ctx, dir, name, &path)) continue;
    c.path = path;
    int fd = -1;
    std::u16string why;
    // The open is only a probe: the descriptor is closed again at once, and the kit is later given
    // c.path to open by itself.
    const HRESULT opened = qz::OpenDataFile(path, O_RDONLY, 0, &fd, &why);
    if (SUCCEEDED(opened)) {
      ::close(fd);
      found = true;
    } else if (opened == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      // A name that is not there is logged with S_OK and the loop moves on to the next, so an
      // early entry in the list may be absent without failing the Load.
      qz::ErrorItem(ctx, kMsgMpegNotFound, S_OK, u"Mpeg File was not Found", 2).Param(u"FILENAME", dir + name).Log();
    } else if (opened == E_ACCESSDENIED || opened == qz::kNotARegularFile) {
      // A named pipe, device or link where a clip belongs is no clip: it is never read.
      qz::ErrorItem(ctx, kMsgMpegNotFound, opened, u"Mpeg File was not Found", 2)
          .Param(u"FILENAME", dir + name)
          .Param(u"REASON", why)
          .Log();
    } else {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, opened, u"CreateFile(" + qz::ToUtf16(path) + u")").Log();
    }
  }
  if (!found) {
    // The stream the channel held would keep a kit channel for good once its handle is forgotten.
    if (const DWORD h = c.handle) {
      std::lock_guard lock(ObjectLock());
      (void)kit.Stop(h);
    }
    // Together with the state this tells Play that there is nothing to retry:
    // CheckPreloadedChannel fails the call at once for FILE_NOT_FOUND.
    c.handle = 0;
    c.state = DPS_FILE_NOT_FOUND;
    qz::ErrorItem(ctx, kMsgMpegNotFound, kFileNotFound, u"Mpeg File was not Found", 2)
        .Param(u"FILENAME", whole)
        .Throw();
  }
}

// A stream of the channel that still plays is stopped before the new one is loaded, and the stop logged.
void CoQZSTBMpegDecoder::StopBeforeLoad(const CQZMethodContext& ctx, const OwnStreams& kit, Channel& c) {
  if (DWORD h = c.handle) {
    STBTDecoderStatus before{};
    // A status that cannot be read, for instance because the kit no longer knows the handle, is
    // taken as nothing to stop.
    if (kit.GetStatus(h, &before) == 0 && !IsStopped(before.dwState)) {
      RURER_RESULT stop;
      {
        std::lock_guard lock(ObjectLock());
        stop = kit.Stop(h);
      }
      Sleep(67);
      STBTDecoderStatus after{};
      const RURER_RESULT status = kit.GetStatus(h, &after);
      qz::ErrorItem(ctx, kMsgStopBeforeLoad, S_OK, u"", 2)
          .Param(u"STREAM_BEFORE", before.dwStream)
          .Param(u"STATE_BEFORE", before.dwState)
          .Param(u"STOP_RESULT", static_cast<DWORD>(stop))
          .Param(u"STATUS_RESULT", static_cast<DWORD>(status))
          .Param(u"STREAM_AFTER", after.dwStream)
          .Param(u"STATE_AFTER", after.dwState)
          .Param(u"FILE_NAME", ChannelFile(c))
          .Log();
      // The result is checked only after the record above is written, so the log has the state
      // before and after even when the stop failed.
      CheckRurerResult(ctx, stop, h, u"Load::Stop()", ChannelFile(c), ChannelText());
    }
  }
}

void CoQZSTBMpegDecoder::SetPlayRecord(const CQZMethodContext& ctx, Channel& c, const Settings& s, LONG lPlaybackMode,
                                       LONG lStartMode, LONG lStartFrame, LONG lStopFrame, LONG* plNotifications,
                                       LONG lNotificationCount) {
  // The play record. Playback modes: 0 video and audio, 1 video only, 2 audio only, as the record has them.
  STBTPlayParams& p = c.params;
  // The record is cleared first, so nothing from the channel's previous file, nor the start mode
  // that Retry changes, carries over.
  p = STBTPlayParams{};
  p.dwPlayMode = lPlaybackMode == 0 ? 0 : lPlaybackMode == 1 ? 1 : 2;
  c.playMode = p.dwPlayMode;
  // Start modes 0 and 2 are kept and any other value becomes 1. Play later compares this field
  // with STB_START_PAUSED to decide whether it has a preloaded stream to wait for and resume.
  p.dwStartMode = lStartMode == 0 ? 0 : lStartMode == 2 ? 2 : 1;
  const DWORD startFrame = static_cast<DWORD>(lStartFrame), stopFrame = static_cast<DWORD>(lStopFrame);
  // Frames are compared as unsigned numbers, so a start frame of -1 becomes 0xFFFFFFFF, is above
  // 54000 and is passed on with kind 0. A start frame of 54000 itself gives kind 2 and frame 0.
  // The stop frame is stored unchanged in either case; only its kind depends on the limit.
  p.dwStartKind = startFrame > 54000 ? 0 : 2;
  p.dwStartFrame = startFrame > 54000 ? startFrame : 0;
  p.dwStopKind = stopFrame > 54000 ? 0 : 2;
  p.dwStopFrame = stopFrame;

  // The notification list: none for a count of 0 or less, a null list or audio only; at most 63 frames.
  c.notify.clear();
  c.hasList = false;
  if (lNotificationCount > 0 && plNotifications && lPlaybackMode != 2) {
    DWORD count = static_cast<DWORD>(lNotificationCount);
    if (count > kMaxNotifications) {
      qz::ErrorItem(ctx, kMsgTooManyNotifications, S_OK, u"Notification list cut to 63 frames", 2)
          .Param(u"COUNT", count)
          .Log();
      count = kMaxNotifications;
    }
    for (DWORD i = 0; i < count; ++i) c.notify.push_back(static_cast<DWORD>(plNotifications[i]));
    // At this debug level the caller's frames are replaced, so the start is recognised at frame 1
    // and not at the frame the caller listed first.
    if (s.debugLevel > 1) c.notify = {1, 30};
    // The first entry in the caller's order, not the smallest: for the list 50, 20 it is 50.
    // NotifyAtStatus moves the channel to PLAYING only when this frame is reported.
    c.firstNotify = c.notify.front();
    c.hasList = true;
  }
}

// The kit plays the stream (paused or waiting, as the record says), retried while its channel is not ready, and
// is given the notification list.
void CoQZSTBMpegDecoder::StartLoadedStream(const CQZMethodContext& ctx, const OwnStreams& kit, Channel& c,
                                           const Settings& s) {
  // The cast goes through IDecoderNotifySink to pick which of the object's IUnknown bases the kit
  // receives.
  IUnknown* callback = static_cast<IDecoderNotifySink*>(this);
  if (s.debugLevel != 0) {
    qz::ErrorItem(ctx, kMsgLoadInfo, S_OK, u"MPEG Load Info", 2)
        .Param(u"File", ChannelFile(c))
        .Param(u"Prev h", c.handle.load())
        .Param(u"Active h", channels_[active_].handle.load())
        .Log();
  }
  if (s.debugLevel > 2 && connected_) {
    LARGE_INTEGER due;
    // A negative due time is relative and counts units of 100 ns, so an interval of 500 ms becomes
    // -5,000,000. The period of 0 makes the timer fire once for this Load.
    due.QuadPart = -static_cast<LONGLONG>(s.statusTimerInterval) * 10000;
    if (!SetWaitableTimer(inactiveTimer_, &due, 0, nullptr, nullptr, FALSE)) {
      qz::ErrorItem(ctx, kMsgSetTimer, qz::HResultFromLastError(), u"Setting Load() status timer").Throw();
    }
  }
  // State and handle are set before the kit is called, because its first report can arrive while
  // Play is still returning. Setting LOAD_REQUESTED afterwards could overwrite a PAUSED or PENDING
  // report, and the old handle would still match reports about the previous stream.
  c.state = DPS_LOAD_REQUESTED;
  c.handle = 0;
  {
    // Cleared before the kit plays the stream: a stream that starts at once reports its start right after.
    std::lock_guard lock(times_lock_);
    c.stopTime = CQZDateTime::FromTicks(0);
    c.playStart = CQZDateTime::FromTicks(0);
    if (s.debugLevel > 1) c.loadStart = CQZDateTime::Now();
  }
  auto kitPlay = [&] {
    // Held until the new handle is stored. The callbacks pass through the same lock before they
    // compare handles, so a report about this stream cannot be dropped for want of a match.
    std::lock_guard lock(handle_lock_);
    DWORD h = 0;
    const RURER_RESULT r = kit.Play(c.path.c_str(), &c.params, &h, callback);
    if (r == 0) c.handle = h;
    return r;
  };
  RURER_RESULT r = kitPlay();
  // CommandRetries counts the repeats after the first call: with 3, the kit is asked up to four
  // times here, SleepInterval apart. Any result other than "channel not ready" ends the loop at
  // once.
  for (DWORD tries = 0; r == STB_ERR_CHAN_NOT_READY && tries < s.commandRetries; ++tries) {
    Sleep(s.sleepInterval);
    r = kitPlay();
  }
  bool retried = false;
  if (r == STB_ERR_CHAN_NOT_READY) {
    retried = true;
    LogRurerResult(ctx, r, c.handle, u"Load::Play1", ChannelFile(c), ChannelText());
    const DWORD h = c.handle;
    const RURER_RESULT stop = kit.Stop(h);
    if (stop != 0 && stop != STB_ERR_UNKNOWN_HANDLE) {
      c.state = DPS_ERROR;
      qz::ErrorItem(ctx, kMsgStopFailed, E_FAIL, u"CoQZSTBMpegDecoder::Load()", 2)
          .Param(u"Stream before Stop()", h)
          .Param(u"State before Stop()", u"Unknown")
          .Param(u"Result of Stop()", static_cast<DWORD>(stop))
          .Throw();
    }
    Sleep(s.sleepInterval);
    STBTDecoderStatus st{};
    const RURER_RESULT status = h ? kit.GetStatus(h, &st) : 0;
    if ((h && status != 0 && status != STB_ERR_UNKNOWN_HANDLE) || (h && status == 0 && !IsStopped(st.dwState))) {
      c.state = DPS_ERROR;
      qz::ErrorItem(ctx, kMsgDecoderPlayFailed, E_FAIL, u"Load:Mpeg Decoder Preload Failed After Error", 2).Throw();
    }
    r = kitPlay();
    if (r == 0 && kit.GetStatus(c.handle, &st) == 0) qz::ErrorItem(ctx, kMsgDecoderPlaying, S_OK, u"").Log();
  } else if (r != 0) {
    c.state = DPS_UNLOADED;
    CheckRurerResult(ctx, r, c.handle, u"Load::Play2", ChannelFile(c), ChannelText());
  }
  c.queued = 0;
  if (r == 0) {
    if (c.hasList) {
      // Registered only now because the kit ties the list to the handle that Play returned; Retry
      // has to register it again for its own new handle.
      const RURER_RESULT n =
          kit.NotifyAt(c.handle, c.notify.data(), static_cast<DWORD>(c.notify.size()), callback);
      CheckRurerResult(ctx, n, c.handle, u"Load::NotifyAt", ChannelFile(c), ChannelText());
    }
    return;
  }
  (void)retried;
  c.state = DPS_UNLOADED;
  qz::ErrorItem(ctx, kMsgDidNotLoad, S_OK, u"Mpeg File Did Not Load", 2)
      .Param(u"FILENAME", ChannelFile(c))
      .Param(u"Status", static_cast<DWORD>(r))
      .Log();
  CheckRurerResult(ctx, r, c.handle, u"Load::Play3", ChannelFile(c), ChannelText());
}

// ---- the small commands ---------------------------------------------------------------------------------------
HRESULT CoQZSTBMpegDecoder::Stop() {
  // Works without play_lock_, so it does not wait for a Load or Play that is under way. A stream
  // that the kit does not know or that is already stopped gives S_OK and no as-run record.
  return Method(u"Stop", [&](const CQZMethodContext& ctx) -> HRESULT {
    const OwnStreams kit(Control(ctx));
    const int a = active_;
    Channel& c = channels_[a];
    const DWORD h = c.handle;
    const std::u16string file = ActiveFile();
    STBTDecoderStatus st{};
    RURER_RESULT r = kit.GetStatus(h, &st);
    if (r == STB_ERR_UNKNOWN_HANDLE) return S_OK;
    CheckRurerResult(ctx, r, h, u"Stop::GetStatus1", file, ChannelText());
    if (IsStopped(st.dwState)) return S_OK;
    {
      std::lock_guard lock(ObjectLock());
      // Set before the kit is called, since PlayStatus raises the end event for a STOPPED report
      // unless the state already says so. With the two steps reversed, a stopped file could also
      // be recorded as completed.
      c.state = DPS_STOPPED;
      r = kit.Stop(h);
      if (r != 0) {
        qz::ErrorItem(ctx, kMsgStopFailed, E_FAIL, u"CoQZSTBMpegDecoder::Stop()", 2)
            .Param(u"Stream", h)
            .Param(u"Decoder State", st.dwState)
            .Param(u"Result", static_cast<DWORD>(r))
            .Log();
        CheckRurerResult(ctx, r, h, u"Stop::GetStatus2", file, ChannelText());
      }
    }
    {
      std::lock_guard lock(times_lock_);
      // Written before AsRun, which reads this field for the record.
      c.stopTime = CQZDateTime::Now();
    }
    AsRun(ctx, a, kMsgMediaPlay, u"Media Play Information", true, u"File stopped");
    return S_OK;
  });
}

// Accepted and ignored: callers get S_OK and nothing changes.
HRESULT CoQZSTBMpegDecoder::Mute(LONG) { return S_OK; }
HRESULT CoQZSTBMpegDecoder::NotifyStop(FILETIME) { return S_OK; }

HRESULT CoQZSTBMpegDecoder::LoopMode(LONG lLoop) {
  // Only 0 and 1 change the flag; any other value leaves it as it was, and the call still returns
  // S_OK.
  if (lLoop == 0 || lLoop == 1) loop_ = lLoop == 1;
  return S_OK;
}

// Acts only on a stream the kit reports as PLAYING. In another state, such as already paused, the
// call succeeds without doing anything, so it may be repeated.
HRESULT CoQZSTBMpegDecoder::Pause() {
  return Method(u"Pause", [&](const CQZMethodContext& ctx) {
    const OwnStreams kit(Control(ctx));
    const DWORD h = channels_[active_].handle;
    if (h == 0) return;  // no stream of its own: nothing to pause (as Stop has nothing to stop)
    STBTDecoderStatus st{};
    CheckRurerResult(ctx, kit.GetStatus(h, &st), h, u"Pause::GetStatus", ActiveFile(), ChannelText());
    if (st.dwState == STB_STATE_PLAYING) {
      CheckRurerResult(ctx, kit.Pause(h), h, u"Pause::Pause", ActiveFile(), ChannelText());
    }
  });
}

// The counterpart of Pause, with the same rule: only a stream reported as PAUSED is resumed. Play
// does its own resuming and does not come through here.
HRESULT CoQZSTBMpegDecoder::Resume() {
  return Method(u"Resume", [&](const CQZMethodContext& ctx) {
    const OwnStreams kit(Control(ctx));
    const DWORD h = channels_[active_].handle;
    if (h == 0) return;  // no stream of its own: nothing to resume (as Stop has nothing to stop)
    STBTDecoderStatus st{};
    CheckRurerResult(ctx, kit.GetStatus(h, &st), h, u"Resume::GetStatus", ActiveFile(), ChannelText());
    if (st.dwState == STB_STATE_PAUSED) {
      CheckRurerResult(ctx, kit.Resume(h), h, u"Resume::Resume", ActiveFile(), ChannelText());
    }
  });
}

// ---- Play -----------------------------------------------------------------------------------------------------
bool CoQZSTBMpegDecoder::WaitForState(DWORD limitMs, uint64_t since, std::initializer_list<DWORD> states) {
  // Polls, since the state is changed by the kit's callbacks on other threads. The state is looked
  // at before the clock, so one that is reached right at the limit still counts.
  for (;;) {
    const DWORD state = channels_[active_].state;
    if (std::find(states.begin(), states.end(), state) != states.end()) return true;
    // notifyWait_ is read afresh on each pass, which lets a callback cut the wait short: with a
    // limit of 500 and notifyWait_ set to 0 the smaller value is 0, and the wait ends at its next
    // look.
    if (Since(since) >= std::min<DWORD>(limitMs, notifyWait_)) return false;
    Sleep(12);
  }
}

void CoQZSTBMpegDecoder::LogStatusRecord(const CQZMethodContext& ctx, std::u16string_view text,
                                         std::u16string_view source, DWORD activeHandle, const STBTDecoderStatus& st,
                                         DWORD boardVert, DWORD queued) {
  qz::ErrorItem(ctx, kMsgStatusRecord, S_OK, text, 2)
      .Param(u"SOURCE", source)
      .Param(u"ACTIVE_HANDLE", activeHandle)
      .Param(u"MESSAGE_HANDLE", st.dwStream)
      .Param(u"OFFSET", st.dwOffset)
      .Param(u"STARTING_VERT", st.dwStartingVertical)
      .Param(u"CURRENT_VERT", st.dwCurrentVertical)
      .Param(u"BOARD_VERT", boardVert)
      .Param(u"STATE", st.dwState)
      .Param(u"QEUED", queued)
      .Log();
}

HRESULT CoQZSTBMpegDecoder::Play() {
  return Method(u"Play", [&](const CQZMethodContext& ctx) {
    std::lock_guard play(play_lock_);
    const OwnStreams kit(Control(ctx));
    const Settings s = S();
    // Both are reset before the preload check, because a Retry made there already counts towards
    // MaxPlayRetries and the time limits are measured from this entry.
    retryCount_ = 0;
    playEntry_ = Ms();
    // Runs while the channel to be played is still the inactive one. For a channel that did not
    // load it makes the swap itself and calls Retry, which raises retryCount_.
    CheckPreloadedChannel(ctx, kit, s);
    if (s.debugLevel > 2) {
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>(s.statusTimerInterval) * 10000;
      if (!SetWaitableTimer(activeTimer_, &due, 0, nullptr, nullptr, FALSE)) {
        qz::ErrorItem(ctx, kMsgSetTimer, qz::HResultFromLastError(), u"Setting Play() status timer").Throw();
      }
    }
    // A count above 0 means the swap has been made during the preload check; a second one would
    // put the old channel back on air.
    if (retryCount_ == 0) {
      Channel& next = channels_[inactive_];
      // Only a paused start ends in PRELOADED, so only that is waited for. The time runs from the
      // entry to Play, and when it is spent Play carries on with whatever state the channel has.
      if (next.params.dwStartMode == STB_START_PAUSED) {
        while (Since(playEntry_) < s.playPendingWait && next.state != DPS_PRELOADED) Sleep(12);
      }
      const int was = active_;
      active_ = inactive_.load();
      inactive_ = was;
    }
    Channel& c = channels_[active_];
    const DWORD h = c.handle;
    STBTDecoderStatus st{};
    RURER_RESULT r = kit.GetStatus(h, &st);
    if (r == STB_ERR_UNKNOWN_HANDLE) {
      // The kit has lost the stream it was given: the decoder is reset through whatever it has on air. A channel
      // with no stream of its own has nothing there.
      if (h != 0) (void)kit.OnAir()->Stop(0);
      CheckRurerResult(ctx, r, h, u"Play::GetStatus Failed", ActiveFile(), ChannelText());
    }
    CheckRurerResult(ctx, r, h, u"Play::GetStatus1", ActiveFile(), ChannelText());
    // Read once and passed on, because callbacks can change the state while the start is being
    // chosen; both the resume test and StartActiveStream judge by this one value.
    const DWORD before = c.state;
    if (s.debugLevel > 1) {
      DWORD vert = 0;
      qz::ComPtr<IBoardControl> board = Board(ctx);
      qz::ChainIfFailed(board->GetBoardVertical(&vert), board, ctx, u"GetBoardVertical");
      LogStatusRecord(ctx, u"Stream Status before Play", u"Play", h, st, vert, c.queued);
    }
    // A signal left over from an earlier stream would end the wait in StartActiveStream at once,
    // before this preload is ready.
    ResetEvent(preloadReady_.Get());
    // A direct resume needs the channel and the kit to agree: PRELOADED goes with a stream that is
    // paused or already playing, PLAY_PENDING with one that is pending or playing. Other pairs,
    // such as a load still in progress, are sorted out in StartActiveStream.
    const bool resume = c.params.dwStartMode == STB_START_PAUSED &&
                        ((before == DPS_PRELOADED && (st.dwState == STB_STATE_PAUSED || st.dwState == STB_STATE_PLAYING)) ||
                         (before == DPS_PLAY_PENDING &&
                          (st.dwState == STB_STATE_PLAYING || st.dwState == STB_STATE_PLAY_PENDING)));
    StartActiveStream(ctx, kit, s, c, h, resume, before, &st, &r);
    FinishPlay(ctx, kit, s, &st, r);
  });
}

// The channel Play starts must have loaded: a file not found or a decoder error fails the call, and a channel
// that did not load is retried.
void CoQZSTBMpegDecoder::CheckPreloadedChannel(const CQZMethodContext& ctx, const OwnStreams& kit, const Settings& s) {
  Channel& pre = channels_[inactive_];
  if (pre.state == DPS_FILE_NOT_FOUND) {
    qz::ErrorItem(ctx, kMsgDecoderPlayFailed, E_FAIL, u"Play:MPEG File Not Found", 2).Throw();
  }
  // Counted before the outcome is known and set back to 0 in FinishPlay once the stream plays, so
  // each way out in between leaves a failed play behind. A file that was not found has left by the
  // throw above and is not counted.
  ++pre.failedPlays;
  if (pre.state == DPS_ERROR) {
    const RURER_RESULT stop = kit.Stop(pre.handle);
    if (s.debugLevel > 1) {
      Sleep(67);
      STBTDecoderStatus st{};
      const RURER_RESULT r = kit.GetStatus(pre.handle, &st);
      // In this record the last two arguments are borrowed: BOARD_VERT holds the result of the
      // stop and QEUED the result of the status call.
      LogStatusRecord(ctx, u"Stream is errored before Play", u"Play", pre.handle, st, static_cast<DWORD>(stop),
                      static_cast<DWORD>(r));
    }
    qz::ErrorItem(ctx, kMsgDecoderPlayFailed, E_FAIL, u"Play:Decoder Error on Load()", 2).Throw();
  }
  if (pre.state == DPS_UNLOADED) {
    // Retry works on the active channel, so the swap that Play would make later has to happen
    // first.
    const int was = active_;
    active_ = inactive_.load();
    inactive_ = was;
    const DWORD h = channels_[active_].handle;
    const RURER_RESULT r = h ? kit.Stop(h) : 0;
    if (r != STB_ERR_UNKNOWN_HANDLE) {
      CheckRurerResult(ctx, r, h, u"Play::Stop on UNLOADED failed", ActiveFile(), ChannelText());
    }
    Sleep(67);
    // A failed Retry is only logged here; FinishPlay tries again as long as time and retries
    // remain.
    qz::LogIfFailed(Retry(), ctx, u"Retry for DPS_UNLOADED");
  }
}

// Sets the active channel's stream going: resumed when it was preloaded paused, waited for when no client
// is connected, or resumed once the preload is ready or its time is spent. *pst and *pr: the last status read.
void CoQZSTBMpegDecoder::StartActiveStream(const CQZMethodContext& ctx, const OwnStreams& kit, const Settings& s,
                                           Channel& c, DWORD h, bool resume, DWORD before,
                                           STBTDecoderStatus* pst, RURER_RESULT* pr) {
  STBTDecoderStatus& st = *pst;
  RURER_RESULT& r = *pr;
  if (resume) {
    if (st.dwState != STB_STATE_PAUSED) {
      qz::ErrorItem(ctx, kMsgResumeWarning, S_OK, u"Play::Resume", 2)
          .Param(u"FILE", ActiveFile())
          .Param(u"HANDLE", h)
          .Param(u"DELAY", Since(playEntry_))
          .Log();
    }
    // START_REQUESTED shows the callbacks that a start is under way. The old state is put back
    // afterwards only if nobody has replaced it.
    const DWORD saved = c.state;
    c.state = DPS_START_REQUESTED;
    CheckRurerResult(ctx, kit.Resume(h), h, u"Play::Resume1", ActiveFile(), ChannelText());
    notifyWait_ = s.resumeNotifyWait;
    WaitForState(s.resumeNotifyWait, Ms(), {DPS_PLAYING, DPS_ERROR});
    if (c.state == DPS_ERROR) (void)kit.Stop(h);
    // The exchange succeeds only if the state is still START_REQUESTED. If a callback has set
    // PLAYING or ERROR in the meantime, that result stays; a plain store of the saved state would
    // erase it.
    DWORD expected = DPS_START_REQUESTED;
    c.state.compare_exchange_strong(expected, saved);
  } else if (!connected_) {
    const uint64_t since = Ms();
    // With no client connected the kit's own state is polled every 67 ms instead of waiting for a
    // frame notification, until it plays or PlayRequestedWait is spent.
    while (st.dwState != STB_STATE_PLAYING && Since(since) < s.playRequestedWait) {
      Sleep(67);
      r = kit.GetStatus(h, &st);
      CheckRurerResult(ctx, r, h, u"Play::Resume2", ActiveFile(), ChannelText());
    }
  } else if (st.dwState != STB_STATE_PLAY_REQUESTED && before != DPS_LOAD_REQUESTED) {
    // No load is pending, so there is nothing to wait for. STOPPED and PLAYING are left as they
    // are; any other state becomes ERROR. FinishPlay then decides whether to retry.
    if (before != DPS_STOPPED && before != DPS_PLAYING) {
      qz::ErrorItem(ctx, kMsgUnknownKitResult, S_OK, u"Decoder error in Play()", 2)
          .Param(u"GS_RESULT_CURR", static_cast<DWORD>(r))
          .Param(u"GS_RESULT_ZERO", 0u)
          .Param(u"STREAM", st.dwStream)
          .Param(u"STB_DECODER_STATE", st.dwState)
          .Param(u"QZ_DECODER_STATE", before)
          .Log();
      c.state = DPS_ERROR;
    }
  } else {
    // Until the load time-out, counted from the entry, is spent: the tick count then reads playEntry_ + it.
    const uint64_t spentAt = (playEntry_ + s.loadTimeout) * 1000000u;
    const DWORD w = qz::WaitForSingleObjectUntil(preloadReady_.Get(), spentAt);
    if (w == WAIT_OBJECT_0) {
      r = kit.GetStatus(h, &st);
      LogRurerResult(ctx, r, h, u"Play::GetStatus2", ActiveFile(), ChannelText());
      CheckRurerResult(ctx, kit.Resume(h), h, u"Play::Resume3", ActiveFile(), ChannelText());
    } else if (w == WAIT_TIMEOUT) {
      // A time-out is not treated as a failure: the stream is resumed all the same, and FinishPlay
      // finds out whether it plays.
      CheckRurerResult(ctx, kit.Resume(h), h, u"Play::Resume4", ActiveFile(), ChannelText());
    } else {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"WaitForSingleObject").Throw();
    }
  }
}

// Retries until the active stream plays or the time or the retries are spent, then records the result: the
// as-run record when it plays, else a log item, or the failure when the settings ask for it.
void CoQZSTBMpegDecoder::FinishPlay(const CQZMethodContext& ctx, const OwnStreams& kit, const Settings& s,
                                    STBTDecoderStatus* pst, RURER_RESULT r) {
  STBTDecoderStatus& st = *pst;
  for (;;) {
    // Time and retries are checked before each attempt. With a MaxPlayRetries of 2 at most two
    // Retry calls are made in one Play, including one made during the preload check, and a stream
    // that already plays gets none here.
    offset_ = Since(playEntry_);
    if (channels_[active_].state == DPS_PLAYING || offset_ >= s.maxStartPlayTime || retryCount_ >= s.maxPlayRetries) {
      break;
    }
    qz::LogIfFailed(Retry(), ctx, u"Retry Loop");
  }
  Channel& a = channels_[active_];
  if (a.state != DPS_PLAYING) {
    // A last look for a stream that runs without its notification having arrived. The subtraction
    // is unsigned: a start of 1000 and a current value of 1099 give 99 and pass, 1100 does not,
    // and 999 wraps to 4,294,967,295 and does not either.
    if (kit.GetStatus(a.handle, &st) == 0 && st.dwState == STB_STATE_PLAYING &&
        st.dwCurrentVertical - st.dwStartingVertical < 100) {
      a.state = DPS_PLAYING;
      std::lock_guard lock(times_lock_);
      a.playStart = CQZDateTime::Now();
    }
  }
  if (retryCount_ > 0) {
    qz::ErrorItem(ctx, kMsgRetryResult, S_OK, u"Result of MPEG playback retry", 2)
        .Param(u"Success", a.state == DPS_PLAYING ? u"succeeded" : u"failed")
        .Param(u"FileName", ActiveFile())
        .Param(u"Channel", ChannelText())
        .Param(u"Offset(ms)", offset_)
        .Param(u"LoadWait(ms)", loadWait_)
        .Param(u"Channel", ChannelText())
        .Param(u"Retries", retryCount_)
        .Log();
  }
  if (a.state == DPS_PLAYING) {
    AsRun(ctx, active_, kMsgMediaPlay, u"Media Play Information", false, u"File started");
    // Recover reports the larger lastStarted of the two channels as the last stream that played.
    a.lastStarted = a.handle.load();
    a.failedPlays = 0;
    recovering_ = false;
    return;
  }
  // With FailActOnNoFrmNot off, Play returns success although no start was seen, and the log item
  // is the only trace; with it on, the same facts are thrown as E_FAIL.
  if (!s.failActOnNoFrmNot) {
    qz::ErrorItem(ctx, kMsgNoFrameNotification, S_OK, u"No Frame Notification", 2)
        .Param(u"HANDLE", a.handle.load())
        .Param(u"FILENAME", ActiveFile())
        .Param(u"RESULT", static_cast<DWORD>(r))
        .Param(u"DECODER_STATE", st.dwState)
        .Param(u"PLAY_STATE", a.state.load())
        .Log();
    return;
  }
  qz::ErrorItem(ctx, kMsgNoFrameNotification, E_FAIL, u"Exiting Play with E_FAIL", 2)
      .Param(u"HANDLE", a.handle.load())
      .Param(u"FILENAME", ActiveFile())
      .Param(u"RESULT", static_cast<DWORD>(r))
      .Param(u"DECODER_STATE", st.dwState)
      .Param(u"PLAY_STATE", a.state.load())
      .Throw();
}

// Plays the active channel's file again as a new stream, with the record and notification list
// that Load left in the channel. The caller counts on retryCount_ rising with each call, as
// FinishPlay's loop ends by it.
HRESULT CoQZSTBMpegDecoder::Retry() {
  CQZMethodContext ctx(kClassInfo.clsid, u"Retry");
  return qz::FunctionFrame(ctx, [&] {
    const OwnStreams kit(Control(ctx));
    const Settings s = S();
    ++retryCount_;
    Channel& c = channels_[active_];
    const DWORD entryHandle = c.handle;
    const uint64_t entry = Ms();
    const CQZDateTime entryTime = CQZDateTime::Now();
    // The stream is to start by itself and not wait paused, since no Resume follows a Retry. The
    // change stays in the channel's record until the next Load rebuilds it.
    c.params.dwStartMode = 0;
    const DWORD saved = c.state;
    c.state = DPS_START_REQUESTED;
    loadWait_ = Since(entry);
    RURER_RESULT r = STB_ERR_CHAN_NOT_READY;
    // Here CommandRetries is the total number of calls, unlike in Load: 3 means at most three. The
    // loop also ends when the time spent before this Retry plus the time spent in it reaches
    // MaxStartPlayTime.
    for (DWORD made = 0; r == STB_ERR_CHAN_NOT_READY; ++made) {
      if (made >= s.commandRetries || offset_ + loadWait_ >= s.maxStartPlayTime) break;
      {
        std::lock_guard lock(handle_lock_);
        DWORD h = 0;
        r = kit.Play(c.path.c_str(), &c.params, &h, static_cast<IDecoderNotifySink*>(this));
        if (r == 0) c.handle = h;
      }
      Sleep(s.sleepInterval);
      loadWait_ = Since(entry);
    }
    if (r != 0) {
      // The kit took no stream, so the channel returns to the state it had on entry instead of
      // staying in START_REQUESTED.
      c.state = saved;
      CheckRurerResult(ctx, r, c.handle, u"Play::RETRY Load", ActiveFile(), ChannelText());
    }
    c.queued = 0;
    if (c.hasList) {
      CheckRurerResult(ctx,
                       kit.NotifyAt(c.handle, c.notify.data(), static_cast<DWORD>(c.notify.size()),
                                     static_cast<IDecoderNotifySink*>(this)),
                       c.handle, u"Play::NotifyAt", ActiveFile(), ChannelText());
    }
    // Set again for each attempt, because a callback may have brought it down to 0 during the
    // previous one.
    notifyWait_ = s.retryNotifyWait;
    const uint64_t waitStart = Ms();
    WaitForState(s.retryNotifyWait, waitStart, {DPS_PLAYING, DPS_ERROR});
    const DWORD waited = Since(waitStart);
    if (c.state == DPS_ERROR) (void)kit.Stop(c.handle);
    // As in StartActiveStream, the old state returns only if no callback has set another;
    // FinishPlay reads the result from the state and not from this method's return value.
    DWORD expected = DPS_START_REQUESTED;
    c.state.compare_exchange_strong(expected, saved);
    qz::ErrorItem(ctx, kMsgPlayRetry, S_OK, u"MPEG Play Retry", 2)
        .Param(u"HANDLE_ON_ENTRY", entryHandle)
        .Param(u"HANDLE_ON_EXIT", c.handle.load())
        .Param(u"TIME_ON_ENTRY", entryTime.Format())
        .Param(u"TIME_ON_EXIT", CQZDateTime::Now().Format())
        .Param(u"LOAD_WAIT", loadWait_)
        .Param(u"NOTIFY_WAIT", waited)
        .Param(u"RETRIES", retryCount_)
        .Param(u"PLAY_STATE", c.state.load())
        .Log();
  });
}

// ---- the kit's callbacks --------------------------------------------------------------------------------------
HRESULT CoQZSTBMpegDecoder::NotifyAtStatus(DWORD hStream, DWORD dwValue) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IDecoderNotifySink, u"NotifyAtStatus");
  return qz::LoggingFrame(ctx, [&] {
    { std::lock_guard lock(handle_lock_); }  // a Play storing its new handle finishes first
    Channel& c = channels_[active_];
    if (S().debugLevel != 0) {
      qz::ErrorItem(ctx, kMsgFrameCallback, S_OK, u"Play Status Callback", 2)
          .Param(u"ACTIVE", c.handle.load())
          .Param(u"HANDLE", hStream)
          .Param(u"FRAME", dwValue)
          .Log();
    }
    // Only the first listed frame of the active stream marks the start; later frames and reports
    // about the other channel change nothing.
    if (hStream == c.handle && c.hasList && dwValue == c.firstNotify) {
      // The frame is stored before the event is set, because the status thread reads it as soon as
      // it wakes. Clients are called from that thread, so a slow client does not hold up the kit's
      // callback.
      frameForClients_ = dwValue;
      c.state = DPS_PLAYING;
      frameEvent_.Set();
    }
  });
}

HRESULT CoQZSTBMpegDecoder::PlayStatus(DWORD, STBTDecoderStatus* pStatus) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IDecoderNotifySink, u"PlayStatus");
  return qz::LoggingFrame(ctx, [&] {
    qz::CheckPointer(ctx, pStatus, u"pStatus");
    { std::lock_guard lock(handle_lock_); }  // a Play storing its new handle finishes first
    const STBTDecoderStatus st = *pStatus;
    const Settings s = S();
    Channel& a = channels_[active_];
    Channel& in = channels_[inactive_];
    const CQZDateTime now = CQZDateTime::Now();
    // The test for 0 is needed because a channel without a stream also has handle 0 and would
    // otherwise match a report that names no stream.
    if (st.dwStream != 0 && st.dwStream == a.handle) {
      switch (st.dwState) {
        case STB_STATE_PLAYING:
          if (a.state == DPS_PLAYING) {
            errorEvent_.Set();
            break;
          }
          // Brings the running WaitForState to an end at its next pass, so that Play can move on
          // to a retry without sitting out the full wait.
          if (st.dwStartingVertical == 0 && a.state == DPS_START_REQUESTED) notifyWait_ = 0;
          {
            std::lock_guard lock(times_lock_);
            a.playStart = now;
          }
          // No frame notification is awaited in these two cases, so the kit's report is itself the
          // start. In the others the state is left to NotifyAtStatus, and a queued stream only
          // wakes a Play that waits for its preload.
          if (!connected_ || a.playMode == 2) {
            a.state = DPS_PLAYING;
          } else if (a.queued) {
            preloadReady_.Set();
          }
          break;
        case STB_STATE_PAUSED: {
          // The exchange returns the old state and sets the new one in a single step. If the load
          // was still in progress, Play may be waiting for it and is woken; otherwise the stream
          // is only marked as queued.
          const DWORD was = a.state.exchange(DPS_PRELOADED);
          if (was == DPS_LOAD_REQUESTED) {
            preloadReady_.Set();
          } else {
            a.queued = 1;
          }
          break;
        }
        case STB_STATE_PLAY_PENDING:
          a.state = DPS_PLAY_PENDING;
          a.queued = 1;
          break;
        case STB_STATE_STOPPED: {
          std::lock_guard lock(times_lock_);
          a.stopTime = now;
          // A stream that Stop ended has its record ("File stopped") already.
          if (a.state != DPS_STOPPED) endEvent_.Set();
          break;
        }
        case STB_STATE_ERROR: {
          std::lock_guard lock(times_lock_);
          // The time is stored before the event is set, since the status thread prints it in the
          // "File errored" record. That thread also sets the state to ERROR.
          a.stopTime = now;
          errorEvent_.Set();
          break;
        }
        case STB_STATE_PLAY_REQUESTED:
        case STB_STATE_STOP_REQUESTED:
        case STB_STATE_PAUSE_REQUESTED:
        case STB_STATE_RESUME_REQUESTED:
          break;
        default:
          errorEvent_.Set();
      }
    } else if (st.dwStream != 0 && st.dwStream == in.handle) {
      // Handles are compared by size: a larger one than the active channel's is taken as the
      // stream loaded for the next Play, a smaller one as the stream that was on air before. For
      // the latter only a stop or an error is noted.
      if (in.handle > a.handle) {
        if (s.debugLevel > 1 && in.state == DPS_LOAD_REQUESTED) {
          uint64_t loadMs;
          {
            std::lock_guard lock(times_lock_);
            // Ticks divided by 10,000 are milliseconds: a difference of 25,000,000 is a load time
            // of 2500. loadStart is filled in by Load only above debug level 1, hence the same
            // condition here.
            loadMs = (now.GetTicks() - in.loadStart.GetTicks()) / 10000;
          }
          qz::ErrorItem(ctx, kMsgLoadTime, S_OK, u"Mpeg Load Time", 2).Param(u"LOAD_TIME", static_cast<DWORD>(loadMs)).Log();
          if (loadMs > s.maxMpegLoadTime) {
            qz::ErrorItem(ctx, kMsgExcessiveLoadTime, S_OK, u"Excessive Mpeg Load Time", 2)
                .Param(u"LOAD_TIME", static_cast<DWORD>(loadMs))
                .Log();
          }
        }
        if (st.dwState == STB_STATE_PLAY_PENDING) {
          in.state = DPS_PLAY_PENDING;
          in.queued = 1;
        } else if (st.dwState == STB_STATE_PAUSED) {
          in.state = DPS_PRELOADED;
          in.queued = 1;
        } else if (st.dwState == STB_STATE_PLAYING) {
          // A stream that starts before Play switches to its channel: its records carry this start.
          {
            std::lock_guard lock(times_lock_);
            in.playStart = now;
          }
          if (!connected_ || in.playMode == 2) in.state = DPS_PLAYING;
        }
      } else if (st.dwState == STB_STATE_STOPPED) {
        std::lock_guard lock(times_lock_);
        in.stopTime = now;
        in.state = DPS_STOPPED;
      }
      // The state is set directly and no event is raised, so no as-run record is written for a
      // stream that is not on air. The next Play finds the ERROR and fails.
      if (st.dwState == STB_STATE_ERROR) {
        std::lock_guard lock(times_lock_);
        in.stopTime = now;
        in.state = DPS_ERROR;
      }
    }
    if (s.debugLevel >= 2) {
      DWORD vert = 0;
      qz::ComPtr<IBoardControl> board = Board(ctx);
      qz::ChainIfFailed(board->GetBoardVertical(&vert), board, ctx, u"GetBoardVertical");
      LogStatusRecord(ctx, u"Play Status Callback", u"Callback", a.handle, st, vert, a.queued);
    }
  });
}

// ---- the status thread ----------------------------------------------------------------------------------------
void CoQZSTBMpegDecoder::FireFrameEvent(const CQZMethodContext& ctx) {
  LONG frame = static_cast<LONG>(frameForClients_.load());
  for (auto& c : frames_.Connections()) {
    qz::LogIfFailed(c.sink->NotifyFrame(&frame), c.sink, ctx, u"Send Frame Event");
  }
}


// Turns the events raised by the callbacks and by Load into as-run records, client calls and
// recovery, so that this slower work stays off the kit's threads. It also re-reads the settings
// when the registry key changes.
DWORD CoQZSTBMpegDecoder::RunThread() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunThread");
  qz::ScopedRegKey key;
  bool armed = false;
  DWORD backoff = kFirstBackoffMs;
  // Opens the device key and arms its change notification; logs and backs off when it cannot.
  auto arm = [&] {
    // A key that is already open is used again, so a failure of the notification call alone does
    // not lead to a second open.
    LONG rc = key.Get() ? ERROR_SUCCESS : key.Open(HKEY_LOCAL_MACHINE, m_strRegistrySource.c_str(), KEY_NOTIFY);
    if (rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), u"Open STBCard Key")
          .Param(u"RegKey", m_strRegistrySource)
          .Log();
    } else {
      // Windows signals a change notification once per call, so it has to be armed again after
      // each change.
      rc = RegNotifyChangeKeyValue(key.Get(), TRUE, 0xF, regChanged_.Get(), TRUE);
      if (rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)),
                      u"Setting up notification for Decoder Registry changes")
            .Log();
      }
    }
    armed = rc == ERROR_SUCCESS;
    if (armed) {
      backoff = kFirstBackoffMs;
    }
    return armed;
  };
  arm();
  // The positions are the case numbers of the switch below, so the two must change together. When
  // several handles are signalled the lowest index is returned, which puts the stop event ahead of
  // all others.
  const HANDLE handles[] = {GetStopEvent(),     frameEvent_.Get(), spareEvent_.Get(),
                            errorEvent_.Get(),  endEvent_.Get(),   recoveryEvent_.Get(),
                            regChanged_.Get(),  inactiveTimer_,    activeTimer_};
  for (;;) {
    // While the notification is armed the wait has no limit; otherwise it ends after the backoff
    // so that arming can be tried again.
    const DWORD wait = WaitForMultipleObjects(9, handles, FALSE, armed ? INFINITE : backoff);
    // Tested before the range check below, because WAIT_TIMEOUT is 258 and would be taken there
    // for a failed wait and end the thread.
    if (wait == WAIT_TIMEOUT) {
      const DWORD was = backoff;
      // Each failure doubles the pause: after 1000 ms come 2000 and 4000, up to kLastBackoffMs. A
      // success sets it back to the first value inside arm.
      if (!arm()) backoff = std::min(was * 2, kLastBackoffMs);
      continue;
    }
    if (wait >= WAIT_OBJECT_0 + 9) {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"WaitForMultipleObjects").Log();
      break;
    }
    const DWORD index = wait - WAIT_OBJECT_0;
    if (index == 0) break;
    (void)qz::LoggingFrame(ctx, [&] {
      // The result of the frame around this switch is dropped, so the loop goes on to the next
      // event whatever a handler returns.
      switch (index) {
        case 1:
          FireFrameEvent(ctx);
          break;
        case 3:
          channels_[active_].state = DPS_ERROR;
          AsRun(ctx, active_, kMsgPlayError, u"Error : Play Status Error while Playing", true, u"File errored");
          break;
        case 4:
          channels_[active_].state = DPS_STOPPED;
          AsRun(ctx, active_, kMsgMediaEof, u"Media EOF Information", true, u"File completed");
          break;
        case 5:
          // The exchange lets only the first event start a recovery; one that arrives while the
          // flag is still set is ignored. Load refuses to work while the flag is set.
          if (!recovering_.exchange(true)) qz::ChainIfFailed(Recover(), ctx, u"MPEG Decoder Recovery Attempt");
          break;
        case 6:
          qz::LogIfFailed(SetVarsFromReg(), ctx, u"SetVarsFromReg");
          // The notification that woke the thread is used up, so it counts as unarmed until arm
          // succeeds; if that fails, the timed wait above takes over.
          armed = false;
          if (!arm()) backoff = kFirstBackoffMs;
          break;
        case 7:
        case 8: {
          const OwnStreams kit(Control(ctx));
          const bool inactive = index == 7;
          const DWORD h = inactive ? channels_[inactive_].handle.load() : 0;
          STBTDecoderStatus st{};
          // The active timer asks for the stream on air (handle 0), whoever's it is.
          CheckRurerResult(ctx, inactive ? kit.GetStatus(h, &st) : kit.OnAir()->GetStatus(0, &st), h,
                           inactive ? u"RunThread::Inactive Status Timer" : u"RunThread::Active Status Timer",
                           ActiveFile(), ChannelText());
          DWORD vert = 0;
          qz::ComPtr<IBoardControl> board = Board(ctx);
          qz::ChainIfFailed(board->GetBoardVertical(&vert), board, ctx, u"GetBoardVertical");
          LogStatusRecord(ctx, inactive ? u"Load Status Timer" : u"Play Status Timer",
                          inactive ? u"Timer: inactive stream" : u"Timer: current stream",
                          channels_[active_].handle, st, vert, channels_[active_].queued);
          break;
        }
        default:
          break;
      }
    });
  }
  return 0;
}

// Logs the failed plays and, if AllowHWRestart is on, asks the service layer for a delayed service
// start. It calls no kit method, and the fields for states it does not ask for are written as
// "n/a".
HRESULT CoQZSTBMpegDecoder::Recover() {
  CQZMethodContext ctx(kClassInfo.clsid, u"Recover");
  return qz::FunctionFrame(ctx, [&] {
    const Settings s = S();
    const DWORD last = std::max(channels_[0].lastStarted.load(), channels_[1].lastStarted.load());
    qz::ErrorItem(ctx, kMsgFailedPlays, S_OK, u"Stopping the decoder after multiple failed plays", 2)
        .Param(u"Active stream", channels_[active_].handle.load())
        .Param(u"Last stream", last)
        .Param(u"Decoder state", u"n/a")
        .Param(u"Status result", u"n/a")
        .Param(u"Status handle", u"n/a")
        .Param(u"Stop result", u"n/a")
        .Param(u"Unsuccessful plays", channels_[0].failedPlays + channels_[1].failedPlays)
        .Param(u"Unsuccessful recoveries", u"n/a")
        .Log();
    if (!s.allowHWRestart || !recovering_) {
      // Without permission to restart the flag is cleared straight away, so that Load is accepted
      // again.
      recovering_ = false;
      return;
    }
    qz::ErrorItem(ctx, kMsgHwRestart, S_OK, u"").Log();
    // A command configured for the restart is not run: the service layer starts the service again.
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, m_strRegistrySource.c_str()) == ERROR_SUCCESS) {
      std::u16string command;
      if (qz::RegReadString(key.Get(), u"HWRestartCommand", &command) == ERROR_SUCCESS && !command.empty()) {
        qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, S_OK, u"HWRestartCommand is not run", 2)
            .Param(u"RegKey", m_strRegistrySource)
            .Param(u"RegValue", u"HWRestartCommand")
            .Param(u"COMMAND", command)
            .Log();
      }
    }
    const HRESULT hr = qz::services::StartServiceAfter(kServiceName, kRestartDelayMs);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, kMsgRestartNotStarted, hr, u"CreateProcess() call failed for net stop Halvora command", 3)
          .Log();
    }
    // Cleared whether or not the start could be arranged; otherwise Load would go on refusing
    // files after a failed attempt.
    recovering_ = false;
  });
}

// Reads the state of both channels for callers that hold only an IUnknown. The values are read one
// after another without a common lock, so a swap in between can show in part of them.
bool qz::stb::GetDecoderChannels(IUnknown* decoder, DecoderChannels* out) {
  qz::ComPtr<IQZMpegDecoder2> d;
  if (!decoder || !out || FAILED(decoder->QueryInterface(&d))) {
    return false;
  }
  // The cast requires that the object behind IQZMpegDecoder2 is a CoQZSTBMpegDecoder in this
  // process; a successful QueryInterface does not prove that. The reference in d keeps the object
  // alive while its fields are read.
  const auto* device = static_cast<const CoQZSTBMpegDecoder*>(d.Get());
  out->active = device->ActiveChannel();
  for (int c = 0; c < 2; ++c) {
    out->state[c] = device->ChannelState(c);
    out->handle[c] = device->ChannelHandle(c);
  }
  out->recovering = device->RecoveryInProgress();
  return true;
}
