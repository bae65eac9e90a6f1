// The compound text actors' interfaces and records: the formatting context (IQZICTContext), the compound text
// actor (IQZACompoundText) and the template actor (IQZATemplate, IQZATemplate2); the layout result codes and the
// bounds the layout keeps. Included by idl/halvora.h after actorframework.h.
#pragma once

#include "idl/halvora/actorframework.h"
#include "idl/halvora/markup.h"
#include "idl/halvora/parser.h"

// ---- layout result codes (success codes of the compound text layout) ---------------------------------------------

inline constexpr HRESULT QZCT_S_FieldNotFound = 0x00040207;  // field value not found in the field map
inline constexpr HRESULT QZCT_S_FieldNull = 0x00040208;      // field null or blank
inline constexpr HRESULT QZCT_S_FieldEmpty = 0x00040209;     // field holds an empty string
inline constexpr HRESULT QZCT_S_FieldSkip = 0x0004020A;      // field holds its skip value
inline constexpr HRESULT QZCT_S_PageFull = 0x0004020B;       // page full at a line break
inline constexpr HRESULT QZCT_S_LineDropped = 0x0004020C;    // line dropped: it does not fit on the page
inline constexpr HRESULT QZCT_S_FieldAlternate = 15;         // a field in fail mode "alternate" failed

// Bounds of what markup (and the field values laid out as markup) can make the layout do.
inline constexpr int kMaxMarkupNesting = 64;               // open constructs (lists, fonts, fields as markup...)
inline constexpr int64_t kMaxMarkupFontHeight = 1024;      // pixels
inline constexpr int64_t kMaxMarkupBitmapSize = 4096;      // pixels, width or height of an inline image

// ---- formatting context ------------------------------------------------------------------------------------------

enum tagQZCTElemAlign : int32_t {
  EA_Top_e = 0,
  EA_Middle_e = 1,
  EA_Baseline_e = 2,
  EA_Bottom_e = 3,
};

enum tagQZCTLineAlign : int32_t {
  LA_Left_e = 0,
  LA_Center_e = 1,
  LA_Right_e = 2,
};

// The layout's process states; every one but PS_Normal_e lays out tentatively.
enum tagQZCTProcessState : int32_t {
  PS_Normal_e = 0,
  PS_AltList_e = 1,
  PS_List_e = 2,
  PS_Series_e = 3,
  PS_Case_e = 4,
};

// Valid bits of tagQZICTContextStruct::dwValidFields; ElemAlignCoord, Ascent and Descent are read-only.
inline constexpr DWORD QZCTX_ElemAlign = 0x001;
inline constexpr DWORD QZCTX_ElemAlignCoord = 0x002;
inline constexpr DWORD QZCTX_LineAlign = 0x004;
inline constexpr DWORD QZCTX_Font = 0x008;
inline constexpr DWORD QZCTX_Color = 0x010;
inline constexpr DWORD QZCTX_PageRect = 0x020;
inline constexpr DWORD QZCTX_LineRect = 0x040;
inline constexpr DWORD QZCTX_Ascent = 0x080;
inline constexpr DWORD QZCTX_Descent = 0x100;

// The formatting in force at one point of a markup text. Vertical values are offsets from the layout's first
// baseline, growing downwards.
struct tagQZICTContextStruct {
  DWORD dwValidFields;
  tagQZCTElemAlign eElemAlign;
  LONG lElemAlignCoord;
  tagQZCTLineAlign eLineAlign;
  IQZPFont* pIQZPFont;
  IQZPColor* pIQZPColor;
  RECT rcPage;
  RECT rcLine;
  LONG lAscent;
  LONG lDescent;
};

QZ_INTERFACE(IQZICTContext, IUnknown, "DABA8032-1998-11D1-B9E5-00805FCD9693") {
  // Applies the fields whose bits are set; refused bits are cleared in the caller's record (E_INVALIDARG).
  virtual HRESULT SetProperties(tagQZICTContextStruct * psProp) = 0;
  virtual HRESULT GetProperties(tagQZICTContextStruct * psProp) = 0;
  // A new font: the current one with the given attributes changed; on failure the old font stays.
  virtual HRESULT UpdateFont(tagQZPFontStruct * psNewAttrib) = 0;
  // A new colour object of the given 0xAARRGGBB value; on failure the old colour stays.
  virtual HRESULT UpdateColor(DWORD dwNewRGBA) = 0;
  virtual HRESULT Validate(LONG lNewAscent, LONG lNewDescent) = 0;
  // Makes the context's font the surface's text font.
  virtual HRESULT Install(IQZGraphic * pIQZGraphic) = 0;
  virtual HRESULT Spawn(REFIID riid, void** ppInterface) = 0;
};

// ---- compound text actor -------------------------------------------------------------------------------------------

