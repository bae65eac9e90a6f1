// QZActorImpl: identity, parents, costume, status and the default lifecycle steps; see qzactorimpl.h. The
// geometry operations are in qzactorgeometry.cpp.
#include "actorframework/qzactorimpl.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"

namespace {

// Sets *pp to null, then answers S_FALSE when nothing is held, else the held object queried for riid.
template <class I>
HRESULT QueryHeld(const CQZMethodContext& ctx, const qz::ComPtr<I>& held, REFIID riid, void** pp,
                  std::u16string_view step = u"Get Interface Pointer") {
  *pp = nullptr;
  if (!held) return S_FALSE;
  HRESULT hr = held->QueryInterface(riid, pp);
  if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, step).Param(u"IID", riid).Throw();
  return S_OK;
}

}  // namespace

QZActorImpl::QZActorImpl() = default;

// No virtual call here: the class part is gone already.
QZActorImpl::~QZActorImpl() { ClearMembers(); }

void QZActorImpl::ClearMembers() noexcept {
  m_wsName.clear();
  m_pIQZAParentActor = nullptr;
  m_pIQZSParentScene = nullptr;
  m_pIQZCostume = nullptr;
  m_pIQZPBackground = nullptr;
  m_rcBounds = RECT{};
  m_lSeqOrder = 0;
  m_lInstanceID = 0;
}

// ---- Create and CreateProxy ------------------------------------------------------------------------------------

HRESULT QZActorImpl::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                            tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Created_e, kNotInvalid);
    qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
    qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
    CreateBody(ctx, pIQZSParentScene, pIQZAParentActor, true, lActorInstanceID, 0, false, eCoordSys, pRect,
               lSeqOrder, lpwsName);
  });
}

HRESULT QZActorImpl::CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  return Method(u"CreateProxy", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Created_e, kNotInvalid);
    qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
    qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
    CreateBody(ctx, pIQZSParentScene, nullptr, false, lActorInstanceID, lStyleID, true, eCoordSys, pRect,
               lSeqOrder, lpwsName);
  });
}

void QZActorImpl::CreateBody(const CQZMethodContext& ctx, IQZScene* scene, IQZActor* parent, bool setParent,
                             LONG id, LONG style, bool proxy, tagQZCoordinateSystem cs, RECT* rect, LONG seq,
                             LPWSTR name) {
  // Through the table, so a class's override runs; the parents are stored only afterwards.
  qz::ChainIfFailed(SetBoundsRect(RT_Bounding_e, cs, rect), static_cast<IQZActor*>(this), ctx,
                    u"Set Bounding Rectangle");
  m_pIQZSParentScene = scene;
  if (setParent) m_pIQZAParentActor = parent;
  m_lSeqOrder = seq;
  m_lInstanceID = id;
  if (name) m_wsName = name;
  if (m_lInstanceID == 0) return;  // no costume, no background object

  qz::ComPtr<IQZAct> act;
  qz::ChainIfFailed(scene->GetParentAct(QZ_IID_PPV_ARGS(&act)), scene, ctx,
                    u"Get Parent IQZAct");
  qz::CheckPointer(ctx, act.Get(), u"pIQZAct");
  qz::ComPtr<IQZProducer> producer;
  qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer)), act, ctx,
                    u"Get IQZProducer from Act");
  qz::CheckPointer(ctx, producer.Get(), u"pIQZProducer");
  qz::ComPtr<IQZCostume> costume;
  if (proxy) {
    qz::ComPtr<IQZFactory2> factory;
    qz::ChainIfFailed(producer->GetFactory(QZFID_Costume, QZ_IID_PPV_ARGS(&factory)),
                      producer, ctx, u"Get IQZFactory from Producer");
    qz::CheckPointer(ctx, factory.Get(), u"pIQZFactory");
    qz::ComPtr<IQZCostume2> styled;
    qz::ChainIfFailed(factory->CreateProxyCostumeInstance(m_lInstanceID, style, QZ_IID_PPV_ARGS(&styled)),
                      factory, ctx, u"Get IQZCostume from Factory");
    costume = static_cast<IQZCostume*>(styled.Get());
  } else {
    qz::ComPtr<IQZFactory> factory;
    qz::ChainIfFailed(producer->GetFactory(QZFID_Costume, QZ_IID_PPV_ARGS(&factory)),
                      producer, ctx, u"Get IQZFactory from Producer");
    qz::CheckPointer(ctx, factory.Get(), u"pIQZFactory");
    qz::ChainIfFailed(factory->CreateInstance(m_lInstanceID, QZ_IID_PPV_ARGS(&costume)),
                      factory, ctx, u"Get IQZCostume from Factory");
  }
  qz::CheckPointer(ctx, costume.Get(), u"pIQZCostume");

  // Through the object's own IQZActor, so an aggregating outer object receives the costume.
  qz::ComPtr<IQZActor> self;
  if (FAILED(QueryInterface(&self)) || !self) self = this;
  qz::ChainIfFailed(self->SetCostume(costume.Get()), self, ctx, u"Call SetCostume");
}

