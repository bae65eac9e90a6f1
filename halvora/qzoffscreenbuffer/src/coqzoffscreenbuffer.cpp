// CoQZOffScreenBuffer: the object, its binding to the owner's stage, showing and hiding the stage surface, and
// the reset that gives everything back; see coqzoffscreenbuffer.h. The updates and transitions are in
// coqzoffscreenbuffer_updates.cpp.
#include "coqzoffscreenbuffer.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "framework/qzmethodframe.h"
#include "osbsteps.h"

#include <mutex>

namespace {

// The top byte is the alpha, so this is black at full opacity. Create fills the drawing surface
// with it, while SetupLocalGraphic fills a local stage surface with 0, which is transparent.
constexpr DWORD kOpaqueBlack = 0xFF000000;

// Gives back what a filled global-surface record holds (its string and its surface reference).
class GlobalSurfaceInfoHolder {
 public:
  GlobalSurfaceInfoHolder() = default;
  // Runs on the way out of BindGlobalSurface, also when one of its checks raises, so the string
  // and the reference are given back on every path.
  ~GlobalSurfaceInfoHolder() {
    qz::ClearBstr(&info.bstrCleanupFillPath);
    if (info.pIUnknown) info.pIUnknown->Release();
  }
  // A copy would hold the same string and the same reference, and both would be given back twice.
  GlobalSurfaceInfoHolder(const GlobalSurfaceInfoHolder&) = delete;
  GlobalSurfaceInfoHolder& operator=(const GlobalSurfaceInfoHolder&) = delete;

  // Zeroed from the start: if the stage manager fails before it fills the record, the destructor
  // finds null pointers and has nothing to give back.
  tagQZGlobalSurfaceInfo info{};
};

}  // namespace

CoQZOffScreenBuffer::CoQZOffScreenBuffer() = default;
CoQZOffScreenBuffer::~CoQZOffScreenBuffer() = default;

// ---- construction ----------------------------------------------------------------------------------------------

HRESULT CoQZOffScreenBuffer::FinalConstruct() {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"FinalConstruct");
  return qz::LoggingFrame(ctx, [&] {
    // The controlling unknown goes in as the outer object, which makes this an aggregation. COM
    // then allows only IUnknown to be asked for, and m_pDrawing receives the inner one, whose
    // QueryInterface answers for the graphic itself instead of coming back to the buffer.
    HRESULT hr = qz::CreateInstance(CLSID_QZGraphic, &m_pDrawing, CLSCTX_INPROC_SERVER, GetControllingUnknown());
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgCreateObject, hr, u"Create QZGraphic Object")
          .Param(u"CLSID", CLSID_QZGraphic)
          .Param(u"IID", IID_IUnknown)
          .Throw();
    }
  });
}

void CoQZOffScreenBuffer::FinalRelease() {
  CQZErrorInfoKeeper keep;
  // The update thread goes first (without a time limit), so nothing below is released under it.
  StopAndJoin();
  Reset();
  // Released after Reset has finished with the stage; from here QueryInterfaceExtra answers
  // E_NOINTERFACE.
  m_pDrawing = nullptr;
}

HRESULT CoQZOffScreenBuffer::QueryInterfaceExtra(REFIID iid, void** ppv) {
  return m_pDrawing ? m_pDrawing->QueryInterface(iid, ppv) : E_NOINTERFACE;
}

qz::ComPtr<IQZGraphic> CoQZOffScreenBuffer::DrawingSurface(const CQZMethodContext& ctx) {
  // Asks the whole object, not m_pDrawing, and the query reaches the graphic through
  // QueryInterfaceExtra. The reference therefore counts on the buffer itself; kept in a member, it
  // would stop the buffer from ever being released.
  return qz::osb::QueryOrRaise<IQZGraphic>(ctx, GetControllingUnknown(), u"Get IQZGraphic Pointer");
}

// ---- IQZOffScreenBuffer: Create ----------------------------------------------------------------------------------

