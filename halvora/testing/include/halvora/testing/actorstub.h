// Stub bases for test doubles of actors: every IQZActor operation answers E_NOTIMPL, so a double lists only the
// operations its test uses. A double derives through the stub and names it as its first interface:
//
//   class PlacedActor : public qz::ComClass<PlacedActor, qz::testing::ActorStub<>> {
//     HRESULT GetSeqOrder(LONG* plSeqOrder) override;  // the one operation the test drives
//   };
//
// ActorStub<IQZActor2> does the same for an actor that answers IQZActor2 (its two proxy operations stay
// abstract). The stub answers the IID of the interface it implements (and its bases) in QueryInterface.
// The operations are defined once, out of line, in halvoratestdoubles (halvora/testing/doubles/actorstub.cpp),
// which a test that uses a stub links; an actor interface not instantiated there is added to that file's list.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"

namespace qz::testing {
template <class I>
class ActorStub;
}  // namespace qz::testing

// Lets qz::ComClass answer the stub's interface (and the interfaces it derives from).
template <class I>
struct qz_interface_traits<qz::testing::ActorStub<I>> : qz_interface_traits<I> {};

namespace qz::testing {

template <class I = IQZActor>
class ActorStub : public I {
 public:
  HRESULT Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) override;
  HRESULT Destroy() override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) override;
  HRESULT SetParentScene(IQZScene* pIQZSParentScene) override;
  HRESULT GetParentScene(REFIID riid, void** ppInterface) override;
  HRESULT SetParentActor(IQZActor* pIQZAParentActor) override;
  HRESULT GetParentActor(REFIID riid, void** ppInterface) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume) override;
  HRESULT GetCostume(REFIID riid, void** ppInterface) override;
  HRESULT SetBackground(IQZPBackground* pIQZPBackground) override;
  HRESULT GetBackground(REFIID riid, void** ppInterface) override;
  HRESULT SetSeqOrder(LONG lSeqOrder) override;
  HRESULT GetSeqOrder(LONG* plSeqOrder) override;
  HRESULT GetInstanceID(LONG* plID) override;
  HRESULT GetName(BSTR* pbstrName) override;
  HRESULT SetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT* pRect) override;
  HRESULT GetBoundsRect(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, RECT* pRect) override;
  HRESULT SetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                            POINT ptPosition) override;
  HRESULT GetBoundsPosition(tagQZBoundsRectType eRectType, tagQZCoordinateSystem eCoordSys, DWORD dwAlign,
                            POINT* pptPosition) override;
  HRESULT SetBoundsWidth(tagQZBoundsRectType eRectType, LONG lWidth) override;
  HRESULT GetBoundsWidth(tagQZBoundsRectType eRectType, LONG* plWidth) override;
  HRESULT SetBoundsHeight(tagQZBoundsRectType eRectType, LONG lHeight) override;
  HRESULT GetBoundsHeight(tagQZBoundsRectType eRectType, LONG* plHeight) override;
  HRESULT OffsetBoundsRect(LONG lXOffset, LONG lYOffset) override;
  HRESULT TransformBoundsRect(LONG lXScalar, LONG lXOffset, LONG lYScalar, LONG lYOffset) override;
  HRESULT SetStatus(DWORD dwStatus) override;
  HRESULT GetStatus(DWORD* pdwStatus) override;
  HRESULT GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) override;
  HRESULT GetRequiredSurfaceRect(tagQZCoordinateSystem eCoordSys, RECT* pRect) override;
  HRESULT Cue(IUnknown* pIUnkStageManager, FILETIME ftPlayTime) override;
  HRESULT Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT Refresh(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) override;
  HRESULT OnStage() override;
  HRESULT OffStage() override;

 protected:
  ~ActorStub() = default;
};

extern template class ActorStub<IQZActor>;
extern template class ActorStub<IQZActor2>;

}  // namespace qz::testing
