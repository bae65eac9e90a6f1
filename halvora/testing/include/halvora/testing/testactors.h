// Actor classes of the tests, built on the framework as the library's classes are: a plain actor whose Build
// the test scripts, and a container actor. Both are cloneable and carry a fail mode. A background object double
// with fixed layers (margin 1, border 2, padding 3 on each side, or as set) stands for QZPBackground.
#pragma once

#include "com/activation.h"
#include "com/classfactory.h"
#include "com/errorinfo.h"
#include "framework/qzerrors.h"
#include "actorframework/qzactorcontainerbase.h"
#include "actorframework/qzactorimpl.h"
#include "actorframework/qzactorresizeimpl.h"
#include "actorframework/qzactorresizesitebase.h"
#include "actorframework/qzcloneableobjectimpl.h"
#include "actorframework/qzfailmodeimpl.h"
#include "actorframework/qzstoryboardimpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace qz::testing {

// Two cloneable actor classes run the lifecycle steps of the framework's actors under a test's
// control. Their Create, Build and clone methods make a CQZMethodContext and run the work as a
// lambda inside a frame, passing base class results through ChainIfFailed with a text naming the
// step. The steps are linked by m_dwStatus: the plain actor builds only from AS_Created_e, and
// both classes end a good Build at AS_Built_e. A test sets the plain actor's public switches
// before a call and reads its counters afterwards.
inline constexpr CLSID CLSID_TestActor = QZ_GUID("7E570001-0000-4000-8000-000000000001");
inline constexpr CLSID CLSID_TestContainer = QZ_GUID("7E570001-0000-4000-8000-000000000002");

// A plain actor: Create follows the class pattern; Build succeeds (setting AS_Built_e) unless the test set a
// failure; SetCostume also reads the fail mode. Records the steps it ran.
class TestActorClass : public qz::ComClass<TestActorClass, QZActorImpl, QZFailModeImpl, QZActorResizeImpl,
                                           QZStoryBoardImpl, QZCloneableObjectImpl<TestActorClass>,
                                           ISupportErrorInfo> {
 public:
  const CLSID& GetObjectCLSID() const override { return CLSID_TestActor; }

  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override {
    CQZMethodContext ctx(CLSID_TestActor, IID_IQZActor, u"Create");
    return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
      // The qualified name calls the base version directly; an unqualified Create would dispatch
      // back to this override and recurse.
      qz::ChainIfFailed(QZActorImpl::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect,
                                            lSeqOrder, lpwsName),
                        static_cast<IQZActor*>(this), ctx, u"Call base class Create");
      // Raised only once the base Create has succeeded, so the frame has to deal with a failure in
      // an actor whose base part is already set up.
      if (failCreateAfterBase) qz::ErrorItem(ctx, qz::kMsgCreateObject, E_FAIL, u"Own create step").Throw();
    });
  }
  // Does not read failCreateAfterBase; that switch acts on Create alone.
  HRESULT CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                      tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override {
    CQZMethodContext ctx(CLSID_TestActor, IID_IQZActor, u"CreateProxy");
    return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
      qz::ChainIfFailed(QZActorImpl::CreateProxy(pIQZSParentScene, lActorInstanceID, lStyleID, eCoordSys, pRect,
                                                 lSeqOrder, lpwsName),
                        static_cast<IQZActor*>(this), ctx, u"Call base class Create");
    });
  }
  HRESULT SetCostume(IQZCostume* pIQZCostume) override {
    CQZMethodContext ctx(CLSID_TestActor, IID_IQZActor, u"SetCostume");
    return qz::MethodFrame(ctx, [&] {
      qz::ChainIfFailed(QZActorImpl::SetCostume(pIQZCostume), static_cast<IQZActor*>(this), ctx,
                        u"Call base class SetCostume");
      qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
      // Reached only when both the base and the fail mode accepted the costume, so a refused
      // costume is not counted.
      ++costumesSeen;
    });
  }
  // A failed Build leaves the status alone, so it can be retried. With buildResult E_FAIL the
  // first call gives builds = 1 and the status stays AS_Created_e; after a reset to S_OK the next
  // gives builds = 2 and AS_Built_e. A third call then stops at the status check and builds stays
  // 2.
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME) override {
    CQZMethodContext ctx(CLSID_TestActor, IID_IQZActor, u"Build");
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
      qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
      // Counts after the two checks but before the scripted failure: attempts that got past the
      // checks, not successes.
      ++builds;
      // FAILED looks only at the sign of the HRESULT, so a success code such as S_FALSE goes on to
      // AS_Built_e.
      if (FAILED(buildResult)) qz::ErrorItem(ctx, qz::kMsgNotImplemented, buildResult, u"Test build").Throw();
      m_dwStatus = AS_Built_e;
    });
  }
  HRESULT Destroy() override {
    CQZMethodContext ctx(CLSID_TestActor, IID_IQZActor, u"Destroy");
    // Stands outside the frame so that a Destroy whose reset step fails is counted too.
    ++destroys;
    return DestroyFrame(ctx, [&] { return failReset ? E_FAIL : S_OK; });
  }
  // Each base part copies its own state, so a new stateful base needs its own line here. The
  // switches and counters below are not copied: a new clone starts from their initial values.
  HRESULT InitClone(TestActorClass* pOriginal) {
    CQZMethodContext ctx(CLSID_TestActor, u"InitClone");
    return InitCloneFrame(ctx, [&] {
      qz::ChainIfFailed(QZActorImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
      qz::ChainIfFailed(QZFailModeImpl::InitClone(pOriginal), ctx, u"Initialize fail mode");
      qz::ChainIfFailed(QZActorResizeImpl::InitClone(pOriginal), ctx, u"Initialize size options");
    });
  }
  // S_FALSE is the "no" answer here but also a success code, so callers must compare with S_OK
  // instead of using SUCCEEDED.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID_IQZActor || riid == IID_IQZActor2 || riid == IID_IQZCloneableObject ||
                   riid == IID_IQZActorResize
               ? S_OK
               : S_FALSE;
  }

  // Direct reads of the base's members for the tests.
  RECT Bounds() const { return m_rcBounds; }
  DWORD Status() const { return m_dwStatus; }
  // A borrowed pointer without an added reference: the caller must not release it or keep it
  // beyond the actor's own hold.
  IQZPBackground* Background() const { return m_pIQZPBackground.Get(); }
  IQZActor* ParentActor() const { return m_pIQZAParentActor.Get(); }

  HRESULT buildResult = S_OK;
  bool failCreateAfterBase = false;
  bool failReset = false;
  int builds = 0;
  int destroys = 0;
  int costumesSeen = 0;
};

