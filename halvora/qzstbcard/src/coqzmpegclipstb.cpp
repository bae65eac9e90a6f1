// CoQZMPEGClipSTB: configuration, Load and BeginPreload, the playback commands, the kit's reports and the
// callback thread; see coqzmpegclipstb.h.
#include "coqzmpegclipstb.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "kernel/wait.h"
#include "stbmpeg.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

using namespace qz::stb;

namespace {
constexpr DWORD kMsgNoProjectionist = 0x80002013;
}  // namespace

// The callback thread works on this object's members, so it must have ended before they are
// destroyed. FinalRelease joins it too, so StopAndJoin has to stand being called twice.
CoQZMPEGClipSTB::~CoQZMPEGClipSTB() { StopAndJoin(); }

HRESULT CoQZMPEGClipSTB::FinalConstruct() {
  // These defaults hold until the setters change them. The kit sees params_ when BeginPreload
  // hands it to the kit's Play.
  params_ = STBTPlayParams{};
  params_.dwStartMode = 2;
  params_.dwStopFrame = 999999999;
  created_ = CQZDateTime::Now();
  // The events are tested before Start because RunThread waits on both handles as soon as it runs.
  if (!statusEvent_.Get() || !frameEvent_.Get() || FAILED(Start())) {
    CQZMethodContext ctx(kClassInfo.clsid, u"FinalConstruct");
    qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Callback Thread", 2).Log();
    return E_FAIL;
  }
  return S_OK;
}

void CoQZMPEGClipSTB::FinalRelease() {
  // The join comes before the lock: RunThread takes kit_lock_ to copy the sinks, so joining while
  // holding it could leave each side waiting for the other.
  StopAndJoin();
  std::lock_guard lock(kit_lock_);
  projectionist_ = nullptr;
  decoder_ = nullptr;
  clientSink_ = nullptr;
  frameSink_ = nullptr;
}

// Hands out a counted reference, so a caller can go on using the decoder without the lock even if
// Destroy clears decoder_ meanwhile. It is null until BeginPreload has stored one.
qz::ComPtr<ISTBTMPEGDecoderControl> CoQZMPEGClipSTB::Control() const {
  std::lock_guard lock(kit_lock_);
  return decoder_;
}

void CoQZMPEGClipSTB::AppendLog(std::u16string_view text) {
  std::lock_guard lock(log_lock_);
  log_ += u"\r\n" + CQZDateTime::Now().Format() + u" - " + std::u16string(text);
}

// Hands a status to the callback thread instead of calling the client here. The values sent are 0
// once queued by Load, 1 once preloaded, 2 playing, 3 paused, 4 stopped after a requested play,
// and 5 for a kit state PlayStatus does not list.
void CoQZMPEGClipSTB::QueueStatus(DWORD status) {
  {
    std::lock_guard lock(kit_lock_);
    // With no client the status is dropped, not kept, so a sink given later does not receive old
    // news.
    if (!clientSink_) return;
  }
  {
    std::lock_guard lock(ObjectLock());
    statuses_.push_back(status);
  }
  // Set after the push, so the thread finds the value when it wakes.
  statusEvent_.Set();
}

// Callers carry on after this as if the result were good, so a failure must leave through the
// surrounding method frame. BeginPreload, for one, stores its stream right after it.
void CoQZMPEGClipSTB::Check(const CQZMethodContext& ctx, RURER_RESULT result, std::u16string_view label) {
  CheckRurerResult(ctx, result, stream_, label, file_, u"Unknown");
}

