// CoQZOffScreenBuffer (Halvora.QZOffScreenBuffer): the private surface on which an act or a self-updating actor
// draws ahead of time, and which carries the drawing onto the track's stage surface at its play time.
//
// The owner draws through the surface interfaces (IQZGraphic, IQZGraphicDraw, ...), which the buffer answers
// with the QZGraphic memory surface it aggregates. It then invalidates rectangles for a play time; the buffer
// groups them per play time into pending updates and schedules one event per play time with the track's
// scheduler (for the time of day under QZOSBO_TimeOfDay, as an act's buffer is made; otherwise as an interval
// from now, which a step of the wall clock does not change). When the scheduler delivers the event, the
// schedule-event adapter wakes the buffer's update thread, which takes the pending update out of the store, asks
// the owner (PreUpdateNotify), copies the rectangles onto the stage surface with their transition and tells the
// owner (PostUpdateNotify).
//
// A double-buffered stage surface (IQZGraphic3 with at least one back buffer) is served differently: each
// InvalidateRectEx copies into the back buffer at once, on the caller's thread, and the update only flips. Such
// a surface takes page transitions and one pending play time at a time.
//
// Threads and locks:
//   - the owner calls Create first and Destroy last, from one thread; InvalidateRect(Ex) from any thread;
//   - the scheduler calls NotifyEvent and MissedEvent on its delivery thread (lock-free, see CQZScheduleEvent);
//   - the update thread runs NotifyUpdate and UpdateStage; it works on a pending update already taken out of
//     the store and holds no lock of the buffer while it copies or calls the owner;
//   - while the thread tells the owner of an update before the copy, the update is announced (m_pAnnounced,
//     under the object lock), and InvalidateRectEx for its play time merges into it instead of making another;
//   - the object lock guards the store: InvalidateRectEx finds, merges and inserts under it in one go, so the
//     update thread can never take and free an update between the look-up and the merge;
//   - the stage references, flags, track and options are set by Create before the update thread starts and
//     cleared by Reset after it has stopped, so the thread reads them without a lock.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "halvora/cqzscheduleevent.h"
#include "idl/halvora.h"
#include "qzpendingupdates.h"
#include "idl/halvoracategories.h"

#include <atomic>
#include <memory>

class CoQZOffScreenBuffer;
// The buffer's own interfaces that report error info; the drawing surface it aggregates adds its own.
using OffScreenBufferErrorInfo = qz::SupportsErrorInfoWithInner<CoQZOffScreenBuffer, IQZOffScreenBuffer,
                                                                IQZOffScreenBuffer2, IQZScheduleEvent, IQZShowHide>;