HRESULT CoQZOffScreenBuffer::Create(IUnknown* pOwner, LONG lOriginX, LONG lOriginY, LONG nWidth, LONG nHeight,
                                    DWORD dwOptions) {
  // A check that raises inside the lambda comes out as a failed hr, which the clean-up after it
  // tests.
  HRESULT hr = MethodOf<IQZOffScreenBuffer>(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, nWidth > 0, u"nWidth");
    qz::CheckParameter(ctx, nHeight > 0, u"nHeight");
    m_dwOptions = dwOptions;

    qz::ComPtr<IQZGraphic> drawing = qz::osb::QueryOrRaise<IQZGraphic>(ctx, GetControllingUnknown(), u"Get Agg IQZGraphic");
    qz::ChainIfFailed(drawing->Create(nWidth, nHeight, nullptr), drawing, ctx, u"Create Graphic");
    // The origin is moved only further down, so the rectangle starts at (0, 0) here.
    // SetupLocalGraphic clears after its SetOrigin and has to pass the stage position instead.
    qz::ChainIfFailed(drawing->Clear(0, 0, nWidth, nHeight, kOpaqueBlack), drawing, ctx, u"Set to Black");
    // This return counts as success. m_pFrameBuffer stays null, so Show, Hide and GetStageSurface
    // report a pointer error on such a buffer.
    if (!pOwner) return;  // a plain surface: no stage, no scheduler, no thread

    // An owner without the notification interface is served without notifications.
    if (FAILED(pOwner->QueryInterface(&m_pNotify)))
      m_pNotify = nullptr;

    // Both stay 0 when the owner is an act and not an actor; its z-order is then 100 times the
    // priority alone.
    LONG levels = 0;
    LONG sequence = 0;
    FindActAndPlace(ctx, pOwner, &levels, &sequence);

    qz::ComPtr<IQZTake> take;
    qz::ChainIfFailed(m_pAct->GetTake(take.ReleaseAndGetAddressOf()), m_pAct, ctx, u"Get Take");
    qz::CheckPointer(ctx, take.Get(), u"pTake");
    qz::ChainIfFailed(take->GetTrack(&m_lTrack), take, ctx, u"Get Track");
    qz::ChainIfFailed(take->GetPriority(&m_lPriority), take, ctx, u"Get Priority");
    // Priority weighs most, then depth in the actor tree, then sequence. An actor with sequence
    // order 2, one parent actor and track priority 5 gets 3 + 10 + 500 = 513.
    m_lZOrder = sequence + 10 * levels + 100 * m_lPriority;

    // From here on the drawing surface covers the stage rectangle of the owner.
    qz::ChainIfFailed(drawing->SetOrigin(lOriginX, lOriginY), drawing, ctx, u"Set Origin");

    qz::ChainIfFailed(m_pAct->GetStageManager(m_pStageManager.ReleaseAndGetAddressOf()), m_pAct, ctx,
                      u"Get Stage Manager");
    qz::CheckPointer(ctx, m_pStageManager.Get(), u"m_pStageManager");
    m_pSchedule = qz::osb::QueryOrRaise<IQZSchedule>(ctx, m_pStageManager, u"Get IQZSchedule Pointer");

    // A local surface is only tried for. A failure is logged, and any result but S_OK with a
    // surface leaves m_bLocalSurface false, so the global surface is bound below.
    if (m_dwOptions & QZOSBO_LocalSurface) {
      qz::ComPtr<IQZGraphic> local;
      HRESULT got = m_pStageManager->GetLocalSurface(m_lTrack, QZ_IID_PPV_ARGS(&local));
      qz::LogIfFailed(got, m_pStageManager.Get(), ctx, u"Try to get local frame buffer");
      if (got == S_OK && local) {
        // Owned from here: Reset gives it back even when its set-up fails.
        m_pFrameBuffer = local;
        m_bLocalSurface = true;
        qz::ChainIfFailed(SetupLocalGraphic(lOriginX, lOriginY, nWidth, nHeight), ctx, u"SetupLocalGraphic");
      }
    }
    if (!m_bLocalSurface) BindGlobalSurface(ctx);
    qz::CheckPointer(ctx, m_pFrameBuffer.Get(), u"m_pFrameBuffer");

    // A surface without IQZGraphic3, a failed count and a count of 0 all mean unbuffered; one back
    // buffer is enough to set the flag.
    if (qz::ComPtr<IQZGraphic3> buffered; SUCCEEDED(m_pFrameBuffer->QueryInterface(&buffered))) {
      LONG count = 0;
      m_bBuffered = SUCCEEDED(buffered->GetBufCount(&count)) && count > 0;
    }

    HRESULT started = Start();
    if (FAILED(started)) qz::ErrorItem(ctx, qz::kMsgStartThread, started, u"Start Thread").Throw();
    qz::ChainIfFailed(CQZScheduleEvent::Create(GetStopEvent()), ctx, u"Give kill thread event to Schedule Event");
  });

  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    // The lambda's context ended with its frame, so the clean-up brings its own. Its failures are
    // only logged, and the caller still gets the hr that made Create fail.
    CQZMethodContext cleanup(CLSID_QZOffScreenBuffer, u"Create");
    // A local surface goes back now, while the stage manager that lent it is still known.
    if (m_bLocalSurface) {
      qz::LogIfFailed(ReleaseLocalGraphic(), cleanup, u"ReleaseLocalGraphic");
      m_bLocalSurface = false;
    }
    m_pStageManager = nullptr;
    m_pNotify = nullptr;
    m_pAct = nullptr;
    m_pSchedule = nullptr;
  }
  return hr;
}

