// CoQZAVideo; see coqzavideo.h.
#include "coqzavideo.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/connpoint.h"
#include "com/variant.h"
#include "com/wstring.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "halvora/timeofday.h"
#include "framework/qzstringutil.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzmediapath.h"
#include "actorframework/qzobjectinfo.h"


namespace {

// Used when the costume gives no crop. It covers the same area that PrimeDevices sets for an empty
// crop rectangle.
constexpr RECT kDefaultCrop{0, 0, 720, 484};
constexpr DWORD kMsgCreatePlaybackEvent = 0xC0001033;
constexpr DWORD kMsgNoAudioSelector = 0xC0002097;
constexpr DWORD kMsgVariableValues = 0x40002193;
constexpr DWORD kMsgNotStoppingDecoder = 0xC0002183;
// In milliseconds. Cue falls back to this when neither preload time applies.
constexpr LONG kDefaultLeadTime = 1000;

// Shifts a time by milliseconds, counted in 100 ns ticks. A negative shift works because the cast
// wraps modulo 2^64 and the addition wraps back: -1000 ms becomes -10,000,000 ticks, one second
// earlier.
FILETIME OffsetMs(FILETIME t, int64_t ms) {
  return qz::TicksToFileTime(qz::FileTimeToTicks(t) + static_cast<uint64_t>(ms * 10000));
}

}  // namespace

CoQZAVideo::CoQZAVideo() {
  m_ftPlayTime = qz::CurrentFileTime();
  // Auto-reset and initially unsignalled; NotifyStatus sets it. A constructor has no result to
  // return, so a failure is kept in playback_event_result_ and CreateCommon raises it.
  m_hPlaybackEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (!m_hPlaybackEvent) playback_event_result_ = qz::HResultFromLastError();
  ResetMembers();
}

CoQZAVideo::~CoQZAVideo() {
  if (m_dwStatus != AS_None_e) (void)Reset();
  if (m_hPlaybackEvent) CloseHandle(m_hPlaybackEvent);
}

// Destroy stops the worker too; this call covers an actor that is released without it.
void CoQZAVideo::FinalRelease() { StopWorker(); }

// Puts the per-run state back to its starting values and releases nothing. In particular the
// device handle is just overwritten with -1, so it has to be given back beforehand.
void CoQZAVideo::ResetMembers() {
  m_dwAdviseCookie = 0;
  m_bIsMuppet = false;
  m_lDeviceSourceHandle = -1;
  m_bPlayingVideo = false;
  m_lVideoWindow = 0;
  m_lPlayMode = 0;
  m_rcCrop = RECT{0, 0, 720, 480};
  started_ = false;
  load_attempted_ = false;
}

// Destroy ends with this, after it has stopped the worker, given the device handle back and
// cancelled pending events. The destructor calls it as well if the status shows that the actor was
// not reset.
HRESULT CoQZAVideo::Reset() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_NULL, u"Reset");
  CQZErrorInfoKeeper keep;
  return qz::LoggingFrame(ctx, [&] {
    {
      // device_lock_ guards the decoder and the load state. Its scope ends before event_lock_ is
      // taken below; the methods here take the two locks one after the other, not nested, and new
      // code should keep to that so that no lock order can arise.
      std::lock_guard lock(device_lock_);
      m_pIQZMpegDecoder.Reset();
      ResetMembers();
    }
    ReleaseStage();
    m_pIQZBitMask.Reset();
    std::lock_guard lock(event_lock_);
    m_aEvents[0].lCookie = -1;
  });
}

// ---- creation -----------------------------------------------------------------------------------------------

