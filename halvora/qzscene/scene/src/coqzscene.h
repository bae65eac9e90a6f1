// CoQZScene (Halvora.QZScene): the scene of every ordinary act. It gets its costume (fail mode, duration) and its
// child actors from the storyboard factories of its act's producer, passes the act's lifecycle calls on to its
// actors in their sequence order, hands its muppets to the next scene, takes muppets in, and is the resize site
// of its top-level actors (against the act's rectangle; a scene never grows).
//
// Locks: the container lock (m_csActors, from QZActorContainerImpl) guards the child set. A walk copies the
// children under it and runs over the copy without it, so a child may call back into the scene (resize site,
// parent scene) while it is called. A muppet transfer takes the source's container lock before the
// destination's, never both at once here. The identity, timing and name members have no lock: the act sets them
// before it hands the scene to other threads.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "actorframework/qzactorcontainerimpl.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzfailmodeimpl.h"
#include "actorframework/qzresizesite.h"

#include <string>
#include <vector>

inline constexpr qz::CategoryInfo kCategoryHalvoraSceneObjects{CATID_HalvoraSceneObjects, u"Halvora Scene Objects"};
inline constexpr qz::CategoryInfo kCategoryHalvoraStoryBoardRegistrableObjects{
    CATID_HalvoraStoryBoardRegistrableObjects, u"Halvora StoryBoard Registrable Objects"};
// The scenes' categories.
inline constexpr qz::CategoryInfo kHalvoraSceneCategories[] = {kCategoryHalvoraObjects, kCategoryHalvoraSceneObjects,
                                                               kCategoryHalvoraStoryBoardRegistrableObjects};

