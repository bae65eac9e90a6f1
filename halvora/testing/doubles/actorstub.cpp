/*
 * Gives every actor method defined here the same answer, E_NOTIMPL, so that a test actor built on
 * the template has to supply only the calls its test needs. A call that a test did not expect
 * therefore shows up as a failed HRESULT instead of passing unnoticed. The methods keep no state
 * and depend on no order of calls. Their bodies are compiled here for two interfaces, by the
 * instantiations at the end.
 */
#include "halvora/testing/actorstub.h"

namespace qz::testing {

template <class I>
HRESULT ActorStub<I>::Create(IQZScene*, IQZActor*, LONG, tagQZCoordinateSystem, RECT*, LONG, LPWSTR) {
  // The parameters are unnamed because none is read; null pointers make no difference to the
  // result.
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::Destroy() {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::InitContent(IQZTelePrompter*, LONG, LONG, FILETIME) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetParentScene(IQZScene*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetParentScene(REFIID, void**) {
  // The out pointer is not written, here or in the other getters. A caller must check the result
  // before using it, and a variable set beforehand keeps its value.
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetParentActor(IQZActor*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetParentActor(REFIID, void**) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetCostume(IQZCostume*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetCostume(REFIID, void**) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetBackground(IQZPBackground*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetBackground(REFIID, void**) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetSeqOrder(LONG) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetSeqOrder(LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetInstanceID(LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetName(BSTR*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetBoundsRect(tagQZBoundsRectType, tagQZCoordinateSystem, RECT*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetBoundsRect(tagQZBoundsRectType, tagQZCoordinateSystem, RECT*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetBoundsPosition(tagQZBoundsRectType, tagQZCoordinateSystem, DWORD, POINT) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetBoundsPosition(tagQZBoundsRectType, tagQZCoordinateSystem, DWORD, POINT*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetBoundsWidth(tagQZBoundsRectType, LONG) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetBoundsWidth(tagQZBoundsRectType, LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetBoundsHeight(tagQZBoundsRectType, LONG) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetBoundsHeight(tagQZBoundsRectType, LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::OffsetBoundsRect(LONG, LONG) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::TransformBoundsRect(LONG, LONG, LONG, LONG) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::SetStatus(DWORD) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetStatus(DWORD*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetDisplayExtents(IQZGraphic*, FILETIME, tagQZDisplayExtents*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::GetRequiredSurfaceRect(tagQZCoordinateSystem, RECT*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::Cue(IUnknown*, FILETIME) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::Build(IQZGraphic*, FILETIME) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::Render(IQZGraphic*, FILETIME) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::Refresh(IQZGraphic*, FILETIME) {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::OnStage() {
  return E_NOTIMPL;
}
template <class I>
HRESULT ActorStub<I>::OffStage() {
  return E_NOTIMPL;
}

// The template bodies are in a source file, so other sources can link against them only for the
// interfaces instantiated here. A stub for a further interface needs its own line.
template class ActorStub<IQZActor>;
// Instantiating the class compiles all the members defined above, including those no test calls,
// so a mistake in any body shows when this file is built.
template class ActorStub<IQZActor2>;

}  // namespace qz::testing