// A resizable container actor with a resize site: Create and Build move the status around the container base
// as the group actor does.
class TestContainerClass : public qz::ComClass<TestContainerClass, QZFailModeImpl, QZActorResizeSiteBase,
                                               QZActorResizeImpl, QZStoryBoardImpl,
                                               QZCloneableObjectImpl<TestContainerClass>, ISupportErrorInfo> {
 public:
  const CLSID& GetObjectCLSID() const override { return CLSID_TestContainer; }
  // Passes the query to the inherited QuerySiteParts and returns its answer unchanged.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QuerySiteParts(iid, ppv); }

  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override {
    CQZMethodContext ctx(CLSID_TestContainer, IID_IQZActor, u"Create");
    return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
      qz::ChainIfFailed(QZActorContainerBase::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys,
                                                     pRect, lSeqOrder, lpwsName),
                        static_cast<IQZActor*>(this), ctx, u"Call base class Create");
    });
  }
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override {
    CQZMethodContext ctx(CLSID_TestContainer, IID_IQZActor, u"Build");
    return qz::MethodFrame(ctx, [&] {
      // Unlike the plain actor, nothing is checked here first; the status and the graphic are left
      // to the base Build.
      qz::ChainIfFailed(QZActorContainerBase::Build(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                        u"Call base class Build");
      // Set only after the base Build succeeded; on failure the status stays as the base left it.
      m_dwStatus = AS_Built_e;
    });
  }
  HRESULT Destroy() override {
    CQZMethodContext ctx(CLSID_TestContainer, IID_IQZActor, u"Destroy");
    // The frame's result is not used, so a failing base Destroy still ends with AS_None_e and
    // S_OK.
    qz::LoggingFrame(ctx, [&] {
      qz::ChainIfFailed(QZActorContainerBase::Destroy(), static_cast<IQZActor*>(this), ctx, u"Call base class Destroy");
    });
    m_dwStatus = AS_None_e;
    return S_OK;
  }
  HRESULT InitClone(TestContainerClass* pOriginal) {
    CQZMethodContext ctx(CLSID_TestContainer, u"InitClone");
    return InitCloneFrame(ctx, [&] {
      qz::ChainIfFailed(QZActorContainerBase::InitClone(pOriginal), ctx, u"Initialize base class members");
      qz::ChainIfFailed(QZActorResizeImpl::InitClone(pOriginal), ctx, u"Initialize size options");
      qz::ChainIfFailed(QZFailModeImpl::InitClone(pOriginal), ctx, u"Initialize fail mode");
    });
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    // This list differs from the plain actor's: it names the container and resize site interfaces,
    // and leaves out IQZActor2 and IQZCloneableObject.
    return riid == IID_IQZActor || riid == IID_IQZActorContainer || riid == IID_IQZActorResizeSite ||
                   riid == IID_IQZActorResize
               ? S_OK
               : S_FALSE;
  }
  RECT Bounds() const { return m_rcBounds; }
};

}  // namespace qz::testing