HRESULT CoQZAVideo::CreateCommon(const CQZMethodContext& ctx, bool proxy, IQZScene* scene, IQZActor* parent, LONG id,
                                 LONG style, tagQZCoordinateSystem cs, RECT* rect, LONG seq, LPWSTR name) {
  // Shared body of Create and CreateProxy, which differ in the base class call: a proxy passes a
  // style and has no parent, a plain actor passes a parent and its style argument of 0 goes
  // unused. A failure in a step throws out of the lambda, so the later steps don't run.
  return CreateFrame(ctx, scene, rect, [&] {
    m_bLoaded = false;
    HRESULT hr = proxy ? QZActorImpl::CreateProxy(scene, id, style, cs, rect, seq, name)
                       : QZActorImpl::Create(scene, parent, id, cs, rect, seq, name);
    qz::ChainIfFailed(hr, static_cast<IQZActor*>(this), ctx, u"Call base class Create");
    qz::ChainIfFailed(scene->GetParentAct(QZ_IID_PPV_ARGS(&m_pIQZAct)), scene, ctx,
                      u"Get parent IQZAct");
    FindActNotification(scene);
    qz::CreateInstanceOrRaise(ctx, CLSID_QZBitMask, &m_pIQZBitMask, u"Create QZBitmask object", CLSCTX_ALL);
    qz::ComPtr<IQZPropertyManager> properties = ScenePropertyManager(ctx, scene, u"pIQZPropertyManager");
    qz::Bstr path;
    qz::ChainIfFailed(properties->GetStringValue(u"umv_locpath", &path), properties, ctx, u"Get image path");
    // The clip folder. LoadVideo resolves the file name against it.
    m_wsImagePath = path.ToU16();
    LONG value = 0;
    hr = properties->GetLongValue(u"audio_preload_time", &value);
    qz::ChainIfFailed(hr, properties, ctx, u"Get audio preroll time");
    // Only S_OK brings a value. Another success code leaves the preload time as it was, where
    // using the result unchecked would overwrite it with a stale or zero number.
    if (hr == S_OK) m_lAudioPreloadTime = value;
    hr = properties->GetLongValue(u"video_preload_time", &value);
    qz::ChainIfFailed(hr, properties, ctx, u"Get video preroll time");
    if (hr == S_OK) m_lVideoPreloadTime = value;
    // The event was made in the constructor; this is the first place where its failure can reach a
    // caller.
    if (FAILED(playback_event_result_))
      qz::ErrorItem(ctx, kMsgCreatePlaybackEvent, playback_event_result_, u"Create Playback Event").Throw();
  });
}

HRESULT CoQZAVideo::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                           tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Create");
  return CreateCommon(ctx, false, pIQZSParentScene, pIQZAParentActor, lActorInstanceID, 0, eCoordSys, pRect, lSeqOrder,
                      lpwsName);
}

HRESULT CoQZAVideo::CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                                tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor2, u"CreateProxy");
  return CreateCommon(ctx, true, pIQZSParentScene, nullptr, lActorInstanceID, lStyleID, eCoordSys, pRect, lSeqOrder,
                      lpwsName);
}

HRESULT CoQZAVideo::SetCostume(IQZCostume* pIQZCostume) {
  // A string the costume lacks leaves its member unchanged. The values are only stored here; Cue,
  // LoadVideo and PrimeDevices act on them later.
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    SetCostumeSteps(ctx, pIQZCostume);
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
    GetCostumeRect(pIQZCostume, u"video-crop", &m_rcCrop, &kDefaultCrop);
    m_lVideoWindow = GetCostumeLength(pIQZCostume, u"video-window", 100, 0);
    qz::Bstr text;
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"audio-source", &text))) m_wsAudioSource = text.ToU16();
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"video-source", &text))) m_wsVideoSource = text.ToU16();
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"video-filename", &text))) {
      // The template is kept apart from the name because InitContent works the name out anew from
      // it on each call. Until then, or if no row is read, the raw template serves as the name.
      m_wsFileTemplate = text.ToU16();
      m_wsFileName = m_wsFileTemplate;
    }
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"video-playback-mode", &text))) {
      // The position in this table is the play mode handed to the decoder: both is 0, video 1,
      // audio 2. Reordering it would change what Load receives and break the test for mode 2 in
      // OffStage. An unknown word leaves the mode as it was.
      static constexpr std::u16string_view kModes[] = {u"both", u"video", u"audio"};
      for (LONG i = 0; i < 3; ++i)
        if (qz::EqualsNoCase(text.View(), kModes[i])) m_lPlayMode = i;
    }
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"is-muppet", &text))) m_bIsMuppet = qz::EqualsNoCase(text.View(), u"true");
  });
}

