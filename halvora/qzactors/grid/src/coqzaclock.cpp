// CoQZAClock; see coqzaclock.h.
#include "coqzaclock.h"

#include "com/activation.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "actorframework/qzactorhelpers.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"
#include "qzclockface.h"

#include <array>
#include <climits>
#include <cwctype>

namespace {

using Base = QZActorAggBase<CoQZAText>;

}  // namespace

// Shows the current time through an aggregated text actor, which Base reaches, with the clock's
// own cycle and settings laid over it. Create comes first and notes in grid_clock_ whether the
// scene belongs to a grid act; Build demands the created state and Refresh at least the built one.
// Render sets the clock text before the inner actor draws it, and Refresh passes the grid flag to
// the cycle. Reset gives the cycle up, and the destructor calls it unless the status is AS_None_e.
CoQZAClock::~CoQZAClock() {
  if (m_dwStatus != AS_None_e) Reset();
}

void CoQZAClock::FinalRelease() { AggFinalRelease(); }

void CoQZAClock::ResetMembers() {
  ResetCycleMembers();
  grid_clock_ = false;
}

// ---- creation and destruction -------------------------------------------------------------------------------

HRESULT CoQZAClock::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                           tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(CLSID_QZAClock, IID_IQZActor, u"Create");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(Base::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect, lSeqOrder,
                                   lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"Call base class Create");
    // Runs after the base class has created the actor; if that fails, the chain throws and neither
    // this step nor the grid query is reached.
    qz::ChainIfFailed(InternalCreate(GetControllingUnknown()), ctx, u"Complete creation");
    CQZErrorInfoKeeper keep;  // the question is not an error
    qz::ComPtr<IQZVentryGrid> grid;
    // A scene outside a grid act is a normal case: the query fails, the flag keeps its value and
    // creation goes on. The pointer is tested as well, so success with a null interface does not
    // count as a grid.
    if (SUCCEEDED(pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&grid))) && grid)
      grid_clock_ = true;
    // Drops the thread's COM error object that a failed query may have left, so a later failure is
    // not reported with this unrelated text.
    SetErrorInfo(0, nullptr);
  });
}

HRESULT CoQZAClock::Reset() {
  CQZMethodContext ctx(CLSID_QZAClock, u"Reset");
  CQZErrorInfoKeeper keep;
  // The cycle is released before cycle_lock_ is taken; the lock covers just the clearing of the
  // members.
  ReleaseCycle();
  std::lock_guard hold(cycle_lock_);
  ResetMembers();
  return S_OK;
}

// ---- costume and content ------------------------------------------------------------------------------------

HRESULT CoQZAClock::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    SetCostumeSteps(ctx, pIQZCostume);
    // Read after the shared steps, so if those throw, the clock keeps its earlier settings.
    clock_.ReadCostume(pIQZCostume);
  });
}

HRESULT CoQZAClock::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    InitContentSteps(ctx, pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime, u"Clock");
  });
}

// ---- building and drawing -----------------------------------------------------------------------------------

HRESULT CoQZAClock::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    // Tests for exactly the created state, so an actor that has moved beyond it is refused. The
    // state is checked before the pointer: a null graphic on an actor not yet created is reported
    // as a wrong state.
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(Base::Build(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Build");
    // The buffer follows the inner text's own Build and is skipped if that fails.
    BuildBuffer(ctx, GetControllingUnknown());
  });
}

HRESULT CoQZAClock::Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    // Must precede the inner Render, which draws whatever text it holds; in the reverse order the
    // frame would show the previous time.
    ShowClockText(ctx, pIQZGraphic, ftPlayTime);
    qz::ChainIfFailed(Base::Render(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx, u"Render clock text");
  });
}

HRESULT CoQZAClock::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    RefreshCycle(ctx, ftPlayTime, grid_clock_);
  });
}

// ---- the grid director --------------------------------------------------------------------------------------

HRESULT CoQZAClock::NotifyGridOfInterfaceChange(LONG nAddDelete) {
  CQZMethodContext ctx(CLSID_QZAClock, u"NotifyGridOfInterfaceChange");
  return qz::FunctionFrame(ctx, [&] {
    // The director is looked up on the first notification that needs it, not in Create, and a
    // pointer already held is used again.
    if (!m_pIQZActSizing) {
      const HRESULT hr = FindGridDirector(ctx);
      if (FAILED(hr)) {
        // Outside the grid act there is nobody to tell: logged, and no call.
        qz::LoggingFrame(ctx, [&] {
          // Thrown inside the logging frame, which ends it there, so control reaches the return
          // below and SetGridClockInterface is not called through a null pointer.
          qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for ActSizing Interface").Param(u"IID", IID_IQZActSizing2).Throw();
        });
        return;
      }
    }
    qz::ChainIfFailed(m_pIQZActSizing->SetGridClockInterface(static_cast<IQZAClock*>(this), nAddDelete),
                      m_pIQZActSizing, ctx, u"m_pIQZActSizing->SetGridClockInterface()");
  });
}

// ---- muppet, registration, cloning --------------------------------------------------------------------------

HRESULT CoQZAClock::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZAClock", u"Clock Actor", u"Implements asynchronous clock actor for current time display.",
                    OT_Actor_e});
  });
}

HRESULT CoQZAClock::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    // Cleared before the list is built, so a caller sees null if a later step fails.
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    // The scope must outlive the enumerator's creation, because the list is filled and read in
    // m_attributes. The clock's attributes go in first, then those of the inner text actor.
    QZAttributeListScope scope(m_attributes);
    qz::clockface::Settings::AddAttributes(m_attributes);
    m_attributes.AddAttributesOfObject(m_pIUnkInner.Get());
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}

HRESULT CoQZAClock::Clone(REFIID riid, void** ppInterface) {
  return MethodOf<IQZCloneableObject>(u"Clone", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus > AS_Invalid_e, u"Actor not Created");
    qz::ChainIfFailed(QZCloneableObjectImpl<CoQZAClock>::Clone(riid, ppInterface),
                      static_cast<IQZCloneableObject*>(this), ctx, u"Call base class Clone");
  });
}

HRESULT CoQZAClock::InitClone(CoQZAClock* pOriginal) {
  CQZMethodContext ctx(CLSID_QZAClock, u"InitClone");
  return qz::FunctionFrame(ctx, [&] {
    InitCloneSteps(ctx, pOriginal, GetControllingUnknown());
    // Copied from the original, as the grid query in Create is not made for a clone.
    grid_clock_ = pOriginal->grid_clock_;
    // Set last, so a clone whose steps threw is not marked as created. The status is not taken
    // from the original: the clone of a built clock starts as created and needs its own Build.
    m_dwStatus = AS_Created_e;
  });
}