void QZActorImpl::DestroyAfterFailure(const CQZMethodContext& ctx) noexcept {
  CQZErrorInfoKeeper keep;  // the first error stays the caller's
  qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(Destroy(), static_cast<IQZActor*>(this), ctx, u"Call class Destroy"); });
}

// ---- Destroy and Reset -----------------------------------------------------------------------------------------

HRESULT QZActorImpl::Destroy() {
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZActor, u"Destroy");
  qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(Reset(), ctx, u"Reset all member variables"); });
  return S_OK;
}

HRESULT QZActorImpl::Reset() {
  CQZErrorInfoKeeper keep;
  CQZMethodContext ctx(GetObjectCLSID(), u"Reset");
  return qz::FunctionFrame(ctx, [&] { ClearMembers(); });
}

// ---- InitClone ---------------------------------------------------------------------------------------------------

HRESULT QZActorImpl::InitClone(const QZActorImpl* pOriginal) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InitClone");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    m_lSeqOrder = pOriginal->m_lSeqOrder;
    m_lInstanceID = pOriginal->m_lInstanceID;
    m_wsName = pOriginal->m_wsName;
    m_pIQZAParentActor = pOriginal->m_pIQZAParentActor;
    m_pIQZSParentScene = pOriginal->m_pIQZSParentScene;
    m_pIQZCostume = pOriginal->m_pIQZCostume;
    m_rcBounds = pOriginal->m_rcBounds;
    m_pIQZPBackground = nullptr;
    if (!pOriginal->m_pIQZPBackground) return;
    qz::ComPtr<IQZCloneableObject> cloneable;
    HRESULT hr = pOriginal->m_pIQZPBackground->QueryInterface(&cloneable);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for cloneable object interface")
          .Param(u"IID", IID_IQZCloneableObject)
          .Throw();
    }
    qz::ComPtr<IQZPBackground> background;
    qz::ChainIfFailed(cloneable->Clone(QZ_IID_PPV_ARGS(&background)), cloneable, ctx,
                      u"Clone background object");
    m_pIQZPBackground = background;
  });
}

// ---- content and the plain setters and getters ---------------------------------------------------------------------

HRESULT QZActorImpl::ContentBody(LPCWSTR method, IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) {
  return Method(method, [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
    qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
    if (m_pIQZPBackground) {
      qz::ChainIfFailed(m_pIQZPBackground->InitContent(pIQZTPDataSource, lBaseRow, lMaxRows), m_pIQZPBackground, ctx,
                        u"Set Background Content");
    }
  });
}

HRESULT QZActorImpl::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME) {
  return ContentBody(u"InitContent", pIQZTPDataSource, lBaseRow, lMaxRows);
}

HRESULT QZActorImpl::InitProxyContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME) {
  return ContentBody(u"InitProxyContent", pIQZTPDataSource, lBaseRow, lMaxRows);
}

HRESULT QZActorImpl::SetParentScene(IQZScene* pIQZSParentScene) {
  return Method(u"SetParentScene", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
    m_pIQZSParentScene = pIQZSParentScene;
  });
}

HRESULT QZActorImpl::GetParentScene(REFIID riid, void** ppInterface) {
  return Method(u"GetParentScene", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    *ppInterface = nullptr;
    qz::CheckPointer(ctx, m_pIQZSParentScene.Get(), u"m_pIQZSParentScene");
    return QueryHeld(ctx, m_pIQZSParentScene, riid, ppInterface);
  });
}

HRESULT QZActorImpl::SetParentActor(IQZActor* pIQZAParentActor) {
  return Method(u"SetParentActor", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreatedLower);
    m_pIQZAParentActor = pIQZAParentActor;
  });
}

HRESULT QZActorImpl::GetParentActor(REFIID riid, void** ppInterface) {
  return Method(u"GetParentActor", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreatedLower);
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    return QueryHeld(ctx, m_pIQZAParentActor, riid, ppInterface);
  });
}

