// Stub bases for test doubles of surfaces and their property objects: every operation of IQZGraphic, IQZPColor
// and IQZPFont answers E_NOTIMPL, so a double lists only the operations its test uses:
//
//   class SizedSurface : public qz::ComClass<SizedSurface, qz::testing::GraphicStub<>> {
//     HRESULT GetSize(LONG* pnWidth, LONG* pnHeight) override;
//   };
//
// GraphicStub<IQZGraphic2> implements IQZGraphic's operations for a surface that answers IQZGraphic2 (the two
// it adds stay abstract). A stub answers the IID of the interface it implements (and its bases') in
// QueryInterface. The operations are defined once, out of line, in halvoratestdoubles
// (halvora/testing/doubles/surfacestubs.cpp), which a test that uses a stub links.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"

namespace qz::testing {
template <class I>
class GraphicStub;
class ColorStub;
class FontStub;
}  // namespace qz::testing

// Lets qz::ComClass answer each stub's interface (and the interfaces it derives from).
template <class I>
struct qz_interface_traits<qz::testing::GraphicStub<I>> : qz_interface_traits<I> {};
template <>
struct qz_interface_traits<qz::testing::ColorStub> : qz_interface_traits<IQZPColor> {};
template <>
struct qz_interface_traits<qz::testing::FontStub> : qz_interface_traits<IQZPFont> {};

namespace qz::testing {

template <class I = IQZGraphic>
class GraphicStub : public I {
 public:
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) override;
  HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override;
  HRESULT CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic* pSource, LONG nSrcLeft,
                   LONG nSrcTop) override;
  HRESULT GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD* pBits, LONG* pnCount) override;
  HRESULT GetSize(LONG* pnWidth, LONG* pnHeight) override;
  HRESULT SetOrigin(LONG nX, LONG nY) override;
  HRESULT GetOrigin(LONG* pnX, LONG* pnY) override;
  HRESULT GetBitsPtr(DWORD** ppBits) override;
  HRESULT ReadLock() override;
  HRESULT ReadUnlock() override;
  HRESULT WriteLock() override;
  HRESULT WriteUnlock() override;

 protected:
  ~GraphicStub() = default;
};

extern template class GraphicStub<IQZGraphic>;
extern template class GraphicStub<IQZGraphic2>;

class ColorStub : public IQZPColor {
 public:
  HRESULT SetCostume(IQZCostume* pIQZCostume, LPWSTR lpwsPrefix) override;
  HRESULT GetComponents(BYTE* pbRed, BYTE* pbGreen, BYTE* pbBlue, BYTE* pbAlpha) override;
  HRESULT SetComponents(BYTE bRed, BYTE bGreen, BYTE bBlue, BYTE bAlpha) override;
  HRESULT GetRed(BYTE* pbRed) override;
  HRESULT SetRed(BYTE bRed) override;
  HRESULT GetGreen(BYTE* pbGreen) override;
  HRESULT SetGreen(BYTE bGreen) override;
  HRESULT GetBlue(BYTE* pbBlue) override;
  HRESULT SetBlue(BYTE bBlue) override;
  HRESULT GetAlpha(BYTE* pbAlpha) override;
  HRESULT SetAlpha(BYTE bAlpha) override;
  HRESULT GetRGBA32(DWORD* pdwColor) override;
  HRESULT SetRGBA32(DWORD dwColor) override;
  HRESULT GetCOLORREF(DWORD* pcrColor) override;
  HRESULT SetCOLORREF(DWORD crColor) override;

 protected:
  ~ColorStub() = default;
};

class FontStub : public IQZPFont {
 public:
  HRESULT CreateFont() override;
  HRESULT GetRenderer(REFIID riid, void** ppInterface) override;
  HRESULT SetCostume(IQZCostume* pIQZCostume, LPWSTR lpwsPrefix) override;
  HRESULT SetFontDirect(LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle, DWORD dwCharSet,
                        LPWSTR lpwsFaceName) override;
  HRESULT GetAttributes(tagQZPFontStruct* psAttrib) override;
  HRESULT SetAttributes(tagQZPFontStruct* psAttrib) override;
  HRESULT GetHeight(LONG* plHeight) override;
  HRESULT SetHeight(LONG lHeight) override;
  HRESULT GetWidth(LONG* plWidth) override;
  HRESULT SetWidth(LONG lWidth) override;
  HRESULT GetWeight(LONG* plWeight) override;
  HRESULT SetWeight(LONG lWeight) override;
  HRESULT GetStyle(tagQZFontStyle* peStyle) override;
  HRESULT SetStyle(tagQZFontStyle eStyle) override;
  HRESULT GetCharSet(DWORD* pdwCharSet) override;
  HRESULT SetCharSet(DWORD dwCharSet) override;
  HRESULT GetFaceName(BSTR* pbstrFaceName) override;
  HRESULT SetFaceName(LPWSTR lpwsFaceName) override;

 protected:
  ~FontStub() = default;
};

}  // namespace qz::testing