// ---- configuration ----------------------------------------------------------------------------------------------
HRESULT CoQZMPEGClipSTB::SetStartMode(DWORD mode) {
  // A mode above 3 leaves the previous one in place, still with S_OK. BeginPreload and Play each
  // read the mode when they are called, so a change between the two affects Play alone.
  if (mode <= 3) params_.dwStartMode = mode;
  return S_OK;
}
HRESULT CoQZMPEGClipSTB::GetStartMode(DWORD* pMode) {
  return Method(u"GetStartMode", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pMode, u"PlayMode");
    *pMode = params_.dwStartMode;
  });
}
HRESULT CoQZMPEGClipSTB::SetPlayMode(DWORD mode) {
  // The kit's scale runs the other way: 0 is stored as 2, 1 as 1 and 2 as 0. GetPlayMode turns it
  // back, and a mode above 2 is ignored.
  if (mode <= 2) params_.dwPlayMode = 2 - mode;
  return S_OK;
}
HRESULT CoQZMPEGClipSTB::GetPlayMode(DWORD* pMode) {
  return Method(u"GetPlayMode", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pMode, u"PlayMode");
    *pMode = 2 - std::min<DWORD>(params_.dwPlayMode, 2);
  });
}
HRESULT CoQZMPEGClipSTB::SetLoopMode(BOOL bLoopMode) {
  params_.dwLoop = static_cast<DWORD>(bLoopMode);
  return S_OK;
}
HRESULT CoQZMPEGClipSTB::GetLoopMode(BOOL* pbLoopMode) {
  return Method(u"GetLoopMode", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbLoopMode, u"bLoopMode");
    *pbLoopMode = static_cast<BOOL>(params_.dwLoop);
  });
}
HRESULT CoQZMPEGClipSTB::SetPlayFrames(DWORD dwStartFrame, DWORD dwStopFrame) {
  params_.dwStartFrame = dwStartFrame;
  params_.dwStopFrame = dwStopFrame;
  params_.dwStartKind = params_.dwStopKind = 0;
  return S_OK;
}
HRESULT CoQZMPEGClipSTB::GetPlayFrames(DWORD* pdwStartFrame, DWORD* pdwStopFrame) {
  return Method(u"GetPlayFrames", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwStartFrame, u"pdwStartFrame");
    qz::CheckPointer(ctx, pdwStopFrame, u"pdwStopFrame");
    *pdwStartFrame = params_.dwStartFrame;
    *pdwStopFrame = params_.dwStopFrame;
  });
}
HRESULT CoQZMPEGClipSTB::SetNotifications(DWORD* pdwNotifications, DWORD count, IUnknown* pCallback) {
  return Method(u"SetNotifications", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pdwNotifications, u"pdwNotifications");
    // Entries past kMaxNotifications are cut off and the call returns S_FALSE; the ones before
    // them are kept.
    const DWORD kept = std::min(count, kMaxNotifications);
    notify_.assign(pdwNotifications, pdwNotifications + kept);
    // Asked for its interface: an object without it is never called as if it had it.
    qz::ComPtr<IQZEventMPEGFrameNotification> sink;
    if (pCallback) (void)pCallback->QueryInterface(&sink);
    std::lock_guard lock(kit_lock_);
    // This replaces the earlier sink even when the new one is null, so passing no callback, or one
    // without the interface, ends frame notifications.
    frameSink_ = sink;
    return count > kMaxNotifications ? S_FALSE : S_OK;
  });
}
HRESULT CoQZMPEGClipSTB::GetNotifications(DWORD* pdwNotifications, DWORD* pdwNotificationCount, DWORD room,
                                          IUnknown** pCallback) {
  return Method(u"GetNotifications", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pdwNotifications, u"pdwNotifications");
    qz::CheckPointer(ctx, pdwNotificationCount, u"pdwNotificationCount");
    qz::CheckPointer(ctx, pCallback, u"pCallback");
    // The count returned is the number copied, not the number held. With 5 entries held and room
    // for 3, the caller gets 3 entries, a count of 3 and S_FALSE.
    const DWORD n = std::min<DWORD>(room, static_cast<DWORD>(notify_.size()));
    std::copy_n(notify_.begin(), n, pdwNotifications);
    *pdwNotificationCount = n;
    std::lock_guard lock(kit_lock_);
    *pCallback = frameSink_.Get();
    // The reference is added while the lock is still held, so SetNotifications cannot release the
    // sink in between. The caller owns this reference and must release it.
    if (*pCallback) (*pCallback)->AddRef();
    return notify_.size() > room ? S_FALSE : S_OK;
  });
}

HRESULT CoQZMPEGClipSTB::SetProjectionist(IQZProjectionistSTB* pProjectionist) {
  std::lock_guard lock(kit_lock_);
  projectionist_ = pProjectionist;
  return S_OK;
}