HRESULT QZActorImpl::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    m_pIQZCostume = pIQZCostume;
    if (!m_pIQZPBackground) {
      qz::ComPtr<IQZPBackground> background;
      qz::CreateInstanceOrRaise(ctx, CLSID_QZPBackground, &background, u"Create background object");
      qz::ChainIfFailed(background->Create(m_pIQZSParentScene.Get()), background, ctx, u"QZPBackground Create");
      m_pIQZPBackground = background;
    }
    qz::ChainIfFailed(m_pIQZPBackground->SetCostume(m_pIQZCostume.Get(), nullptr), m_pIQZPBackground, ctx,
                      u"Set Background Costume");
  });
}

HRESULT QZActorImpl::GetCostume(REFIID riid, void** ppInterface) {
  return Method(u"GetCostume", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    return QueryHeld(ctx, m_pIQZCostume, riid, ppInterface);
  });
}

HRESULT QZActorImpl::SetBackground(IQZPBackground* pIQZPBackground) {
  return Method(u"SetBackground", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZPBackground != nullptr, u"pIQZPBackground");
    m_pIQZPBackground = pIQZPBackground;
  });
}

HRESULT QZActorImpl::GetBackground(REFIID riid, void** ppInterface) {
  return Method(u"GetBackground", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPointer(ctx, ppInterface, u"ppInterface");
    return QueryHeld(ctx, m_pIQZPBackground, riid, ppInterface);
  });
}

HRESULT QZActorImpl::SetSeqOrder(LONG lSeqOrder) {
  return Method(u"SetSeqOrder", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    m_lSeqOrder = lSeqOrder;
  });
}

HRESULT QZActorImpl::GetSeqOrder(LONG* plSeqOrder) {
  return Method(u"GetSeqOrder", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPointer(ctx, plSeqOrder, u"plSeqOrder");
    *plSeqOrder = m_lSeqOrder;
  });
}

HRESULT QZActorImpl::GetInstanceID(LONG* plID) {
  return Method(u"GetInstanceID", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPointer(ctx, plID, u"plID");
    *plID = m_lInstanceID;
  });
}

HRESULT QZActorImpl::GetName(BSTR* pbstrName) {
  return Method(u"GetName", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    *pbstrName = nullptr;
    if (m_wsName.empty()) return;
    BSTR copy = SysAllocStringLen(m_wsName.data(), static_cast<UINT>(m_wsName.size()));
    // A copy that cannot be made is a failure, never a success with no name.
    if (!copy) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
    *pbstrName = copy;
  });
}

HRESULT QZActorImpl::SetStatus(DWORD dwStatus) {
  m_dwStatus = dwStatus;
  return S_OK;
}

HRESULT QZActorImpl::GetStatus(DWORD* pdwStatus) {
  return Method(u"GetStatus", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwStatus, u"pdwStatus");
    *pdwStatus = m_dwStatus;
  });
}

// ---- the lifecycle steps -----------------------------------------------------------------------------------------

HRESULT QZActorImpl::Cue(IUnknown* pIUnkStageManager, FILETIME) {
  return Method(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, pIUnkStageManager != nullptr, u"pIUnkStageManager");
  });
}

HRESULT QZActorImpl::Build(IQZGraphic* pIQZGraphic, FILETIME) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"Build Actor").Throw();
  });
}

HRESULT QZActorImpl::Render(IQZGraphic* pIQZGraphic, FILETIME) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kActorNotBuilt);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    RECT rc{};
    qz::ChainIfFailed(GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &rc), static_cast<IQZActor*>(this), ctx,
                      u"Get bounding rectangle");
    if (m_pIQZPBackground) {
      qz::ChainIfFailed(m_pIQZPBackground->DrawBackground(pIQZGraphic, &rc), m_pIQZPBackground, ctx,
                        u"Draw actor background");
    }
  });
}

HRESULT QZActorImpl::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kActorNotBuilt);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(Render(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx, u"Render Actor");
  });
}

HRESULT QZActorImpl::OnStage() {
  return Method(u"OnStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kActorNotBuilt);
  });
}

HRESULT QZActorImpl::OffStage() {
  return Method(u"OffStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kActorNotBuilt);
  });
}

// ---- the openings of the classes' costume and content steps -------------------------------------------------------

void QZActorImpl::SetCostumeSteps(const CQZMethodContext& ctx, IQZCostume* pIQZCostume) {
  qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
  qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
  qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
  qz::ChainIfFailed(QZActorImpl::SetCostume(pIQZCostume), static_cast<IQZActor*>(this), ctx,
                    u"Call base class SetCostume");
}

void QZActorImpl::InitContentSteps(const CQZMethodContext& ctx, IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow,
                                   LONG lMaxRows, FILETIME ftPlayTime) {
  qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
  qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
  qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
  qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
  qz::ChainIfFailed(QZActorImpl::InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime),
                    static_cast<IQZActor*>(this), ctx, u"Call base class InitContent");
}
