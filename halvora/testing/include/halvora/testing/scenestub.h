// Stub bases for test doubles of scenes: every IQZScene operation answers E_NOTIMPL, and GridSceneStub adds
// IQZGridScene's, so a double lists only the operations its test uses:
//
//   class OwnedScene : public qz::ComClass<OwnedScene, qz::testing::SceneStub<>> {
//     HRESULT GetParentAct(REFIID riid, void** ppInterface) override;
//   };
//
// The template argument is the scene interface the stub implements (IQZScene, or IQZGridScene or IQZGridScene2
// for GridSceneStub; the operations an interface adds beyond those stay abstract); the stub answers its IID
// (and its bases') in QueryInterface. The operations are defined once, out of line, in halvoratestdoubles
// (halvora/testing/doubles/scenestub.cpp), which a test that uses a stub links; a scene interface not instantiated
// there is added to that file's list.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"

namespace qz::testing {
template <class I>
class SceneStub;
template <class I>
class GridSceneStub;
}  // namespace qz::testing

// Lets qz::ComClass answer the stub's interface (and the interfaces it derives from).
template <class I>
struct qz_interface_traits<qz::testing::SceneStub<I>> : qz_interface_traits<I> {};
template <class I>
struct qz_interface_traits<qz::testing::GridSceneStub<I>> : qz_interface_traits<I> {};

namespace qz::testing {

template <class I = IQZScene>
class SceneStub : public I {
 public:
  HRESULT Create(IQZAct* pIQZAParentAct, LONG lSceneInstanceID, LONG lSeqOrder, LPWSTR lpwsName,
                 LPWSTR lpwsQuery) override;
  HRESULT Destroy() override;
  HRESULT GetParentAct(REFIID riid, void** ppInterface) override;
  HRESULT GetInstanceID(LONG* pID) override;
  HRESULT GetSequence(LONG* pSequence) override;
  HRESULT GetName(BSTR* pbstrName) override;
  HRESULT GetQuery(BSTR* pbstrQuery) override;
  HRESULT GetPlayTime(FILETIME* pftPlayTime) override;
  HRESULT SetPlayTime(FILETIME ftPlayTime) override;
  HRESULT GetDuration(LONG* plDuration) override;
  HRESULT SetDuration(LONG lDuration) override;
  HRESULT InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows) override;
  HRESULT Cue(IUnknown* pIUnkStageManager) override;
  HRESULT Build(IQZGraphic* pIQZGraphic) override;
  HRESULT Refresh(IQZGraphic* pIQZGraphic) override;
  HRESULT OnStage() override;
  HRESULT OffStage() override;

 protected:
  ~SceneStub() = default;
};

template <class I = IQZGridScene>
class GridSceneStub : public SceneStub<I> {
 public:
  HRESULT BuildGridScene(FILETIME AFiletime, DWORD dwScrollRate) override;
  HRESULT RefreshSet(IQZGraphicPair** ppIQZGraphicPair) override;
  HRESULT GetFrequency(LONG* pFrequency) override;
  HRESULT GetHonorCycleSummary(LONG* pHonorCycle) override;
  HRESULT GetSceneType(tagQZSceneType* pType) override;
  HRESULT GetGridBoxWidth(LONG* pWidth) override;
  HRESULT GetNextBuildTime(FILETIME* pBuildTime) override;
  HRESULT UpdateNextBuildTime(FILETIME ftBuildTime) override;
  HRESULT GetRects(tagQZCoordinateSystem eCoordSys, RECT* pHeaderRect, RECT* pBodyRect) override;
  HRESULT HasMoreSets(LONG* pMoreSets) override;
  HRESULT BuildSceneSet(tagQZSceneRefreshInfo* pInfo) override;
  HRESULT SetPagingOrScrolling(LONG fPaging) override;
  HRESULT FindInterface(REFIID riid, void** ppInterface) override;
  HRESULT DebugDump() override;
  HRESULT SetCurrentRect(RECT rectCurrentBody) override;

 protected:
  ~GridSceneStub() = default;
};

extern template class SceneStub<IQZScene>;
extern template class SceneStub<IQZGridScene>;
extern template class SceneStub<IQZGridScene2>;
extern template class GridSceneStub<IQZGridScene>;
extern template class GridSceneStub<IQZGridScene2>;

}  // namespace qz::testing