// ---- Load and BeginPreload ----------------------------------------------------------------------------------------
HRESULT CoQZMPEGClipSTB::Load(LPCWSTR lpwsFileName, FILETIME ftStartTime, DWORD dwPriority, IUnknown* pCallback) {
  // Checks that the file can be opened, remembers its path for BeginPreload and queues the clip
  // with the projectionist. No decoder is touched here; the stream is made in BeginPreload.
  return Method(u"Load", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, lpwsFileName, u"lpwsFileName");
    AppendLog(u"Load");
    qz::ComPtr<IQZProjectionistSTB> projectionist;
    {
      std::lock_guard lock(kit_lock_);
      projectionist = projectionist_;
    }
    if (!projectionist) {
      qz::ErrorItem(ctx, kMsgNoProjectionist, E_FAIL, u"Clip Has No Projectionist To Request Queueing", 2).Throw();
    }
    // Stored before the lookup so that the errors below, and later log entries, can name the file
    // as the caller gave it.
    file_ = lpwsFileName;
    // The name comes from data: it stays under its directory's drive root.
    const size_t cut = file_.find_last_of(u"\\/");
    const std::u16string dir = cut == std::u16string::npos ? std::u16string() : file_.substr(0, cut + 1);
    const std::u16string name = cut == std::u16string::npos ? file_ : file_.substr(cut + 1);
    std::string path;
    if (!ResolveMpegName(ctx, dir, name, &path)) {
      qz::ErrorItem(ctx, kMsgMpegNotFound, E_FAIL, u"Mpeg File was not Found", 2).Param(u"FILENAME", file_).Throw();
    }
    int fd = -1;
    std::u16string why;
    // The open is a test, so a missing or unreadable file fails in Load and not later at air time.
    // The descriptor is closed at once, since the kit is given the path.
    const HRESULT opened = qz::OpenDataFile(path, O_RDONLY, 0, &fd, &why);
    if (FAILED(opened)) {
      if (opened == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        qz::ErrorItem(ctx, kMsgMpegNotFound, E_FAIL, u"Mpeg File was not Found", 2).Param(u"FILENAME", file_).Throw();
      }
      // Reported under the same message as a missing file, but with the true result code and the
      // reason attached.
      if (opened == E_ACCESSDENIED || opened == qz::kNotARegularFile) {
        qz::ErrorItem(ctx, kMsgMpegNotFound, opened, u"Mpeg File was not Found", 2)
            .Param(u"FILENAME", file_)
            .Param(u"REASON", why)
            .Throw();
      }
      qz::ErrorItem(ctx, qz::kMsgSystemCall, opened, u"CreateFile(" + file_ + u")").Throw();
    }
    ::close(fd);
    // Set once the open has succeeded, so a failed Load leaves the earlier path_ as it was.
    path_ = path;
    // A null callback leaves any client sink from an earlier Load in place.
    if (pCallback) {
      qz::ComPtr<IQZEventClipNotification> sink;
      const HRESULT hr = pCallback->QueryInterface(&sink);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting Callback pointer")
            .Param(u"IID", IID_IQZEventClipNotification)
            .Throw();
      }
      std::lock_guard lock(kit_lock_);
      clientSink_ = sink;
    }
    // Called through the local reference with kit_lock_ released, because methods the
    // projectionist may call on this clip, such as BeginPreload, take that lock themselves.
    qz::ChainIfFailed(projectionist->QueueClip(ftStartTime, dwPriority, static_cast<IQZMPEGClipSTB*>(this)),
                      projectionist, ctx, u"Queueing Clip With Projectionist");
    QueueStatus(0);
  });
}