// Valid bits of tagQZACompoundTextStruct::dwValidFields. fSingleLine travels with the text colour (0x0008).
inline constexpr DWORD QZACT_Content = 0x0001;
inline constexpr DWORD QZACT_MarkupElements = 0x0002;
inline constexpr DWORD QZACT_Font = 0x0004;
inline constexpr DWORD QZACT_TextColor = 0x0008;
inline constexpr DWORD QZACT_MinLineSpacing = 0x0010;
inline constexpr DWORD QZACT_MinCharSpacing = 0x0020;
inline constexpr DWORD QZACT_VertAlignment = 0x0040;
inline constexpr DWORD QZACT_HorzAlignment = 0x0080;
inline constexpr DWORD QZACT_OutlineColor = 0x0100;
inline constexpr DWORD QZACT_OutlineDepth = 0x0200;
inline constexpr DWORD QZACT_ExtrusionColor = 0x0400;
inline constexpr DWORD QZACT_ExtrusionOffset = 0x0800;
inline constexpr DWORD QZACT_Effects = 0x1000;

struct tagQZACompoundTextStruct {
  DWORD dwValidFields;
  BSTR bstrContent;
  IQZEnumMarkupElements* pIQZEnumMarkupElements;
  IQZPFont* pIQZPFont;
  IQZPColor* pIQZPCText;
  LONG lMinLineSpacing;
  LONG lMinCharSpacing;
  tagQZTextAlign taVertAlignment;
  tagQZTextAlign taHorzAlignment;
  LONG fSingleLine;
  IQZPColor* pIQZPCOutline;
  LONG lOutlineDepth;
  IQZPColor* pIQZPCExtrusion;
  POINT ptExtrusionOffset;
  DWORD dwEffects;
};

QZ_INTERFACE(IQZACompoundText, IUnknown, "DABA805A-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetAttributes(tagQZACompoundTextStruct * psAttrib) = 0;
  virtual HRESULT SetAttributes(tagQZACompoundTextStruct * psAttrib) = 0;
};

// ---- template actor ------------------------------------------------------------------------------------------------

enum tagQZATemplateType : int32_t {
  TT_None_e = 0,
  TT_HeaderTimeBoxes_e = 1,
  TT_GridProgram_e = 2,
  TT_ExpandedProgram_e = 3,
  TT_ChannelBox_e = 4,
  TT_MessageChannel_e = 5,
  TT_HeaderSummary_e = 6,
  TT_HeaderLogo_e = 7,
  TT_HeaderText_e = 8,
  TT_FooterText_e = 9,
  TT_FillerBackground_e = 10,
  TT_Dateline_e = 11,
  TT_Summary_e = 12,
};

// tagQZSourceType (the listing source a template serves) is in qzcommon.h.


enum tagQZArrowType : int32_t {
  AT_Unknown_e = -1,
  AT_LeftSingle_e = 0,
  AT_LeftDouble_e = 1,
  AT_RightSingle_e = 2,
  AT_RightDouble_e = 3,
  AT_LastArrow_e = 4,
};

// The costume of one kind of listing-grid element, which the grid scenes copy into their cells.
QZ_INTERFACE(IQZATemplate, IUnknown, "DABA8037-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetTemplateType(tagQZATemplateType eType) = 0;
  virtual HRESULT GetTemplateType(tagQZATemplateType * pType) = 0;
  virtual HRESULT GetTextAttributes(tagQZATextStruct * psAttrib) = 0;
  virtual HRESULT GetCompoundTextAttributes(tagQZACompoundTextStruct * psAttrib) = 0;
  virtual HRESULT GetBackgroundAttributes(tagQZPBackgroundStruct * psAttrib) = 0;
  virtual HRESULT GetGenre(LONG * pGenre) = 0;
  virtual HRESULT GetSourceType(tagQZSourceType * pSourceType) = 0;
  virtual HRESULT GetFixedBitmapOption(LONG * pFixed) = 0;
  virtual HRESULT GetBkgndBitmapKey(BSTR * pKey) = 0;
  virtual HRESULT GetFixedBitmapSize(LONG * pWidth, LONG * pHeight, LPWSTR lpwsSuffix) = 0;
  virtual HRESULT SetProperBitmap(LPWSTR lpwsSuffix, BSTR * pFileName) = 0;
  virtual HRESULT GetCurrentFixedBitmapSize(LONG * pWidth, LONG * pHeight) = 0;
  virtual HRESULT GetArrowFilename(tagQZArrowType eType, BSTR * pFileName) = 0;
  virtual HRESULT GetArrowSize(tagQZArrowType eType, SIZE * pArrowSize) = 0;
};

QZ_INTERFACE(IQZATemplate2, IQZATemplate, "DABA80B7-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT GetMaxHeight(LONG * plMaxHeight) = 0;
  virtual HRESULT SetFileOverride(LPWSTR lpwsOverride) = 0;
};
