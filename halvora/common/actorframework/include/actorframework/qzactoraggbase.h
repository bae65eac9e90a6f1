// QZActorAggBase: the base of the actor classes built around an inner actor aggregated in FinalConstruct (the
// background painter, clock, grid header, template and autonomous grid actors, around the text actor). The
// object answers IQZActor through a thin layer: each operation checks the outer status and its arguments, then
// calls the same operation of the inner actor ("Call base class <name>" when it fails). Every other interface
// comes from the inner object (QueryInterfaceExtra), IMarshal included.
//
//   class CoQZABackgroundPainter
//       : public qz::ComClass<CoQZABackgroundPainter, IQZABackgroundPainter, QZActorAggBase<CoQZAText>,
//                             ISupportErrorInfo> {
//     HRESULT FinalConstruct() { return AggFinalConstruct(GetControllingUnknown()); }
//     void FinalRelease() { AggFinalRelease(); }
//     HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QueryInner(iid, ppv); }
//   };
//
// Between Create (or InitClone) and Destroy the object holds a reference on itself through the inner actor's
// IQZActor, so its owner calls Destroy before its last Release, as for every actor. After Destroy (no inner
// actor) the forwarders fail with "Precondition Not Met" (m_pIQZAInner). Inner must derive from QZActorImpl and
// be a qz::ComClass.
#pragma once

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "actorframework/qzactorimpl.h"

#include <atomic>
#include <string>
#include <string_view>

template <class Inner>
class QZActorAggBase;

template <class Inner>
struct qz_interface_traits<QZActorAggBase<Inner>> {
  static constexpr const IID& iid = IID_IQZActor;
  using base = IUnknown;
};

template <class Inner>
class QZActorAggBase : public IQZActor, public qz::ObjectMethods<QZActorAggBase<Inner>, IQZActor> {
 protected:
  // A base that depends on Inner: its frames are named here to be found in the methods below.
  using qz::ObjectMethods<QZActorAggBase<Inner>, IQZActor>::Method;
  using qz::ObjectMethods<QZActorAggBase<Inner>, IQZActor>::MethodOf;

 public:
  QZActorAggBase() = default;
  virtual ~QZActorAggBase() = default;

  virtual const CLSID& GetObjectCLSID() const = 0;
  // The name of the inner class's CLSID, reported when the inner object cannot be made.
  virtual const char16_t* InnerClassName() const { return u"CLSID_QZAText"; }

