// CoQZAGroup (Halvora.QZAGroup): gathers the actors of one storyboard node's children into one actor. It draws
// only its own box; its children, made by the actor factory at Create, draw themselves when its Refresh passes
// on to them. It is their resize site, and resizable itself inside its own parent. Its display extents are the
// size of the union of its children's rectangles.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzactorresizeimpl.h"
#include "actorframework/qzactorresizesitebase.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcloneableobjectimpl.h"
#include "actorframework/qzfailmodeimpl.h"
#include "actorframework/qzstoryboardimpl.h"

class CoQZAGroup
    : public qz::ComClass<CoQZAGroup, IQZAGroup, QZActorResizeImpl, IQZStoryBoardRegister, QZStoryBoardImpl,
                          QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZAGroup, IQZActor, IQZActorContainer, IQZActorResize,
                                                IQZActorResizeSite, IQZStoryBoardRegister, IQZStoryBoardUI>,
                          QZCloneableObjectImpl<CoQZAGroup>, qz::FreeThreadedMarshaler, QZActorResizeSiteBase>,
      public qz::ClassMethods<CoQZAGroup, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAGroup, IQZActor>::Method;
  using qz::ClassMethods<CoQZAGroup, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAGroup];

  ~CoQZAGroup() override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZAGroup; }
  // IQZActorContainer and IQZActorResizeSite come from the site base's parts.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QuerySiteParts(iid, ppv); }

  // ---- IQZActor / IQZActor2 ----------------------------------------------------------------------------------
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // As Create: the children are made and the group ends at AS_Created_e (or destroyed on failure).
  HRESULT CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                      tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT Destroy() override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- IQZCloneableObject: a new group with clones of the children (from AS_Created_e on) ---------------------
  HRESULT Clone(REFIID riid, void** ppInterface) override;
  HRESULT InitClone(CoQZAGroup* pOriginal);

 private:
  QZAttributeList m_attributes;
};
