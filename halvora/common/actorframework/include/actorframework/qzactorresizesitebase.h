// QZActorResizeSiteBase: the container actor base with the resize site (IQZActorResizeSite) for its children.
// Its padding rectangle is P; it grows when it is itself resizable (answers IQZActorResize with a mode for the
// edge), through its own resize site, so a growth climbs the actor tree.
//
//   class CoQZAGroup : public qz::ComClass<CoQZAGroup, QZFailModeImpl, QZActorResizeSiteBase, QZActorResizeImpl,
//                                          ...> {
//     HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QuerySiteParts(iid, ppv); }
//   };
#pragma once

#include "actorframework/qzactorcontainerbase.h"
#include "actorframework/qzresizesite.h"

class QZActorResizeSiteBase;

template <>
struct qz_interface_traits<QZActorResizeSiteBase> {
  static constexpr const IID& iid = IID_IQZActor2;
  using base = IQZActor;
};

class QZActorResizeSiteBase : public QZActorContainerBase, public IQZActorResizeSite, private QZResizeSiteOwner {
 public:
  using QZActorImpl::AddRef;
  using QZActorImpl::QueryInterface;
  using QZActorImpl::Release;

  HRESULT GetActorLeftResizeLimit(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG* plLimit) override;
  HRESULT GetActorRightResizeLimit(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG* plLimit) override;
  HRESULT GetActorTopResizeLimit(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG* plLimit) override;
  HRESULT GetActorBottomResizeLimit(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG* plLimit) override;
  HRESULT ResizeActorLeft(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG lOffset) override;
  HRESULT ResizeActorRight(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG lOffset) override;
  HRESULT ResizeActorTop(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG lOffset) override;
  HRESULT ResizeActorBottom(IQZActor* pIQZAObject, DWORD dwSizeOption, LONG lOffset) override;

  // IQZActorContainer and IQZActorResizeSite for the class's QueryInterfaceExtra.
  HRESULT QuerySiteParts(REFIID iid, void** ppv);

 private:
  HRESULT Limit(QZEdge edge, LPCWSTR method, IQZActor* child, DWORD options, LONG* plLimit);
  HRESULT Resize(QZEdge edge, LPCWSTR method, IQZActor* child, DWORD options, LONG offset);
  qz::ComPtr<IQZActor> SelfActor();

  RECT SitePadding(const CQZMethodContext& ctx) override;
  std::vector<qz::ComPtr<IQZActor>> SiteChildren() override;
  LONG SiteGrowth(const CQZMethodContext& ctx, QZEdge edge, const RECT& padding) override;
  void SiteGrow(const CQZMethodContext& ctx, QZEdge edge, LONG ext, const RECT& padding) override;
};
