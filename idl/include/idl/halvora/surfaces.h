// Surfaces, font renderers and text drawing (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

// A surface is a rectangle of 32-bit pixels 0xAARRGGBB (colour channels premultiplied by alpha, rows top-down)
// with a position on the stage, its origin. Every position that crosses these interfaces is a stage
// coordinate; a surface subtracts its origin to reach its own pixels. Pitches are counted in pixels.
//
// Lock order: a surface's readers-writer lock is not re-entrant. An operation that locks two surfaces (a copy)
// takes the two locks in the order of the objects' identities (IUnknown addresses), so copies running in
// opposite directions between the same two surfaces cannot deadlock; a copy of a surface onto itself takes its
// lock once.

// The device-context handle of the platform's GDI layer (gdi/gdi.h declares the same type).
struct HDC__;
using HDC = HDC__*;

// Component category "Halvora Objects".
inline constexpr CATID CATID_HalvoraObjects = QZ_GUID("DABA1001-1998-11D1-B9E5-00805FCD9693");
// The memory surface (deliverable QZGraphic); it can be aggregated.
inline constexpr CLSID CLSID_QZGraphic = QZ_GUID("DABAC003-1998-11D1-B9E5-00805FCD9693");

// Which line of the text a cursor's y names.
enum tagQZCursorAlign : int32_t {
  CA_Top_e = 0,
  CA_Center_e = 1,
  CA_Baseline_e = 2,
  CA_Bottom_e = 3,
};

enum tagQZFontStyle : int32_t {
  FS_Normal_e = 0,
  FS_Italic_e = 2,  // bit 1 selects italic
};

// Why a line of text ends where it does.
enum tagQZBreakType : int32_t {
  BT_Invalid_e = 0,
  BT_None_e = 1,  // everything fits
  BT_Line_e = 2,  // after a carriage return and linefeed
  BT_Word_e = 3,  // at a blank, a hyphen or a bracket
  BT_Char_e = 4,  // inside a word
};

enum tagQZ3DLevel : int32_t {
  TDL_Inner_e = 0,
  TDL_Outer_e = 1,
};

// A font's measures as a renderer reports them (widened by the effect margins of a render context).
struct tagQZFontMetric {
  LONG lHeight;
  LONG lAscent;
  LONG lDescent;
  LONG lAveCharWidth;
};

// What RenderText of IQZGraphicDraw reports: the position after the text (stage coordinates) and the number of
// line advances.
struct tagQZDrawResult {
  POINT ptCursor;
  LONG lNumLineBreaks;
};

// Bits of tagQZRenderContext::dwStyle that a renderer reads; other bits are ignored.
inline constexpr DWORD QZRCS_Outline = 0x04;  // draw the outline pass; every effect margin is at least 2
inline constexpr DWORD QZRCS_Shadow = 0x08;   // draw the shadow pass at ptShadowOffset
inline constexpr DWORD QZRCS_Kerning = 0x10;  // add pair kerning to the advances

// How a font renderer draws into and measures for one caller: colours (straight alpha), effects and the target
// pixels. In-process only (it carries a pointer).
struct tagQZRenderContext {
  DWORD dwTextColor;
  DWORD dwOutlineColor;
  DWORD dwShadowColor;
  POINT ptShadowOffset;
  DWORD dwUnderlineColor;  // carried for the caller; renderers do not read it
  DWORD dwStrikeOutColor;  // carried for the caller; renderers do not read it
  DWORD dwStyle;           // QZRCS_ bits
  LONG lCharSpacing;       // pixels added after every character
  tagQZCursorAlign eCursorAlign;
  DWORD* pdwBits;  // first pixel of the target block, rows top-down
  SIZE szSize;     // width and height of the target block
  LONG lPitch;     // pixels from one row to the next; negative means szSize.cx
};

// Options of IQZGraphicDraw::RenderText (other bits have no effect).
inline constexpr DWORD QZRT_SingleLine = 0x01;   // nothing after the first line is drawn
inline constexpr DWORD QZRT_Center = 0x04;       // centre each line between the start and the right edge
inline constexpr DWORD QZRT_Right = 0x08;        // right-align each line (QZRT_Center wins)
inline constexpr DWORD QZRT_MeasureOnly = 0x20;  // draw nothing; *prcBounds receives the text's extent

