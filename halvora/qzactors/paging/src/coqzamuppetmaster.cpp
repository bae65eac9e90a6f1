// CoQZAMuppetMaster; see coqzamuppetmaster.h.
#include "coqzamuppetmaster.h"

#include "base/asciicase.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzobjectinfo.h"

#include <cwctype>

namespace {

constexpr char16_t kNotRefreshed[] = u"m_dwStatus - Object not Refreshed";
constexpr char16_t kNotRefreshedLower[] = u"m_dwStatus - Object not refreshed";

}  // namespace

CoQZAMuppetMaster::~CoQZAMuppetMaster() {
  if (m_dwStatus != AS_None_e) (void)Reset();
}

void CoQZAMuppetMaster::CheckMuppet(const CQZMethodContext& ctx) const {
  qz::CheckPointer(ctx, m_pIQZActor.Get(), u"m_pIQZActor");
}

HRESULT CoQZAMuppetMaster::CreateCommon(const CQZMethodContext& ctx, bool proxy, IQZScene* scene, IQZActor* parent,
                                        LONG id, LONG style, tagQZCoordinateSystem cs, RECT* rect, LONG seq,
                                        LPWSTR name) {
  return CreateFrame(ctx, scene, rect, [&] {
    HRESULT hr = proxy ? QZActorImpl::CreateProxy(scene, id, style, cs, rect, seq, name)
                       : QZActorImpl::Create(scene, parent, id, cs, rect, seq, name);
    qz::ChainIfFailed(hr, static_cast<IQZActor*>(this), ctx, u"Call base class Create");
    if (id == 0) return;
    qz::ComPtr<IQZAct> act;
    qz::ChainIfFailed(scene->GetParentAct(QZ_IID_PPV_ARGS(&act)), scene, ctx,
                      u"Getting act from parent scene.");
    qz::ComPtr<IQZProducer> producer;
    qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer)), act, ctx,
                      u"Getting producer from act.");
    qz::ComPtr<IQZFactory> factory;
    qz::ChainIfFailed(producer->GetFactory(QZFID_Actor, QZ_IID_PPV_ARGS(&factory)), producer,
                      ctx, u"Get Actor Factory failed");
    qz::ComPtr<IQZEnumFactoryObjects> children;
    qz::ChainIfFailed(factory->CreateChildInstances(GetUnknown(), kClassInfo.clsid, id,
                                                    children.ReleaseAndGetAddressOf()),
                      factory, ctx, u"CreateChildInstances failed");
    qz::CheckPointer(ctx, children.Get(), u"pIQZEnumFactoryObjects");
    qz::ComPtr<IUnknown> first;
    ULONG fetched = 0;
    qz::ChainIfFailed(children->Next(1, first.ReleaseAndGetAddressOf(), &fetched), children, ctx, u"");
    if (fetched == 0 || !first) return;
    hr = first->QueryInterface(&m_pIQZActor);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for Actor's IQZActor interface")
          .Param(u"IID", IID_IQZActor)
          .Throw();
    }
    owns_muppet_ = true;
  });
}

HRESULT CoQZAMuppetMaster::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                                  tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Create");
  return CreateCommon(ctx, false, pIQZSParentScene, pIQZAParentActor, lActorInstanceID, 0, eCoordSys, pRect, lSeqOrder,
                      lpwsName);
}

HRESULT CoQZAMuppetMaster::CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                                       tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor2, u"CreateProxy");
  return CreateCommon(ctx, true, pIQZSParentScene, nullptr, lActorInstanceID, lStyleID, eCoordSys, pRect, lSeqOrder,
                      lpwsName);
}

HRESULT CoQZAMuppetMaster::Reset() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_NULL, u"Reset");
  CQZErrorInfoKeeper keep;
  return qz::LoggingFrame(ctx, [&] {
    if (m_pIQZActor) qz::ChainIfFailed(m_pIQZActor->Destroy(), m_pIQZActor, ctx, u"");
    m_pIQZActor.Reset();
    muppet_instance_ = 0;
    owns_muppet_ = false;
  });
}

HRESULT CoQZAMuppetMaster::Destroy() {
  CQZMethodContext ctx(kClassInfo.clsid, IID_IQZActor, u"Destroy");
  return DestroyFrame(ctx, [&] { return Reset(); });
}

HRESULT CoQZAMuppetMaster::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                       FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    InitContentSteps(ctx, pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime);
    if (!owns_muppet_) return;
    CheckMuppet(ctx);
    qz::ChainIfFailed(m_pIQZActor->InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime), m_pIQZActor, ctx, u"");
  });
}