HRESULT CoQZAVideo::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) {
  // Settles the file name from the template, which has three forms: empty reads column File_Name
  // of the base row, text without a leading percent sign is the name itself, and %column% or
  // %column[n]% reads that column, n rows below the base row.
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    InitContentSteps(ctx, pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime);
    auto read = [&](const std::u16string& column, LONG row, const char16_t* step) {
      qz::Variant value;
      qz::ChainIfFailed(pIQZTPDataSource->GetValue(column.c_str(), row, &value), pIQZTPDataSource, ctx, step);
      // A database null or a number isn't converted; it fails the call.
      qz::CheckPrecondition(ctx, value.vt == VT_BSTR, u"varData.vt - Data must be BSTR");
      m_wsFileName = TrimString(qz::BstrView(value.bstrVal), u" \t", u" \t");
    };
    const std::u16string& t = m_wsFileTemplate;
    if (t.empty()) {
      // With no rows to read, the name stays as it was and the call still succeeds.
      if (lMaxRows != 0) read(u"File_Name", lBaseRow, u"Get file name from teleprompter");
      return;
    }
    if (t[0] != u'%') {
      m_wsFileName = t;
      return;
    }
    const size_t close = t.find(u'%', 1);
    // A leading percent sign without a closing one is no column reference. The name is left alone.
    if (close == std::u16string::npos) return;
    // Worked example: for %File_Name[2]% the bracket opens at index 10 and closes at 12, so offset
    // becomes 2 and end becomes 10. The column is then the nine characters from index 1,
    // File_Name, and row lBaseRow + 2 is read. Without brackets end stays at the closing percent
    // sign and the offset is 0.
    LONG offset = 0;
    size_t end = close;
    const size_t open = t.find(u'[', 1);
    if (open != std::u16string::npos) {
      const size_t shut = t.find(u']', open);
      // Empty brackets hold no number, so the offset stays 0.
      if (shut != std::u16string::npos && shut > open + 1) offset = CostumeNumber(t.substr(open + 1, shut - open - 1));
      end = open;
    }
    const std::u16string column = t.substr(1, end - 1);
    // The template %% yields an empty column and reads nothing.
    if (lMaxRows != 0 && !column.empty()) read(column, lBaseRow + offset, u"Get filename from database");
  });
}

HRESULT CoQZAVideo::IsMuppet() {
  return MethodOf<IQZMuppet>(u"IsMuppet", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, Status() >= AS_Invalid_e, kNotCreated);
    // Both answers are success codes, so a caller has to compare with S_OK; SUCCEEDED can't tell
    // them apart.
    return m_bIsMuppet ? S_OK : S_FALSE;
  });
}

HRESULT CoQZAVideo::Destroy() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Destroy");
  // The worker ends first: nothing below runs under a load in progress.
  qz::LoggingFrame(ctx, [&] { qz::ChainedStep(ctx, u"Kill event processing thread", [&] { StopWorker(); }); });
  // Each step of the teardown has a frame of its own, so a failure in one is logged and the next
  // still runs. The handle has to go back before Reset, which would merely forget it.
  qz::LoggingFrame(ctx, [&] {
    std::lock_guard lock(device_lock_);
    ReleaseDeviceSourceHandle(ctx);
  });
  qz::LoggingFrame(ctx, [&] {
    std::lock_guard lock(event_lock_);
    for (ScheduledEvent& e : m_aEvents) {
      // A cookie of -1 marks a slot with nothing scheduled.
      if (e.lCookie == -1) continue;
      qz::CheckPointer(ctx, m_pIQZTake.Get(), u"m_pIQZTake");
      LONG track = 0;
      // CancelEvent needs the track as well as the cookie, and the track isn't stored with the
      // event.
      qz::ChainIfFailed(m_pIQZTake->GetTrack(&track), m_pIQZTake, ctx, u"Get track from Take");
      qz::ChainIfFailed(m_pIQZSchedule->CancelEvent(track, e.lType, e.lCookie), m_pIQZSchedule, ctx,
                        u"Cancel pending event");
      e.lCookie = -1;
    }
  });
  return DestroyFrame(ctx, [&] { return Reset(); });
}

