// QZActorContainerBase; see qzactorcontainerbase.h.
#include "actorframework/qzactorcontainerbase.h"

#include "framework/qzerrors.h"
#include "actorframework/qzfailmodeimpl.h"

#include <vector>

// The result is a counted reference, so the caller may hold it across calls that could release
// others. If the query fails or gives null, the cast is used, and assigning it to the ComPtr takes
// a reference all the same. The cast goes through QZActorImpl to name which base the IQZActor
// pointer comes from.
qz::ComPtr<IQZActor> QZActorContainerBase::Self() {
  qz::ComPtr<IQZActor> self;
  if (FAILED(static_cast<QZActorImpl*>(this)->QueryInterface(&self)) || !self)
    self = static_cast<IQZActor*>(static_cast<QZActorImpl*>(this));
  return self;
}

// Answers IQZActorContainer and nothing else. For any other IID *ppv is left untouched, so the
// caller must not read it after E_NOINTERFACE. ppv itself must be non-null.
HRESULT QZActorContainerBase::QueryContainer(REFIID iid, void** ppv) {
  if (iid != IID_IQZActorContainer) return E_NOINTERFACE;
  auto* container = static_cast<IQZActorContainer*>(this);
  // The reference handed out belongs to the caller, who releases it.
  container->AddRef();
  *ppv = container;
  return S_OK;
}

// Runs step on the children one after another with m_csActors held for the whole walk, calls into
// the children included. The first failure ends the walk and is chained under text: with three
// children and a failure in the second, the first keeps its effect and the third is not called.
// step must not erase the entry being visited, since the loop still stands on it.
template <class Step>
void QZActorContainerBase::ForChildren(const CQZMethodContext& ctx, std::u16string_view text, Step step) {
  std::lock_guard lock(m_csActors);
  for (auto& [order, child] : m_setActors) qz::ChainIfFailed(step(child.Get()), child, ctx, text);
}

// ---- creation ----------------------------------------------------------------------------------------------------

HRESULT QZActorContainerBase::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                                     tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    // Refuses a second creation, which would add the children again.
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Created_e, kNotInvalid);
    qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
    qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
    qz::ChainIfFailed(QZActorImpl::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect,
                                          lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Call base class Create");
    // Comes after the base call because it reads m_lInstanceID and m_pIQZSParentScene, which this
    // method does not set itself. Nothing is undone here if it fails part way: children already
    // added stay in the container.
    CreateChildren(ctx);
  });
}

// Differs from Create in taking a style id and no parent actor. The children are still looked up
// by instance id, not by style id. The base step carries the same text as in Create, so in an
// error chain the method name tells the two apart.
HRESULT QZActorContainerBase::CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                                          tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder,
                                          LPWSTR lpwsName) {
  return Method(u"CreateProxy", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Created_e, kNotInvalid);
    qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
    qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
    qz::ChainIfFailed(QZActorImpl::CreateProxy(pIQZSParentScene, lActorInstanceID, lStyleID, eCoordSys, pRect,
                                               lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Call base class Create");
    CreateChildren(ctx);
  });
}

