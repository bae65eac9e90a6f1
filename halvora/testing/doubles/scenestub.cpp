/*
 * Gives the operations of SceneStub and GridSceneStub one shared answer, E_NOTIMPL, so a test
 * double overrides just the operations its test drives. The bodies read no argument, write through
 * no pointer and keep no state, so calls may come in any order and have no effect. The explicit
 * instantiations at the end emit the code for the listed interfaces. Because the bodies live in
 * this source file and not in a header, a double over an interface that is not listed would fail
 * to link.
 */
#include "halvora/testing/scenestub.h"

namespace qz::testing {

template <class I>
HRESULT SceneStub<I>::Create(IQZAct*, LONG, LONG, LPWSTR, LPWSTR) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::Destroy() {
  return E_NOTIMPL;
}
// SceneBase in basicscenes.h overrides this one and forwards the query to its act. Without such an
// override the caller's pointer stays as it was, so the HRESULT has to be checked before the
// pointer is used.
template <class I>
HRESULT SceneStub<I>::GetParentAct(REFIID, void**) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::GetInstanceID(LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::GetSequence(LONG*) {
  return E_NOTIMPL;
}
// No string is allocated, so the caller has nothing to free after this answer.
template <class I>
HRESULT SceneStub<I>::GetName(BSTR*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::GetQuery(BSTR*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::GetPlayTime(FILETIME*) {
  return E_NOTIMPL;
}
// The time is dropped, not stored; a double that has to hand it back must override both the setter
// and the getter.
template <class I>
HRESULT SceneStub<I>::SetPlayTime(FILETIME) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::GetDuration(LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::SetDuration(LONG) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::InitContent(IQZTelePrompter*, LONG, LONG) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::Cue(IUnknown*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::Build(IQZGraphic*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::Refresh(IQZGraphic*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::OnStage() {
  return E_NOTIMPL;
}
template <class I>
HRESULT SceneStub<I>::OffStage() {
  return E_NOTIMPL;
}

template <class I>
HRESULT GridSceneStub<I>::BuildGridScene(FILETIME, DWORD) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::RefreshSet(IQZGraphicPair**) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::GetFrequency(LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::GetHonorCycleSummary(LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::GetSceneType(tagQZSceneType*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::GetGridBoxWidth(LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::GetNextBuildTime(FILETIME*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::UpdateNextBuildTime(FILETIME) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::GetRects(tagQZCoordinateSystem, RECT*, RECT*) {
  return E_NOTIMPL;
}
// The flag is not written. A paging loop that looks at its own variable and not at the HRESULT
// would act on whatever value it put there beforehand.
template <class I>
HRESULT GridSceneStub<I>::HasMoreSets(LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::BuildSceneSet(tagQZSceneRefreshInfo*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::SetPagingOrScrolling(LONG) {
  return E_NOTIMPL;
}
// No reference is added on behalf of the caller, so there is none to release.
template <class I>
HRESULT GridSceneStub<I>::FindInterface(REFIID, void**) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::DebugDump() {
  return E_NOTIMPL;
}
template <class I>
HRESULT GridSceneStub<I>::SetCurrentRect(RECT) {
  return E_NOTIMPL;
}

// These lines must stay below the definitions: an explicit instantiation emits only the members
// whose bodies are visible at that point. An interface needs one line for each template it is used
// with, so IQZGridScene2 appears in both groups while IQZScene appears only with SceneStub.
template class SceneStub<IQZScene>;
template class SceneStub<IQZGridScene>;
template class SceneStub<IQZGridScene2>;
template class GridSceneStub<IQZGridScene>;
template class GridSceneStub<IQZGridScene2>;

}  // namespace qz::testing