// ---- the timed half -------------------------------------------------------------------------------------------

HRESULT CoQZAVideo::Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) {
  // Schedules the load ahead of the play time. The load itself happens later, in
  // ProcessNotifyEvent, or in OnStage if that comes first. Only a created actor that has gone no
  // further can be cued.
  return Method(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, Status() == AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, pIUnkStageManager != nullptr, u"pIUnkStageManager");
    // The worker has to run before an event is scheduled, since a short lead can make the event
    // due at once.
    qz::ChainIfFailed(StartWorker(), ctx, u"Enable the event notifications");
    qz::ComPtr<IQZScheduleEvent> sink = JoinStage(ctx, pIUnkStageManager);
    const LONG track = TakeTrack(ctx);
    m_ftPlayTime = ftPlayTime;
    // The lead follows the slowest device in use: an mpeg clip takes the video preload time
    // whatever its audio source is; otherwise left, right or background takes the audio preload
    // time; everything else keeps 1000 ms.
    LONG lead = kDefaultLeadTime;
    if (m_wsVideoSource == u"mpeg")
      lead = m_lVideoPreloadTime;
    else if (m_wsAudioSource == u"left" || m_wsAudioSource == u"right" || m_wsAudioSource == u"background")
      lead = m_lAudioPreloadTime;
    // Held across the scheduling so that an event falling due immediately waits in
    // ProcessNotifyEvent until its cookie is stored. Without it the event could arrive first and
    // be refused as a cookie mismatch.
    std::lock_guard lock(event_lock_);
    for (ScheduledEvent& e : m_aEvents) {
      e.lType = SET_AsyncUpdate_e;
      // With a play time of 20:00:00 and a lead of 1000 ms, the event is due at 19:59:59.
      e.ftNotifyTime = OffsetMs(ftPlayTime, -static_cast<int64_t>(lead));
      LONG cookie = -1;
      // The lead before the scene's play time, a time of day: it moves with the site's clock when it is set.
      qz::ChainIfFailed(qz::halvora::ScheduleAtTimeOfDay(m_pIQZSchedule.Get(), sink.Get(), e.ftNotifyTime, track,
                                                         e.lType, &cookie),
                        m_pIQZSchedule, ctx, u"Schedule Async Update");
      e.lCookie = cookie;
    }
  });
}

HRESULT CoQZAVideo::ProcessNotifyEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZScheduleEvent, u"ProcessNotifyEvent");
  // Matches the cookie under event_lock_, then lets go of the lock before the load, which takes
  // device_lock_ and may be slow.
  return qz::FunctionFrame(ctx, [&] {
    bool found = false;
    {
      std::lock_guard lock(event_lock_);
      for (ScheduledEvent& e : m_aEvents) {
        if (e.lCookie != *pnCookie) continue;
        found = true;
        // A one-time event is spent now, and clearing its cookie keeps Destroy from cancelling it.
        // An auto-update event will come again and keeps its cookie.
        if (e.lType != SET_AsyncAutoUpdate_e) e.lCookie = -1;
      }
    }
    qz::CheckPrecondition(ctx, found, u"Cookie Mismatch");
    qz::ChainedStep(ctx, u"Load Devices", [&] { ProcessLoadNotification(ctx, *pnType, *pftNotifyTime); });
  });
}

HRESULT CoQZAVideo::ProcessMissedEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZScheduleEvent, u"ProcessMissedEvent");
  return qz::FunctionFrame(ctx, [&] {
    // A missed event is treated like one on time: a late load is still wanted.
    qz::ChainIfFailed(ProcessNotifyEvent(pnType, pnCookie, pftNotifyTime), ctx, u"ProcessNotifyEvent");
  });
}

void CoQZAVideo::ProcessLoadNotification(const CQZMethodContext& ctx, LONG type, FILETIME time) {
  AroundAsyncEvent(ctx, time, type == SET_AsyncUpdate_e ? 2 : 0, [&](bool proceed, tagQZAANAction&) {
    // LoadDevicesOnce relies on its caller holding device_lock_, here as in OnStage. That makes
    // the test and the setting of load_attempted_ one step between the two threads.
    std::lock_guard lock(device_lock_);
    if (proceed)
      LoadDevicesOnce(ctx);
    else
      load_attempted_ = true;  // the act held the load back: OnStage does not make it up
  });
}