void CoQZOffScreenBuffer::FindActAndPlace(const CQZMethodContext& ctx, IUnknown* pOwner, LONG* levels,
                                          LONG* sequence) {
  qz::ComPtr<IQZActor> actor;
  // An owner that is no actor has to be an act itself, otherwise the query raises. The counts are
  // left as the caller set them.
  if (FAILED(pOwner->QueryInterface(&actor)) || !actor) {
    m_pAct = qz::osb::QueryOrRaise<IQZAct>(ctx, pOwner, u"Get Parent IQZAct");
    return;
  }

  // One level per parent above the owner.
  for (qz::ComPtr<IQZActor> current = actor;;) {
    qz::ComPtr<IQZActor> parent;
    HRESULT hr = current->GetParentActor(QZ_IID_PPV_ARGS(&parent));
    qz::ChainIfFailed(hr, current, ctx, u"Failed getting parent actor");
    // A failed call has already raised above, so this is the normal end of the walk: a success
    // code other than S_OK, or no parent. An actor inside an actor inside a third ends with 2
    // levels.
    if (hr != S_OK || !parent) break;
    ++*levels;
    current = parent;
  }

  LONG order = 0;
  // The order is the owner's own, not that of its topmost parent. The 1 added below gives an actor
  // of order 0 the sequence 1, apart from the 0 of an act's own buffer.
  qz::ChainIfFailed(actor->GetSeqOrder(&order), actor, ctx, u"Get Sequence order Scene");
  *sequence = order + 1;

  qz::ComPtr<IQZScene> scene;
  qz::ChainIfFailed(actor->GetParentScene(QZ_IID_PPV_ARGS(&scene)), actor, ctx,
                    u"Get Parent Scene");
  qz::CheckPointer(ctx, scene.Get(), u"pScene");
  qz::ChainIfFailed(scene->GetParentAct(QZ_IID_PPV_ARGS(&m_pAct)), scene, ctx, u"Get Parent Act");
  qz::CheckPointer(ctx, m_pAct.Get(), u"m_pAct");
}

void CoQZOffScreenBuffer::BindGlobalSurface(const CQZMethodContext& ctx) {
  // Only a failed query moves on to an older interface. Once one answers, a failure of its call
  // raises and the others are not tried.
  if (qz::ComPtr<IQZStageManager3> manager3; SUCCEEDED(m_pStageManager->QueryInterface(&manager3))) {
    GlobalSurfaceInfoHolder record;
    qz::ChainIfFailed(manager3->GetGlobalSurfaceInfo(m_lTrack, 0, &record.info), manager3, ctx,
                      u"Get global frame buffer");
    // The query takes a reference of its own for m_pFrameBuffer, so the binding outlives the
    // record, which releases its reference at the end of this block.
    m_pFrameBuffer = qz::osb::QueryOrRaise<IQZGraphic>(ctx, record.info.pIUnknown,
                                                   u"Query for global surface's IQZGraphic interface");
    // Only the value 1 counts. The two older interfaces do not report this, and the flag keeps its
    // false there.
    m_bResizeable = record.info.fIsResizeable == 1;
  } else if (qz::ComPtr<IQZStageManager2> manager2; SUCCEEDED(m_pStageManager->QueryInterface(&manager2))) {
    qz::ChainIfFailed(manager2->GetGlobalSurfaceEx(m_lTrack, 0, QZ_IID_PPV_ARGS(&m_pFrameBuffer)),
                      manager2, ctx, u"Get global frame buffer");
  } else {
    // The oldest interface takes no track, so the stage manager alone decides which surface this
    // is.
    qz::ChainIfFailed(m_pStageManager->GetGlobalSurface(QZ_IID_PPV_ARGS(&m_pFrameBuffer)),
                      m_pStageManager, ctx, u"Get global frame buffer");
  }
}