// Effect bits of IQZGraphicDraw::SetTextEffects that reach the renderer; other bits are stored only.
inline constexpr DWORD QZTE_Outline = 0x01;     // outline pass in the outline colour
inline constexpr DWORD QZTE_ShadowMask = 0x78;  // any of 0x08, 0x10, 0x20, 0x40: shadow pass in the extrusion colour

struct IQZGraphic;
struct IQZCostume;        // storyboard costume (actor framework)
struct tagQZPFontStruct;  // font attribute record (font property object)

// Font Renderer Interface: draws one font's text into a caller's pixels and measures it. Text is UTF-16 code
// units, one glyph each; every loop stops at a 0 character or after lCount characters (none for lCount <= 0).
// A renderer is shared by every surface that uses its font and guards its own caches; the caller holds its
// surface's write lock around RenderText.
QZ_INTERFACE(IQZFontRenderer, IUnknown, "DABA8092-1998-11D1-B9E5-00805FCD9693") {
  // Makes the renderer for one font; called once.
  virtual HRESULT Create(LPWSTR lpwsName, LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle,
                         DWORD dwCharSet) = 0;
  // Draws up to lCount characters at ptCursor (target pixel coordinates; the cursor's y names the line of
  // psContext->eCursorAlign): shadow pass, outline pass, then text pass.
  virtual HRESULT RenderText(LPWSTR lpwsText, LONG lCount, POINT ptCursor, tagQZRenderContext * psContext) = 0;
  // Size of the drawn text with its effect margins.
  virtual HRESULT GetTextExtent(LPWSTR lpwsText, LONG lCount, tagQZRenderContext * psContext, SIZE * lpSize) = 0;
  // How many leading characters fit into lMaxWidth (margins included).
  virtual HRESULT GetTextFit(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, tagQZRenderContext * psContext,
                             LONG * plFit) = 0;
  // The font's metrics widened by the context's effect margins.
  virtual HRESULT GetFontMetrics(tagQZRenderContext * psContext, tagQZFontMetric * psMetrics) = 0;
};

// Colour property object: one colour, 0xAARRGGBB through GetRGBA32.
QZ_INTERFACE(IQZPColor, IUnknown, "DABA8043-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetCostume(IQZCostume * pIQZCostume, LPWSTR lpwsPrefix) = 0;
  virtual HRESULT GetComponents(BYTE * pbRed, BYTE * pbGreen, BYTE * pbBlue, BYTE * pbAlpha) = 0;
  virtual HRESULT SetComponents(BYTE bRed, BYTE bGreen, BYTE bBlue, BYTE bAlpha) = 0;
  virtual HRESULT GetRed(BYTE * pbRed) = 0;
  virtual HRESULT SetRed(BYTE bRed) = 0;
  virtual HRESULT GetGreen(BYTE * pbGreen) = 0;
  virtual HRESULT SetGreen(BYTE bGreen) = 0;
  virtual HRESULT GetBlue(BYTE * pbBlue) = 0;
  virtual HRESULT SetBlue(BYTE bBlue) = 0;
  virtual HRESULT GetAlpha(BYTE * pbAlpha) = 0;
  virtual HRESULT SetAlpha(BYTE bAlpha) = 0;
  virtual HRESULT GetRGBA32(DWORD * pdwColor) = 0;
  virtual HRESULT SetRGBA32(DWORD dwColor) = 0;
  virtual HRESULT GetCOLORREF(DWORD * pcrColor) = 0;
  virtual HRESULT SetCOLORREF(DWORD crColor) = 0;
};

