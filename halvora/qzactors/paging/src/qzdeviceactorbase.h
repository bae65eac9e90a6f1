// QZDeviceActorBase: what the two device actors (insertion, video) share. A device actor draws nothing: Build
// only moves its status, Render clears its padding rectangle so that the card's video window shows through,
// Refresh moves the status on, and its required surface is empty. Its work is done on the devices of one video
// window, which come only through the stage manager's device-source handle: the base requests and gives back the
// handle, fetches device interfaces through it, and places the window. It also joins the stage at Cue (stage
// manager, schedule, the take's track) and wraps the worker's asynchronous event in the act's notifications.
//
//   class CoQZAThing : public qz::ComClass<CoQZAThing, IQZAThing, QZDeviceActorBase, QZScheduleEventImpl, ...> {
//     HRESULT Cue(...) override;      // StartWorker, JoinStage, TakeTrack, then its own event
//     HRESULT OnStage() override;     // under device_lock_: RequestDeviceInterface<I>(), PlaceWindow
//   };
//
// The class keeps its own devices and the lock of its own event; the base's device members are guarded by
// device_lock_, which the class takes around its device steps.
#pragma once

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "actorframework/qzactorimpl.h"
#include "actorframework/qzattributelist.h"

#include <atomic>
#include <mutex>

class QZDeviceActorBase;

// Lets qz::ComClass answer IQZActor2 and IQZActor with the base listed among a class's interfaces, as for the
// actor base itself.
template <>
struct qz_interface_traits<QZDeviceActorBase> {
  static constexpr const IID& iid = IID_IQZActor2;
  using base = IQZActor;
};

class QZDeviceActorBase : public QZActorImpl {
 public:
  // Refused unless the status is AS_Created_e; then AS_Built_e.
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // The background, then the padding rectangle cleared to transparent black.
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // Raises the status to Refreshed; a later status stays.
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  // An empty rectangle once built.
  HRESULT GetRequiredSurfaceRect(tagQZCoordinateSystem eCoordSys, RECT* pRect) override;

  // The status, read as the worker writes it.
  DWORD Status() const { return std::atomic_ref<const DWORD>(m_dwStatus).load(); }

 protected:
  void StoreStatus(DWORD status) { std::atomic_ref<DWORD>(m_dwStatus).store(status); }
  // Raises the status to at least `to`, never lowering it.
  void RaiseStatus(DWORD to);

  // Create's steps: the act's notifications into m_pIQZActNotification (optional: an act without them lets the
  // actor work on its own), and the producer's property manager (`name` is the name a missing one is reported by).
  void FindActNotification(IQZScene* scene);
  qz::ComPtr<IQZPropertyManager> ScenePropertyManager(const CQZMethodContext& ctx, IQZScene* scene,
                                                      const char16_t* name);
  // Cue's steps: the stage manager and the schedule from the stage manager's object, and this object's schedule
  // sink; then the take of m_pIQZAct and its track.
  qz::ComPtr<IQZScheduleEvent> JoinStage(const CQZMethodContext& ctx, IUnknown* pIUnkStageManager);
  LONG TakeTrack(const CQZMethodContext& ctx);

  // The device steps; the caller holds device_lock_.
  // The handle of video window `window` for this take and scene, or S_FALSE (handle -1) when the stage manager
  // refuses.
  HRESULT RequestDeviceSourceHandle(const CQZMethodContext& ctx, LONG window);
  // Gives the handle back once, whatever the answer; the class drops the devices it fetched through it first.
  void GiveBackDeviceSourceHandle(const CQZMethodContext& ctx);
  // Null when no handle is held or the device does not offer the interface.
  template <class I>
  qz::ComPtr<I> RequestDeviceInterface() {
    qz::ComPtr<I> out;
    if (m_lDeviceSourceHandle == -1 || !m_pIQZStageManager) return out;
    if (m_pIQZStageManager->RequestDeviceInterface(m_lDeviceSourceHandle, QZ_IID_PPV_ARGS(&out)) != S_OK) {
      out.Reset();
      qz::DiscardErrorInfo();
    }
    return out;
  }
  // Sizes and places the window on the padding rectangle, stage-relative, when the device can; the rectangle.
  RECT PlaceWindow(const CQZMethodContext& ctx);

  // The act's notifications around one asynchronous event of the worker (`code` 2 for an asynchronous update):
  // PreEventNotify with the normal status (code | 1); the work, told whether it may proceed (the act said so,
  // or there is no act to ask), and which may turn the answer to an abort; then PostEventNotify with the normal
  // status when the answer is to proceed or ignore, else with the error status (code). On a failure each
  // notification not yet sent goes out with the error status, logged, and the failure goes on out.
  template <class Work>
  void AroundAsyncEvent(const CQZMethodContext& ctx, FILETIME time, DWORD code, Work&& work) {
    IQZAutonomousActorNotification* act = m_pIQZActNotification.Get();
    int step = 0;
    tagQZAANAction answer = AANA_Proceed_e;
    try {
      if (act) {
        step = 1;
        qz::ChainIfFailed(act->PreEventNotify(time, AANE_AsyncEvent_e, code | 1, &answer), act, ctx,
                          u"Notify Act of normal status");
      }
      step = 2;
      work(!act || answer == AANA_Proceed_e, answer);
      if (act) {
        step = 3;
        tagQZAANAction ignored = AANA_Abort_e;
        if (answer == AANA_Proceed_e || answer == AANA_Ignore_e) {
          qz::ChainIfFailed(act->PostEventNotify(time, AANE_AsyncEvent_e, code | 1, &ignored), act, ctx,
                            u"Notify Act of normal status");
        } else {
          qz::ChainIfFailed(act->PostEventNotify(time, AANE_AsyncEvent_e, code, &ignored), act, ctx,
                            u"Notify Act of error status");
        }
      }
    } catch (...) {
      CQZErrorInfoKeeper keep;
      tagQZAANAction ignored = AANA_Abort_e;
      if (act && step < 1)
        qz::LogIfFailed(act->PreEventNotify(time, AANE_AsyncEvent_e, code, &ignored), act, ctx,
                        u"Notify Act of error status");
      if (act && step < 3)
        qz::LogIfFailed(act->PostEventNotify(time, AANE_AsyncEvent_e, code, &ignored), act, ctx,
                        u"Notify Act of error status");
      throw;
    }
  }

  // The attributes every device actor reads from its costume: video-crop, video-window, audio-source.
  static void AddDeviceAttributes(QZAttributeList& attributes);

  // Drops the stage's interfaces (not the devices: the class drops those under device_lock_).
  void ReleaseStage();

  qz::ComPtr<IQZAct> m_pIQZAct;
  qz::ComPtr<IQZStageManager> m_pIQZStageManager;
  qz::ComPtr<IQZSchedule> m_pIQZSchedule;
  qz::ComPtr<IQZTake> m_pIQZTake;
  qz::ComPtr<IQZAutonomousActorNotification> m_pIQZActNotification;
  // The device side: the handle, and the class's devices fetched through it, dropped together. The worker's
  // device steps and the act's OnStage, OffStage and Destroy take device_lock_ around them, so no device is
  // used once its handle has been given back.
  std::mutex device_lock_;
  LONG m_lDeviceSourceHandle = -1;  // guarded by device_lock_
};