HRESULT CoQZOffScreenBuffer::SetupLocalGraphic(LONG x, LONG y, LONG width, LONG height) {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"SetupLocalGraphic");
  return qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(m_pFrameBuffer->Create(width, height, nullptr), m_pFrameBuffer, ctx, u"Create");
    // Must come before the clear, which uses stage coordinates: with the origin at (100, 50),
    // clearing from (100, 50) starts at the surface's first pixel.
    qz::ChainIfFailed(m_pFrameBuffer->SetOrigin(x, y), m_pFrameBuffer, ctx, u"SetOrigin");
    // Covers the drawing surface's stage rectangle and starts fully transparent.
    qz::ChainIfFailed(m_pFrameBuffer->Clear(x, y, width, height, 0), m_pFrameBuffer, ctx, u"Clear");
  });
}

HRESULT CoQZOffScreenBuffer::ReleaseLocalGraphic() {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"ReleaseLocalGraphic");
  return qz::FunctionFrame(ctx, [&] {
    // The surface can go back only through the manager that lent it, so callers run this before
    // they drop m_pStageManager.
    qz::CheckPointer(ctx, m_pStageManager.Get(), u"m_pStageManager");
    if (qz::ComPtr<IQZShowHide> shown; m_pFrameBuffer && SUCCEEDED(m_pFrameBuffer->QueryInterface(&shown)))
      qz::ChainIfFailed(shown->Hide(), shown, ctx, u"Hide");
    qz::ChainIfFailed(m_pStageManager->ReleaseLocalSurface(m_pFrameBuffer), m_pStageManager, ctx,
                      u"Release local surface");
    m_pFrameBuffer = nullptr;
  });
}

// ---- IQZOffScreenBuffer: the rest ----------------------------------------------------------------------------------

HRESULT CoQZOffScreenBuffer::Destroy() {
  return MethodOf<IQZOffScreenBuffer>(u"Destroy", [&](const CQZMethodContext& ctx) {
    // Each step only logs its failure, so a failed Reset does not keep the base class from being
    // destroyed.
    qz::LogIfFailed(Reset(), ctx, u"Reset all member variables");
    qz::LogIfFailed(CQZScheduleEvent::Destroy(), ctx, u"Call destroy on base class.");
  });
}

HRESULT CoQZOffScreenBuffer::GetOptions(DWORD* pdwOptions) {
  return MethodOf<IQZOffScreenBuffer>(u"GetOptions", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwOptions, u"pdwOptions");
    *pdwOptions = m_dwOptions;
  });
}

HRESULT CoQZOffScreenBuffer::GetStageSurface(REFIID riid, void** ppInterface) {
  return MethodOf<IQZOffScreenBuffer>(u"GetStageSurface", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::CheckPointer(ctx, m_pFrameBuffer.Get(), u"m_pFrameBuffer");
    HRESULT hr = m_pFrameBuffer->QueryInterface(riid, ppInterface);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get Interface Pointer").Param(u"IID", riid).Throw();
  });
}

// ---- IQZShowHide ---------------------------------------------------------------------------------------------------