// Font property object: a font description and the renderer the font engine made for it (CreateFont).
QZ_INTERFACE(IQZPFont, IUnknown, "DABA803C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateFont() = 0;
  // The held renderer queried for riid; "Checking Pointer" (m_pIQZFontRenderer) when there is none.
  virtual HRESULT GetRenderer(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetCostume(IQZCostume * pIQZCostume, LPWSTR lpwsPrefix) = 0;
  virtual HRESULT SetFontDirect(LONG lHeight, LONG lWidth, LONG lWeight, tagQZFontStyle eStyle, DWORD dwCharSet,
                                LPWSTR lpwsFaceName) = 0;
  virtual HRESULT GetAttributes(tagQZPFontStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZPFontStruct * psAttrib) = 0;
  virtual HRESULT GetHeight(LONG * plHeight) = 0;
  virtual HRESULT SetHeight(LONG lHeight) = 0;
  virtual HRESULT GetWidth(LONG * plWidth) = 0;
  virtual HRESULT SetWidth(LONG lWidth) = 0;
  virtual HRESULT GetWeight(LONG * plWeight) = 0;
  virtual HRESULT SetWeight(LONG lWeight) = 0;
  virtual HRESULT GetStyle(tagQZFontStyle * peStyle) = 0;
  virtual HRESULT SetStyle(tagQZFontStyle eStyle) = 0;
  virtual HRESULT GetCharSet(DWORD * pdwCharSet) = 0;
  virtual HRESULT SetCharSet(DWORD dwCharSet) = 0;
  virtual HRESULT GetFaceName(BSTR * pbstrFaceName) = 0;
  virtual HRESULT SetFaceName(LPWSTR lpwsFaceName) = 0;
};

// The surface contract. Clear, CopyBits, GetBits and the pointer lock take the surface's exclusive lock;
// GetSize, SetOrigin and GetOrigin its object lock; GetBitsPtr no lock (a caller writing through the plain
// pointer brackets its work with WriteLock/WriteUnlock, a reader with ReadLock/ReadUnlock).
QZ_INTERFACE(IQZGraphic, IUnknown, "DABA800E-1998-11D1-B9E5-00805FCD9693") {
  // Gives the surface its size and pixel memory: the surface's own, or pUserBits (nWidth x nHeight pixels
  // that outlive the surface).
  virtual HRESULT Create(LONG nWidth, LONG nHeight, DWORD * pUserBits) = 0;
  // Fills the part of the rectangle on the surface with the colour (premultiplied, no blending).
  virtual HRESULT Clear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) = 0;
  // Copies the source's pixels from (nSrcLeft, nSrcTop), in the source's stage coordinates, into the rectangle.
  virtual HRESULT CopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic * pSource, LONG nSrcLeft,
                           LONG nSrcTop) = 0;
  // Copies the visible part of one row out from pBits[0]; *pnCount = the pixels copied.
  virtual HRESULT GetBits(LONG nLeft, LONG nTop, LONG nWidth, DWORD * pBits, LONG * pnCount) = 0;
  virtual HRESULT GetSize(LONG * pnWidth, LONG * pnHeight) = 0;
  virtual HRESULT SetOrigin(LONG nX, LONG nY) = 0;
  virtual HRESULT GetOrigin(LONG * pnX, LONG * pnY) = 0;
  // The pixel pointer (pixel (0, 0)), in process only, without a lock.
  virtual HRESULT GetBitsPtr(DWORD * *ppBits) = 0;
  virtual HRESULT ReadLock() = 0;
  virtual HRESULT ReadUnlock() = 0;
  virtual HRESULT WriteLock() = 0;
  virtual HRESULT WriteUnlock() = 0;
};

// Direct pixel access; also the mark of a surface whose pixels a copy may read directly.
QZ_INTERFACE(IQZGraphic2, IQZGraphic, "DABA807E-1998-11D1-B9E5-00805FCD9693") {
  // Takes the exclusive lock and hands out the first pixel of rc (stage coordinates) and the pitch in pixels.
  virtual HRESULT GetBitsPtrLock(DWORD * *ppBits, DWORD * pdwPitch, RECT rc) = 0;
  // Releases what GetBitsPtrLock took.
  virtual HRESULT GetBitsPtrUnlock(DWORD * pBits) = 0;
};