class CoQZOffScreenBuffer
    : public qz::ComClass<CoQZOffScreenBuffer, IQZOffScreenBuffer2, CQZScheduleEvent, IQZShowHide,
                          OffScreenBufferErrorInfo, qz::FreeThreadedMarshaler>,
      public CQZWorkerThread,
      public qz::ClassMethods<CoQZOffScreenBuffer, IQZOffScreenBuffer2> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZOffScreenBuffer, IQZOffScreenBuffer2>::Method;
  using qz::ClassMethods<CoQZOffScreenBuffer, IQZOffScreenBuffer2>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZOffScreenBuffer,
      .progid = u"Halvora.QZOffScreenBuffer",
      .description = u"QZOffScreenBuffer Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  CoQZOffScreenBuffer();
  ~CoQZOffScreenBuffer() override;
  HRESULT FinalConstruct();
  void FinalRelease();
  // Every interface the object lacks through the drawing surface.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv);

  // ---- IQZOffScreenBuffer ------------------------------------------------------------------------------------
  HRESULT Create(IUnknown* pOwner, LONG lOriginX, LONG lOriginY, LONG nWidth, LONG nHeight, DWORD dwOptions) override;
  HRESULT Destroy() override;
  HRESULT InvalidateRect(RECT* lprc, FILETIME ftPlayTime, LONG* pnCookie) override;
  HRESULT GetOptions(DWORD* pdwOptions) override;
  HRESULT GetStageSurface(REFIID riid, void** ppInterface) override;

  // ---- IQZOffScreenBuffer2 -----------------------------------------------------------------------------------
  HRESULT InvalidateRectEx(RECT* lprc, FILETIME ftPlayTime, tagOSBTransition* psTransition, LONG* pnCookie) override;
  HRESULT SupportsTransition(tagQZOSBTransitionType eType) override;

  // ---- IQZShowHide: the stage surface ---------------------------------------------------------------------------
  // Sets the z-order and blending (when the surface has IQZZOrder), then shows it: S_OK, or S_FALSE when the
  // surface cannot be shown. Without a stage surface: "Checking Pointer" (m_pFrameBuffer).
  HRESULT Show() override;
  // S_OK when hidden, S_FALSE when the surface cannot be hidden; z-order and blending stay.
  HRESULT Hide() override;

  // ---- ISupportErrorInfo: the policy's list, and whatever the drawing surface supports -----------------------
  // The aggregated drawing surface, whose error-info answers the buffer adds to its own.
  IUnknown* ErrorInfoInner() const { return m_pDrawing.Get(); }

  // ---- CQZScheduleEvent ----------------------------------------------------------------------------------------
  const CLSID& GetObjectCLSID() const override { return CLSID_QZOffScreenBuffer; }

 protected:
  // The update thread: waits for its stop event or a delivery, and handles each delivery in turn.
  DWORD RunThread() override;

 private:
  // ---- binding to the stage (coqzoffscreenbuffer.cpp) ------------------------------------------------------
  // The owner's act, and the z-order contribution of its place in the actor tree.
  void FindActAndPlace(const CQZMethodContext& ctx, IUnknown* pOwner, LONG* levels, LONG* sequence);
  // Binds to the track's global surface through the newest stage-manager interface it answers.
  void BindGlobalSurface(const CQZMethodContext& ctx);
  HRESULT SetupLocalGraphic(LONG x, LONG y, LONG width, LONG height);
  HRESULT ReleaseLocalGraphic();
  // Stops the thread, cancels and frees the pending updates and gives back the stage; never raises.
  HRESULT Reset();
  // The aggregated drawing surface as IQZGraphic (a reference on this object's identity: keep it local).
  qz::ComPtr<IQZGraphic> DrawingSurface(const CQZMethodContext& ctx);

  // ---- updates and transitions (coqzoffscreenbuffer_updates.cpp) --------------------------------------------
  // The event type of this buffer's updates: 1 with QZOSBO_AsyncUpdate, else 3.
  LONG UpdateEventType() const;
  // The copy into the back buffer of a double-buffered stage surface, on the caller's thread.
  void CopyToBackBuffer(const CQZMethodContext& ctx, const RECT& rc);
  // Takes the pending update of a cookie out of the store ("Find Cookie" when there is none).
  HRESULT FindUpdateInfo(LONG cookie, std::unique_ptr<QZPendingUpdate>* taken);
  HRESULT NotifyUpdate(LONG status, LONG cookie, FILETIME playTime);
  HRESULT UpdateStage(const QZPendingUpdate& update);
  // Where a rectangle of the drawing surface lands on the stage surface: (0, 0) unless the stage surface is a
  // local or resizeable one, then the difference of the two origins.
  POINT StageOffset(const CQZMethodContext& ctx, IQZGraphic* drawing);
  HRESULT DoPageTransition(LONG left, LONG top, LONG width, LONG height, IQZGraphic* source, LONG srcLeft,
                           LONG srcTop);
  HRESULT DoFadeTransition(LONG left, LONG top, LONG width, LONG height, IQZGraphic* source, LONG srcLeft,
                           LONG srcTop, LONG interval, LONG steps);
  HRESULT DoDissolveTransition(LONG left, LONG top, LONG width, LONG height, IQZGraphic* source, LONG srcLeft,
                               LONG srcTop);

  // Set by Create before the update thread starts, cleared by Reset after it stopped.
  bool m_bLocalSurface = false;    // the stage surface is a local surface this buffer set up and gives back
  bool m_bBuffered = false;        // the stage surface is double-buffered
  bool m_bResizeable = false;      // the stage manager calls the global stage surface resizeable
  LONG m_lTrack = -1;
  LONG m_lPriority = 0;
  LONG m_lZOrder = 0;
  DWORD m_dwOptions = 0;
  qz::ComPtr<IQZAct> m_pAct;
  qz::ComPtr<IQZGraphic> m_pFrameBuffer;  // the stage surface
  qz::ComPtr<IQZStageManager> m_pStageManager;
  qz::ComPtr<IQZSchedule> m_pSchedule;
  qz::ComPtr<IQZOSBNotification> m_pNotify;  // the owner's notification sink, if it has one

  // Set by every InvalidateRectEx, cleared by every successful stage update; read for a double-buffered stage.
  std::atomic<bool> m_bBackBufferStarted{false};

  // Made by FinalConstruct, released by FinalRelease.
  qz::ComPtr<IUnknown> m_pDrawing;  // the aggregated QZGraphic's own (inner) unknown

  QZPendingUpdates m_updates;  // guarded by the object lock
  // Guarded by the object lock: the update the thread is telling its owner of before the copy (taken out of
  // m_updates); what the owner invalidates for its play time meanwhile joins it.
  QZPendingUpdate* m_pAnnounced = nullptr;
};
