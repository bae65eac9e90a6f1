// CoQZGraphic (Halvora.QZGraphic): the general-purpose memory surface of the rendering engine. Its pixels are
// a 32-bit top-down bitmap section selected into a memory device context (or caller memory, or a view of
// another surface's pixels). Actors draw text, rectangles and gradients into it through IQZGraphicDraw; the
// off-screen buffer aggregates it as its own picture.
//
// Drawing writes straight-alpha colours into the premultiplied pixels: an opaque colour replaces a pixel, any
// other is mixed in with BlendOver (halvora/pixels.h); one colour per operation decides which.
//
// Text: the surface keeps a text state (font, colours, spacing, line height, effects) and a render context
// that describes its colours, effects and pixels to the font renderer of its font. Colour values are read
// from the colour objects when they are set. The text state is not locked: one thread sets it and draws at a
// time. RenderText holds the surface's exclusive lock only while it draws a line; measuring takes no lock.
//
// Every drawing operation (Rectangle, the fills, each line of RenderText) holds the exclusive lock for its
// run; the lock is not re-entrant (see halvora/qzgraphicbase.h).
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "gdi/gdi.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"
#include "halvora/graphiclockguard.h"
#include "halvora/qzgraphicbase.h"

#include <string_view>

class CoQZGraphic : public qz::ComClass<CoQZGraphic, QZGraphicBase, IQZGraphicDraw, IQZGraphicDC, IQZGraphicView,
                                        qz::SupportsErrorInfo<IQZGraphic, IQZGraphic2, IQZGraphicDraw, IQZGraphicDC,
                                                              IQZGraphicView>,
                                        qz::FreeThreadedMarshaler>,
                    public qz::ClassMethods<CoQZGraphic, IQZGraphicDraw> {
  // The frames that name this class (the surface base has frames of its own).
  using qz::ClassMethods<CoQZGraphic, IQZGraphicDraw>::Method;
  using qz::ClassMethods<CoQZGraphic, IQZGraphicDraw>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZGraphic,
      .progid = u"Halvora.QZGraphic",
      .description = u"QZGraphic Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  CoQZGraphic();
  ~CoQZGraphic() override;

  // ---- IQZGraphic (what this class adds to the base) --------------------------------------------------------
  // With caller memory the surface has no device context; a second Create gives up the earlier section.
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD* pUserBits) override;
  // Flushes the thread's GDI batch first, so GDI drawing lands before the fill.
  HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) override;

  // ---- IQZGraphicDraw: text (coqzgraphic_text.cpp) ---------------------------------------------------------
  HRESULT RenderText(LPWSTR lpwsText, LONG lCount, RECT* prcBounds, DWORD ulOptions, POINT ptCursor,
                     tagQZCursorAlign caCursorAlign, tagQZDrawResult* pDrawResult) override;
  HRESULT GetTextLineBreak(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, LONG* plBreakPos,
                           tagQZBreakType* pbtBreakType) override;
  HRESULT GetTextExtent(LPWSTR lpwsText, LONG lCount, SIZE* lpSize) override;
  HRESULT GetTextFit(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, LONG* plFit) override;
  HRESULT GetTextFontMetrics(tagQZFontMetric* pqzfmFont) override;
  HRESULT GetTextFont(REFIID riid, void** ppInterface) override;
  HRESULT SetTextFont(IQZPFont* pIQZPFont) override;
  HRESULT GetTextColor(REFIID riid, void** ppInterface) override;
  HRESULT SetTextColor(IQZPColor* pIQZPColor) override;
  HRESULT GetTextLineHeight(LONG* plLineHeight) override;
  HRESULT SetTextLineHeight(LONG lLineHeight) override;
  HRESULT GetTextInterCharSpacing(LONG* plInterCharSpacing) override;
  HRESULT SetTextInterCharSpacing(LONG lInterCharSpacing) override;
  HRESULT GetTextOutlineColor(REFIID riid, void** ppInterface) override;
  HRESULT SetTextOutlineColor(IQZPColor* pIQZPColor) override;
  HRESULT GetTextOutlineDepth(LONG* plDepth) override;
  HRESULT SetTextOutlineDepth(LONG lDepth) override;
  HRESULT GetTextExtrusionColor(REFIID riid, void** ppInterface) override;
  HRESULT SetTextExtrusionColor(IQZPColor* pIQZPColor) override;
  HRESULT GetTextExtrusionOffset(POINT* pptOffset) override;
  HRESULT SetTextExtrusionOffset(POINT ptOffset) override;
  HRESULT GetText3DContrast(tagQZ3DLevel eLevel, LONG* plPercent) override;
  HRESULT SetText3DContrast(tagQZ3DLevel eLevel, LONG lPercent) override;
  HRESULT GetTextEffects(DWORD* pdwEffects) override;
  HRESULT SetTextEffects(DWORD dwEffects) override;

  // ---- IQZGraphicDraw: rectangle and fills (coqzgraphic_fills.cpp) ------------------------------------------
  HRESULT Rectangle(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD dwColor) override;
  HRESULT FillQuadGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD* pdwColors,
                           LONG nColorCount) override;
  HRESULT FillHorzGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD* pdwColors,
                           LONG nColorCount) override;
  HRESULT FillVertGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD* pdwColors,
                           LONG nColorCount) override;
  HRESULT ConstructPipeBackground(RECT rectBackground, LONG lXRadiusScalar, LONG lXRadiusSetback,
                                  DWORD dwBodyDarkColor, DWORD dwBodyLightColor, DWORD dwEndDarkColor,
                                  DWORD dwEndLightColor) override;
  HRESULT FillDoubleVertGradient(RECT rectBackground, DWORD dwDarkColor, DWORD dwLightColor) override;
  HRESULT FillDoubleHorizGradient(RECT rectBackground, DWORD dwDarkColor, DWORD dwLightColor) override;

  // ---- IQZGraphicDC, IQZGraphicView, ISupportErrorInfo -------------------------------------------------------
  HRESULT GetHandle(HDC* pHDC) override;
  HRESULT GetView(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic** ppIQZGraphic) override;

  // ---- QZGraphicBase hooks -------------------------------------------------------------------------------------
  const CLSID& GetObjectCLSID() const override { return CLSID_QZGraphic; }
  // Makes the bitmap section (zero-filled) in a new memory device context and points the render target at it.
  HRESULT InternalCreate(LONG nWidth, LONG nHeight) override;

  // Makes this new surface a view of a parent's pixels (GetView); the render target follows.
  HRESULT CreateView(LONG nWidth, LONG nHeight, LONG nPitch, DWORD* pBits, IUnknown* pOwner);

 private:
  // Gives the device context and the bitmap section back (the previous bitmap first).
  void ReleaseGdiObjects();
  // The text state, font and colours back to their defaults; the GDI objects released.
  void Reset();
  // Points the render target at this surface's pixels.
  void SetRenderTarget(LONG pitch);
  // The clipped rectangle (surface coordinates) of a fill, or "CheckRect Failed".
  struct Extent {
    LONG left, top, width, height;
  };
  Extent FillExtent(const CQZMethodContext& ctx, LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight) const;
  DWORD* Row(LONG y) const { return m_pBits + ptrdiff_t{y} * m_nPitch; }
  // The colour object's interface riid, for the getters of font and colours.
  HRESULT QueryHeld(const CQZMethodContext& ctx, IUnknown* held, std::u16string_view name, REFIID riid,
                    void** ppInterface);
  HRESULT SetColor(const CQZMethodContext& ctx, IQZPColor* color, qz::ComPtr<IQZPColor>& slot, DWORD& value,
                   std::u16string_view step);

  // GDI objects of the surface's own pixels; null with caller memory and for a view.
  HGDIOBJ m_hPrevBitmap = nullptr;
  HBITMAP m_hBitmap = nullptr;
  HDC m_hMemDC = nullptr;

  // Text state (set by one thread at a time; see above).
  LONG m_lLineHeight = 0;
  LONG m_lOutlineDepth = 0;
  LONG m_l3DContrast[2] = {50, 0};  // 100 - percent, inner and outer
  DWORD m_dwEffects = 0;
  qz::ComPtr<IQZPFont> m_pIQZPFont;
  qz::ComPtr<IQZPColor> m_pIQZPCText;
  qz::ComPtr<IQZPColor> m_pIQZPCExtrusion;
  qz::ComPtr<IQZPColor> m_pIQZPCOutline;
  qz::ComPtr<IQZFontRenderer> m_pIQZFontRenderer;
  tagQZRenderContext m_rc{};
};