// A double-buffered stage surface: drawing into the back buffer, shown by Flip.
QZ_INTERFACE(IQZGraphic3, IQZGraphic2, "DABA8082-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CreateBuffered(LONG nWidth, LONG nHeight, LONG lBufCount, DWORD * pUserBits) = 0;
  // Number of back buffers; more than 0 means double-buffered.
  virtual HRESULT GetBufCount(LONG * plBufCount) = 0;
  virtual HRESULT BufClear(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD nColor) = 0;
  // As IQZGraphic::CopyBits, into the back buffer.
  virtual HRESULT BufCopyBits(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic * pSource,
                              LONG nSrcLeft, LONG nSrcTop) = 0;
  virtual HRESULT BufIsDirty(LONG * pbDirty) = 0;
  // Shows the back buffer.
  virtual HRESULT Flip() = 0;
};

// Drawing into a memory surface: text (slots 3 to 27), rectangles and fills (28 to 34). Colours are straight
// alpha; an opaque colour replaces pixels, any other is blended over them. Positions are stage coordinates.
QZ_INTERFACE(IQZGraphicDraw, IUnknown, "DABA800F-1998-11D1-B9E5-00805FCD9693") {
  // Lays the text out in lines inside *prcBounds from ptCursor and draws it with the current font and colours
  // (QZRT_ options). A given pDrawResult receives the end cursor and the number of line advances.
  virtual HRESULT RenderText(LPWSTR lpwsText, LONG lCount, RECT * prcBounds, DWORD ulOptions, POINT ptCursor,
                             tagQZCursorAlign caCursorAlign, tagQZDrawResult * pDrawResult) = 0;
  // Where the first line of the text ends within lMaxWidth (a negative width: the last break opportunity).
  virtual HRESULT GetTextLineBreak(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, LONG * plBreakPos,
                                   tagQZBreakType * pbtBreakType) = 0;
  // A negative lCount means the whole zero-terminated text (here and in GetTextFit).
  virtual HRESULT GetTextExtent(LPWSTR lpwsText, LONG lCount, SIZE * lpSize) = 0;
  virtual HRESULT GetTextFit(LPWSTR lpwsText, LONG lCount, LONG lMaxWidth, LONG * plFit) = 0;
  virtual HRESULT GetTextFontMetrics(tagQZFontMetric * pqzfmFont) = 0;
  virtual HRESULT GetTextFont(REFIID riid, void** ppInterface) = 0;
  // Takes the font's renderer at once; a later CreateFont of the font needs another SetTextFont.
  virtual HRESULT SetTextFont(IQZPFont * pIQZPFont) = 0;
  virtual HRESULT GetTextColor(REFIID riid, void** ppInterface) = 0;
  // The colour value is read when the object is set; text is drawn only while a text colour is set.
  virtual HRESULT SetTextColor(IQZPColor * pIQZPColor) = 0;
  virtual HRESULT GetTextLineHeight(LONG * plLineHeight) = 0;
  virtual HRESULT SetTextLineHeight(LONG lLineHeight) = 0;
  virtual HRESULT GetTextInterCharSpacing(LONG * plInterCharSpacing) = 0;
  virtual HRESULT SetTextInterCharSpacing(LONG lInterCharSpacing) = 0;
  virtual HRESULT GetTextOutlineColor(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetTextOutlineColor(IQZPColor * pIQZPColor) = 0;
  virtual HRESULT GetTextOutlineDepth(LONG * plDepth) = 0;
  virtual HRESULT SetTextOutlineDepth(LONG lDepth) = 0;
  virtual HRESULT GetTextExtrusionColor(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetTextExtrusionColor(IQZPColor * pIQZPColor) = 0;
  virtual HRESULT GetTextExtrusionOffset(POINT * pptOffset) = 0;
  virtual HRESULT SetTextExtrusionOffset(POINT ptOffset) = 0;
  virtual HRESULT GetText3DContrast(tagQZ3DLevel eLevel, LONG * plPercent) = 0;
  // lPercent from 0 to 100.
  virtual HRESULT SetText3DContrast(tagQZ3DLevel eLevel, LONG lPercent) = 0;
  virtual HRESULT GetTextEffects(DWORD * pdwEffects) = 0;
  // QZTE_ bits; also sets the render context's style.
  virtual HRESULT SetTextEffects(DWORD dwEffects) = 0;
  // Fills the part of the rectangle on the surface with the colour; S_OK when nothing of it is on the surface.
  virtual HRESULT Rectangle(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD dwColor) = 0;
  // Gradient fills over the part of the rectangle on the surface (16.16 fixed point; the first colour's alpha
  // decides for the whole fill). Quad: 4 colours (top-left, top-right, bottom-left, bottom-right); horizontal:
  // 2 (left, right); vertical: 2 (top, bottom).
  virtual HRESULT FillQuadGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD * pdwColors,
                                   LONG nColorCount) = 0;
  virtual HRESULT FillHorzGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD * pdwColors,
                                   LONG nColorCount) = 0;
  virtual HRESULT FillVertGradient(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, DWORD * pdwColors,
                                   LONG nColorCount) = 0;
  // A horizontal capsule with elliptical ends over a vertical double gradient; the corners outside the ends
  // get a second double gradient.
  virtual HRESULT ConstructPipeBackground(RECT rectBackground, LONG lXRadiusScalar, LONG lXRadiusSetback,
                                          DWORD dwBodyDarkColor, DWORD dwBodyLightColor, DWORD dwEndDarkColor,
                                          DWORD dwEndLightColor) = 0;
  // Dark at top and bottom (left and right), light in the middle.
  virtual HRESULT FillDoubleVertGradient(RECT rectBackground, DWORD dwDarkColor, DWORD dwLightColor) = 0;
  virtual HRESULT FillDoubleHorizGradient(RECT rectBackground, DWORD dwDarkColor, DWORD dwLightColor) = 0;
};