// Starts the clip's stream on the given decoder and returns its handle. A failure on the way
// leaves *phStream at 0 and stream_ unchanged.
HRESULT CoQZMPEGClipSTB::BeginPreload(IUnknown* pControl, FILETIME ftStartTime, DWORD* phStream) {
  return MethodOf<IQZMPEGClipSTB>(u"BeginPreload", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, phStream, u"phStream");
    *phStream = 0;
    qz::CheckPointer(ctx, pControl, u"pISTBTMPEGDecoderControl");
    qz::ComPtr<ISTBTMPEGDecoderControl> kit;
    HRESULT hr = pControl->QueryInterface(&kit);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for MPEGClipSTB interface")
          .Param(u"IID", IID_ISTBTMPEGDecoderControl)
          .Throw();
    }
    {
      std::lock_guard lock(kit_lock_);
      decoder_ = kit;
    }
    // This mode needs a start counted in board verticals, so the wall-clock start time is
    // converted relative to the board's present count.
    if (params_.dwStartMode == STB_START_AT_VERTICAL) {
      qz::ComPtr<IBoardControl> board;
      hr = pControl->QueryInterface(&board);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for Board Control interface")
            .Param(u"IID", IID_IBoardControl)
            .Throw();
      }
      DWORD vertical = 0;
      qz::ChainIfFailed(board->GetBoardVertical(&vertical), board, ctx, u"Getting current board vertical");
      // Ticks are 100 ns, so dividing by 10000 gives milliseconds: a start 20,000,000 ticks ahead
      // is 2000 ms. The operands are signed so that a start time already past gives a negative
      // span, not a huge one.
      const int64_t span = (static_cast<int64_t>(qz::FileTimeToTicks(ftStartTime)) -
                            static_cast<int64_t>(qz::WallTicks())) / 10000;
      LONG verticals = 0;
      qz::ChainIfFailed(board->MillisecondsToVerticals(static_cast<LONG>(span), &verticals), board, ctx,
                        u"Converting milliseconds into board verticals");
      // A negative count still works, as the unsigned sum wraps: 1000 plus -30 gives 970.
      params_.dwStartVertical = vertical + static_cast<DWORD>(verticals);
    }
    qz::ComPtr<IQZProjectionistSTB> projectionist;
    {
      std::lock_guard lock(kit_lock_);
      projectionist = projectionist_;
    }
    DWORD h = 0;
    // Captures h by reference, so each attempt can write the handle that the code below uses.
    auto play = [&] { return kit->Play(path_.c_str(), &params_, &h, projectionist.Get()); };
    RURER_RESULT outcome = play();
    // The count starts at 1 because one attempt has been made already, which gives at most
    // kPlayAttempts calls in all. Any result other than not-ready ends the loop at once.
    for (int i = 1; outcome == STB_ERR_CHAN_NOT_READY && i < kPlayAttempts; ++i) {
      Sleep(kPlayPauseMs);
      outcome = play();
    }
    if (outcome == STB_ERR_CHAN_NOT_READY) LogRurerResult(ctx, outcome, h, u"BeginPreload::Play", file_, u"Unknown");
    // A refused Play that made no stream leaves nothing of this clip's to stop or resume: handle 0 would be the
    // decoder's current stream, the one on air.
    if (outcome == STB_ERR_CHAN_NOT_READY && h != 0) {
      // The kit refused but did make a stream, so that stream is stopped and then brought back
      // according to the state it reports: played again if stopped, resumed if paused or pending,
      // left alone otherwise.
      const RURER_RESULT stop = kit->Stop(h);
      Check(ctx, stop, u"BeginPreload::Stop Unsuccessful After ERR_CHAN_NOT_READY");
      STBTDecoderStatus st{};
      RURER_RESULT r = kit->GetStatus(h, &st);
      if (r == 0) {
        if (st.dwState == STB_STATE_STOPPED) {
          r = play();
        } else if (st.dwState == STB_STATE_PAUSED || st.dwState == STB_STATE_PLAY_PENDING) {
          r = kit->Resume(h);
        }
      }
      Check(ctx, r, u"BeginPreload::Play/Resume Unsuccessful After ERR_CHAN_NOT_READY");
      // Replaces the old not-ready result, which the check below would otherwise reject even after
      // a successful recovery.
      outcome = kit->GetStatus(h, &st);
    }
    // A channel still not ready is no load: the clip has no stream.
    Check(ctx, outcome, u"BeginPreload::Play");
    // From here on NotifyAtStatus and PlayStatus take reports for h as this clip's own, and the
    // playback commands have a stream to act on.
    stream_ = h;
    *phStream = h;
    QueueStatus(1);
  });
}

