// CoQZGridScene: adding children (one instance id each, one clock, one autonomous grid actor), handing muppets
// to the next stage, and the costume attributes storyboard tools see. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"

#include <mutex>

namespace {

template <class I>
bool Answers(IUnknown* object) {
  qz::ComPtr<I> found;
  return SUCCEEDED(object->QueryInterface(&found)) && found;
}

}  // namespace

HRESULT CoQZGridScene::InternalAddActor(IQZActor* pIQZActor, bool bInitialLoad, bool bReplace) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"InternalAddActor");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(m_csActors);
    qz::CheckParameter(ctx, pIQZActor != nullptr, u"pIQZActor");
    LONG id = 0;
    qz::ChainIfFailed(pIQZActor->GetInstanceID(&id), pIQZActor, ctx, u"Can't get InstanceID of Actor to add");
    const bool grid_actor = Answers<IQZAutonomousGridActor>(pIQZActor);
    const bool clock = Answers<IQZAClock>(pIQZActor);

    qz::ComPtr<IQZActor> match;
    for (auto& [order, child] : m_setActors) {
      LONG child_id = 0;
      qz::ChainIfFailed(child->GetInstanceID(&child_id), child, ctx, u"Can't get InstanceID of Actor in container");
      if (child_id == id || (clock && Answers<IQZAClock>(child)) ||
          (grid_actor && Answers<IQZAutonomousGridActor>(child))) {
        match = child;
        break;
      }
    }
    if (match && !bReplace) {
      pIQZActor->Destroy();  // the child already there stays
      qz::DiscardErrorInfo();
      return;
    }
    if (match) {
      if (!bInitialLoad) {
        qz::ChainIfFailed(ProcessRemovedActor(match), ctx, FormatLogMessage(u"Processing removed actor."));
      }
      qz::LogIfFailed(match->Destroy(), match, ctx, u"Destroy replaced actor");
      QZActorContainerImpl::RemoveActor(match);
    }
    qz::ChainIfFailed(QZActorContainerImpl::AddActor(pIQZActor), static_cast<IQZActorContainer*>(this), ctx,
                      u"AddActor");
    if (bInitialLoad || m_eStatus < SS_Initialized_e) return;
    const HRESULT filed = match ? ProcessAddedActorEx(pIQZActor, grid_actor) : ProcessAddedActor(pIQZActor);
    qz::ChainIfFailed(filed, ctx, FormatLogMessage(u"Processing added actor."));
  });
}

HRESULT CoQZGridScene::AddActor(IQZActor* pIQZAActor) {
  return Method(u"AddActor", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZAActor != nullptr, u"pIQZActor");
    qz::ChainIfFailed(InternalAddActor(pIQZAActor, false, true), ctx, u"Add actor to containers.");
  });
}

HRESULT CoQZGridScene::TransferMuppets(IQZMuppetStage* pIQZMSDestination) {
  return MethodOf<IQZMuppetStage>(u"TransferMuppets", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pIQZMSDestination, u"pIQZMSDestination");
    std::lock_guard lock(m_csActors);
    for (const auto& child : Snapshot()) {
      qz::ComPtr<IQZMuppet> muppet;
      if (FAILED(child->QueryInterface(&muppet)) || !muppet) continue;
      const HRESULT is = muppet->IsMuppet();
      qz::ChainIfFailed(is, muppet, ctx, u"Check to see if actor is a muppet");
      if (is != S_OK) continue;
      qz::ChainIfFailed(pIQZMSDestination->AddMuppet(muppet), pIQZMSDestination, ctx,
                        u"Add muppet to destination muppet stage");
      qz::ChainIfFailed(ProcessRemovedActor(child), ctx, FormatLogMessage(u"Processing removed actor."));
      QZActorContainerImpl::RemoveActor(child);  // the destination holds it now
    }
    qz::DiscardErrorInfo();
  });
}

HRESULT CoQZGridScene::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    m_attributes.AddAttribute(u"config-key", AT_String_e);
    m_attributes.SetDefaultValue(u"");
    m_attributes.AddAttribute(u"scene-type", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"summary");
    for (const char16_t* v : {u"none", u"program_listing", u"summary", u"other", u"logo", u"banner"}) {
      m_attributes.AddValidValue(v);
    }
    m_attributes.AddAttribute(u"min-text-lines", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"2");
    for (const char16_t* v : {u"1", u"2"}) m_attributes.AddValidValue(v);
    m_attributes.AddAttribute(u"grid-body-rect", AT_Rect_e);
    m_attributes.SetDefaultValue(u"0 0 0 0");
    m_attributes.AddAttribute(u"scene-header", AT_Single_Enum_e);
    m_attributes.SetDefaultValue(u"auto");
    for (const char16_t* v : {u"single", u"auto"}) m_attributes.AddValidValue(v);
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