// The memory device context that holds a surface's pixels (the surface keeps ownership).
QZ_INTERFACE(IQZGraphicDC, IUnknown, "DABA803D-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetHandle(HDC * pHDC) = 0;
};

// A new surface sharing this one's pixels for a rectangle; it keeps this surface's object alive but has a
// lock of its own.
QZ_INTERFACE(IQZGraphicView, IUnknown, "DABA845F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetView(LONG nLeft, LONG nTop, LONG nWidth, LONG nHeight, IQZGraphic * *ppIQZGraphic) = 0;
};

// A stage surface that fades new pixels in on a thread of its own.
QZ_INTERFACE(IQZGraphicFade, IUnknown, "DABA809C-1998-11D1-B9E5-00805FCD9693") {
  // Starts a fade of pSource's pixels from ptSource (pSource's stage coordinates) into rcDest (left, top, right,
  // bottom; stage coordinates) and returns without waiting.
  virtual HRESULT FadeBits(RECT rcDest, IQZGraphic * pSource, POINT ptSource) = 0;
  virtual HRESULT SetFadeTransitionSteps(LONG lSteps) = 0;
  // Milliseconds between two steps.
  virtual HRESULT SetFadeTransitionInterval(LONG lInterval) = 0;
};

// Position and size on the stage: (x1, y1) top-left, (x2, y2) one past the bottom-right corner; 16-bit values.
QZ_INTERFACE(IQZSizePos, IUnknown, "DABA8025-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetSizePos(SHORT x1, SHORT y1, SHORT x2, SHORT y2) = 0;
  virtual HRESULT GetSizePos(SHORT * x1, SHORT * y1, SHORT * x2, SHORT * y2) = 0;
};

// A stage surface's place among the overlay surfaces and its blending.
QZ_INTERFACE(IQZZOrder, IUnknown, "DABA8087-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetZOrder(LONG * pdwZOrder) = 0;
  virtual HRESULT SetZOrder(LONG lZOrder) = 0;
  virtual HRESULT GetCollection(REFIID riid, void** ppInterface) = 0;
  virtual HRESULT SetCollection(IUnknown * pCollection) = 0;
  virtual HRESULT GetBlend(LONG * pbBlend) = 0;
  // 1 on, 0 off.
  virtual HRESULT SetBlend(LONG bBlend) = 0;
};

// Visibility of a stage surface (or of a device's window). Show and Hide answer S_OK or S_FALSE as each
// implementer states.
QZ_INTERFACE(IQZShowHide, IUnknown, "DABA8088-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Show() = 0;
  virtual HRESULT Hide() = 0;
};
