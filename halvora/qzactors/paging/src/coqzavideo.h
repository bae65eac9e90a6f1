// CoQZAVideo (Halvora.QZAVideo): puts live video or an MPEG clip into a scene. It draws nothing: its rectangle
// is cleared to transparent black so that the card's video window shows through. Cue schedules one load event
// at the play time less a lead time; the actor's worker loads the decoder and selects the audio source then,
// with the act told before and after; OnStage sizes, crops and shows the window and starts the clip; OffStage
// stops what this actor started and gives the device source back. Device interfaces come only through the
// stage manager's device-source handle, and are used only while that handle is held.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzfailmodeimpl.h"
#include "actorframework/qzscheduleeventimpl.h"
#include "actorframework/qzstoryboardimpl.h"
#include "qzdeviceactorbase.h"

#include <atomic>
#include <mutex>
#include <string>

class CoQZAVideo
    : public qz::ComClass<CoQZAVideo, IQZAVideo, QZDeviceActorBase, IQZMuppet, QZScheduleEventImpl, IQZStoryBoardRegister,
                          QZStoryBoardImpl, QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZAVideo, IQZActor, IQZActor2, IQZMuppet, IQZScheduleEvent,
                                                IQZStoryBoardRegister>,
                          IQZEventMPEGFrameNotification, IQZEventClipNotification, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZAVideo, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAVideo, IQZActor>::Method;
  using qz::ClassMethods<CoQZAVideo, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAVideo];
  const CLSID& GetObjectCLSID() const override { return kClassInfo.clsid; }

  CoQZAVideo();
  ~CoQZAVideo() override;
  // The worker ends before anything it uses is let go.
  void FinalRelease();

  // ---- IQZActor, IQZActor2 ---------------------------------------------------------------------------------
  // A status of AS_Created_e or more is refused and changes nothing; any other failure leaves the actor
  // destroyed.
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                      tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Stops the worker first, then gives back the device source and a pending load event; always S_OK.
  HRESULT Destroy() override;
  // The clip's file name from the costume's template or the data row.
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  // Build, Render, Refresh and GetRequiredSurfaceRect are the device actors' (QZDeviceActorBase).
  // Schedules the load event (type 1) at the play time less the lead time and starts the worker.
  HRESULT Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) override;
  HRESULT OnStage() override;
  HRESULT OffStage() override;

  // ---- IQZMuppet ---------------------------------------------------------------------------------------------
  HRESULT IsMuppet() override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- the devices' notifications ----------------------------------------------------------------------------
  // The decoder reached a frame of the notification list: the clip is playing.
  HRESULT NotifyFrame(LONG* plFrame) override;
  // Status 2 signals the playback event.
  HRESULT NotifyStatus(DWORD dwStatus) override;

 protected:
  HRESULT ProcessNotifyEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) override;
  HRESULT ProcessMissedEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) override;

 private:
  struct ScheduledEvent {
    LONG lCookie = -1;
    LONG lType = SET_AsyncUpdate_e;
    FILETIME ftNotifyTime{};
  };

  HRESULT CreateCommon(const CQZMethodContext& ctx, bool proxy, IQZScene* scene, IQZActor* parent, LONG id, LONG style,
                       tagQZCoordinateSystem cs, RECT* rect, LONG seq, LPWSTR name);
  void ResetMembers();
  HRESULT Reset();

  void ProcessLoadNotification(const CQZMethodContext& ctx, LONG type, FILETIME time);
  // The load of the devices (handle, decoder, audio source) for this play, the first time it is asked for, from
  // the load event or from OnStage, whichever comes first; nothing before Cue. Caller holds device_lock_.
  void LoadDevicesOnce(const CQZMethodContext& ctx);
  // Drops the device interfaces (ending the frame advise), then gives the handle back. Caller holds device_lock_.
  void ReleaseDeviceSourceHandle(const CQZMethodContext& ctx);
  HRESULT LoadVideo();
  void SelectAudioSource(const CQZMethodContext& ctx);
  void PrimeDevices(const CQZMethodContext& ctx);
  void StartVideo(const CQZMethodContext& ctx);
  void ShowVideo(const CQZMethodContext& ctx);
  void StopVideo(const CQZMethodContext& ctx);
  std::u16string ClipPathForLog() const;

  qz::ComPtr<IQZBitMask> m_pIQZBitMask;
  ScheduledEvent m_aEvents[1];           // written by Cue, cleared by the worker and Destroy; guarded by event_lock_
  std::mutex event_lock_;
  std::u16string m_wsImagePath;
  std::u16string m_wsFileName;
  std::u16string m_wsFileTemplate;
  std::u16string m_wsVideoSource;
  std::u16string m_wsAudioSource;
  RECT m_rcCrop{0, 0, 720, 480};
  LONG m_lVideoWindow = 0;
  bool m_bIsMuppet = false;
  // The decoder fetched through the base's handle, with what was done through it.
  qz::ComPtr<IQZMpegDecoder2> m_pIQZMpegDecoder;    // guarded by device_lock_
  DWORD m_dwAdviseCookie = 0;                       // guarded by device_lock_
  bool started_ = false;                            // Play went through; guarded by device_lock_
  bool load_attempted_ = false;                     // the devices' load ran (or was refused); guarded by device_lock_
  std::atomic<bool> m_bPlayingVideo{false};         // set by the decoder's thread
  std::atomic<bool> m_bLoaded{false};
  LONG m_lPlayMode = 0;
  LONG m_lNotifyFrame = 1;
  LONG m_lVideoPreloadTime = 3000;
  LONG m_lAudioPreloadTime = 339;
  FILETIME m_ftPlayTime{};
  HANDLE m_hPlaybackEvent = nullptr;
  HRESULT playback_event_result_ = S_OK;
  QZAttributeList m_attributes;
};
