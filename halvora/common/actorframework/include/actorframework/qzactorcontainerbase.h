// QZActorContainerBase: the base of the actor classes whose content is a set of child actors (group, vector).
// It joins the actor base with the child set and applies each lifecycle step to every child after its own part:
// Create makes the children from the storyboard through the actor factory; InitContent, Cue, Refresh, OnStage
// and OffStage pass on to every child in set order (the first failing child ends the step); Build builds the
// children under their fail modes, dropping those whose mode says so; Destroy destroys and releases them all.
// Like the actor base it never moves its own status: the concrete class does.
#pragma once

#include "actorframework/qzactorcontainerimpl.h"
#include "actorframework/qzactorimpl.h"

class QZActorContainerBase;

// Lets qz::ComClass answer IQZActor2 and IQZActor with the base listed among a class's interfaces; the class
// answers IQZActorContainer from its QueryInterfaceExtra through QueryContainer. The base holds two IUnknown
// paths, so it is not the first interface a class lists (the first one names the object's identity):
//
//   class CoQZAGroup : public qz::ComClass<CoQZAGroup, QZFailModeImpl, QZActorContainerBase, ...> {
//     HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QueryContainer(iid, ppv); }
template <>
struct qz_interface_traits<QZActorContainerBase> {
  static constexpr const IID& iid = IID_IQZActor2;
  using base = IQZActor;
};

class QZActorContainerBase : public QZActorImpl, public QZActorContainerImpl {
 public:
  // One IUnknown for both parts (the concrete class supplies it).
  using QZActorImpl::AddRef;
  using QZActorImpl::QueryInterface;
  using QZActorImpl::Release;

 protected:
  // The frames of both parts and of the container itself are the actor's (both parts have them).
  using qz::ObjectMethods<QZActorImpl, IQZActor>::Method;
  using qz::ObjectMethods<QZActorImpl, IQZActor>::MethodOf;

 public:

  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                      tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Destroys every child (failures logged), releases them, then the base Destroy; always S_OK.
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT OnStage() override;
  HRESULT OffStage() override;

  // The one identity both parts name in their method contexts.
  const CLSID& GetObjectCLSID() const override = 0;

  // IQZActorContainer for iid IID_IQZActorContainer (one reference), else E_NOINTERFACE.
  HRESULT QueryContainer(REFIID iid, void** ppv);

  // The base InitClone, then a clone of every child of the source, in its order, each made a child of this
  // container (its parent actor is this container, not the source).
  HRESULT InitClone(QZActorContainerBase* pOriginal);

 private:
  // The children of this node from the actor factory, added to the set.
  void CreateChildren(const CQZMethodContext& ctx);
  // This object's own IQZActor (the outer object's when aggregated).
  qz::ComPtr<IQZActor> Self();
  // Calls step on every child in set order; the first failure is chained as text.
  template <class Step>
  void ForChildren(const CQZMethodContext& ctx, std::u16string_view text, Step step);
};