// Reaches the actor factory by way of scene, act and producer, and has it make the children
// described for this class and instance id. Each getter's result is checked twice, once for
// failure and once for success with a null pointer.
void QZActorContainerBase::CreateChildren(const CQZMethodContext& ctx) {
  if (m_lInstanceID == 0) return;  // no storyboard node, no children
  qz::ComPtr<IQZAct> act;
  qz::ChainIfFailed(m_pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&act)), m_pIQZSParentScene,
                    ctx, u"Getting act from parent scene.");
  qz::CheckPointer(ctx, act.Get(), u"pIQZAct");
  qz::ComPtr<IQZProducer> producer;
  qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer)), act, ctx,
                    u"Getting producer from act.");
  qz::CheckPointer(ctx, producer.Get(), u"pIQZProducer");
  qz::ComPtr<IQZFactory> factory;
  qz::ChainIfFailed(producer->GetFactory(QZFID_Actor, QZ_IID_PPV_ARGS(&factory)), producer,
                    ctx, u"Get Actor Factory failed");
  qz::CheckPointer(ctx, factory.Get(), u"pIQZFactory");
  qz::ComPtr<IQZEnumFactoryObjects> made;
  qz::ComPtr<IQZActor> self = Self();
  qz::ChainIfFailed(factory->CreateChildInstances(self.Get(), GetObjectCLSID(), m_lInstanceID, made.ReleaseAndGetAddressOf()),
                    factory, ctx, u"CreateChildInstances failed");
  qz::CheckPointer(ctx, made.Get(), u"ppEnumObjects");
  // Fetches one object at a time. With two children the third Next reports no object and the loop
  // ends. A failing Next ends it in the same way, without raising an error.
  for (;;) {
    IUnknown* object = nullptr;
    ULONG fetched = 0;
    if (FAILED(made->Next(1, &object, &fetched)) || fetched != 1 || !object) break;
    qz::ComPtr<IUnknown> held;
    // Attach takes over the reference that Next returned without adding another, so it is released
    // at the end of the pass, also when a later step throws.
    held.Attach(object);
    qz::ComPtr<IQZActor> child;
    HRESULT hr = held->QueryInterface(&child);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for Actor's IQZActor interface")
          .Param(u"IID", IID_IQZActor)
          .Throw();
    }
    qz::ChainIfFailed(AddActor(child.Get()), static_cast<IQZActorContainer*>(this), ctx, u"Add Actor to container");
  }
}

// ---- Destroy -------------------------------------------------------------------------------------------------------

HRESULT QZActorContainerBase::Destroy() {
  // Each step has its own logging frame, so a failing child neither keeps its siblings from being
  // destroyed nor stops RemoveAll and the base Destroy. The result is S_OK even then; failures
  // show up in the log alone.
  CQZMethodContext ctx(GetObjectCLSID(), IID_IQZActor, u"Destroy");
  {
    // The children are destroyed while their entries still hold references; RemoveAll comes
    // afterwards, outside this lock scope.
    std::lock_guard lock(m_csActors);
    for (auto& [order, child] : m_setActors) {
      IQZActor* c = child.Get();
      qz::LoggingFrame(ctx, [&] { qz::ChainIfFailed(c->Destroy(), c, ctx, u"Destroy elements"); });
    }
  }
  qz::LoggingFrame(ctx, [&] {
    qz::ChainIfFailed(RemoveAll(), static_cast<IQZActorContainer*>(this), ctx, u"Remove elements");
  });
  qz::LoggingFrame(ctx, [&] {
    qz::ChainIfFailed(QZActorImpl::Destroy(), static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx,
                      u"Call base class Destroy");
  });
  return S_OK;
}

// ---- the steps passed on to the children ---------------------------------------------------------------------------

HRESULT QZActorContainerBase::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                          FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    // Content may be set from AS_Created_e up to, but not including, AS_Built_e. Cue and Build are
    // stricter and want exactly AS_Created_e.
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
    qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
    qz::ChainIfFailed(QZActorImpl::InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime),
                      static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Call base class InitContent");
    // Every child gets the same base row and row count as the container; no rows are divided among
    // them.
    ForChildren(ctx, u"Init elements' content",
                [&](IQZActor* c) { return c->InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime); });
  });
}

HRESULT QZActorContainerBase::Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) {
  return Method(u"Cue", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreated);
    qz::CheckParameter(ctx, pIUnkStageManager != nullptr, u"pIUnkStageManager");
    ForChildren(ctx, u"Cue elements", [&](IQZActor* c) { return c->Cue(pIUnkStageManager, ftPlayTime); });
  });
}