void CoQZAVideo::LoadDevicesOnce(const CQZMethodContext& ctx) {
  if (load_attempted_ || !m_pIQZStageManager) return;
  // Set before the attempt, so a failed load isn't tried again; ResetMembers clears it. An actor
  // without a stage manager returns above and doesn't use up its attempt.
  load_attempted_ = true;
  qz::ChainedStep(ctx, u"Get device source handle", [&] { RequestDeviceSourceHandle(ctx, m_lVideoWindow); });
  // Without a device the actor stays below AS_Loaded_e, and OnStage then refuses to go on.
  if (m_lDeviceSourceHandle != -1) {
    HRESULT hr = LoadVideo();
    // Logged and not thrown: the status tells OnStage that the load failed.
    qz::LogIfFailed(hr, ctx, u"Preload Video, etc.");
  }
}

void CoQZAVideo::ReleaseDeviceSourceHandle(const CQZMethodContext& ctx) {
  // The device interfaces go with the handle: the advise ends while the handle still owns the decoder.
  if (m_pIQZMpegDecoder && m_dwAdviseCookie != 0) {
    // Ending the advise is best effort. A failure is ignored and its error information dropped, so
    // that it can't be mistaken for the cause of a later error.
    qz::ComPtr<IConnectionPointContainer> container;
    (void)m_pIQZMpegDecoder->QueryInterface(&container);
    qz::ComPtr<IConnectionPoint> point;
    if (container && SUCCEEDED(container->FindConnectionPoint(IID_IQZEventMPEGFrameNotification, point.ReleaseAndGetAddressOf())))
      (void)point->Unadvise(m_dwAdviseCookie);
    qz::DiscardErrorInfo();
  }
  m_dwAdviseCookie = 0;
  m_pIQZMpegDecoder.Reset();
  started_ = false;
  GiveBackDeviceSourceHandle(ctx);
}

HRESULT CoQZAVideo::LoadVideo() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_NULL, u"LoadVideo");
  // Returns S_OK once the clip and audio are ready and the status is raised, or S_FALSE if the
  // device offers no decoder. The caller holds device_lock_ and has obtained the device handle.
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    m_bPlayingVideo = false;
    m_bLoaded = false;
    HRESULT result = S_OK;
    if (m_wsVideoSource == u"mpeg") {
      m_pIQZMpegDecoder = RequestDeviceInterface<IQZMpegDecoder2>();
      if (!m_pIQZMpegDecoder) return S_FALSE;
      qz::ComPtr<IConnectionPointContainer> container;
      (void)m_pIQZMpegDecoder->QueryInterface(&container);
      // Advised before Load, so the notification for the first frame can't slip by.
      qz::ComPtr<IConnectionPoint> point;
      if (container && SUCCEEDED(container->FindConnectionPoint(IID_IQZEventMPEGFrameNotification, point.ReleaseAndGetAddressOf())))
        (void)point->Advise(static_cast<IQZEventMPEGFrameNotification*>(this), &m_dwAdviseCookie);
      qz::DiscardErrorInfo();
      // The clip lies in the clip folder: a name that would leave it is refused like a missing file.
      std::string local;
      HRESULT hr = QZMediaPath(m_wsImagePath, m_wsFileName, &local);
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgCheckingParameter, hr, u"Find the clip file")
            .Param(u"FileName", m_wsFileName)
            .Throw();
      }
      const std::u16string path = qz::ToUtf16(local);
      // Asks for a notification at frame 1. It arrives in NotifyFrame, which records that the
      // video is really playing; OffStage relies on that.
      m_lNotifyFrame = 1;
      LONG frames[1] = {m_lNotifyFrame};
      result = m_pIQZMpegDecoder->Load(path.c_str(), m_lPlayMode, 2, 0, static_cast<LONG>(0xFFFFFFFF), frames, 1);
      qz::ChainIfFailed(result, m_pIQZMpegDecoder, ctx, u"Load the decoder card");
      // Another success code than S_OK counts as not loaded: it is returned below and the status
      // isn't raised.
      m_bLoaded = result == S_OK;
    } else {
      // Sources other than mpeg have no clip to load and are ready at once.
      m_bLoaded = true;
    }
    if (!m_bLoaded) return result;
    // Comes before the status is raised, so an actor whose audio can't be selected doesn't pass
    // for loaded.
    qz::ChainedStep(ctx, u"SelectAudioSource", [&] { SelectAudioSource(ctx); });
    RaiseStatus(AS_Loaded_e);
    return S_OK;
  });
}

