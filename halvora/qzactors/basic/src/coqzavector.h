// CoQZAVector (Halvora.QZAVector): a container actor that lines its children up in a row or a column. It
// measures them (its display extents are the row's length and its height, or the column's), fits its own size
// across its direction to them on Normalize, and at Build places them one after the other: packed at the tail,
// the head or the centre, or spread with even gaps. It never resizes a child and draws only its background.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "qzactorclasses.h"
#include "actorframework/qzactorresizesitebase.h"
#include "actorframework/qzattributelist.h"
#include "actorframework/qzcloneableobjectimpl.h"
#include "actorframework/qzfailmodeimpl.h"
#include "actorframework/qzstoryboardimpl.h"

class CoQZAVector
    : public qz::ComClass<CoQZAVector, IQZAVector, IQZStoryBoardRegister, QZStoryBoardImpl, QZFailModeImpl,
                          qz::SupportsErrorInfo<IQZAVector, IQZActor, IQZActorContainer, IQZStoryBoardRegister,
                                                IQZStoryBoardUI, IQZCloneableObject>,
                          QZCloneableObjectImpl<CoQZAVector>, qz::FreeThreadedMarshaler, QZActorResizeSiteBase>,
      public qz::ClassMethods<CoQZAVector, IQZActor> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZAVector, IQZActor>::Method;
  using qz::ClassMethods<CoQZAVector, IQZActor>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAVector];
  const CLSID& GetObjectCLSID() const override { return kClassInfo.clsid; }
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) { return QuerySiteParts(iid, ppv); }

  CoQZAVector() { ResetMembers(); }

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  // Destroys the children and resets the layout; always S_OK.
  HRESULT Destroy() override;
  // The background's and fail mode's attributes, then "vector-align", "vector-orient" and "vector-spacing".
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  // Content: the row's length and height (a column's width and length), then the background's layers.
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override;
  // Builds the children, then places them along the vector; once.
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;

  // ---- IQZAVector --------------------------------------------------------------------------------------------
  HRESULT GetAttributes(tagQZAVectorStruct* psAttrib) override;
  // A refused alignment or orientation clears its bit in the caller's record and fails the call, after the
  // valid fields were stored.
  HRESULT SetAttributes(tagQZAVectorStruct* psAttrib) override;
  // Fits the size across the direction to the children and moves them so that none lies before 0 there.
  HRESULT Normalize() override;

  // ---- IQZStoryBoardRegister ---------------------------------------------------------------------------------
  HRESULT GetObjectInfo(tagQZObjectInfo* pInfo) override;
  HRESULT EnumAttributes(IQZEnumAttributes** ppEnum) override;

  // ---- IQZCloneableObject ------------------------------------------------------------------------------------
  HRESULT Clone(REFIID riid, void** ppInterface) override;

  // The source's base members, cloned children, fail mode and layout; the clone is created.
  HRESULT InitClone(CoQZAVector* pOriginal);
  // The layout members to their defaults.
  HRESULT Reset();

  // ---- layout steps (each walks the children under the container's lock) -----------------------------------
  // Length along the vector (spacing before every child of non-zero height but the first counted), and the
  // range the children cover across it, which always holds 0.
  HRESULT GetExtentParameters(LONG* lTangentLength, LONG* lNormalMin, LONG* lNormalMax);
  HRESULT GetSumHeight(LONG* sum, LONG spacing);
  HRESULT GetSumWidth(LONG* sum, LONG spacing);
  // Puts the children one after the other from start, step spacing after each.
  HRESULT DistributeElements(LONG start, LONG stepSpacing);

  // ---- one view of the vector for its own calls --------------------------------------------------------------
  IQZActor* Self() { return static_cast<IQZActor*>(static_cast<QZActorImpl*>(this)); }

 private:
  void ResetMembers();
  bool IsRow() const { return m_voOrientation == VO_LeftToRight_e || m_voOrientation == VO_RightToLeft_e; }
  HRESULT GetSum(LPCWSTR method, bool widths, LONG* sum, LONG spacing);

  tagQZVectorAlign m_vaAlignment = VA_AlignTail_e;
  tagQZVectorOrientation m_voOrientation = VO_LeftToRight_e;
  LONG m_lSpacing = 0;
  QZAttributeList m_attributes;  // filled only while EnumAttributes runs
};