// Builds the children only: it neither calls the base class Build nor changes m_dwStatus. It has
// its own loop instead of ForChildren because failed children may be erased on the way.
HRESULT QZActorContainerBase::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    std::lock_guard lock(m_csActors);
    for (auto it = m_setActors.begin(); it != m_setActors.end();) {
      IQZActor* child = it->second.Get();
      DWORD status = 0;
      qz::ChainIfFailed(child->GetStatus(&status), child, ctx, u"Check Actor Status");
      // Children already built are passed over, so a Build repeated after a failure carries on
      // with the rest.
      if (status >= AS_Built_e) {
        ++it;
        continue;
      }
      HRESULT hr = child->Build(pIQZGraphic, ftPlayTime);
      if (SUCCEEDED(hr)) {
        ++it;
        continue;
      }
      // The child's fail mode decides. Take A, B and C, where B fails: with "log" or "ignore" B is
      // removed, C is still built and the method can succeed; with "throw" the failure is raised
      // here, A stays built, B stays in the container and C is not reached.
      if (!DropFailedChild(child, hr, ctx, u"Build element")) qz::ChainIfFailed(hr, child, ctx, u"Build element");
      {
        // The block keeps this object alive just across Destroy, whose result is discarded because
        // the child is dropped whatever it answers.
        CQZErrorInfoKeeper keep;
        (void)child->Destroy();
      }
      // Must follow Destroy, since child is a raw pointer and the entry may hold the last
      // reference. erase returns the next entry, so the iterator is not advanced again.
      it = m_setActors.erase(it);  // the entry's reference goes with it, once
    }
  });
}

HRESULT QZActorContainerBase::Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, u"m_dwStatus - Object not Built");
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    // Held over the base Refresh and the children's, so the set cannot change between them.
    // ForChildren locks m_csActors again on the same thread, so the mutex has to stay recursive.
    std::lock_guard lock(m_csActors);
    qz::ChainIfFailed(QZActorImpl::Refresh(pIQZGraphic, ftPlayTime),
                      static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)), ctx, u"Call base class Refresh");
    ForChildren(ctx, u"Refresh elements", [&](IQZActor* c) { return c->Refresh(pIQZGraphic, ftPlayTime); });
  });
}

HRESULT QZActorContainerBase::OnStage() {
  return Method(u"OnStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kActorNotBuilt);
    // Only the children are told; the base class OnStage is not called, and OffStage works the
    // same way.
    ForChildren(ctx, u"OnStage elements", [&](IQZActor* c) { return c->OnStage(); });
  });
}

HRESULT QZActorContainerBase::OffStage() {
  return Method(u"OffStage", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kActorNotBuilt);
    ForChildren(ctx, u"OffStage elements", [&](IQZActor* c) { return c->OffStage(); });
  });
}

// ---- cloning -------------------------------------------------------------------------------------------------------

HRESULT QZActorContainerBase::InitClone(QZActorContainerBase* pOriginal) {
  CQZMethodContext ctx(GetObjectCLSID(), u"InitClone");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    qz::ChainIfFailed(QZActorImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    qz::ComPtr<IQZActor> self = Self();
    std::lock_guard lock(m_csActors);
    // Keeps the source's children from changing while they are copied. Both locks last until the
    // loop is done.
    std::lock_guard sourceLock(pOriginal->m_csActors);
    for (auto& [order, child] : pOriginal->m_setActors) {
      qz::ComPtr<IQZCloneableObject> cloneable;
      HRESULT hr = child->QueryInterface(&cloneable);
      // One child without IQZCloneableObject fails the whole clone; it is not skipped.
      if (FAILED(hr)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for cloneable object interface")
            .Param(u"IID", IID_IQZCloneableObject)
            .Throw();
      }
      qz::ComPtr<IQZActor> clone;
      qz::ChainIfFailed(cloneable->Clone(QZ_IID_PPV_ARGS(&clone)), cloneable, ctx,
                        u"Clone element");
      // The clone belongs to this container: its geometry and resizing reach this one, not the source.
      qz::ChainIfFailed(clone->SetParentActor(self.Get()), clone, ctx, u"Set clone's parent actor");
      qz::ChainIfFailed(AddActor(clone.Get()), static_cast<IQZActorContainer*>(this), ctx, u"Add Actor to container");
    }
  });
}