void CoQZAVideo::SelectAudioSource(const CQZMethodContext& ctx) {
  // The newer interface is preferred because it takes the play time and can switch then. The older
  // one switches at once, during the preload. A device with neither is an error.
  if (qz::ComPtr<IQZAudioSelector2> delayed = RequestDeviceInterface<IQZAudioSelector2>()) {
    qz::ChainIfFailed(delayed->DelayedSelectAudioSource(m_wsAudioSource.c_str(), m_ftPlayTime), delayed, ctx,
                      u"SelectAudioSource");
  } else if (qz::ComPtr<IQZAudioSelector> now = RequestDeviceInterface<IQZAudioSelector>()) {
    qz::ChainIfFailed(now->SelectAudioSource(m_wsAudioSource.c_str()), now, ctx, u"SelectAudioSource");
  } else {
    qz::ErrorItem(ctx, kMsgNoAudioSelector, E_FAIL, u"IQZAudioSelector handle was not valid").Throw();
  }
}

HRESULT CoQZAVideo::OnStage() {
  return Method(u"OnStage", [&](const CQZMethodContext& ctx) {
    // Held for the whole method, so a load running on the worker finishes before the status is
    // looked at.
    std::lock_guard lock(device_lock_);
    try {
      // The load event may not have had its turn yet: with no preload time it falls due with the play time
      // itself, on the worker, while the act puts the scene on stage. The actor then loads here, once; the
      // worker's later turn finds the load done.
      if (Status() < AS_Loaded_e) LoadDevicesOnce(ctx);
      qz::CheckPrecondition(ctx, Status() >= AS_Loaded_e, u"m_dwStatus - OnStage called without prior Load");
      // The order matters: the window is placed and cropped first, then the clip starts, and only
      // then is the window shown. A repeated call on an actor already on stage primes and shows
      // again but doesn't restart the clip.
      if (m_lDeviceSourceHandle != -1) qz::ChainedStep(ctx, u"Prime the video control devices", [&] { PrimeDevices(ctx); });
      if (Status() < AS_OnStage_e) {
        if (m_lDeviceSourceHandle != -1) qz::ChainedStep(ctx, u"Start the video", [&] { StartVideo(ctx); });
        RaiseStatus(AS_OnStage_e);
      }
      if (m_lDeviceSourceHandle != -1) qz::ChainedStep(ctx, u"Show the video", [&] { ShowVideo(ctx); });
    } catch (...) {
      CQZErrorInfoKeeper keep;
      qz::ErrorItem(ctx, kMsgVariableValues, S_OK, u"Variable Values in OffStage")
          .Param(u"Var1", u"m_dwStatus")
          .Param(u"Val1", static_cast<LONG>(Status()))
          .Param(u"Var2", u"m_bPlayingVideo")
          .Param(u"Val2", static_cast<LONG>(m_bPlayingVideo ? 1 : 0))
          .Param(u"Var3", u"m_pIQZMpegDecoder")
          .Param(u"Val3", static_cast<LONG>(m_pIQZMpegDecoder ? 1 : 0))
          .Param(u"Var4", u"m_wsVideoSource")
          .Param(u"Val4", m_wsVideoSource)
          .Log();
      if (m_wsVideoSource == u"mpeg" && m_pIQZMpegDecoder) {
        // Cleanup after a failure. Each step is logged on its own so that the handle is given back
        // even if stopping fails, and the first error is rethrown at the end.
        qz::LoggingFrame(ctx, [&] {
          qz::ChainIfFailed(m_pIQZMpegDecoder->NotifyStop(m_ftPlayTime), m_pIQZMpegDecoder, ctx,
                            u"Stopping the MpegDecoder due to Load Failure.");
        });
        qz::LoggingFrame(ctx, [&] { qz::ChainedStep(ctx, u"Stop video", [&] { StopVideo(ctx); }); });
      }
      qz::LoggingFrame(ctx, [&] { ReleaseDeviceSourceHandle(ctx); });
      throw;
    }
  });
}