  // ---- creation and release -------------------------------------------------------------------------------
  // Creates the inner actor aggregated with outer (the whole object's identity). A failure is logged and the
  // result is E_FAIL.
  HRESULT AggFinalConstruct(IUnknown* outer) {
    CQZMethodContext ctx(GetObjectCLSID(), u"FinalConstruct");
    HRESULT hr = qz::LoggingFrame(ctx, [&] {
      qz::ComPtr<IUnknown> inner;
      HRESULT made = Inner::CreateInstance(outer, QZ_IID_PPV_ARGS(&inner));
      if (FAILED(made)) {
        qz::ErrorItem(ctx, qz::kMsgCreateInternalObject, made, u"Create aggregated Actor")
            .Param(u"CLSID", std::u16string_view(InnerClassName()))
            .Throw();
      }
      // The inner object itself, reached through its actor base (a delegating reference, given back at once).
      IQZActor2* base = nullptr;
      HRESULT found = inner->QueryInterface(&base);
      if (FAILED(found) || !base) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, FAILED(found) ? found : E_NOINTERFACE,
                      u"Query for aggregated object's IUnknown")
            .Param(u"IID", IID_IUnknown)
            .Throw();
      }
      m_pInnerObject = static_cast<Inner*>(static_cast<QZActorImpl*>(base));
      base->Release();
      m_pIUnkInner = inner;
    });
    return FAILED(hr) ? E_FAIL : S_OK;
  }
  void AggFinalRelease() {
    m_pIQZAInner = nullptr;
    m_pIUnkInner = nullptr;
    m_pInnerObject = nullptr;
  }
  // Any interface of the inner object (E_NOINTERFACE without one).
  HRESULT QueryInner(REFIID iid, void** ppv) {
    return m_pIUnkInner ? m_pIUnkInner->QueryInterface(iid, ppv) : E_NOINTERFACE;
  }
  // The inner object whose error-info answers the class adds to its own (qz::SupportsErrorInfoWithInner).
  IUnknown* ErrorInfoInner() const { return m_pIUnkInner.Get(); }
  // The inner actor object, for a class's InitClone (the source's).
  Inner* InnerObject() const { return m_pInnerObject; }

  // Copies the source's inner actor into this one's (the status is not copied).
  HRESULT InitClone(Inner* pOriginal) {
    CQZMethodContext ctx(GetObjectCLSID(), u"InitClone");
    return qz::FunctionFrame(ctx, [&] {
      qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
      qz::CheckPointer(ctx, m_pInnerObject, u"m_pInnerObject");
      qz::ChainIfFailed(m_pInnerObject->InitClone(pOriginal), ctx, u"Initialize aggregated clone");
      TakeInnerActor(ctx);
    });
  }

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override {
    return Method(u"Create", [&](const CQZMethodContext& ctx) {
      qz::CheckPrecondition(ctx, m_dwStatus < AS_Created_e, kNotInvalid);
      qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
      qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
      TakeInnerActor(ctx);
      qz::ChainIfFailed(m_pIQZAInner->Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect,
                                             lSeqOrder, lpwsName),
                        m_pIQZAInner, ctx, u"Call base class Create");
    });
  }
  // Destroys the inner actor (a failure is logged) and drops the reference on it; always S_OK.
  HRESULT Destroy() override {
    CQZMethodContext ctx(GetObjectCLSID(), IID_IQZActor, u"Destroy");
    if (!m_pIQZAInner) return S_OK;
    qz::ComPtr<IQZActor> inner = std::move(m_pIQZAInner);
    qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(inner->Destroy(), inner, ctx, u"Call base class Destroy"); });
    return S_OK;
  }
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override {
    return Forward(
        u"InitContent",
        [&](const CQZMethodContext& ctx) {
          Between(ctx, AS_Created_e, kNotCreated);
          qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
          qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
        },
        [&](IQZActor* a) { return a->InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime); });
  }
  HRESULT SetParentScene(IQZScene* pIQZSParentScene) override {
    return Forward(
        u"SetParentScene",
        [&](const CQZMethodContext& ctx) {
          AtLeast(ctx, AS_Invalid_e, kNotCreated);
          qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
        },
        [&](IQZActor* a) { return a->SetParentScene(pIQZSParentScene); });
  }
  HRESULT GetParentScene(REFIID riid, void** ppInterface) override {
    return Forward(
        u"GetParentScene", [&](const CQZMethodContext& ctx) { Get(ctx, AS_Invalid_e, kNotCreated, ppInterface, u"ppInterface"); },
        [&](IQZActor* a) { return a->GetParentScene(riid, ppInterface); });
  }
  HRESULT SetParentActor(IQZActor* pIQZAParentActor) override {
    return Forward(
        u"SetParentActor", [&](const CQZMethodContext& ctx) { AtLeast(ctx, AS_Invalid_e, kNotCreatedLower); },
        [&](IQZActor* a) { return a->SetParentActor(pIQZAParentActor); });
  }
  HRESULT GetParentActor(REFIID riid, void** ppInterface) override {
    return Forward(
        u"GetParentActor",
        [&](const CQZMethodContext& ctx) { Get(ctx, AS_Invalid_e, kNotCreatedLower, ppInterface, u"ppInterface"); },
        [&](IQZActor* a) { return a->GetParentActor(riid, ppInterface); });
  }
  HRESULT SetCostume(IQZCostume* pIQZCostume) override {
    return Forward(
        u"SetCostume",
        [&](const CQZMethodContext& ctx) {
          Between(ctx, AS_Invalid_e, kNotCreated);
          qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
        },
        [&](IQZActor* a) { return a->SetCostume(pIQZCostume); });
  }
  HRESULT GetCostume(REFIID riid, void** ppInterface) override {
    return Forward(
        u"GetCostume", [&](const CQZMethodContext& ctx) { Get(ctx, AS_Invalid_e, kNotCreated, ppInterface, u"ppInterface"); },
        [&](IQZActor* a) { return a->GetCostume(riid, ppInterface); });
  }
  HRESULT SetBackground(IQZPBackground* pIQZPBackground) override {
    return Forward(
        u"SetBackground",
        [&](const CQZMethodContext& ctx) {
          Between(ctx, AS_Invalid_e, kNotCreated);
          qz::CheckParameter(ctx, pIQZPBackground != nullptr, u"pIQZPBackground");
        },
        [&](IQZActor* a) { return a->SetBackground(pIQZPBackground); });
  }
  HRESULT GetBackground(REFIID riid, void** ppInterface) override {
    return Forward(
        u"GetBackground", [&](const CQZMethodContext& ctx) { Get(ctx, AS_Invalid_e, kNotCreated, ppInterface, u"ppInterface"); },
        [&](IQZActor* a) { return a->GetBackground(riid, ppInterface); });
  }
  // The one place the outer status reaches the inner actor: SetStatus, then SetSeqOrder.
  HRESULT SetSeqOrder(LONG lSeqOrder) override {
    return Method(u"SetSeqOrder", [&](const CQZMethodContext& ctx) {
      Between(ctx, AS_Invalid_e, kNotCreated);
      IQZActor* inner = InnerOrRaise(ctx);
      qz::ChainIfFailed(inner->SetStatus(m_dwStatus), inner, ctx, u"Call base class SetStatus");
      qz::ChainIfFailed(inner->SetSeqOrder(lSeqOrder), inner, ctx, u"Call base class SetSeqOrder");
    });
  }
  HRESULT GetSeqOrder(LONG* plSeqOrder) override {
    return Forward(
        u"GetSeqOrder", [&](const CQZMethodContext& ctx) { Get(ctx, AS_Invalid_e, kNotCreated, plSeqOrder, u"plSeqOrder"); },
        [&](IQZActor* a) { return a->GetSeqOrder(plSeqOrder); });
  }
  HRESULT GetInstanceID(LONG* plID) override {
    return Forward(
        u"GetInstanceID", [&](const CQZMethodContext& ctx) { Get(ctx, AS_Invalid_e, kNotCreated, plID, u"plID"); },
        [&](IQZActor* a) { return a->GetInstanceID(plID); });
  }
  HRESULT GetName(BSTR* pbstrName) override {
    return Forward(
        u"GetName", [&](const CQZMethodContext& ctx) { Get(ctx, AS_Invalid_e, kNotCreated, pbstrName, u"pbstrName"); },
        [&](IQZActor* a) { return a->GetName(pbstrName); });
  }
  HRESULT SetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT* pRect) override {
    return Forward(
        u"SetBoundsRect",
        [&](const CQZMethodContext& ctx) {
          Between(ctx, AS_Invalid_e, kNotCreated);
          qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
          qz::CheckParameter(ctx, eCoordSys >= CS_ParentRelative_e && eCoordSys <= CS_StageRelative_e, u"eCoordSys");
        },
        [&](IQZActor* a) { return a->SetBoundsRect(eRectType, eCoordSys, pRect); });
  }
  HRESULT GetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT* pRect) override {
    return Forward(
        u"GetBoundsRect",
        [&](const CQZMethodContext& ctx) {
          Get(ctx, AS_Invalid_e, kNotCreated, pRect, u"pRect");
          CheckSystem(ctx, eCoordSys);
        },
        [&](IQZActor* a) { return a->GetBoundsRect(eRectType, eCoordSys, pRect); });
  }
  HRESULT SetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                            POINT ptPosition) override {
    return Forward(
        u"SetBoundsPosition",
        [&](const CQZMethodContext& ctx) {
          AtLeast(ctx, AS_Created_e, kNotCreated);
          CheckSystem(ctx, eCoordSys);
          CheckAlign(ctx, dwAlign);
        },
        [&](IQZActor* a) { return a->SetBoundsPosition(eRectType, eCoordSys, dwAlign, ptPosition); });
  }
  HRESULT GetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                            POINT* pptPosition) override {
    return Forward(
        u"GetBoundsPosition",
        [&](const CQZMethodContext& ctx) {
          Get(ctx, AS_Created_e, kNotCreated, pptPosition, u"pptPosition");
          CheckSystem(ctx, eCoordSys);
          CheckAlign(ctx, dwAlign);
        },
        [&](IQZActor* a) { return a->GetBoundsPosition(eRectType, eCoordSys, dwAlign, pptPosition); });
  }
  HRESULT SetBoundsWidth(tagQZBoundsRectType eRectType, LONG lWidth) override {
    return Forward(
        u"SetBoundsWidth", [&](const CQZMethodContext& ctx) { Between(ctx, AS_Created_e, kNotCreated); },
        [&](IQZActor* a) { return a->SetBoundsWidth(eRectType, lWidth); });
  }
  HRESULT GetBoundsWidth(tagQZBoundsRectType eRectType, LONG* plWidth) override {
    return Forward(
        u"GetBoundsWidth", [&](const CQZMethodContext& ctx) { Get(ctx, AS_Created_e, kNotCreated, plWidth, u"plWidth"); },
        [&](IQZActor* a) { return a->GetBoundsWidth(eRectType, plWidth); });
  }
  HRESULT SetBoundsHeight(tagQZBoundsRectType eRectType, LONG lHeight) override {
    return Forward(
        u"SetBoundsHeight", [&](const CQZMethodContext& ctx) { Between(ctx, AS_Created_e, kNotCreated); },
        [&](IQZActor* a) { return a->SetBoundsHeight(eRectType, lHeight); });
  }
  HRESULT GetBoundsHeight(tagQZBoundsRectType eRectType, LONG* plHeight) override {
    return Forward(
        u"GetBoundsHeight",
        [&](const CQZMethodContext& ctx) { Get(ctx, AS_Created_e, kNotCreated, plHeight, u"plHeight"); },
        [&](IQZActor* a) { return a->GetBoundsHeight(eRectType, plHeight); });
  }
  HRESULT OffsetBoundsRect(LONG lXOffset, LONG lYOffset) override {
    return Forward(
        u"OffsetBoundsRect", [&](const CQZMethodContext& ctx) { AtLeast(ctx, AS_Created_e, kNotCreated); },
        [&](IQZActor* a) { return a->OffsetBoundsRect(lXOffset, lYOffset); });
  }
  HRESULT TransformBoundsRect(LONG lXScalar, LONG lXOffset, LONG lYScalar, LONG lYOffset) override {
    return Forward(
        u"TransformBoundsRect", [&](const CQZMethodContext& ctx) { Between(ctx, AS_Created_e, kNotCreated); },
        [&](IQZActor* a) { return a->TransformBoundsRect(lXScalar, lXOffset, lYScalar, lYOffset); });
  }
  HRESULT SetStatus(DWORD dwStatus) override {
    m_dwStatus = dwStatus;
    return S_OK;
  }
  HRESULT GetStatus(DWORD* pdwStatus) override {
    return Method(u"GetStatus", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pdwStatus, u"pdwStatus");
      *pdwStatus = m_dwStatus;
    });
  }
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override {
    return Forward(
        u"GetDisplayExtents",
        [&](const CQZMethodContext& ctx) {
          AtLeast(ctx, AS_Created_e, kNotCreatedLower);
          qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
          qz::CheckPointer(ctx, pdeExtents, u"pdeExtents");
        },
        [&](IQZActor* a) { return a->GetDisplayExtents(pIQZGraphic, ftPlayTime, pdeExtents); });
  }
  HRESULT GetRequiredSurfaceRect(tagQZCoordinateSystem eCoordSys, RECT* pRect) override {
    return Forward(
        u"GetRequiredSurfaceRect", [&](const CQZMethodContext& ctx) { Get(ctx, AS_Built_e, kActorNotBuilt, pRect, u"pRect"); },
        [&](IQZActor* a) { return a->GetBoundsRect(RT_Bounding_e, eCoordSys, pRect); });
  }
  HRESULT Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) override {
    return Forward(
        u"Cue",
        [&](const CQZMethodContext& ctx) {
          qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
          qz::CheckParameter(ctx, pIUnkStageManager != nullptr, u"pIUnkStageManager");
        },
        [&](IQZActor* a) { return a->Cue(pIUnkStageManager, ftPlayTime); });
  }
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override {
    return Forward(
        u"Build",
        [&](const CQZMethodContext& ctx) {
          qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
          qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
        },
        [&](IQZActor* a) { return a->Build(pIQZGraphic, ftPlayTime); });
  }
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override {
    return Forward(
        u"Render",
        [&](const CQZMethodContext& ctx) {
          AtLeast(ctx, AS_Built_e, kNotBuiltLower);
          qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
        },
        [&](IQZActor* a) { return a->Render(pIQZGraphic, ftPlayTime); });
  }
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override {
    return Forward(
        u"Refresh",
        [&](const CQZMethodContext& ctx) {
          AtLeast(ctx, AS_Built_e, kNotBuiltLower);
          qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
        },
        [&](IQZActor* a) { return a->Refresh(pIQZGraphic, ftPlayTime); });
  }
  HRESULT OnStage() override {
    return Forward(
        u"OnStage", [&](const CQZMethodContext& ctx) { AtLeast(ctx, AS_Built_e, kActorNotBuilt); },
        [&](IQZActor* a) { return a->OnStage(); });
  }
  HRESULT OffStage() override {
    return Forward(
        u"OffStage", [&](const CQZMethodContext& ctx) { AtLeast(ctx, AS_Built_e, kActorNotBuilt); },
        [&](IQZActor* a) { return a->OffStage(); });
  }

 protected:

  // The frame of a derived class's Create around its own steps (body: the base Create and what follows). A
  // status of Created or more is refused and changes nothing. Otherwise the status is Invalid while body runs
  // and Created after it; a failure (a missing scene or rectangle included) runs the class's own Destroy, whose
  // failures are logged, leaves the status None and reports the first failure.
  template <class Body>
  HRESULT CreateFrame(const CQZMethodContext& ctx, IQZScene* pIQZSParentScene, const RECT* pRect, Body body) {
    return qz::MethodFrame(ctx, [&] {
      qz::CheckPrecondition(ctx, m_dwStatus < AS_Created_e, kNotInvalid);
      try {
        qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
        qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
        m_dwStatus = AS_Invalid_e;
        body();
      } catch (...) {
        m_dwStatus = AS_None_e;
        CQZErrorInfoKeeper keep;  // the caller sees the first failure
        IQZActor* self = this;
        qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(self->Destroy(), self, ctx, u"Call class Destroy"); });
        m_dwStatus = AS_None_e;
        throw;
      }
      m_dwStatus = AS_Created_e;
    });
  }

  // Checks, then the inner actor's operation; the inner actor's success code is passed on (S_FALSE for "none").
  template <class Checks, class Call>
  HRESULT Forward(const char16_t* method, Checks checks, Call call) {
    return Method(method, [&](const CQZMethodContext& ctx) -> HRESULT {
      checks(ctx);
      IQZActor* inner = InnerOrRaise(ctx);
      HRESULT hr = call(inner);
      if (FAILED(hr)) {
        std::u16string step = u"Call base class ";
        step += method;
        qz::ChainIfFailed(hr, inner, ctx, step);
      }
      return hr;
    });
  }
  IQZActor* InnerOrRaise(const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_pIQZAInner != nullptr, u"m_pIQZAInner");
    return m_pIQZAInner.Get();
  }
  void AtLeast(const CQZMethodContext& ctx, DWORD least, std::u16string_view text) {
    qz::CheckPrecondition(ctx, m_dwStatus >= least, text);
  }
  // At least `least` and not yet built.
  void Between(const CQZMethodContext& ctx, DWORD least, std::u16string_view text) {
    qz::CheckPrecondition(ctx, m_dwStatus >= least, text);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
  }
  template <class P>
  void Get(const CQZMethodContext& ctx, DWORD least, std::u16string_view text, P* out, std::u16string_view name) {
    AtLeast(ctx, least, text);
    qz::CheckPointer(ctx, out, name);
  }
  static void CheckSystem(const CQZMethodContext& ctx, tagQZCoordinateSystem cs) {
    qz::CheckParameter(ctx, cs >= CS_SelfRelative_e && cs <= CS_StageRelative_e, u"eCoordSys");
  }
  static void CheckAlign(const CQZMethodContext& ctx, DWORD align) {
    qz::CheckParameter(ctx, (align & 0x0F) <= 2 && (align & 0xF0) <= 0x30, u"dwAlign");
  }
  void TakeInnerActor(const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, m_pIUnkInner.Get(), u"m_pIUnkInner");
    qz::ComPtr<IQZActor> inner;
    HRESULT hr = m_pIUnkInner->QueryInterface(&inner);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZActor interface").Param(u"IID", IID_IQZActor).Throw();
    }
    m_pIQZAInner = inner;
  }

  qz::ComPtr<IUnknown> m_pIUnkInner;  // the inner object's own unknown: keeps it alive
  qz::ComPtr<IQZActor> m_pIQZAInner;  // Create/InitClone to Destroy: a reference on the whole object
  Inner* m_pInnerObject = nullptr;    // no reference
  // One word, read without a lock by the classes whose buffer threads ask for the status.
  std::atomic<DWORD> m_dwStatus{AS_None_e};
};