// ---- the playback commands ----------------------------------------------------------------------------------------
HRESULT CoQZMPEGClipSTB::Play() {
  return Method(u"Play", [&](const CQZMethodContext& ctx) {
    AppendLog(u"Play");
    qz::ComPtr<ISTBTMPEGDecoderControl> kit = Control();
    // A clip with no stream of its own (not preloaded yet, or its stream has ended) only records the request:
    // the kit would take handle 0 for the stream on air.
    const DWORD own = stream_;
    if (kit && own != 0 && params_.dwStartMode == STB_START_PAUSED) {
      // playingStream_ is the stream last reported playing, possibly another clip's. It is stopped
      // first so that this one can take over.
      const DWORD other = playingStream_;
      if (other != 0 && other != own) {
        // The inner frame turns a failed Stop into a result that is then discarded, so trouble
        // with the other stream does not keep this clip from being resumed.
        const HRESULT hr = qz::FunctionFrame(ctx, [&] { Check(ctx, kit->Stop(other), u"Resume::Stop"); });
        if (FAILED(hr)) qz::DiscardErrorInfo();
      }
      Check(ctx, kit->Resume(own), u"Resume::Play");
    }
    playRequested_ = true;
  });
}

HRESULT CoQZMPEGClipSTB::Stop() {
  return Method(u"Stop", [&](const CQZMethodContext& ctx) {
    AppendLog(u"Stop");
    // Without a stream of its own (never preloaded, or its stream has ended) there is nothing to stop.
    const DWORD own = stream_;
    if (qz::ComPtr<ISTBTMPEGDecoderControl> kit = Control(); kit && own != 0) {
      Check(ctx, kit->Stop(own), u"Stop::Stop");
    }
  });
}

HRESULT CoQZMPEGClipSTB::Pause() {
  return Method(u"Pause", [&](const CQZMethodContext& ctx) {
    AppendLog(u"Pause");
    // Without a stream of its own (never preloaded, or its stream has ended) there is nothing to pause.
    const DWORD own = stream_;
    if (qz::ComPtr<ISTBTMPEGDecoderControl> kit = Control(); kit && own != 0) {
      Check(ctx, kit->Pause(own), u"Pause::Pause");
    }
  });
}

HRESULT CoQZMPEGClipSTB::Resume() {
  return Method(u"Resume", [&](const CQZMethodContext& ctx) {
    AppendLog(u"Resume");
    // Without a stream of its own (never preloaded, or its stream has ended) there is nothing to resume.
    const DWORD own = stream_;
    if (qz::ComPtr<ISTBTMPEGDecoderControl> kit = Control(); kit && own != 0) {
      Check(ctx, kit->Resume(own), u"Resume::Resume");
    }
  });
}

HRESULT CoQZMPEGClipSTB::Destroy() {
  return MethodOf<IQZDestroy>(u"Destroy", [&](const CQZMethodContext& ctx) {
    std::u16string log;
    {
      // Copied under the lock so that writing the as-run entry does not hold up AppendLog.
      std::lock_guard lock(log_lock_);
      log = log_;
    }
    LogAsRun(ctx, kMsgMediaPlay, u"Media Play Information", file_, created_, CQZDateTime::Now().Format(), log);
    qz::ComPtr<IQZProjectionistSTB> projectionist;
    {
      std::lock_guard lock(kit_lock_);
      // Taken out under the lock and called after it is released, for the same reason as QueueClip
      // in Load.
      projectionist = std::move(projectionist_);
    }
    if (projectionist) {
      qz::LogIfFailed(projectionist->DiscardClip(static_cast<IQZMPEGClipSTB*>(this)), projectionist, ctx,
                      u"Queueing Clip With Projectionist");
    }
    // The qualified name matters: a plain Stop() here would be the playback command, not the
    // worker thread's.
    if (FAILED(CQZWorkerThread::Stop())) qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"Stop Callback Thread", 2).Log();
    std::lock_guard lock(kit_lock_);
    frameSink_ = nullptr;
    clientSink_ = nullptr;
    decoder_ = nullptr;
  });
}