// Sets up the window through whichever interfaces the device offers; one it lacks is skipped
// without an error.
void CoQZAVideo::PrimeDevices(const CQZMethodContext& ctx) {
  const RECT rc = PlaceWindow(ctx);
  if (auto crop = RequestDeviceInterface<IQZCrop>()) {
    // An empty or inverted rectangle, such as left 100 and right 100, would show nothing, so the
    // full 720 by 484 area is used.
    if (m_rcCrop.right <= m_rcCrop.left || m_rcCrop.bottom <= m_rcCrop.top) {
      qz::ChainIfFailed(crop->SetCrop(0, 0, 720, 484), crop, ctx, u"Set cropping of the video - Default");
    } else {
      qz::ChainIfFailed(crop->SetCrop(static_cast<SHORT>(m_rcCrop.left), static_cast<SHORT>(m_rcCrop.top),
                                      static_cast<SHORT>(m_rcCrop.right), static_cast<SHORT>(m_rcCrop.bottom)),
                        crop, ctx, u"Set cropping of the video");
    }
  }
  if (auto effects = RequestDeviceInterface<IQZVideoEffects>()) {
    qz::CheckPointer(ctx, m_pIQZBitMask.Get(), u"m_pIQZBitMask");
    qz::ChainIfFailed(m_pIQZBitMask->SetAllBits(FALSE), m_pIQZBitMask, ctx, u"Clear bit mask");
    IUnknown* mask = m_pIQZBitMask.Get();
    qz::ChainIfFailed(effects->SetEffects(&mask, 30, rc.left, rc.top, rc.right, rc.bottom), effects, ctx,
                      u"Set video effects");
  }
  if (auto zorder = RequestDeviceInterface<IQZZOrder>())
    qz::ChainIfFailed(zorder->SetZOrder(0), zorder, ctx, u"Set video window Z order");
}

void CoQZAVideo::StartVideo(const CQZMethodContext& ctx) {
  try {
    qz::CheckPrecondition(ctx, Status() >= AS_Built_e, kNotBuilt);
    if (m_wsVideoSource == u"mpeg") {
      // Reached if the load didn't complete; there is no decoder call to take an error from, so a
      // plain E_FAIL is thrown.
      if (!m_bLoaded || !m_pIQZMpegDecoder) throw qz::ComError(E_FAIL);
      qz::ChainIfFailed(m_pIQZMpegDecoder->Play(), m_pIQZMpegDecoder, ctx, u"Play the video");
      // Remembers that this actor started the decoder, even if no frame notification ever comes.
      // OffStage uses it to decide whether a stop is still owed.
      started_ = true;
    }
    if (auto selector = RequestDeviceInterface<IQZVideoSelector>())
      qz::ChainIfFailed(selector->SelectVideoSource(m_wsVideoSource.c_str()), selector, ctx, u"SelectVideoSource");
  } catch (...) {
    CQZErrorInfoKeeper keep;
    // Shrinks the window to nothing so that a failed start leaves no empty picture on screen, then
    // passes the original error on.
    if (auto sizepos = RequestDeviceInterface<IQZSizePos>()) {
      qz::LoggingFrame(ctx, [&] {
        qz::ChainIfFailed(sizepos->SetSizePos(0, 0, 0, 0), sizepos, ctx, u"Set the size and position of the video");
      });
    }
    throw;
  }
}

void CoQZAVideo::ShowVideo(const CQZMethodContext& ctx) {
  if (auto show = RequestDeviceInterface<IQZShowHide>())
    qz::ChainIfFailed(show->Show(), show, ctx, u"Show the Video Window");
}

