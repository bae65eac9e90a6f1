// CoQZAInsertion (Halvora.QZAInsertion): puts a local (commercial) insertion on air inside an act. It draws
// nothing (its rectangle is cleared so that the video window shows through). Its worker starts the insertion
// device at the scene's play time less the pre-roll time, with the act told before and after, and then checks
// the device's on-air line every 32 ms; OnStage waits for the start and the on-air line, then places and shows
// the video window; a line lost for longer than the allowed time while on stage takes the actor off stage and
// makes the act abandon itself. Device interfaces come only through the device-source handle and go with it.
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

class CoQZAInsertion
    : public qz::ComClass<CoQZAInsertion, IQZAInsertion, QZDeviceActorBase, QZScheduleEventImpl, IQZStoryBoardRegister,
                          QZStoryBoardImpl, QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZAInsertion, IQZActor, IQZScheduleEvent, IQZStoryBoardRegister,
                                                IQZStoryBoardUI>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZAInsertion, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAInsertion, IQZActor>::Method;
  using qz::ClassMethods<CoQZAInsertion, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAInsertion];
  const CLSID& GetObjectCLSID() const override { return kClassInfo.clsid; }

  // The bounds the property values are held to (a negative value counts as 0).
  static constexpr LONG kMaxPreRollMs = 10 * 60 * 1000;
  static constexpr LONG kMaxPostRollCheckMs = 60 * 1000;
  static constexpr LONG kMaxOnAirSignalLossMs = 10 * 60 * 1000;
  // The period of the on-air check.
  static constexpr LONG kOnAirCheckMs = 32;

  CoQZAInsertion();
  ~CoQZAInsertion() override;
  HRESULT FinalConstruct();
  // The worker ends, then the timer is cancelled and closed.
  void FinalRelease();

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Frees an OnStage that waits, stops the worker, then gives back the event and the device source; S_OK.
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  // Build, Render, Refresh and GetRequiredSurfaceRect are the device actors' (QZDeviceActorBase).
  HRESULT Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) override;
  // Waits for the start to be handled, then (when the device has an on-air line) for the line, at most the
  // post-roll check time; then places and shows the window.
  HRESULT OnStage() override;
  HRESULT OffStage() override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

 protected:
  DWORD RunThread() override;
  HRESULT ProcessNotifyEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) override;
  HRESULT ProcessMissedEvent(LONG* pnType, LONG* pnCookie, FILETIME* pftNotifyTime) override;

 private:
  void ResetMembers();
  HRESULT Reset();

  HRESULT ProcessStartNotification(LONG type, FILETIME time);
  bool InsertionEnabled(const CQZMethodContext& ctx);
  void CheckOnAir(const CQZMethodContext& ctx);
  // The steps below run under device_lock_.
  // Drops the insertion device, then gives the handle back.
  void ReleaseDeviceSourceHandle(const CQZMethodContext& ctx);
  HRESULT StartInsertion(const CQZMethodContext& ctx);
  HRESULT StopInsertion();
  void PrimeDevices(const CQZMethodContext& ctx);
  void ShowInsertion(const CQZMethodContext& ctx);
  // OffStage's work; the caller holds stage_lock_.
  void OffStageLocked(const CQZMethodContext& ctx);
  LONG ReadLong(const CQZMethodContext& ctx, LPCWSTR key, const char16_t* step, LONG bound);
  bool ReadFlag(const CQZMethodContext& ctx, LPCWSTR key, const char16_t* step);

  LONG m_lDeviceSourceIndex = 0;
  LONG m_lPrerollCookie = -1;           // written by Cue, taken by the worker and Destroy; guarded by event_lock_
  std::mutex event_lock_;
  LONG m_lPreRollTime = 0;
  LONG m_lOnAirSignalLoss = 0;
  LONG m_lPreRollCheck = 0;
  LONG m_lPostRollCheck = 0;
  bool m_bEnableSignalAvailable = false;
  bool m_bOnAirSignalAvailable = false;
  RECT m_rcVideoCrop{0, 0, 720, 484};
  std::u16string m_wsAudioSource;
  HANDLE m_hOnAirTimer = nullptr;
  HANDLE m_hOnAirEvent = nullptr;
  HANDLE m_hPrerollCompleteEvent = nullptr;
  // Set by Destroy: frees an OnStage that waits for the start (the worker's own stop event ends with it).
  HANDLE kill_event_ = nullptr;
  // When the line was seen going off: the wall time for the record, the monotonic time for the measure (a step
  // of the wall clock must neither shorten nor lengthen the allowed loss). Worker only.
  FILETIME m_ftOnAirLost{};
  ULONGLONG on_air_lost_ms_ = 0;
  qz::ComPtr<IQZPropertyManager> m_pIQZPropertyManager;
  // The device fetched through the base's handle, dropped with it.
  qz::ComPtr<IQZLocalInsertionDevice2> m_pIQZLocalInsertionDevice2;  // guarded by device_lock_
  // OffStage from the act and from the on-air check, and OnStage's device steps, one at a time.
  std::mutex stage_lock_;
  // Held by OnStage from start to end, so Destroy lets nothing go under it.
  std::mutex onstage_lock_;
  QZAttributeList m_attributes;
};