HRESULT CoQZAMuppetMaster::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    SetCostumeSteps(ctx, pIQZCostume);
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
    muppet_instance_ = GetCostumeLength(pIQZCostume, u"muppet-instance", muppet_instance_, muppet_instance_);
    qz::Bstr text;
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"muppet-align", &text))) {
      if (qz::EqualsIgnoringAsciiCase(text.View(), u"left")) horz_align_ = MA_HorzAlignLeft_e;
      if (qz::EqualsIgnoringAsciiCase(text.View(), u"center")) horz_align_ = MA_HorzAlignCenter_e;
      if (qz::EqualsIgnoringAsciiCase(text.View(), u"right")) horz_align_ = MA_HorzAlignRight_e;
    }
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"muppet-vertalign", &text))) {
      if (qz::EqualsIgnoringAsciiCase(text.View(), u"top")) vert_align_ = MA_VertAlignTop_e;
      if (qz::EqualsIgnoringAsciiCase(text.View(), u"middle")) vert_align_ = MA_VertAlignCenter_e;
      if (qz::EqualsIgnoringAsciiCase(text.View(), u"bottom")) vert_align_ = MA_VertAlignBottom_e;
    }
  });
}

HRESULT CoQZAMuppetMaster::GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime,
                                             tagQZDisplayExtents* pdeExtents) {
  return Method(u"GetDisplayExtents", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pdeExtents, u"pdeExtents");
    CheckMuppet(ctx);
    RECT rc{};
    qz::ChainIfFailed(m_pIQZActor->GetBoundsRect(RT_Bounding_e, CS_ParentRelative_e, &rc), m_pIQZActor, ctx,
                      u"Get Muppet's bounding rectangle");
    pdeExtents->lContentHeight = rc.bottom - rc.top;
    pdeExtents->lContentWidth = rc.right - rc.left;
    pdeExtents->lContentHeightSegments = 1;
    pdeExtents->lContentWidthSegments = 1;
    qz::ChainIfFailed(QZActorImpl::GetDisplayExtents(pIQZGraphic, ftPlayTime, pdeExtents),
                      static_cast<IQZActor*>(this), ctx, u"Call base GetDisplayExtents");
  });
}

HRESULT CoQZAMuppetMaster::Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) {
  return Method(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, pIUnkStageManager != nullptr, u"pIUnkStageManager");
    if (!owns_muppet_) return;
    CheckMuppet(ctx);
    qz::ChainIfFailed(m_pIQZActor->Cue(pIUnkStageManager, ftPlayTime), m_pIQZActor, ctx, u"Cue the Muppet");
  });
}

HRESULT CoQZAMuppetMaster::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    CheckMuppet(ctx);
    // A muppet that came from another scene is live already: it is placed, never built again.
    if (owns_muppet_) qz::ChainIfFailed(m_pIQZActor->Build(pIQZGraphic, ftPlayTime), m_pIQZActor, ctx, u"");
    tagQZDisplayExtents extents{};
    qz::ChainIfFailed(static_cast<IQZActor*>(this)->GetDisplayExtents(pIQZGraphic, ftPlayTime, &extents), ctx,
                      u"Get display extents");
    LONG h = 0, w = 0;
    qz::ChainIfFailed(QZActorImpl::GetBoundsHeight(RT_Padding_e, &h), ctx, u"Get height of padding rect");
    qz::ChainIfFailed(QZActorImpl::GetBoundsWidth(RT_Padding_e, &w), ctx, u"Get width of padding rect");
    POINT at{0, 0};
    DWORD align = 0;
    if (vert_align_ == MA_VertAlignCenter_e) {
      at.y = h / 2;
      align = 0x10;
    } else if (vert_align_ == MA_VertAlignBottom_e) {
      at.y = h;
      align = 0x30;
    }
    if (horz_align_ == MA_HorzAlignCenter_e) {
      at.x = w / 2;
      align |= 0x1;
    } else if (horz_align_ == MA_HorzAlignRight_e) {
      at.x = w;
      align |= 0x2;
    }
    qz::ChainIfFailed(m_pIQZActor->SetBoundsPosition(RT_Bounding_e, CS_ParentRelative_e, align, at), m_pIQZActor, ctx,
                      u"Position the Muppet");
    m_dwStatus = AS_Built_e;
  });
}

HRESULT CoQZAMuppetMaster::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuilt);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    CheckMuppet(ctx);
    qz::ChainIfFailed(QZActorImpl::Refresh(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Refresh");
    qz::ChainIfFailed(m_pIQZActor->Refresh(pIQZGraphic, ftPlayTime), m_pIQZActor, ctx, u"Refresh the Muppet");
    if (m_dwStatus < AS_Refreshed_e) m_dwStatus = AS_Refreshed_e;
  });
}

HRESULT CoQZAMuppetMaster::OnStage() {
  return Method(u"OnStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Refreshed_e, kNotRefreshed);
    CheckMuppet(ctx);
    if (m_dwStatus >= AS_OnStage_e) return;
    qz::ChainIfFailed(m_pIQZActor->OnStage(), m_pIQZActor, ctx, u"OnStage the Muppet");
    m_dwStatus = AS_OnStage_e;
  });
}

HRESULT CoQZAMuppetMaster::OffStage() {
  return Method(u"OffStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Refreshed_e, kNotRefreshedLower);
    if (m_pIQZActor) qz::ChainIfFailed(m_pIQZActor->OffStage(), m_pIQZActor, ctx, u"OffStage the Muppet");
    m_dwStatus = AS_OffStage_e;
  });
}