class CoQZScene : public qz::ComClass<CoQZScene, IQZScene2, IQZMuppetStage, QZFailModeImpl,
                                      qz::SupportsErrorInfo<IQZScene, IQZScene2, IQZStoryBoardRegister,
                                                            IQZActorContainer, IQZActorResizeSite, IQZMuppetStage>,
                                      IQZStoryBoardRegister, QZActorContainerImpl, IQZActorResizeSite,
                                      qz::FreeThreadedMarshaler>,
                  public qz::ClassMethods<CoQZScene, IQZScene>,
                  private QZResizeSiteOwner {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZScene, IQZScene>::Method;
  using qz::ClassMethods<CoQZScene, IQZScene>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZScene,
      .progid = u"Halvora.QZScene",
      .description = u"QZScene Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraSceneCategories,
      .aggregatable = false,
  };

  void FinalRelease();
  const CLSID& GetObjectCLSID() const override { return CLSID_QZScene; }

  // ---- IQZScene ----------------------------------------------------------------------------------------------
  HRESULT Create(IQZAct* pIQZAParentAct, LONG lSceneInstanceID, LONG lSeqOrder, LPWSTR lpwsName,
                 LPWSTR lpwsQuery) override;
  HRESULT Destroy() override;
  // Fails "Checking Pointer" (PARAM "m_pIQZParentAct") before Create and after Destroy.
  HRESULT GetParentAct(REFIID riid, void** ppInterface) override;
  HRESULT GetInstanceID(LONG* pID) override;
  HRESULT GetSequence(LONG* pSequence) override;
  HRESULT GetName(BSTR* pbstrName) override;
  HRESULT GetQuery(BSTR* pbstrQuery) override;
  HRESULT GetPlayTime(FILETIME* pftPlayTime) override;
  HRESULT SetPlayTime(FILETIME ftPlayTime) override;
  HRESULT GetDuration(LONG* plDuration) override;
  HRESULT SetDuration(LONG lDuration) override;
  // The rows from a base row that must be 0 (the act always passes 0).
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) override;
  HRESULT Cue(IUnknown* pIUnkStageManager) override;
  // Builds the actors not yet built; a failing actor is dropped or fails the build by its own fail mode.
  HRESULT Build(IQZGraphic* pIQZGraphic) override;
  // Muppets first, then the other actors, each group in sequence order.
  HRESULT Refresh(IQZGraphic* pIQZGraphic) override;
  HRESULT OnStage() override;
  HRESULT OffStage() override;

  // ---- IQZScene2 ---------------------------------------------------------------------------------------------
  HRESULT CreateProxy(IQZAct* pIQZAParentAct, LONG lSceneInstanceID, LONG lSceneDuration, LONG lSeqOrder,
                      LPWSTR lpwsName, LPWSTR lpwsQuery, LONG lNodeID) override;
  // The actors take one row each from the scene's first row (the first whose "SceneID" is lSeqOrder).
  HRESULT InitProxyContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                           IQZScene* pIQZSParentScene, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT InitProxyActor(IQZProducer* pProducer, LONG lSceneID, LONG lActorID, LONG lStyleID, IQZScene* pScene,
                         IQZTelePrompter* pTelePrompter, LONG lActorDataRow, LONG lMaxRows) override;

  // ---- IQZMuppetStage ----------------------------------------------------------------------------------------
  HRESULT TransferMuppets(IQZMuppetStage* pIQZMSDestination) override;
  // S_OK when a muppet master of this scene or the scene itself took the muppet; S_FALSE when it stays with
  // the muppet master of its old scene.
  HRESULT AddMuppet(IQZMuppet* pIQZMuppet) override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- IQZActorResizeSite (against the act's rectangle) -------------------------------------------------------
  HRESULT GetActorLeftResizeLimit(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG* plLimit) override;
  HRESULT GetActorRightResizeLimit(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG* plLimit) override;
  HRESULT GetActorTopResizeLimit(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG* plLimit) override;
  HRESULT GetActorBottomResizeLimit(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG* plLimit) override;
  HRESULT ResizeActorLeft(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG lOffset) override;
  HRESULT ResizeActorRight(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG lOffset) override;
  HRESULT ResizeActorTop(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG lOffset) override;
  HRESULT ResizeActorBottom(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG lOffset) override;

 private:
  // The children in container order, copied under the container lock.
  std::vector<qz::ComPtr<IQZActor>> Snapshot();
  // Destroys and lets go of every actor, drops the act and clears identity and timing; failures are logged.
  void Reset();
  void InitCostume(IQZProducer* producer);
  void InitActors(IQZProducer* producer);
  // Runs call on every actor in order; the first failure ends the walk, chained with step.
  template <class Call>
  void WalkActors(const CQZMethodContext& ctx, std::u16string_view step, Call&& call);
  // Refreshes the actors whose muppet answer is `muppets` (S_OK in the first pass, S_FALSE or no IQZMuppet in
  // the second).
  void RefreshPass(const CQZMethodContext& ctx, IQZGraphic* graphic, bool muppets);
  HRESULT Limit(QZEdge edge, LPCWSTR method, IQZActor* actor, DWORD options, LONG* plLimit);
  HRESULT Resize(QZEdge edge, LPCWSTR method, IQZActor* actor, DWORD options, LONG offset);

  // QZResizeSiteOwner: the act's rectangle; the children; a scene never grows.
  RECT SitePadding(const CQZMethodContext& ctx) override;
  std::vector<qz::ComPtr<IQZActor>> SiteChildren() override { return Snapshot(); }
  LONG SiteGrowth(const CQZMethodContext&, QZEdge, const RECT&) override { return 0; }
  void SiteGrow(const CQZMethodContext&, QZEdge, LONG, const RECT&) override {}

  QZAttributeList m_attributes;  // filled and emptied by EnumAttributes
  LONG m_lSceneInstanceID = 0;
  LONG m_lSeqOrder = 0;
  FILETIME m_ftPlayTime{0, 0};
  LONG m_lDuration = 0;  // milliseconds; 0: none
  std::u16string m_wsName;
  std::u16string m_wsQuery;
  qz::ComPtr<IQZAct> m_pIQZParentAct;
};
