// CoQZAMuppetMaster (Halvora.QZAMuppetMaster): an anchor for a muppet, an actor that lives on from one scene of
// an act into the next (a clock, a grid cell, a video window). An originating master makes the muppet from its
// storyboard node's child through the actor factory and drives it fully; a receiving master in a later scene
// accepts the muppet whose instance id its costume names, when the act hands it over, and only places,
// refreshes and stages it. Build places the muppet inside the master's padding rectangle by the alignments.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "qzactorclasses.h"
#include "actorframework/qzactorimpl.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzfailmodeimpl.h"
#include "actorframework/qzstoryboardimpl.h"

class CoQZAMuppetMaster
    : public qz::ComClass<CoQZAMuppetMaster, IQZAMuppetMaster, QZActorImpl, IQZMuppeteer, IQZStoryBoardRegister,
                          QZStoryBoardImpl, QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZAMuppetMaster, IQZActor, IQZMuppeteer, IQZStoryBoardRegister,
                                                IQZStoryBoardUI>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZAMuppetMaster, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAMuppetMaster, IQZActor>::Method;
  using qz::ClassMethods<CoQZAMuppetMaster, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAMuppetMaster];
  const CLSID& GetObjectCLSID() const override { return kClassInfo.clsid; }

  ~CoQZAMuppetMaster() override;

  // ---- IQZActor, IQZActor2 ---------------------------------------------------------------------------------
  // A status of AS_Created_e or more is refused and changes nothing. With an instance id, the master makes its
  // node's first child through the actor factory and owns it.
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // As Create, through the base's proxy creation.
  HRESULT CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                      tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Destroys a muppet still carried; always S_OK.
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override;
  HRESULT Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) override;
  // Builds an owned muppet, then places the muppet (owned or accepted) by the alignments.
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT OnStage() override;
  HRESULT OffStage() override;

  // ---- IQZMuppeteer ------------------------------------------------------------------------------------------
  HRESULT CanAcceptMuppet(IQZMuppet* pIQZMuppet) override;
  HRESULT AcceptMuppet(IQZMuppet* pIQZMuppet) override;
  // Hands the muppet to the next scene; S_OK when taken (the master carries nothing then), S_FALSE when kept.
  HRESULT TransferMuppet(IQZMuppetStage* pIQZMSDestination) override;

  // ---- IQZAMuppetMaster --------------------------------------------------------------------------------------
  HRESULT GetAttributes(tagQZAMuppetMasterStruct* psAttrib) override;
  HRESULT SetAttributes(tagQZAMuppetMasterStruct* psAttrib) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

 private:
  HRESULT CreateCommon(const CQZMethodContext& ctx, bool proxy, IQZScene* scene, IQZActor* parent, LONG id, LONG style,
                       tagQZCoordinateSystem cs, RECT* rect, LONG seq, LPWSTR name);
  HRESULT Reset();
  void CheckMuppet(const CQZMethodContext& ctx) const;

  qz::ComPtr<IQZActor> m_pIQZActor;  // the muppet carried now
  LONG muppet_instance_ = 0;
  bool owns_muppet_ = false;
  tagQZMuppetAlign vert_align_ = MA_VertAlignTop_e;
  tagQZMuppetAlign horz_align_ = MA_HorzAlignLeft_e;
  QZAttributeList m_attributes;
};