// ---- the kit's reports ------------------------------------------------------------------------------------------
HRESULT CoQZMPEGClipSTB::NotifyAtStatus(DWORD hStream, DWORD dwValue) {
  // The test for 0 is needed because stream_ is 0 while the clip has no stream, so a report with
  // handle 0 would otherwise match. Reports for other streams are ignored with S_OK.
  if (hStream != 0 && hStream == stream_) {
    {
      std::lock_guard lock(ObjectLock());
      frames_.push_back(dwValue);
    }
    frameEvent_.Set();
  }
  return S_OK;
}

HRESULT CoQZMPEGClipSTB::PlayStatus(DWORD hStream, STBTDecoderStatus* pStatus) {
  return MethodOf<IDecoderNotifySink>(u"PlayStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pStatus, u"pStatus");
    const DWORD state = pStatus->dwState;
    // Recorded before the filter below, for whatever stream is playing, since Play needs the
    // handle of a stream that is not its own.
    if (state == STB_STATE_PLAYING) playingStream_ = hStream;
    if (hStream == 0 || hStream != stream_) return;
    AppendLog(KitStateName(state));
    switch (state) {
      case STB_STATE_STOPPED:
        // Clearing the handle turns later Stop, Pause and Resume calls into no-ops.
        stream_ = 0;
        playingStream_ = 0;
        // The exchange reports the end once per requested play: Play sets the flag, a playing
        // report queues 2, and the stopped report queues 4 and clears it. A stream that stops
        // without a play request sends nothing.
        if (playRequested_.exchange(false)) QueueStatus(4);
        break;
      case STB_STATE_PLAYING:
        // Playing that nobody has asked for yet, as may happen around preload, is not reported to
        // the client.
        if (playRequested_) QueueStatus(2);
        break;
      case STB_STATE_PAUSED:
        QueueStatus(3);
        break;
      // These are steps on the way to another state: they are logged above but not passed to the
      // client.
      case STB_STATE_PLAY_PENDING:
      case STB_STATE_PLAY_REQUESTED:
      case STB_STATE_STOP_REQUESTED:
      case STB_STATE_PAUSE_REQUESTED:
      case STB_STATE_RESUME_REQUESTED:
        break;
      default:
        QueueStatus(5);
    }
  });
}

DWORD CoQZMPEGClipSTB::RunThread() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunThread");
  // The order sets the meaning of the wait result, and when several are signalled the lowest index
  // wins, so a stop request goes ahead of waiting work.
  const HANDLE handles[] = {GetStopEvent(), statusEvent_.Get(), frameEvent_.Get()};
  for (;;) {
    const DWORD w = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
    if (w == WAIT_OBJECT_0) break;
    if (w != WAIT_OBJECT_0 + 1 && w != WAIT_OBJECT_0 + 2) {
      qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"WaitForMultipleObjects").Log();
      break;
    }
    const bool status = w == WAIT_OBJECT_0 + 1;
    // Empties the whole queue on each wake, because several pushes may have been covered by a
    // single signal. A stop request is noticed once the queue is empty.
    for (;;) {
      DWORD value;
      {
        std::lock_guard lock(ObjectLock());
        std::deque<DWORD>& q = status ? statuses_ : frames_;
        if (q.empty()) break;
        value = q.front();
        q.pop_front();
      }
      qz::ComPtr<IQZEventClipNotification> client;
      qz::ComPtr<IQZEventMPEGFrameNotification> frames;
      {
        // The sinks are copied for each value and called with no lock held, so a client may call
        // back into this object, for example SetNotifications. A value with no sink to take it is
        // dropped.
        std::lock_guard lock(kit_lock_);
        client = clientSink_;
        frames = frameSink_;
      }
      if (status && client) {
        qz::LogIfFailed(client->NotifyStatus(value), client, ctx, u"Notifying actor of a status change");
      } else if (!status && frames) {
        // NotifyFrame takes a pointer, so it gets a local copy; anything the client writes there
        // is discarded.
        LONG frame = static_cast<LONG>(value);
        qz::LogIfFailed(frames->NotifyFrame(&frame), frames, ctx, u"Notifying actor of a frame notification");
      }
    }
  }
  return 0;
}