HRESULT CoQZAMuppetMaster::CanAcceptMuppet(IQZMuppet* pIQZMuppet) {
  return MethodOf<IQZMuppeteer>(u"CanAcceptMuppet", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZMuppet != nullptr, u"pIQZMuppet");
    qz::ComPtr<IQZActor> actor;
    HRESULT hr = pIQZMuppet->QueryInterface(&actor);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get Muppet's IQZActor interface").Param(u"IID", IID_IQZActor).Throw();
    }
    LONG id = 0;
    qz::ChainIfFailed(actor->GetInstanceID(&id), actor, ctx, u"Get Muppet's instance id");
    return id == muppet_instance_ ? S_OK : S_FALSE;
  });
}

HRESULT CoQZAMuppetMaster::AcceptMuppet(IQZMuppet* pIQZMuppet) {
  return MethodOf<IQZMuppeteer>(u"AcceptMuppet", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZMuppet != nullptr, u"pIQZMuppet");
    if (m_pIQZActor) {
      qz::ErrorItem(ctx, qz::kMsgCheckingPointer, E_POINTER, u"Checking Pointer").Param(u"PARAM", u"m_pIQZActor").Throw();
    }
    HRESULT hr = CanAcceptMuppet(pIQZMuppet);
    qz::ChainIfFailed(hr, ctx, u"Check to see if this muppet belongs to this actor");
    if (hr != S_OK) return S_FALSE;
    hr = pIQZMuppet->QueryInterface(&m_pIQZActor);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Get Muppet's IQZActor interface").Param(u"IID", IID_IQZActor).Throw();
    }
    owns_muppet_ = false;
    return S_OK;
  });
}

HRESULT CoQZAMuppetMaster::TransferMuppet(IQZMuppetStage* pIQZMSDestination) {
  return MethodOf<IQZMuppeteer>(u"TransferMuppet", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, pIQZMSDestination != nullptr, u"pIQZMSDestination");
    CheckMuppet(ctx);
    // Whoever receives it asks what it needs through QueryInterface, so the muppet travels as its IQZActor.
    qz::ComPtr<IQZActor> actor;
    HRESULT hr = m_pIQZActor->QueryInterface(&actor);
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"").Param(u"IID", IID_IQZActor).Throw();
    hr = pIQZMSDestination->AddMuppet(reinterpret_cast<IQZMuppet*>(actor.Get()));
    qz::ChainIfFailed(hr, pIQZMSDestination, ctx, u"Try to add muppet to next scene");
    if (hr == S_OK) m_pIQZActor.Reset();
    return hr;
  });
}

HRESULT CoQZAMuppetMaster::GetAttributes(tagQZAMuppetMasterStruct* psAttrib) {
  return MethodOf<IQZAMuppetMaster>(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    if (psAttrib->dwValidFields & 0x1) psAttrib->lMuppetInstance = muppet_instance_;
    if (psAttrib->dwValidFields & 0x2) psAttrib->maVertAlignment = vert_align_;
    if (psAttrib->dwValidFields & 0x4) psAttrib->maHorzAlignment = horz_align_;
  });
}

HRESULT CoQZAMuppetMaster::SetAttributes(tagQZAMuppetMasterStruct* psAttrib) {
  return MethodOf<IQZAMuppetMaster>(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    bool refused = false;
    if (psAttrib->dwValidFields & 0x1) {
      if (psAttrib->lMuppetInstance > 0) {
        muppet_instance_ = psAttrib->lMuppetInstance;
      } else {
        refused = true;
        psAttrib->dwValidFields &= ~DWORD{0x1};
      }
    }
    if (psAttrib->dwValidFields & 0x2) vert_align_ = psAttrib->maVertAlignment;
    if (psAttrib->dwValidFields & 0x4) horz_align_ = psAttrib->maHorzAlignment;
    qz::CheckParameter(ctx, !refused, u"psAttrib");
  });
}

HRESULT CoQZAMuppetMaster::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo, {u"QZAMuppetMaster", u"Muppet Master Actor", u"Basic muppet anchor element.", OT_Actor_e});
    qz::ReplaceBstr(&pInfo->bstrVersion, qz::Bstr(u"1.1"));
    if (!pInfo->bstrVersion) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  });
}

HRESULT CoQZAMuppetMaster::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    m_attributes.AddAttribute(u"muppet-instance", AT_Integer_e);
    m_attributes.SetDefaultValue(u"0");
    m_attributes.AddValidValue(u"0");
    m_attributes.AddValidValue(u"1000");
    m_attributes.AddAttribute(u"muppet-align", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"left");
    for (const char16_t* v : {u"left", u"center", u"right"}) m_attributes.AddValidValue(v);
    m_attributes.AddAttribute(u"muppet-vertalign", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"top");
    for (const char16_t* v : {u"top", u"middle", u"bottom"}) m_attributes.AddValidValue(v);
    AddFailModeAttribute(m_attributes);
    m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