HRESULT CoQZOffScreenBuffer::Show() {
  return MethodOf<IQZShowHide>(u"Show", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, m_pFrameBuffer.Get(), u"m_pFrameBuffer");
    // Z-order and blending are set before the surface is shown, so it does not appear with old
    // values. A surface without IQZZOrder is shown as it is.
    if (qz::ComPtr<IQZZOrder> layered; SUCCEEDED(m_pFrameBuffer->QueryInterface(&layered))) {
      qz::ChainIfFailed(layered->SetZOrder(m_lZOrder), layered, ctx, u"SetZOrder");
      // BlendOn wins when both options are set; with neither, the surface keeps the blending it
      // has.
      if (m_dwOptions & QZOSBO_BlendOn) {
        qz::ChainIfFailed(layered->SetBlend(1), layered, ctx, u"SetBlend");
      } else if (m_dwOptions & QZOSBO_BlendOff) {
        qz::ChainIfFailed(layered->SetBlend(0), layered, ctx, u"SetBlend");
      }
    }
    qz::ComPtr<IQZShowHide> shown;
    // The result is not looked at because a failed query leaves the pointer null, which the next
    // line turns into S_FALSE.
    m_pFrameBuffer->QueryInterface(&shown);
    if (!shown) return S_FALSE;
    qz::ChainIfFailed(shown->Show(), shown, ctx, u"Show");
    return S_OK;
  });
}

HRESULT CoQZOffScreenBuffer::Hide() {
  return MethodOf<IQZShowHide>(u"Hide", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, m_pFrameBuffer.Get(), u"m_pFrameBuffer");
    qz::ComPtr<IQZShowHide> shown;
    m_pFrameBuffer->QueryInterface(&shown);
    if (!shown) return S_FALSE;
    qz::ChainIfFailed(shown->Hide(), shown, ctx, u"Hide");
    return S_OK;
  });
}

// ---- Reset ---------------------------------------------------------------------------------------------------------

HRESULT CoQZOffScreenBuffer::Reset() {
  CQZMethodContext ctx(CLSID_QZOffScreenBuffer, u"Reset");
  CQZErrorInfoKeeper keep;
  return qz::LoggingFrame(ctx, [&] {
    // The thread goes first, so it never sees the store or the stage references disappear.
    HRESULT stopped = Stop();
    if (FAILED(stopped)) qz::ErrorItem(ctx, qz::kMsgStopThread, stopped, u"Stop Thread").Log();

    std::vector<std::unique_ptr<QZPendingUpdate>> dropped;
    {
      // The lock covers only the move out of the store. The scheduler is called afterwards without
      // it, so a cancel that waits cannot hold up a thread that needs the object lock.
      std::lock_guard lock(ObjectLock());
      dropped = m_updates.RemoveAll();
    }
    for (const auto& update : dropped) {
      // The cancel needs the track and the event type the update was scheduled with, and the type
      // comes from m_dwOptions. Clearing the options first would turn type 1 of an asynchronous
      // buffer into 3.
      if (m_pSchedule)
        qz::LogIfFailed(m_pSchedule->CancelEvent(m_lTrack, UpdateEventType(), update->cookie), m_pSchedule.Get(),
                         ctx, u"Cancel Event");
    }
    dropped.clear();

    // A delivery the thread never took still holds the track's sync lock.
    ScheduleDelivery held;
    // The delivery is taken first whatever its type; only a synchronous one has a lock to release.
    if (TakePendingDelivery(&held) && IsSyncScheduleEventType(held.type) && m_pSchedule)
      qz::LogIfFailed(m_pSchedule->ReleaseSyncLock(m_lTrack), m_pSchedule.Get(), ctx, u"Release Sync Lock");

    if (m_bLocalSurface) {
      qz::LogIfFailed(ReleaseLocalGraphic(), ctx, u"ReleaseLocalGraphic");
      m_bLocalSurface = false;
    }

    m_pFrameBuffer = nullptr;
    m_pAct = nullptr;
    m_pNotify = nullptr;
    m_pStageManager = nullptr;
    m_pSchedule = nullptr;

    m_bBuffered = false;
    m_bResizeable = false;
    m_bBackBufferStarted = false;
    // Back to the initial values. FinalRelease runs Reset again after a Destroy, and that second
    // pass finds no schedule, no local surface and nothing to give back.
    m_lTrack = -1;
    m_lPriority = 0;
    m_lZOrder = 0;
    m_dwOptions = 0;
  });
}