void CoQZAVideo::StopVideo(const CQZMethodContext& ctx) {
  qz::CheckPrecondition(ctx, Status() >= AS_Built_e, kNotBuilt);
  // Only the decoder can be stopped; other sources run on by themselves. The flag started_ is
  // cleared only after Stop succeeds.
  if (m_wsVideoSource != u"mpeg") return;
  qz::CheckPointer(ctx, m_pIQZMpegDecoder.Get(), u"m_pIQZMpegDecoder");
  qz::ChainIfFailed(m_pIQZMpegDecoder->Stop(), m_pIQZMpegDecoder, ctx, u"Stop the video");
  started_ = false;
}

// Plain joining without the checks of QZMediaPath, so the result is for messages and not for
// opening a file.
std::u16string CoQZAVideo::ClipPathForLog() const { return m_wsImagePath + m_wsFileName; }

HRESULT CoQZAVideo::OffStage() {
  return Method(u"OffStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, Status() >= AS_Refreshed_e, u"m_dwStatus - Object not refreshed");
    std::lock_guard lock(device_lock_);
    if (m_lDeviceSourceHandle != -1) {
      // Stops straight away if a frame was reported or the mode is 2 (audio). Otherwise an mpeg
      // clip is logged first and stopped only if started_ is set, for instance when the actor
      // leaves before the decoder has reported frame 1.
      if (m_bPlayingVideo || m_lPlayMode == 2) {
        qz::LoggingFrame(ctx, [&] { qz::ChainedStep(ctx, u"Stop the video", [&] { StopVideo(ctx); }); });
      } else if (m_wsVideoSource == u"mpeg") {
        qz::ErrorItem(ctx, kMsgNotStoppingDecoder, S_OK, u"Video Actor NOT calling Stop on Decoder.")
            .Param(u"FileName:", ClipPathForLog())
            .Param(u"PlayingVideo:", m_bPlayingVideo ? u"true" : u"false")
            .Param(u"PlayMode:", m_lPlayMode)
            .Log();
        // A clip this actor started plays on for the decoder's next owner unless it is stopped here.
        if (started_)
          qz::LoggingFrame(ctx, [&] { qz::ChainedStep(ctx, u"Stop the video", [&] { StopVideo(ctx); }); });
      }
      // In a frame of its own, so a failed stop doesn't keep the device from being given back.
      qz::LoggingFrame(ctx, [&] {
        qz::ChainedStep(ctx, u"Release the device source handle", [&] { ReleaseDeviceSourceHandle(ctx); });
      });
    }
    StoreStatus(AS_OffStage_e);
  });
}

HRESULT CoQZAVideo::NotifyFrame(LONG*) {
  // Stays set until the next LoadVideo or a reset.
  m_bPlayingVideo = true;
  return S_OK;
}

HRESULT CoQZAVideo::NotifyStatus(DWORD dwStatus) {
  if (dwStatus == 2 && m_hPlaybackEvent) SetEvent(m_hPlaybackEvent);
  return S_OK;
}

// ---- storyboard registration ------------------------------------------------------------------------------------

HRESULT CoQZAVideo::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo, {u"QZAVideo", u"Video Actor", u"Basic video element.", OT_Actor_e});
  });
}

HRESULT CoQZAVideo::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    // These names and words have to agree with those SetCostume looks up; the playback words are
    // the same three as in its kModes table.
    AddDeviceAttributes(m_attributes);
    m_attributes.Add(u"video-source", AT_Single_Enum_e, u"satvideo", {u"satvideo", u"mpeg", u"none"});
    m_attributes.Add(u"is-muppet", AT_Boolean_e, u"false", {});
    // The default is itself a column template: InitContent strips the percent signs and reads
    // FILE_NAME from the base row.
    m_attributes.Add(u"video-filename", AT_FileName_e, u"%FILE_NAME%", {});
    m_attributes.Add(u"video-playback-mode", AT_Single_Enum_e, u"both", {u"both", u"video", u"audio"});
    AddFailModeAttribute(m_attributes);
    m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
