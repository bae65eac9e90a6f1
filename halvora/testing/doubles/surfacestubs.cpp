/*
 * Answers E_NOTIMPL for the operations of the graphic, color and font stubs, so a double overrides
 * just what its test needs. Nothing is drawn, stored or locked, and output arguments keep the
 * values the caller gave them. GraphicStub is a template whose code is emitted by the explicit
 * instantiations below its bodies; ColorStub and FontStub are ordinary classes and need none.
 */
#include "halvora/testing/surfacestubs.h"

namespace qz::testing {

template <class I>
HRESULT GraphicStub<I>::Create(LONG, LONG, DWORD*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GraphicStub<I>::Clear(LONG, LONG, LONG, LONG, DWORD) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GraphicStub<I>::CopyBits(LONG, LONG, LONG, LONG, IQZGraphic*, LONG, LONG) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GraphicStub<I>::GetBits(LONG, LONG, LONG, DWORD*, LONG*) {
  return E_NOTIMPL;
}
// The caller's sizes stay untouched. Read in basictesting.h starts both at 0, so over a double
// that leaves this operation alone it sees a 0 x 0 surface.
template <class I>
HRESULT GraphicStub<I>::GetSize(LONG*, LONG*) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GraphicStub<I>::SetOrigin(LONG, LONG) {
  return E_NOTIMPL;
}
template <class I>
HRESULT GraphicStub<I>::GetOrigin(LONG*, LONG*) {
  return E_NOTIMPL;
}
// The pointer is not set. Read in basictesting.h starts it at null, records a failed expectation
// for this result and then skips the copy, which leaves its pixel vector empty.
template <class I>
HRESULT GraphicStub<I>::GetBitsPtr(DWORD**) {
  return E_NOTIMPL;
}
// Neither this nor the other three lock operations takes or counts anything, so a lock and its
// unlock need not be paired here.
template <class I>
HRESULT GraphicStub<I>::ReadLock() {
  return E_NOTIMPL;
}
template <class I>
HRESULT GraphicStub<I>::ReadUnlock() {
  return E_NOTIMPL;
}
template <class I>
HRESULT GraphicStub<I>::WriteLock() {
  return E_NOTIMPL;
}
template <class I>
HRESULT GraphicStub<I>::WriteUnlock() {
  return E_NOTIMPL;
}

// Keep these after the bodies above, which must be visible to be emitted. A double over another
// graphic interface needs its own line here in order to link.
template class GraphicStub<IQZGraphic>;
template class GraphicStub<IQZGraphic2>;

// A color set through any of these forms is not kept, and no form is converted to another: after
// SetRGBA32, GetRed still fails and leaves its byte unwritten. A double that needs a consistent
// color has to override the setters and getters it uses together.
HRESULT ColorStub::SetCostume(IQZCostume*, LPWSTR) { return E_NOTIMPL; }
HRESULT ColorStub::GetComponents(BYTE*, BYTE*, BYTE*, BYTE*) { return E_NOTIMPL; }
HRESULT ColorStub::SetComponents(BYTE, BYTE, BYTE, BYTE) { return E_NOTIMPL; }
HRESULT ColorStub::GetRed(BYTE*) { return E_NOTIMPL; }
HRESULT ColorStub::SetRed(BYTE) { return E_NOTIMPL; }
HRESULT ColorStub::GetGreen(BYTE*) { return E_NOTIMPL; }
HRESULT ColorStub::SetGreen(BYTE) { return E_NOTIMPL; }
HRESULT ColorStub::GetBlue(BYTE*) { return E_NOTIMPL; }
HRESULT ColorStub::SetBlue(BYTE) { return E_NOTIMPL; }
HRESULT ColorStub::GetAlpha(BYTE*) { return E_NOTIMPL; }
HRESULT ColorStub::SetAlpha(BYTE) { return E_NOTIMPL; }
HRESULT ColorStub::GetRGBA32(DWORD*) { return E_NOTIMPL; }
HRESULT ColorStub::SetRGBA32(DWORD) { return E_NOTIMPL; }
HRESULT ColorStub::GetCOLORREF(DWORD*) { return E_NOTIMPL; }
HRESULT ColorStub::SetCOLORREF(DWORD) { return E_NOTIMPL; }

// Font attributes behave the same way: SetHeight followed by GetHeight yields E_NOTIMPL and an
// unchanged LONG.
HRESULT FontStub::CreateFont() { return E_NOTIMPL; }
HRESULT FontStub::GetRenderer(REFIID, void**) { return E_NOTIMPL; }
HRESULT FontStub::SetCostume(IQZCostume*, LPWSTR) { return E_NOTIMPL; }
HRESULT FontStub::SetFontDirect(LONG, LONG, LONG, tagQZFontStyle, DWORD, LPWSTR) { return E_NOTIMPL; }
// The structure is not filled in, not even partly, so its fields hold whatever the caller put
// there.
HRESULT FontStub::GetAttributes(tagQZPFontStruct*) { return E_NOTIMPL; }
HRESULT FontStub::SetAttributes(tagQZPFontStruct*) { return E_NOTIMPL; }
HRESULT FontStub::GetHeight(LONG*) { return E_NOTIMPL; }
HRESULT FontStub::SetHeight(LONG) { return E_NOTIMPL; }
HRESULT FontStub::GetWidth(LONG*) { return E_NOTIMPL; }
HRESULT FontStub::SetWidth(LONG) { return E_NOTIMPL; }
HRESULT FontStub::GetWeight(LONG*) { return E_NOTIMPL; }
HRESULT FontStub::SetWeight(LONG) { return E_NOTIMPL; }
HRESULT FontStub::GetStyle(tagQZFontStyle*) { return E_NOTIMPL; }
HRESULT FontStub::SetStyle(tagQZFontStyle) { return E_NOTIMPL; }
HRESULT FontStub::GetCharSet(DWORD*) { return E_NOTIMPL; }
HRESULT FontStub::SetCharSet(DWORD) { return E_NOTIMPL; }
// No face name is allocated, so there is no BSTR to free.
HRESULT FontStub::GetFaceName(BSTR*) { return E_NOTIMPL; }
HRESULT FontStub::SetFaceName(LPWSTR) { return E_NOTIMPL; }

}  // namespace qz::testing
