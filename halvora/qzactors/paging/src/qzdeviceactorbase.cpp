// QZDeviceActorBase; see qzdeviceactorbase.h.
#include "qzdeviceactorbase.h"

namespace {

constexpr DWORD kMsgQueryInterfaceSelf = 0xC0001007;

}  // namespace

void QZDeviceActorBase::RaiseStatus(DWORD to) {
  std::atomic_ref<DWORD> status(m_dwStatus);
  DWORD now = status.load();
  while (now < to && !status.compare_exchange_weak(now, to)) {
  }
}

// ---- drawing nothing --------------------------------------------------------------------------------------------

HRESULT QZDeviceActorBase::GetRequiredSurfaceRect(tagQZCoordinateSystem, RECT* pRect) {
  return Method(u"GetRequiredSurfaceRect", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, Status() >= AS_Built_e, kActorNotBuilt);
    qz::CheckPointer(ctx, pRect, u"pRect");
    *pRect = RECT{};
  });
}

HRESULT QZDeviceActorBase::Build(IQZGraphic* pIQZGraphic, FILETIME) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, Status() == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    RaiseStatus(AS_Built_e);
  });
}

HRESULT QZDeviceActorBase::Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, Status() >= AS_Built_e, kNotBuilt);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(QZActorImpl::Render(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Render");
    RECT rc{};
    qz::ChainIfFailed(QZActorImpl::GetBoundsRect(RT_Padding_e, CS_StageRelative_e, &rc), ctx, u"Get bounding rectangle");
    qz::ChainIfFailed(pIQZGraphic->Clear(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, 0), pIQZGraphic, ctx,
                      u"Clear the graphic surface");
  });
}

HRESULT QZDeviceActorBase::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, Status() >= AS_Built_e, kNotBuilt);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(QZActorImpl::Refresh(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Refresh");
    RaiseStatus(AS_Refreshed_e);
  });
}

// ---- creation, the costume and the content ------------------------------------------------------------------------

void QZDeviceActorBase::FindActNotification(IQZScene* scene) {
  if (FAILED(scene->GetParentAct(QZ_IID_PPV_ARGS(&m_pIQZActNotification)))) {
    m_pIQZActNotification.Reset();
    qz::DiscardErrorInfo();
  }
}

qz::ComPtr<IQZPropertyManager> QZDeviceActorBase::ScenePropertyManager(const CQZMethodContext& ctx, IQZScene* scene,
                                                                       const char16_t* name) {
  qz::ComPtr<IQZAct> act;
  qz::ChainIfFailed(scene->GetParentAct(QZ_IID_PPV_ARGS(&act)), scene, ctx,
                    u"Getting act from parent scene.");
  qz::ComPtr<IQZProducer> producer;
  qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer)), act, ctx,
                    u"Getting producer from act.");
  qz::ComPtr<IQZPropertyManager> properties;
  qz::ChainIfFailed(producer->GetPropertyManager(properties.ReleaseAndGetAddressOf()), producer, ctx,
                    u"Get PropertyManager from producer");
  qz::CheckPointer(ctx, properties.Get(), name);
  return properties;
}

void QZDeviceActorBase::AddDeviceAttributes(QZAttributeList& attributes) {
  attributes.AddAttribute(u"video-crop", AT_Rect_e);
  attributes.SetDefaultValue(u"0 0 0 0");
  attributes.AddAttribute(u"video-window", AT_Integer_e);
  attributes.SetDefaultValue(u"0");
  attributes.AddAttribute(u"audio-source", AT_Single_Enum_e);
  attributes.SetDefaultValue(u"background");
  for (const char16_t* v : {u"background", u"left", u"right", u"mpeg"}) attributes.AddValidValue(v);
}

void QZDeviceActorBase::ReleaseStage() {
  m_pIQZAct.Reset();
  m_pIQZStageManager.Reset();
  m_pIQZSchedule.Reset();
  m_pIQZTake.Reset();
  m_pIQZActNotification.Reset();
}

// ---- joining the stage ------------------------------------------------------------------------------------------

