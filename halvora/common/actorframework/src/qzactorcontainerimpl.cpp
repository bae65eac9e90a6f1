// QZActorContainerImpl; see qzactorcontainerimpl.h.
#include "actorframework/qzactorcontainerimpl.h"

#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"

#include <vector>

QZActorContainerImpl::~QZActorContainerImpl() = default;

HRESULT QZActorContainerImpl::AddActor(IQZActor* pIQZAActor) {
  return Method(u"AddActor", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZAActor != nullptr, u"pIQZAActor");
    LONG order = 0;
    {
      CQZErrorInfoKeeper keep;
      if (FAILED(pIQZAActor->GetSeqOrder(&order))) order = 0;  // a child that cannot say goes with order 0
    }
    std::lock_guard lock(m_csActors);
    m_setActors.emplace(order, pIQZAActor);  // after the children of equal order
  });
}

HRESULT QZActorContainerImpl::RemoveActor(IQZActor* pIQZAActor) {
  return Method(u"RemoveActor", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZAActor != nullptr, u"pIQZAActor");
    qz::ComPtr<IQZActor> released;  // released after the lock, erase first
    std::lock_guard lock(m_csActors);
    for (auto it = m_setActors.begin(); it != m_setActors.end(); ++it) {
      if (it->second.Get() == pIQZAActor) {
        released = std::move(it->second);
        m_setActors.erase(it);
        break;
      }
    }
  });
}

HRESULT QZActorContainerImpl::RemoveAll() {
  return Method(u"RemoveAll", [&](const CQZMethodContext&) {
    ActorSet released;
    std::lock_guard lock(m_csActors);
    released.swap(m_setActors);
  });
}

HRESULT QZActorContainerImpl::GetActorCount(LONG* plCount) {
  return Method(u"GetActorCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plCount, u"plCount");
    std::lock_guard lock(m_csActors);
    *plCount = static_cast<LONG>(m_setActors.size());
  });
}

HRESULT QZActorContainerImpl::EnumActors(IQZEnumActors** ppEnum) {
  return Method(u"EnumActors", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    std::lock_guard lock(m_csActors);
    std::vector<IQZActor*> children;
    children.reserve(m_setActors.size());
    for (auto& [order, child] : m_setActors) children.push_back(child.Get());
    qz::ComPtr<QZEnumActors> made;
    qz::ChainIfFailed(QZEnumActors::CreateObject(&made), ctx, u"Create Enumerator Instance");
    qz::ChainIfFailed(made->Init(children.begin(), static_cast<ULONG>(children.size())), ctx,
                      u"Initialize Enumerator Instance");
    HRESULT hr = made->GetUnknown()->QueryInterface(ppEnum);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for IQZEnumActors interface")
          .Param(u"IID", IID_IQZEnumActors)
          .Throw();
    }
  });
}

HRESULT QZActorContainerImpl::ForEach(LONG lFirst, LONG lLast, IQZForEachCallback* pCallback) {
  return Method(u"ForEach", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pCallback != nullptr, u"pCallback");
    std::lock_guard lock(m_csActors);
    LONG i = 0;
    auto it = m_setActors.begin();
    for (; it != m_setActors.end() && i < lFirst; ++it) ++i;
    for (; it != m_setActors.end() && (lLast == -1 || i < lLast); ++it, ++i) (void)pCallback->DoFunc(it->second.Get());
  });
}