qz::ComPtr<IQZScheduleEvent> QZDeviceActorBase::JoinStage(const CQZMethodContext& ctx, IUnknown* pIUnkStageManager) {
  HRESULT hr = pIUnkStageManager->QueryInterface(&m_pIQZStageManager);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZStageManager interface")
        .Param(u"IID", IID_IQZStageManager)
        .Throw();
  }
  hr = pIUnkStageManager->QueryInterface(&m_pIQZSchedule);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZSchedule interface")
        .Param(u"IID", IID_IQZSchedule)
        .Throw();
  }
  qz::ComPtr<IQZScheduleEvent> sink;
  hr = static_cast<IQZActor*>(this)->QueryInterface(&sink);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, kMsgQueryInterfaceSelf, hr, u"Query for IQZScheduleEvent interface")
        .Param(u"IID", IID_IQZScheduleEvent)
        .Throw();
  }
  return sink;
}

LONG QZDeviceActorBase::TakeTrack(const CQZMethodContext& ctx) {
  qz::CheckPointer(ctx, m_pIQZAct.Get(), u"m_pIQZAct");
  qz::ChainIfFailed(m_pIQZAct->GetTake(m_pIQZTake.ReleaseAndGetAddressOf()), m_pIQZAct, ctx, u"Get IQZTake from Act");
  qz::CheckPointer(ctx, m_pIQZTake.Get(), u"m_pIQZTake");
  LONG track = 0;
  qz::ChainIfFailed(m_pIQZTake->GetTrack(&track), m_pIQZTake, ctx, u"Get track from Take");
  return track;
}

// ---- the devices --------------------------------------------------------------------------------------------------

HRESULT QZDeviceActorBase::RequestDeviceSourceHandle(const CQZMethodContext& ctx, LONG window) {
  LONG track = 0, priority = 0, duration = 0;
  FILETIME time{};
  qz::CheckPointer(ctx, m_pIQZTake.Get(), u"m_pIQZTake");
  qz::ChainIfFailed(m_pIQZTake->GetTrack(&track), m_pIQZTake, ctx, u"Get track from Take");
  qz::ChainIfFailed(m_pIQZTake->GetPriority(&priority), m_pIQZTake, ctx, u"Get priority from Take");
  qz::CheckPointer(ctx, m_pIQZSParentScene.Get(), u"m_pIQZSParentScene");
  qz::ChainIfFailed(m_pIQZSParentScene->GetPlayTime(&time), m_pIQZSParentScene, ctx, u"Get promo time from Scene");
  qz::ChainIfFailed(m_pIQZSParentScene->GetDuration(&duration), m_pIQZSParentScene, ctx, u"Get duration from Scene");
  LONG handle = -1;
  if (FAILED(m_pIQZStageManager->RequestDeviceSourceHandle(track, window, priority, time, duration, &handle))) {
    qz::DiscardErrorInfo();
    m_lDeviceSourceHandle = -1;
    return S_FALSE;
  }
  m_lDeviceSourceHandle = handle;
  return S_OK;
}

void QZDeviceActorBase::GiveBackDeviceSourceHandle(const CQZMethodContext& ctx) {
  if (m_lDeviceSourceHandle == -1) return;
  const LONG handle = m_lDeviceSourceHandle;
  m_lDeviceSourceHandle = -1;  // given back once, whatever the answer
  qz::ChainIfFailed(m_pIQZStageManager->ReleaseDeviceSourceHandle(handle), m_pIQZStageManager, ctx,
                    u"Release device source handle");
}

RECT QZDeviceActorBase::PlaceWindow(const CQZMethodContext& ctx) {
  RECT rc{};
  qz::ChainIfFailed(QZActorImpl::GetBoundsRect(RT_Padding_e, CS_StageRelative_e, &rc), ctx, u"Get bounding rectangle");
  if (auto sizepos = RequestDeviceInterface<IQZSizePos>()) {
    qz::ChainIfFailed(sizepos->SetSizePos(static_cast<SHORT>(rc.left), static_cast<SHORT>(rc.top),
                                          static_cast<SHORT>(rc.right), static_cast<SHORT>(rc.bottom)),
                      sizepos, ctx, u"Set the size and position of the video");
  }
  return rc;
}
